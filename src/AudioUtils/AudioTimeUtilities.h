// AudioTimeUtilities: moves an audio time stamp by a delay (the remote-headphones receiver dates
// its queue with it). Works on any time stamp with the platform's fields mSampleTime (double),
// mHostTime (host ticks) and mFlags (1 sample time valid, 2 host time valid). Any thread.
#pragma once

#include <cstdint>

class AudioTimeUtilities {
public:
    static constexpr uint32_t kSampleTimeValid = 1;
    static constexpr uint32_t kHostTimeValid = 2;

    // The fields of one time stamp, moved by delaySec where both the stamp's flags and `flags`
    // say the field is valid; the stamp's flags then say which fields were moved. The sample time
    // lands on a multiple of 50 frames.
    static void applyDelay(double delaySec, double& sampleTime, uint64_t& hostTime, uint32_t& stampFlags,
                           uint32_t flags, uint32_t sampleRate);

    template <class TimeStamp>
    static void applyDelay(double delaySec, TimeStamp* ts, uint32_t flags, uint32_t sampleRate) {
        if (!ts) return;
        uint32_t f = ts->mFlags;
        applyDelay(delaySec, ts->mSampleTime, ts->mHostTime, f, flags, sampleRate);
        ts->mFlags = f;
    }
};
