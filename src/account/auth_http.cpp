/*
 * Turns the bytes of a reply body into UTF-8 text. decode_body settles the encoding in a fixed
 * order: a leading byte-order mark, then the charset parameter that charset_of picks out of the
 * Content-Type, then UTF-8. UTF-8 and UTF-16 go to the text_decoding helpers. Any other charset
 * goes through an IconvHandle and decode_with_iconv, and a charset that iconv cannot open falls
 * back to UTF-8.
 */
#include "auth_http.h"

#include <iconv.h>

#include <array>
#include <cerrno>

#include "text_decoding.h"
#include "text_util.h"

namespace tallyvane {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Owns one iconv descriptor that converts into UTF-8. It is closed only when opening succeeded,
// and copying is deleted so no two handles close the same descriptor.
struct IconvHandle {
  iconv_t handle;
  explicit IconvHandle(const std::string& from) : handle(iconv_open("UTF-8", from.c_str())) {}
  ~IconvHandle() {
    if (ok()) iconv_close(handle);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  bool ok() const { return handle != reinterpret_cast<iconv_t>(-1); }
};

// Converts with iconv; an undecodable byte becomes U+FFFD and is skipped.
std::string decode_with_iconv(IconvHandle& converter, std::string_view in) {
  std::string out;
  std::array<char, 4096> buffer;
  char* source = const_cast<char*>(in.data());
  std::size_t left = in.size();
  while (left > 0) {
    char* target = buffer.data();
    std::size_t room = buffer.size();
    // Each call writes into the 4096-byte buffer. E2BIG only means the buffer filled, so those
    // bytes are kept and the loop resumes where iconv stopped.
    const std::size_t done = iconv(converter.handle, &source, &left, &target, &room);
    out.append(buffer.data(), buffer.size() - room);
    if (done != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    out += REPLACEMENT;  // EILSEQ or an incomplete sequence at the end
    ++source;
    --left;
    // Resets the conversion state after the bad byte is skipped, so the next call starts fresh.
    iconv(converter.handle, nullptr, nullptr, nullptr, nullptr);
  }
  return decode_utf8_lossy(out);
}

// The charset parameter of a Content-Type value, lower-cased, or empty.
std::string charset_of(std::string_view content_type) {
  const std::string type = to_ascii_lower(content_type);
  std::size_t at = 0;
  // Example: "text/html; Charset=\"GBK\"" is lower-cased, the parameter after the ';' is found
  // past its blank, and the quotes are stripped, giving "gbk". Parameters with other names are
  // passed over.
  while ((at = type.find(';', at)) != std::string::npos) {
    ++at;
    std::size_t start = type.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    if (type.compare(start, 8, "charset=") != 0) continue;
    start += 8;
    std::size_t end = type.find(';', start);
    std::string value = type.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return {};
}

}  // namespace

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return decode_utf8_lossy(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return decode_utf16_lossy(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return decode_utf16_lossy(bytes.substr(2), true);
  const std::string charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return decode_utf8_lossy(bytes);
  if (charset == "utf-16le") return decode_utf16_lossy(bytes, false);
  // A bare "utf-16" without a mark is read as little-endian, since only "utf-16be" passes true.
  if (charset == "utf-16be" || charset == "utf-16") return decode_utf16_lossy(bytes, charset == "utf-16be");
  IconvHandle converter(charset);
  if (!converter.ok()) return decode_utf8_lossy(bytes);
  return decode_with_iconv(converter, bytes);
}

}  // namespace tallyvane
