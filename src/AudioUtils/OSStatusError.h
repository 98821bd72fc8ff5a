// OSStatusError: a failed audio platform call, raised by the mixer's graph set-up.
//
// name() is "OSStatus error"; what() reads "<step> (OSStatus: <decimal> [<four characters>])".
#pragma once

#include <stdexcept>
#include <string>

#include "platform/audio/AudioTypes.h"

class OSStatusError : public std::runtime_error {
public:
    OSStatusError(const std::string& step, platform::OSStatus status);
    static const char* name() { return "OSStatus error"; }
    platform::OSStatus status() const { return status_; }
    // "%@ (OSStatus: %d [%4.4s])"
    static std::string describe(const std::string& step, platform::OSStatus status);

private:
    platform::OSStatus status_;
};
