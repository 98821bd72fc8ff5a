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
    return (scale - minTempo) / tempoRange;
}

double TempoControlTranslator::controlPositionForChannel(MixerChannelInfo* channel) {
    auto* deck = dynamic_cast<Channel*>(channel);
    if (!deck) return ControlTranslatorBase::controlPositionForChannel(channel);
    return positionFromTempoScale(deck->tempoScale());
}

platform::Value TempoControlTranslator::valueForControlPosition(double position) {
    return platform::Value(tempoScaleFromPosition(position));
}
