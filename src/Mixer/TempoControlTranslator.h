// TempoControlTranslator: tempo scale for the tempo fader. The range comes from the tempo fader
// range setting P (percent) when the translator is made: 1 - P/100 at the top to 1 + P/100 at the
// bottom, the track's own speed in the middle. A later change of the setting reaches only
// translators made after it.
#pragma once

#include "Mixer/ControlTranslatorBase.h"

class TempoControlTranslator : public ControlTranslatorBase {
public:
    static constexpr int kFaderType = 1;
    static constexpr int kChannelEvent = 4;  // the deck's stretched stream changed (tempo)
    TempoControlTranslator();                // reads the setting
    explicit TempoControlTranslator(double maxPositionPercent);
    std::string className() const override { return "TempoControlTranslator"; }

    double controlPositionForChannel(MixerChannelInfo* channel) override;
    platform::Value valueForControlPosition(double position) override;
    double tempoScaleFromPosition(double position) const { return minTempo + position * tempoRange; }
    // 0.5 when the range is empty (a setting of 0 or less), never NaN.
    double positionFromTempoScale(double scale) const;

    double minTempo, maxTempo, tempoRange;
};
