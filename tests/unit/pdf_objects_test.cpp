// Counting the objects a PDF's bytes define: headers count, references and
// look-alikes do not, object streams count what they declare, and the
// pieces the bytes come in do not matter.
#include "pdf_objects.h"

#include <gtest/gtest.h>

#include <string>

namespace tallyvane {
namespace {

struct CountCase {
  const char* name;
  std::string bytes;
  std::uint64_t objects;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class ObjectCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ObjectCount, WholeAndInPieces) {
  PdfObjectCounter whole;
  whole.feed(GetParam().bytes);
  EXPECT_EQ(whole.count(), GetParam().objects);
  // Every token may be cut anywhere between two pieces.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
    PdfObjectCounter pieces;
    for (std::size_t at = 0; at < GetParam().bytes.size(); at += piece) {
      pieces.feed(std::string_view(GetParam().bytes).substr(at, piece));
    }
    EXPECT_EQ(pieces.count(), GetParam().objects) << "pieces of " << piece;
  }
}

const std::string kObjectStream =
    "12 0 obj\n<< /Type /ObjStm /N 120 /First 800 /Length 4 /Filter /FlateDecode >>\nstream\n"
    "\x78\x9c 9 0 obj \x01\nendstream\nendobj\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ObjectCount,
    ::testing::Values(
        CountCase{"headers", "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                             "2 0 obj<</Type/Pages/Kids[3 0 R 3 0 R 3 0 R]/Count 3>>endobj\n"
                             "3 0 obj\r<</Type/Page/Parent 2 0 R>>\rendobj",
                  3},
        CountCase{"references_and_look_alikes", "[4 0 R 5 0 R] (obj) x 0 obj 1 obj 10 /obj 12 0 objx", 0},
        // The look-alike in the stream's data counts: more, never fewer.
        CountCase{"object_stream", kObjectStream, 1 + 120 + 1},
        CountCase{"object_stream_declared_first", "7 0 obj <</N 5/Type/ObjStm/First 30>>stream\nendstream endobj", 1 + 5},
        CountCase{"count_of_another_kind", "8 0 obj <</N 3/Alternate/DeviceRGB/Length 0>>stream\nendstream\nendobj", 1},
        CountCase{"object_stream_without_count", "9 0 obj <</Type/ObjStm>>stream\nendstream\nendobj", 1},
        CountCase{"long_tokens", "123456789012345678901234 0 obj 5 0 obj", 1},
        CountCase{"empty", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tallyvane
