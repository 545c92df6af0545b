// Turning stored byte names into UTF-8 text without ever failing.
#pragma once

#include <string>
#include <string_view>

namespace tallyvane {

// The name of a ZIP entry from its raw bytes: valid UTF-8 is kept unchanged;
// anything else is decoded by byte-order mark (UTF-8, UTF-16LE, UTF-16BE)
// or else as GBK (the GB18030 decoder), malformed sequences becoming U+FFFD.
std::string decode_entry_name(std::string_view raw);

// Whether `bytes` is well-formed UTF-8 (no overlongs, surrogates or code
// points above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decoders of the web's encoding rules: every malformed sequence becomes
// U+FFFD and the result is UTF-8.
std::string decode_utf8_lossy(std::string_view bytes);
std::string decode_utf16_lossy(std::string_view bytes, bool big_endian);
std::string decode_gb18030(std::string_view bytes);

}  // namespace tallyvane
