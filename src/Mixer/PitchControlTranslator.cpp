/*
 * Gives a deck's pitch as a fader position; any other channel reads 0.5.
 */
#include "Mixer/PitchControlTranslator.h"

#include "AudioUtils/Channel.h"

double PitchControlTranslator::controlPositionForChannel(MixerChannelInfo* channel) {
    auto* deck = dynamic_cast<Channel*>(channel);
    return semiTonesToPosition(deck ? deck->pitch() : 0.0);
}
