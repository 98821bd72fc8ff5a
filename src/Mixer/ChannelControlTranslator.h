// ChannelControlTranslator: turns a fader's thumb position (0 top .. 1 bottom) into the value the
// engine wants for a deck and back, and names the notification, fader type and deck event that go
// with it. The tempo and pitch faders differ only in their translator.
#pragma once

#include <string>

#include "AudioUtils/MixerChannelInfo.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Connectable.h"

// Connectable, so that a layout can make one and hand it to its fader.
class ChannelControlTranslator : public platform::Object, public platform::Connectable {
public:
    virtual const std::string& notificationName() const = 0;
    virtual platform::Value faderType() const = 0;
    virtual platform::Value channelEventType() const = 0;
    // The thumb position for the deck's present value (deck may be null).
    virtual double controlPositionForChannel(MixerChannelInfo* channel) = 0;
    virtual platform::Value valueForControlPosition(double position) = 0;
};
