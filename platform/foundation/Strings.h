// Small text helpers for protocol and file-format text (header names, schemes, extensions), where
// case rules are ASCII's whatever the locale.
//
// Threads: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text with A-Z turned into a-z; every other byte (UTF-8 included) unchanged.
std::string asciiLowercase(std::string_view text);
// The text with a-z turned into A-Z; every other byte unchanged.
std::string asciiUppercase(std::string_view text);

}  // namespace platform
