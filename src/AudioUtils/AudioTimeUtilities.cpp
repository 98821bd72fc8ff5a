/*
 * Shifts the valid fields of a time stamp by a signed delay, rounding the sample time.
 */
#include "AudioUtils/AudioTimeUtilities.h"

#include <cmath>

#include "platform/foundation/Clock.h"

void AudioTimeUtilities::applyDelay(double delaySec, double& sampleTime, uint64_t& hostTime, uint32_t& stampFlags,
                                    uint32_t flags, uint32_t sampleRate) {
    uint32_t valid = stampFlags & flags;
    stampFlags = 0;
    if (valid & kSampleTimeValid) {
        // At 44100 frames a second, 1000 delayed by 0.01 s gives 1441, which rounds to 1450.
        sampleTime = std::round((sampleTime + double(sampleRate) * delaySec) / 50.0) * 50.0;
        stampFlags = kSampleTimeValid;
    }
    if (valid & kHostTimeValid) {
        int64_t ticks = platform::Clock::nanosToHostTicks(int64_t(std::floor(std::fabs(delaySec) * 1e9)));
        hostTime = delaySec < 0 ? hostTime - uint64_t(ticks) : hostTime + uint64_t(ticks);
        stampFlags |= kHostTimeValid;
    }
}
