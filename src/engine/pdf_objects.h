// How many objects the bytes of a PDF define, counted without parsing the
// document, to judge whether its page tree can be what it claims: every
// page is an object of its own, so a document that lists more pages than
// its file defines objects lists pages more than once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tallyvane {

// Counts object headers ("12 0 obj") and, for each object stream, the
// number of objects it declares (its /N), in a file's bytes fed in order
// and in pieces of any size. Bytes that only look like a header (inside a
// stream's data, say) count too: the count may exceed the document's
// objects, never fall short of those it defines.
class PdfObjectCounter {
 public:
  void feed(std::string_view bytes);
  // The objects counted, once the whole file has been fed.
  std::uint64_t count();

 private:
  void end_token();
  void take_token(std::string_view token);

  std::string token_;
  bool token_too_long_ = false;
  int numbers_in_a_row_ = 0;  // integer tokens just before, up to 2
  bool in_object_ = false;     // between an object's header and its stream or end
  bool object_stream_ = false;  // that object's dictionary says /Type /ObjStm
  bool declared_next_ = false;  // the last token was /N
  std::uint64_t declared_ = 0;  // the /N of that object
  std::uint64_t count_ = 0;
};

}  // namespace tallyvane
