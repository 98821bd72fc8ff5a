#include "Mixer/TempoControlTranslator.h"

#include "AudioUtils/Channel.h"
#include "Support/UserData.h"

TempoControlTranslator::TempoControlTranslator()
    : TempoControlTranslator(UserData::userData()->getTempoFaderMaxPositionPercent()) {}

TempoControlTranslator::TempoControlTranslator(double p)
    : ControlTranslatorBase("verticalFaderPositionChanged", kFaderType, kChannelEvent),
      minTempo(1.0 - p / 100.0),
      maxTempo(1.0 + p / 100.0),
      tempoRange(maxTempo - minTempo) {}

double TempoControlTranslator::positionFromTempoScale(double scale) const {
    if (!(tempoRange > 0)) return 0.5;
    // (scale - minTempo) / tempoRange, written about the middle so that the track's own speed
    // lands exactly on 0.5 (the subtraction from minTempo leaves a rounding error there).
    return (scale - 1.0) / tempoRange + 0.5;
}

double TempoControlTranslator::controlPositionForChannel(MixerChannelInfo* channel) {
    auto* deck = dynamic_cast<Channel*>(channel);
    if (!deck) return ControlTranslatorBase::controlPositionForChannel(channel);
    return positionFromTempoScale(deck->tempoScale());
}

platform::Value TempoControlTranslator::valueForControlPosition(double position) {
    return platform::Value(tempoScaleFromPosition(position));
}
