// The sign-in's side of HTTP: the gateway's replies read as text. The
// requests go through the program's HTTP client.
#pragma once

#include <string>
#include <string_view>

#include "http_client.h"

namespace tallyvane {

// Decodes a reply body: a byte-order mark decides (and is dropped), else the
// charset of `content_type`, else UTF-8; bad bytes become U+FFFD.
std::string decode_body(std::string_view bytes, std::string_view content_type);

}  // namespace tallyvane
