// DeckFunctionButton: a button of a deck function toolbar (either look): its deck and its function
// (1 set cue, 2 loop, 3 BPM, 4 pitch).
#pragma once

#include "AudioUtils/MixerChannelInfo.h"

class DeckFunctionButton {
public:
    enum Function { kSetCue = 1, kLoop = 2, kBPM = 3, kPitch = 4 };
    virtual ~DeckFunctionButton() = default;
    virtual MixerChannelInfo* channel() const = 0;
    virtual int function() const = 0;
    virtual void setFunctionEnabled(bool enabled) = 0;
    virtual bool isFunctionEnabled() const = 0;
};
