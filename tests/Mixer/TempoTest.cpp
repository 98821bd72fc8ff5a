/*
 * Checks the mixer's tempo, pitch and crossfader arithmetic by calling the functions directly,
 * with no engine, deck or audio running. Most tests walk a local table of inputs and expected
 * results, and stream the inputs into the assertion so that a failing row can be identified. The
 * tests use no fixture and share no variables, so a row can be added without regard to order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "AudioUtils/CrossfaderLaw.h"
#include "AudioUtils/TempoMath.h"

namespace {

TEST(TempoTexts, BpmTable) {
    struct Case { bool track; float bpm; float tempo; const char* text; };
    // The shown BPM is the track's BPM times tempo / 100: 128 at 101 gives 129.28. The 130 BPM row
    // derives its tempo, about 108.333, so it also pins rounding to 8.3%. A BPM of 0 means unknown
    // and falls back to the bare tempo percentage; no track gives empty text.
    const Case cases[] = {
        {true, 120.0f, 110.0f, "132 BPM (10% faster)"},
        {true, 120.0f, 100.0f, "120 BPM"},
        {true, 120.0f, 90.0f, "108 BPM (10% slower)"},
        {true, 120.0f, 100.0f + (130.0f * 100.0f / 120.0f - 100.0f), "130 BPM (8.3% faster)"},
        {true, 128.0f, 101.0f, "129.28 BPM (1% faster)"},
        {true, 0.0f, 96.5f, "96.5%"},
        {true, 0.0f, 100.0f, "100%"},
        {false, 120.0f, 110.0f, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TempoMath::getBPM(c.track, c.bpm, c.tempo), c.text) << c.bpm << " " << c.tempo;
}

TEST(TempoTexts, OriginalBpmAndPitchTable) {
    EXPECT_EQ(TempoMath::getOriginalBPM(true, 128.0f), "128 BPM");
    // A fractional BPM is padded to three decimals here, unlike the 129.28 of the current-tempo
    // text.
    EXPECT_EQ(TempoMath::getOriginalBPM(true, 127.5f), "127.500 BPM");
    EXPECT_EQ(TempoMath::getOriginalBPM(true, 0.0f), "100%");
    EXPECT_EQ(TempoMath::getOriginalBPM(false, 128.0f), "");

    struct Case { float pitch; const char* text; const char* display; };
    // The two texts treat tiny pitches differently: 0.0005 still yields a signed "+0.0 PITCH",
    // while the display string already reports no change.
    const Case cases[] = {
        {0.0f, "", "No pitch change"},
        {0.0005f, "+0.0 PITCH", "No pitch change"},
        {2.0f, "+2.0 PITCH", "Pitch shift: +2"},
        {-1.5f, "-1.5 PITCH", "Pitch shift: -1.5"},
        {12.0f, "+12.0 PITCH", "Pitch shift: +12"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TempoMath::getPitchDispText(c.pitch), c.text) << c.pitch;
        EXPECT_EQ(TempoMath::getPitchDispString(c.pitch), c.display) << c.pitch;
    }
    EXPECT_EQ(TempoMath::getBPMandPitch(true, 120.0f, 110.0f, -1.5f), "132 BPM (10% faster) -1.5 PITCH");
}

TEST(TempoMath, PitchLimits) {
    // An empty result means the pitch stays as it was, whether a limit or a zero delta caused it.
    struct Case { float pitch; float delta; std::optional<float> result; };
    const Case cases[] = {
        {10.0f, 5.0f, 12.0f},        // limited to +12
        {12.0f, 5.0f, std::nullopt}, // already there: no change, no stream change
        {-10.0f, -5.0f, -12.0f},
        {-12.0f, -1.0f, std::nullopt},
        {0.0f, 0.0f, std::nullopt},
        {1.0f, -0.5f, 0.5f},
    };
    for (const auto& c : cases) EXPECT_EQ(TempoMath::pitchAfterChange(c.pitch, c.delta), c.result) << c.pitch << "+" << c.delta;
}

TEST(TempoMath, TempoMatchAndBeatLengths) {
    EXPECT_TRUE(TempoMath::canTempoMatch(120.0f, 130.0f));
    // Matching 100 to 120 needs a 20% change and is refused, whereas 120 to 130 needs about 8.3%
    // and is accepted.
    EXPECT_FALSE(TempoMath::canTempoMatch(100.0f, 120.0f));
    EXPECT_FALSE(TempoMath::canTempoMatch(0.0f, 120.0f));
    EXPECT_FALSE(TempoMath::canTempoMatch(120.0f, 0.0f));
    // An unknown BPM still yields a usable beat length, 0.6 s, which equals a beat at 100 BPM.
    EXPECT_DOUBLE_EQ(TempoMath::singleBeatUnstretchedDuration(0.0f), 0.6);
    EXPECT_DOUBLE_EQ(TempoMath::singleBeatUnstretchedDuration(120.0f), 0.5);
    // The 0.5 s beat is divided by tempo / 100, here 2; a tempo of 0 leaves it unstretched instead
    // of dividing by zero.
    EXPECT_DOUBLE_EQ(TempoMath::singleBeatDuration(120.0f, 200.0f), 0.25);
    EXPECT_DOUBLE_EQ(TempoMath::singleBeatDuration(120.0f, 0.0f), 0.5);
    // changeBPM -2 from 132 on a 120 BPM track: tempo 108.333...
    EXPECT_NEAR(100.0f + TempoMath::tempoDeltaForBPM(130.0f, 120.0f), 108.3333f, 1e-3);
}

TEST(CrossfaderLaw, GainTable) {
    struct Case { float p; float a; float b; };
    const float vA = 0.7f, vB = 0.6f;
    // The two sides are not mirror images: at 0.25 deck B has about 0.707 of its volume (0.424),
    // but at 0.75 deck A keeps 0.75 of its own (0.525). Positions outside 0..1 act as the nearer
    // end.
    const Case cases[] = {
        {0.0f, vA, 0.0f}, {0.25f, vA, vB * std::sqrt(0.5f)}, {0.5f, vA, vB},
        {0.75f, 0.75f * vA, vB}, {1.0f, 0.0f, vB}, {-3.0f, vA, 0.0f}, {7.0f, 0.0f, vB},
    };
    for (const auto& c : cases) {
        CrossfaderGains g = CrossfaderLaw::gains(c.p, vA, vB);
        EXPECT_NEAR(g.deckA, c.a, 1e-6) << c.p;
        EXPECT_NEAR(g.deckB, c.b, 1e-6) << c.p;
    }
    // NaN has no nearest end to clamp to, so it gives no value, unlike the out-of-range numbers
    // below.
    EXPECT_FALSE(CrossfaderLaw::unitValue(std::nan("")).has_value());
    EXPECT_EQ(CrossfaderLaw::unitValue(1.5), 1.0f);
    EXPECT_EQ(CrossfaderLaw::unitValue(-0.5), 0.0f);
}

}  // namespace
