// ControlTranslatorBase: the stored names and numbers of a translator; position 0.5 for any deck
// and the position itself as the value.
#pragma once

#include "Mixer/ChannelControlTranslator.h"

class ControlTranslatorBase : public ChannelControlTranslator {
public:
    ControlTranslatorBase(std::string notificationName, int faderType, int channelEvent);
    std::string className() const override { return "ControlTranslatorBase"; }

    const std::string& notificationName() const override { return notificationName_; }
    platform::Value faderType() const override { return numFaderType; }
    platform::Value channelEventType() const override { return numChannelEventType; }
    double controlPositionForChannel(MixerChannelInfo*) override { return 0.5; }
    platform::Value valueForControlPosition(double position) override { return platform::Value(position); }

private:
    std::string notificationName_;
    int faderType_;
    int channelEvent_;
    platform::Value numFaderType, numChannelEventType;
};
