// AudioChannelInfo: what a volume bar reads of the channel it shows: a deck, or the mixer itself as
// the master (number 100). Every answer may be read from any thread.
#pragma once

#include <string>

class AudioChannelInfo {
public:
    virtual ~AudioChannelInfo() = default;
    // 0 deck A, 1 deck B, 2 sample player, 100 the master.
    virtual int audioChannelNumber() const = 0;
    virtual std::string audioChannelTitle() const = 0;
    // Linear, 0..1.
    virtual float audioChannelVolume() const = 0;
    // Linear level of the last measurement (0 while silent).
    virtual double getCurrentLoudness() const = 0;
};
