// PitchControlTranslator: semitones -12 (top) .. +12 (bottom) for the pitch fader.
#pragma once

#include "Mixer/ControlTranslatorBase.h"

class PitchControlTranslator : public ControlTranslatorBase {
public:
    static constexpr int kFaderType = 2;
    static constexpr int kChannelEvent = 5;  // the deck's stretched stream changed (pitch)
    PitchControlTranslator() : ControlTranslatorBase("verticalFaderPositionChanged", kFaderType, kChannelEvent) {}
    std::string className() const override { return "PitchControlTranslator"; }

    double controlPositionForChannel(MixerChannelInfo* channel) override;
    platform::Value valueForControlPosition(double position) override { return platform::Value(positionToSemiTones(position)); }
    // Linear and not clamped: -12 gives 0, 0 gives 0.5 and +12 gives 1, while a pitch beyond 12
    // semitones lands outside 0..1.
    static double semiTonesToPosition(double semitones) { return (semitones + 12.0) / 24.0; }
    // Inverse of semiTonesToPosition, so the two must change together: 0.75 gives -12 + 18 = +6
    // semitones.
    static double positionToSemiTones(double position) { return -12.0 + 24.0 * position; }
};
