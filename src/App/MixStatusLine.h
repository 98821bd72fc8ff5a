// MixStatusLine: the one-line account of the mix that the application prints once a second (the
// headless run and the windowed run alike): each deck's track, position, BPM and play state, the
// crossfader, and whether an auto-mix is under way. The windowed run also says when a finger let
// go of a turntable ("deck A scratched"), so a run driven from outside can tell what the screens
// did from the application's output alone.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/RunLoop.h"

class AutoMix;
class Channel;
class MusicMixer;

// "m:ss.t"
std::string clockText(double seconds);
// `A: "Title" 0:12.3/3:05.0 120.0 BPM playing`, or `A: no track loaded`; a deck whose pitch is
// not 0 adds it in semitones: `... BPM playing pitch -3.50`.
std::string deckStatus(const char* name, Channel* deck);
// "" or " auto-mixing" (with the transition sample when one plays). A transition sample that began
// and ended between two status lines (its audible part is often shorter than a second) is still
// shown on the next one: the caller says whether one was seen since the last line.
const char* autoMixText(MusicMixer& mixer, const AutoMix* autoMix, bool transitionSampleSinceLastLine = false);
// `[0:01.0] A: ... | B: ... | crossfader 0.50 auto-mixing`
std::string mixStatusLine(double elapsedSec, MusicMixer& mixer, const AutoMix* autoMix,
                          bool transitionSampleSinceLastLine = false);

// Prints the status line on stdout once a second on the main run loop while it exists, and logs
// each release of a turntable. The mixer is asked for afresh on every line; nothing is printed
// before it runs.
// Main thread, except the scratch observer, which runs on the mixer's work thread.
class MixStatusReporter {
public:
    struct Source {
        std::function<std::shared_ptr<MusicMixer>()> mixer;  // null until made
        std::function<std::shared_ptr<AutoMix>()> autoMix;
    };
    explicit MixStatusReporter(Source source);
    ~MixStatusReporter();
    MixStatusReporter(const MixStatusReporter&) = delete;
    MixStatusReporter& operator=(const MixStatusReporter&) = delete;

private:
    void printLine();
    Source source_;
    uint64_t startHostTime_;
    platform::TimerPtr timer_;
};
