#include "path_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallyvane {
namespace {

using Maybe = std::optional<std::string>;

struct PathCase {
  std::string path;
  Maybe file_name;
  Maybe parent;
  Maybe extension;
};

class PathParts : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathParts, NameParentAndExtension) {
  const PathCase& c = GetParam();
  EXPECT_EQ(file_name_of(c.path), c.file_name);
  EXPECT_EQ(parent_of(c.path), c.parent);
  EXPECT_EQ(extension_of(c.path), c.extension);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathParts,
    ::testing::Values(
        PathCase{"/x/a.pdf", "a.pdf", "/x", "pdf"},
        PathCase{"a.pdf", "a.pdf", "", "pdf"},
        PathCase{"/a.pdf", "a.pdf", "/", "pdf"},
        PathCase{"/x/发票/", "发票", "/x", std::nullopt},
        PathCase{"/x//y//", "y", "/x", std::nullopt},
        PathCase{"x/./y/.", "y", "x", std::nullopt},
        PathCase{"/", std::nullopt, std::nullopt, std::nullopt},
        PathCase{"", std::nullopt, std::nullopt, std::nullopt},
        PathCase{"/x/..", std::nullopt, "/x", std::nullopt},
        PathCase{"notes.TXT", "notes.TXT", "", "TXT"},
        PathCase{"a.tar.gz", "a.tar.gz", "", "gz"},
        PathCase{"a.", "a.", "", ""},
        PathCase{".pdf", ".pdf", "", std::nullopt},
        PathCase{"..pdf", "..pdf", "", "pdf"},
        PathCase{"readme", "readme", "", std::nullopt},
        PathCase{"a.pdf ", "a.pdf ", "", "pdf "},
        PathCase{"/x/bad\xff.pdf", "bad\xEF\xBF\xBD.pdf", "/x", "pdf"}));

struct ExtensionCase {
  std::string path;
  bool pdf;
};

class PdfExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(PdfExtension, IgnoresAsciiCaseOnly) {
  EXPECT_EQ(has_pdf_extension(GetParam().path), GetParam().pdf) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Table, PdfExtension,
                         ::testing::Values(ExtensionCase{"INVOICE.PDF", true},
                                           ExtensionCase{"a.Pdf", true},
                                           ExtensionCase{"/d/x.pdf/", true},
                                           ExtensionCase{".pdf", false},
                                           ExtensionCase{"a.pdf.txt", false},
                                           ExtensionCase{"a.pdf ", false},
                                           ExtensionCase{"a.pdf.", false},
                                           ExtensionCase{"a.ｐdf", false},
                                           ExtensionCase{"pdf", false}));

TEST(JoinPath, AddsASeparatorOnlyWhenMissing) {
  EXPECT_EQ(join_path("/x", "a"), "/x/a");
  EXPECT_EQ(join_path("/x/", "a"), "/x/a");
  EXPECT_EQ(join_path("", "a"), "a");
}

}  // namespace
}  // namespace tallyvane
