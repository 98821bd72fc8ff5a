/*
 * Turns the state of the two decks, the crossfader and the auto-mix into one text line, and prints
 * such a line on a repeating one-second timer. mixStatusLine joins clockText, deckStatus for
 * channels 0 and 1, and autoMixText. The reporter fetches the mixer and the auto-mix through its
 * source callbacks on each tick and counts time from its own construction, so the first line
 * printed may already show several seconds.
 */
#include "App/MixStatusLine.h"

#include <cstdio>

#include "AudioUtils/AutoMix.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/MusicMixer.h"
#include "Library/MediaItem.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

std::string clockText(double seconds) {
    // NaN fails this test just as a negative value does, so both print as 0:00.0. Tenths are cut,
    // not rounded: 65.25 gives s = 65 and int(2.5) = 2, hence 1:05.2.
    if (!(seconds >= 0)) seconds = 0;
    int s = int(seconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d.%d", s / 60, s % 60, int((seconds - s) * 10));
    return buf;
}

std::string deckStatus(const char* name, Channel* deck) {
    MediaItemPtr item = deck ? deck->mediaItem() : nullptr;
    if (!item) return std::string(name) + ": " + MediaItem::emptyItemTitle;
    double length = deck->ot_totalDuration();
    // Used as a fraction despite its name: 0.25 on a 200-second track gives 50 seconds.
    double position = deck->getPlaybackPositionPercent() * length;
    char buf[320];
    std::snprintf(buf, sizeof buf, "%s: \"%s\" %s/%s %.1f BPM %s", name,
                  platform::escapeControlCharacters(item->title()).c_str(), clockText(position).c_str(),
                  clockText(length).c_str(), double(item->bpm()) * deck->tempoScale(),
                  deck->trackCannotPlay() ? "skipped (cannot be played)" : deck->playing() ? "playing" : "paused");
    std::string text = buf;
    // A deck moved off its own key says by how much (lines of decks at their key stay as they were).
    if (float pitch = deck->pitch(); pitch != 0.0f) {
        std::snprintf(buf, sizeof buf, " pitch %+.2f", double(pitch));
        text += buf;
    }
    return text;
}

const char* autoMixText(MusicMixer& mixer, const AutoMix* autoMix, bool transitionSampleSinceLastLine) {
    if (autoMix && autoMix->autoMixInProgress()) return " auto-mixing";
    if (mixer.mixSampleInProgress() || transitionSampleSinceLastLine) return " auto-mixing (transition sample)";
    return "";
}

std::string mixStatusLine(double elapsedSec, MusicMixer& mixer, const AutoMix* autoMix, bool transitionSampleSinceLastLine) {
    char buf[800];
    std::snprintf(buf, sizeof buf, "[%s] %s | %s | crossfader %.2f%s", clockText(elapsedSec).c_str(),
                  deckStatus("A", mixer.getChannel(0)).c_str(), deckStatus("B", mixer.getChannel(1)).c_str(),
                  double(mixer.crossFaderPosition()), autoMixText(mixer, autoMix, transitionSampleSinceLastLine));
    return buf;
}

MixStatusReporter::MixStatusReporter(Source source) : source_(std::move(source)), startHostTime_(platform::hostTime()) {
    timer_ = platform::RunLoop::main().addTimer(1.0, true, [this](platform::Timer&) { printLine(); });
    // Posted on the mixer's work thread when a finger leaves a turntable.
    platform::NotificationCenter::defaultCenter().addObserver(this, "scratchSpringToNormal", nullptr,
                                                              [](const platform::Notification& n) {
        // A notification without a channel gives -1 and is ignored. The handler touches no member,
        // so the work thread shares no reporter state with the main thread.
        const platform::Value* c = n.info("channel");
        int64_t deck = c ? c->intOr(-1) : -1;
        if (deck == 0 || deck == 1) QV_LOG("deck %c scratched", deck == 0 ? 'A' : 'B');
    });
}

MixStatusReporter::~MixStatusReporter() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The timer callback holds a bare this, so it must stop with the reporter.
    if (timer_) timer_->invalidate();
}

void MixStatusReporter::printLine() {
    std::shared_ptr<MusicMixer> mixer = source_.mixer ? source_.mixer() : nullptr;
    if (!mixer || !mixer->initialized()) return;
    std::shared_ptr<AutoMix> autoMix = source_.autoMix ? source_.autoMix() : nullptr;
    double elapsed = platform::hostTimeToSeconds(int64_t(platform::hostTime() - startHostTime_));
    std::printf("%s\n", mixStatusLine(elapsed, *mixer, autoMix.get()).c_str());
    // Stdout into a pipe is block-buffered; without the flush a reading program would get the
    // lines late and in bursts.
    std::fflush(stdout);
}
