#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "AudioUtils/BeatLoops.h"
#include "Library/Beat.h"
#include "Library/Beats.h"

namespace {

// A steady grid: `count` beats of 0.5 s (120 BPM) from 0 s, numbered 1..4, on a 200 s track.
std::shared_ptr<Beats> grid(int count, double beatSec = 0.5, double total = 200.0) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += std::to_string(i % 4 + 1) + " " + std::to_string(i * beatSec) + " " + std::to_string((i + 1) * beatSec) + " ";
    return Beats::withBeats(Beats::parseBeatsText(text, total), std::nullopt);
}

constexpr double kTotal = 200.0;

BeatLoops::Track track(const Beats* g, float tempo = 100.0f, float bpm = 120.0f) {
    return BeatLoops::Track{g, kTotal, kTotal / (tempo / 100.0), bpm, tempo};
}

TEST(BeatLoops, LoopFromPositionOnAGrid) {
    auto g = grid(40);
    // Position inside beat 10 (5.0 .. 5.5 s).
    double p = 5.2 / kTotal;
    struct Case { float beats; bool ok; double startSec, endSec; };
    const Case cases[] = {
        {4.0f, true, 5.0, 7.0},   // beat k to the end of beat k + 3
        {2.5f, true, 5.0, 6.25},  // end of beat k + 1 plus half of beat k + 2
        {0.5f, true, 5.0, 5.25},  // half of beat k
        {1.0f, true, 5.0, 5.5},
        {0.0f, false, 0, 0},
    };
    for (const auto& c : cases) {
        auto r = BeatLoops::loopFromPosition(track(g.get()), p, c.beats);
        ASSERT_EQ(r.has_value(), c.ok) << c.beats;
        if (!c.ok) continue;
        EXPECT_NEAR(r->startPos * kTotal, c.startSec, 1e-5) << c.beats;
        EXPECT_NEAR(r->endPos * kTotal, c.endSec, 1e-5) << c.beats;
    }
}

TEST(BeatLoops, LoopToPositionOnAGrid) {
    auto g = grid(40);
    double p = 5.2 / kTotal;  // inside beat 10, which ends at 5.5 s
    auto r = BeatLoops::loopToPosition(track(g.get()), p, 4.0f);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->startPos * kTotal, 3.5, 1e-5);  // start of beat k - 3
    EXPECT_NEAR(r->endPos * kTotal, 5.5, 1e-5);
    r = BeatLoops::loopToPosition(track(g.get()), p, 0.5f);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->startPos * kTotal, 5.25, 1e-5);  // the last half beat (60 / BPM) before the end
    EXPECT_FALSE(BeatLoops::loopToPosition(track(g.get()), p, 0.0f));
}

TEST(BeatLoops, WithoutAGridTheBpmDecides) {
    // 120 BPM: a 4-beat loop from the position is 2 s long whatever the tempo.
    for (float tempo : {100.0f, 150.0f}) {
        auto r = BeatLoops::loopFromPosition(track(nullptr, tempo), 0.25, 4.0f);
        ASSERT_TRUE(r);
        EXPECT_NEAR((r->endPos - r->startPos) * kTotal, 2.0, 1e-9);
    }
    // Ending at the position, at tempo 200: 2 beats of 0.25 s of stretched time before it.
    auto t = track(nullptr, 200.0f);
    auto r = BeatLoops::loopToPosition(t, 0.5, 2.0f);
    ASSERT_TRUE(r);
    EXPECT_NEAR((r->endPos - r->startPos) * t.mt_totalDuration, 0.5, 1e-9);
    EXPECT_EQ(r->endPos, 0.5);
}

TEST(BeatLoops, LastBeatAndTrackEdges) {
    auto g = grid(8);  // beats up to 4.0 s
    // After the start of the last beat the last beat is found, so a loop can be made there.
    auto r = BeatLoops::loopFromPosition(track(g.get()), 3.8 / kTotal, 1.0f);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->startPos * kTotal, 3.5, 1e-5);
    // A loop past the last beat runs on by the unstretched beat length.
    r = BeatLoops::loopFromPosition(track(g.get()), 3.8 / kTotal, 2.5f);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->endPos * kTotal, 4.0 + 0.5 * 0.5, 1e-5);
    // Without a grid near the end the region is held to the track.
    r = BeatLoops::loopFromPosition(track(nullptr), 0.999, 4.0f);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->endPos, 1.0);
    // Regions that are empty, inverted or shorter than 64 frames are refused.
    EXPECT_FALSE(BeatLoops::acceptable({0.5, 0.5}, kTotal));
    EXPECT_FALSE(BeatLoops::acceptable({0.6, 0.5}, kTotal));
    EXPECT_FALSE(BeatLoops::acceptable({0.5, 0.5 + 63.0 / 44100.0 / kTotal}, kTotal));
    EXPECT_TRUE(BeatLoops::acceptable({0.5, 0.5 + 65.0 / 44100.0 / kTotal}, kTotal));
    EXPECT_FALSE(BeatLoops::acceptable({1.0, 1.2}, kTotal));
    auto clamped = BeatLoops::acceptable({-0.1, 0.2}, kTotal);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->startPos, 0.0);
    EXPECT_FALSE(BeatLoops::loopFromPosition(track(nullptr), 0.5, 0.0f));
}

TEST(BeatLoops, CuePoints) {
    EXPECT_EQ(BeatLoops::outCuePosition(180.0f, 200.0), 0.9);
    EXPECT_EQ(BeatLoops::outCuePosition(210.0f, 200.0), std::nullopt);
    EXPECT_EQ(BeatLoops::outCuePosition(std::nullopt, 200.0), std::nullopt);
    EXPECT_EQ(BeatLoops::outCuePosition(10.0f, 0.0), std::nullopt);
    EXPECT_EQ(BeatLoops::inCuePosition(50.0f, 200.0), 0.25);
    EXPECT_EQ(BeatLoops::inCuePosition(std::nullopt, 200.0), 0.0);
}

}  // namespace
