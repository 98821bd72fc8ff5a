// Joins that must not click: a stream change after a tempo change with stretching, and scratch
// starts (the first and a later one). The material is a steady tone, whose largest
// sample-to-sample step is known; a click is a step several times larger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace decktest;

namespace {

// The largest |x[i] - x[i-1]| over both channels for frames i in (from, to).
int maxStep(const std::vector<short>& v, size_t from, size_t to) {
    to = std::min(to, v.size() / 2);
    int best = 0;
    for (size_t i = from + 1; i < to; ++i)
        for (int c = 0; c < 2; ++c) best = std::max(best, std::abs(int(v[2 * i + c]) - int(v[2 * (i - 1) + c])));
    return best;
}

void append(std::vector<short>& all, const std::vector<short>& part) { all.insert(all.end(), part.begin(), part.end()); }

class ClickTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
        installProviderFactory();
        item = fileItem("tones");
        ASSERT_TRUE(soxMake(item->filePath(), "8 sine 220 sine 331 vol 0.5"));
    }
    void TearDown() override {
        mixer.channels[0] = nullptr;
        deck.reset();
        mixer.runQueued();
        platform::RunLoop::main().runUntilIdle();
        Channel::setTimeStretchDisabled(true);
    }
    Channel& makeDeck(bool stretching, bool crossfadeJumps = false) {
        Channel::setTimeStretchDisabled(!stretching);
        deck = Channel::initWithChannelNumber(0, &mixer, true, inlineOptions(10.0, crossfadeJumps));
        mixer.channels[0] = deck.get();
        deck->loadMediaItem(item);
        deck->play(true);
        return *deck;
    }

    MediaItemPtr item;
    FakeMixer mixer;
    ChannelPtr deck;
};

TEST_F(ClickTest, StreamChangeFadesOutTheOldStreamWithoutSteps) {
    Channel& d = makeDeck(true);
    OfflineRenderer r(d);
    std::vector<short> out = r.render(2 * kSecond, 512);
    const int straight = maxStep(out, 0, out.size() / 2);
    const size_t up = out.size() / 2;
    ASSERT_TRUE(d.changeTempo(6.0f));
    append(out, r.render(kSecond, 512));
    const size_t down = out.size() / 2;
    ASSERT_TRUE(d.changeTempo(-6.0f));
    append(out, r.render(kSecond, 512));
    // The old stream plays on at its own tempo while it fades; restarting it every cycle at the
    // new stream's position put a step into the output at every cycle of the fade.
    EXPECT_LT(maxStep(out, up - 1, up + kSecond / 2), straight * 3 / 2);
    EXPECT_LT(maxStep(out, down - 1, down + kSecond / 2), straight * 3 / 2);
}

TEST_F(ClickTest, ScratchStartsJoinTheToneAtAnySpeed) {
    for (double speed : {0.5, 2.0, 3.5}) {
        SCOPED_TRACE(speed);
        Channel& d = makeDeck(false);
        OfflineRenderer r(d);
        std::vector<short> out = r.render(kSecond, 512);
        const size_t first = out.size() / 2;
        d.setScratchSpeed(speed);
        append(out, r.render(kSecond / 2, 512));
        const int steady = maxStep(out, first + kSecond / 4, out.size() / 2);
        d.stopScratching();
        append(out, r.render(kSecond / 2, 512));
        const size_t second = out.size() / 2;
        d.setScratchSpeed(speed);
        append(out, r.render(kSecond / 4, 512));
        // Neither a gap at the resampler's start, nor its filter ringing up from rest, nor what
        // an earlier scratch left in it.
        const int bound = std::max(steady, maxStep(out, 1, first)) * 3 / 2;
        EXPECT_LT(maxStep(out, first - 1, first + kSecond / 10), bound) << "first start";
        EXPECT_LT(maxStep(out, second - 1, second + kSecond / 10), bound) << "second start";
        mixer.channels[0] = nullptr;
        deck.reset();
    }
}

// The end of a scratch, forwards or backwards: the frames the resampler holds are heard, and the
// track goes on from the first one it had not played, so the join steps no more than the tone
// (at the scratch's pitch, up to the join; at its own, after it).
TEST_F(ClickTest, ScratchEndsJoinTheToneAtAnySpeed) {
    for (double speed : {0.5, 0.9, 2.0, 3.5, -1.0, -2.0}) {
        SCOPED_TRACE(speed);
        Channel& d = makeDeck(false);
        OfflineRenderer r(d);
        std::vector<short> out = r.render(2 * kSecond, 512);
        const int straight = maxStep(out, 1, out.size() / 2);
        d.setScratchSpeed(speed);
        append(out, r.render(kSecond / 2, 512));
        const size_t end = out.size() / 2;
        // A faster scratch raises the tone, and its own steps with it.
        const int scratched = maxStep(out, end - kSecond / 4, end);
        d.stopScratching();
        append(out, r.render(kSecond / 2, 512));
        EXPECT_LE(maxStep(out, end - 1, end + kSecond / 10), std::max(straight, scratched) * 135 / 100);
        EXPECT_LE(maxStep(out, end + 1, end + kSecond / 10), straight * 135 / 100) << "after the join";
        mixer.channels[0] = nullptr;
        deck.reset();
    }
}

