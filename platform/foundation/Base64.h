// Base64 with the standard alphabet of RFC 4648 ("=" padding, no line breaks), for property-list
// data and the texts that carry bytes.
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform {

std::string base64Encode(const uint8_t* bytes, size_t length);
inline std::string base64Encode(const Data& data) { return base64Encode(data.data(), data.size()); }

// Lenient: characters outside the alphabet (line breaks, blanks) are skipped and decoding stops
// at the first "=". Bits of an incomplete last group are dropped.
Data base64Decode(std::string_view text);

}  // namespace platform
