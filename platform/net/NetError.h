// NetError: what a network call of the platform layer reports when it fails: a domain, a code
// in that domain and a sentence for people. Socket errors use the domain "POSIX" and errno.
#pragma once

#include <string>

namespace platform {

struct NetError {
    std::string domain;
    int code = 0;
    std::string description;

    static NetError posix(int err, const std::string& what);
};

inline constexpr const char* kPosixErrorDomain = "POSIX";

}  // namespace platform
