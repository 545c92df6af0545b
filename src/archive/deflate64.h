// Deflate64: deflate with a 64 KiB window, a 16-bit extra length for code 285
// and the distance codes 30 and 31 (ZIP method 9). zlib does not read it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "result.h"

namespace tallyvane {

// Hands out the next piece of compressed input; an empty span means the
// input has ended.
using ByteSource = std::function<Result<std::span<const std::uint8_t>>()>;
// Takes the next piece of output.
using ByteSink = std::function<Result<void>(std::span<const std::uint8_t>)>;

// Inflates one Deflate64 stream, up to and including its final block. Errors
// of `source` and `sink` are passed on unchanged; damaged data fails with a
// text that begins with "invalid Deflate64 data: ".
Result<void> inflate64(const ByteSource& source, const ByteSink& sink);

}  // namespace tallyvane