// Jumps of the heard position: loop wraps (a loop whose ends fall anywhere in the tone's waves)
// and seeks while playing (as Sync makes on a heard deck). Each crossfades over a few
// milliseconds: no step is much larger than the tone's own; without the crossfade, a jump is a
// step of up to the tone's whole swing.
TEST_F(ClickTest, LoopWrapsAndJumpsOfAHeardDeckCrossfade) {
    for (bool crossfade : {true, false}) {
        SCOPED_TRACE(crossfade ? "crossfaded" : "not crossfaded");
        Channel& d = makeDeck(false, crossfade);
        OfflineRenderer r(d);
        std::vector<short> out = r.render(kSecond / 2, 512);
        const int straight = maxStep(out, 0, out.size() / 2);
        ASSERT_GT(straight, 100);
        // A loop of 0.3 s plus a fraction of a wave, played through several wraps.
        ASSERT_TRUE(d.createLoopFromPosition(1.0 / 8.0, 1.0 / 8.0 + (0.3 + 1.0 / 440.0) / 8.0));
        append(out, r.render(kSecond * 3 / 2, 512));
        d.removeLoop();
        const int loops = maxStep(out, kSecond / 2, out.size() / 2);
        // Seeks while it plays, to places where the tone's waves stand elsewhere.
        const size_t seeks = out.size() / 2;
        for (double to : {0.61, 0.3417, 0.77}) {
            d.setPlaybackPositionPercent(to);
            append(out, r.render(kSecond / 4, 512));
        }
        const int jumps = maxStep(out, seeks, out.size() / 2);
        if (crossfade) {
            EXPECT_LT(loops, straight * 3 / 2) << "tone " << straight;
            EXPECT_LT(jumps, straight * 3 / 2) << "tone " << straight;
        } else {
            EXPECT_GT(std::max(loops, jumps), straight * 3 / 2) << "the material shows a cut";
        }
        mixer.channels[0] = nullptr;
        deck.reset();
    }
}

// Gaps in what a heard deck's buffers supply: the read thread held up until the frames read ahead
// run out (with and without stretching, and in a tempo change's crossfade, where the new stream
// is the one that runs out), and cycles that find the buffers' lock held. The tone fades out
// where the audio stops and back in where it returns; it once stepped to silence and back.
TEST_F(ClickTest, GapsInTheAudioOfAHeardDeckFadeOutAndBackIn) {
    struct Case {
        const char* name;
        bool stretching;
        bool tempoChange;  // the reads stop just after a tempo change
        bool lockHeld;     // cycles without the buffers instead of missing audio
    } cases[] = {{"missing audio", false, false, false},
                 {"missing stretched audio", true, false, false},
                 {"missing audio of a tempo change's new stream", true, true, false},
                 {"the lock held", false, false, true},
                 {"the lock held in a tempo change", true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Channel::setTimeStretchDisabled(!c.stretching);
        deck = Channel::initWithChannelNumber(0, &mixer, true, inlineOptions(10.0, true));
        mixer.channels[0] = deck.get();
        deck->loadMediaItem(item);
        deck->play(true);
        OfflineRenderer r(*deck);
        // Not a whole second: both tones cross zero there, where a cut would not show.
        std::vector<short> out = r.render(kSecond + 256, 512);
        const int straight = maxStep(out, 0, out.size() / 2);
        ASSERT_GT(straight, 100);
        if (c.tempoChange) {
            ASSERT_TRUE(deck->changeTempo(4.0f));
            append(out, r.render(512 * 2, 512));  // the change's pass, its crossfade begun
        }
        const uint64_t shortBefore = deck->shortReadCycles(), framesBefore = deck->shortReadFrames();
        if (c.lockHeld) {
            std::unique_lock<std::mutex> held = deck->holdBuffersForTesting();
            append(out, r.render(512 * 3, 512, false));
        } else {
            // Without reads until the audio has run out for a while.
            for (int k = 0; k < 40 && deck->shortReadCycles() < shortBefore + 4; ++k) append(out, r.render(kSecond / 4, 512, false));
            EXPECT_GE(deck->shortReadCycles(), shortBefore + 4) << "the audio ran out";
            EXPECT_GE(deck->shortReadFrames(), framesBefore + 3 * 512) << "and the frames it lacked are counted";
        }
        append(out, r.render(kSecond, 512));
        EXPECT_LT(maxStep(out, 0, out.size() / 2), straight * 3 / 2);
        mixer.channels[0] = nullptr;
        deck.reset();
    }
}

}  // namespace
