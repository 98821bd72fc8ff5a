// The numbers a track may have, for those read from peers and downloads (a party guest's song, a
// desktop description, the service's lists): a number no track may have is stored as none, never
// as another number. The tempo's range is MediaItem::isAcceptableBpm.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace tracknumbers {

// A length in seconds: 0 or more (0 is the forms' "not known"), and within a float's range, as
// the forms write it (a larger one would be served back as "inf").
inline bool isAcceptableDuration(double seconds) {
    return seconds >= 0.0 && seconds <= double(std::numeric_limits<float>::max());
}

// A first common beat in a text (a decimal integer, leading white space skipped): an index into
// the beat grid, so 0 or more; none when the text holds no such index (no number, negative,
// beyond an int).
inline std::optional<int> beatIndexFromText(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    long long index = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || index < 0 || index > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(index);
}

}  // namespace tracknumbers
