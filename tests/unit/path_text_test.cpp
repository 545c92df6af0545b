/*
 * Table-driven checks of the path helpers. They split a path into file name, parent and extension,
 * decode each component's bytes to UTF-8, recognise a pdf extension, join paths and spot system
 * clutter. Each parameterised fixture takes one case struct, and each row of its table runs as its
 * own test. Names come back as UTF-8 even when the bytes are GBK, and bytes that are neither
 * become U+FFFD.
 */
#include "path_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tallyvane {
namespace {

using Maybe = std::optional<std::string>;

// std::nullopt means the helper gives no value, while "" is an empty value, as with the parent of
// a bare name such as "a.pdf".
struct PathCase {
  std::string path;
  Maybe file_name;
  Maybe parent;
  Maybe extension;
};

class PathParts : public ::testing::TestWithParam<PathCase> {};

// All three helpers read the same row, so one row fixes how trailing slashes, doubled separators
// and "." or ".." components affect each of them.
TEST_P(PathParts, NameParentAndExtension) {
  const PathCase& c = GetParam();
  EXPECT_EQ(file_name_of(c.path), c.file_name);
  EXPECT_EQ(parent_of(c.path), c.parent);
  EXPECT_EQ(extension_of(c.path), c.extension);
}

// "/x/.." has no file name but parent "/x". A leading dot belongs to the name, so ".pdf" has no
// extension while "..pdf" has "pdf". "a." gives an empty extension, and a trailing space stays in
// it as "pdf ".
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
        PathCase{"/x/bad\xff.pdf", "bad\xEF\xBF\xBD.pdf", "/x", "pdf"},
        // GBK names, as a Windows tool writes them: 发票 and 测试.
        PathCase{"/x/\xB7\xA2\xC6\xB1.pdf", "发票.pdf", "/x", "pdf"},
        PathCase{"/\xB2\xE2\xCA\xD4/\xB7\xA2\xC6\xB1.PDF", "发票.PDF", "/测试", "PDF"}));

struct TextCase {
  std::string path;
  std::string text;
};

class PathTexts : public ::testing::TestWithParam<TextCase> {};

// Components are decoded one by one, so a UTF-8 folder beside a GBK name stays UTF-8, and
// separators, doubled or trailing, are kept as given.
TEST_P(PathTexts, DecodeEachComponentOnItsOwn) { EXPECT_EQ(path_text(GetParam().path), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Table, PathTexts,
    ::testing::Values(TextCase{"/home/财务/发票.pdf", "/home/财务/发票.pdf"},
                      TextCase{"/x/\xB7\xA2\xC6\xB1.pdf", "/x/发票.pdf"},
                      // A UTF-8 folder stays UTF-8 beside a GBK name (read as one GBK
                      // text, 财务 would come out as other characters).
                      TextCase{"/财务/\xB2\xE2\xCA\xD4/\xB7\xA2\xC6\xB1.pdf", "/财务/测试/发票.pdf"},
                      // Bytes that are neither UTF-8 nor GBK.
                      TextCase{"/x/bad\xff.pdf", "/x/bad\uFFFD.pdf"},
                      TextCase{"\xB7\xA2//a/", "发//a/"}, TextCase{"", ""}));

struct ExtensionCase {
  std::string path;
  bool pdf;
};

class PdfExtension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(PdfExtension, IgnoresAsciiCaseOnly) {
  EXPECT_EQ(has_pdf_extension(GetParam().path), GetParam().pdf) << GetParam().path;
}

// Only ASCII case is folded, so "a.ｐdf" with a full-width letter fails. The last extension must be
// exactly pdf with nothing after it, though a trailing slash is passed over as in "/d/x.pdf/".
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

// An empty base gives the name alone, and a base that already ends in "/" gets no second one.
TEST(JoinPath, AddsASeparatorOnlyWhenMissing) {
  EXPECT_EQ(join_path("/x", "a"), "/x/a");
  EXPECT_EQ(join_path("/x/", "a"), "/x/a");
  EXPECT_EQ(join_path("", "a"), "a");
}

struct SystemFileCase {
  std::string name;
  bool system;
};

class SystemFiles : public ::testing::TestWithParam<SystemFileCase> {};

TEST_P(SystemFiles, RecognisesClutter) {
  EXPECT_EQ(is_system_file(GetParam().name), GetParam().system) << GetParam().name;
}

// Matching is case-sensitive, so "__macosx/x.pdf" is false. "__MACOSX" counts at the top or as a
// folder with something after it, but not as the last component of "a/__MACOSX". ".DS_Store" and
// "._" names count only at the top level once leading "." components are skipped. ".." counts,
// while "." and "./." do not.
INSTANTIATE_TEST_SUITE_P(
    Table, SystemFiles,
    ::testing::Values(SystemFileCase{".DS_Store", true}, SystemFileCase{"._发票.pdf", true},
                      SystemFileCase{"__MACOSX", true}, SystemFileCase{"__MACOSX/a/._x.pdf", true},
                      SystemFileCase{"a/__MACOSX/x.pdf", true},
                      SystemFileCase{"a\\__MACOSX\\x.pdf", true}, SystemFileCase{"", false},
                      SystemFileCase{"invoice.pdf", false}, SystemFileCase{"sub/.DS_Store", false},
                      SystemFileCase{"a/__MACOSX", false}, SystemFileCase{"a/__MACOSX\\x", false},
                      SystemFileCase{"__macosx/x.pdf", false},
                      // "." and empty components name no folder: what follows counts.
                      SystemFileCase{"./a.pdf", false}, SystemFileCase{"./", false},
                      SystemFileCase{".", false}, SystemFileCase{"././q/a.pdf", false},
                      SystemFileCase{".\\a.pdf", false}, SystemFileCase{".//a.pdf", false},
                      SystemFileCase{"./.DS_Store", true}, SystemFileCase{"./._a.pdf", true},
                      SystemFileCase{"./__MACOSX/a.pdf", true}, SystemFileCase{"..", true},
                      SystemFileCase{"./.", false}));

}  // namespace
}  // namespace tallyvane
