#include "AudioUtils/OSStatusError.h"

#include <cstdio>

OSStatusError::OSStatusError(const std::string& step, platform::OSStatus status)
    : std::runtime_error(describe(step, status)), status_(status) {}

std::string OSStatusError::describe(const std::string& step, platform::OSStatus status) {
    // The status's four bytes as characters, most significant first; "%4.4s" of them.
    uint32_t s = uint32_t(status);
    char code[5] = {char(s >> 24), char(s >> 16), char(s >> 8), char(s), 0};
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s (OSStatus: %d [%4.4s])", step.c_str(), int(status), code);
    return buf;
}
