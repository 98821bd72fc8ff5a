// Loop regions, time references and time-stamp delays.
#include <gtest/gtest.h>

#include "AudioUtils/AudioTimeUtilities.h"
#include "AudioUtils/ChannelAudioTimeReference.h"
#include "AudioUtils/Loop.h"
#include "AudioUtils/MixerChannelInfo.h"
#include "platform/foundation/Clock.h"

namespace {

// Stands in for the deck a Loop is built on, with plain public fields so that a test can set the
// length, tempo or play position directly. Loop receives a pointer to it, so each test declares
// the deck before the loop: locals are destroyed in reverse order, and the deck outlives the loop.
class FakeDeck : public MixerChannelInfo {
public:
    int number() const override { return 0; }
    bool isPlaying() const override { return false; }
    float tempo() const override { return tempo_; }
    // The tempo is a percentage: at 125, a track lasting 10 s at the tempo lasts 12.5 s at 100
    // percent.
    double ot_totalDuration() const override { return length * tempo_ / 100.0; }
    double mt_totalDuration() const override { return length; }
    double getPlaybackPositionPercent() override { return position; }
    void loopParametersChanged() override { ++changes; }

    float tempo_ = 100.0f;
    double length = 10.0;  // seconds at the tempo
    double position = 0.3;
    int changes = 0;
};

}  // namespace

// Follows one loop through its states: unset, with a start position of -1, then a region, then a
// pending in-point that makes it invalid although a region was set, then valid again.
TEST(Loop, NewAndPendingInPointAreNotValid) {
    FakeDeck deck;
    Loop loop(&deck);
    EXPECT_FALSE(loop.valid());
    EXPECT_EQ(loop.startPos(), -1.0);
    EXPECT_EQ(loop.tempInPos(), 1.0);
    EXPECT_FALSE(loop.on());
    loop.updateToStartPosition(0.1, 0.4, 4);
    EXPECT_TRUE(loop.valid());
    // Times are positions multiplied by the deck's 10 s length, so 0.1 and 0.4 become 1 s and 4 s.
    EXPECT_DOUBLE_EQ(loop.startTime(), 1.0);
    EXPECT_DOUBLE_EQ(loop.endTime(), 4.0);
    loop.setInPos();
    EXPECT_FALSE(loop.valid());
    // The in-point is taken from the deck's play position: 0.3 of 10 s is 3 s.
    EXPECT_DOUBLE_EQ(loop.tempInTime(), 3.0);
    EXPECT_TRUE(loop.changeEndTime(0.5));  // any change of the region drops the pending in-point
    EXPECT_TRUE(loop.valid());
    // The three are the region update, the in-point and the moved end.
    EXPECT_EQ(deck.changes, 3);  // the deck hears of every change
    EXPECT_EQ(loop.toString(), "seconds:[1.000000,4.500000) ([0.100000,0.450000))");
}

// Each case starts from a loop of 1 s to 4 s in a 10 s track. The new end must lie strictly
// between the loop's start and the track's end: -3.0 would put it on the start and 6.0 on 10 s,
// and both are refused with the end left at 4 s.
TEST(Loop, ChangeEndTimeTable) {
    struct Case {
        double delta;
        bool accepted;
        double endTime;
    } cases[] = {{1.0, true, 5.0}, {-2.9, true, 1.1}, {-3.0, false, 4.0}, {-3.5, false, 4.0},
                 {5.999, true, 9.999}, {6.0, false, 4.0}, {7.0, false, 4.0}};
    for (auto& c : cases) {
        FakeDeck deck;
        Loop loop(&deck);
        loop.updateToStartPosition(0.1, 0.4, 4);
        EXPECT_EQ(loop.changeEndTime(c.delta), c.accepted) << c.delta;
        EXPECT_NEAR(loop.endTime(), c.endTime, 1e-9) << c.delta;
        EXPECT_NEAR(loop.endPos(), c.endTime / 10.0, 1e-9) << c.delta;
    }
}

// Each end is limited separately, so a nudge can change the loop's length: 1 to 4 s moved by -2
// becomes 1 to 2 s. In the last case the start stays at 0.2 while the end would land on 0.1, so
// nothing moves.
TEST(Loop, NudgeTable) {
    struct Case {
        double from, to, by;
        bool moved;
        double newStart, newEnd;
    } cases[] = {
        {1, 4, -2, true, 1, 2},      // the start would go below 0 and stays; the end moves
        {1, 4, 1, true, 2, 5},       // both move
        {7, 9.5, 1, true, 8, 9.5},   // the end would pass the track's end and stays
        {1, 4, -5, false, 1, 4},     // the end would go below 0, the start too
        {0.2, 0.5, -0.4, false, 0.2, 0.5},  // end would fall before an unmoved start: refused
    };
    for (auto& c : cases) {
        FakeDeck deck;
        Loop loop(&deck);
        loop.updateToStartPosition(c.from / 10, c.to / 10, 0);
        EXPECT_EQ(loop.nudgeLoop(c.by), c.moved) << c.from << " " << c.by;
        EXPECT_NEAR(loop.startTime(), c.newStart, 1e-9);
        EXPECT_NEAR(loop.endTime(), c.newEnd, 1e-9);
        EXPECT_NEAR(loop.startPos(), c.newStart / 10, 1e-9);
        // Holds for refused nudges too: a loop is never left empty or reversed.
        EXPECT_GT(loop.endTime(), loop.startTime());
    }
}

// The loop begins at 4 s to 8 s (0.2 and 0.4 of 20 s). Going from 100 to 125 multiplies the times
// by 100/125, giving 3.2 s and 6.4 s. The deck's length stays at 20 here, so the new times come
// from scaling the stored ones, not from position times length.
TEST(Loop, TempoChangeRescalesTimesOnly) {
    FakeDeck deck;
    deck.length = 20.0;
    Loop loop(&deck);
    loop.updateToStartPosition(0.2, 0.4, 8);
    EXPECT_DOUBLE_EQ(loop.tempo(), 100.0);
    loop.onTempoChanged(125.0);
    EXPECT_DOUBLE_EQ(loop.startTime(), 3.2);
    EXPECT_DOUBLE_EQ(loop.endTime(), 6.4);
    EXPECT_DOUBLE_EQ(loop.startPos(), 0.2);
    EXPECT_DOUBLE_EQ(loop.tempo(), 125.0);
    // A tempo of 0 cannot scale the times; they stay.
    loop.onTempoChanged(0.0);
    EXPECT_DOUBLE_EQ(loop.startTime(), 3.2);
}

// The region is half open: its start belongs to the loop and its end does not, so a position
// exactly on the end already counts as outside.
TEST(Loop, SnapshotCarriesOnFlagAndRegion) {
    FakeDeck deck;
    Loop loop(&deck);
    loop.updateToStartPosition(0.25, 0.5, 2);
    loop.setOn(true);
    LoopSnapshot s = loop.snapshot();
    EXPECT_TRUE(s.on);
    EXPECT_TRUE(s.positionInLoop(0.25));
    EXPECT_FALSE(s.positionInLoop(0.5));
    EXPECT_DOUBLE_EQ(s.endTime, 5.0);
}

// Host times are in nanoseconds. Two seconds after the anchor, the track time of 20 s has become
// 22 s, which is divided by the 200 s duration.
TEST(TimeReference, PositionAtHostTime) {
    ChannelAudioTimeReference ref{1'000'000'000, 0.1, 20.0};
    EXPECT_DOUBLE_EQ(timeReferencePositionAtHostTime(ref, 3'000'000'000, 200.0), 22.0 / 200.0);
    // Before the anchor the difference is negative.
    EXPECT_DOUBLE_EQ(timeReferencePositionAtHostTime(ref, 500'000'000, 200.0), 19.5 / 200.0);
    // A duration of zero gives position 0 instead of a division by zero.
    EXPECT_EQ(timeReferencePositionAtHostTime(ref, 3'000'000'000, 0.0), 0.0);
    ChannelAudioTimeReference slave;
    timeReferenceFromMaster(slave, ref, 4.0, 160.0);
    EXPECT_EQ(slave.hostTimeStamp, ref.hostTimeStamp);
    EXPECT_DOUBLE_EQ(slave.trackPositionTime, 16.0);
    EXPECT_DOUBLE_EQ(slave.trackPosition, 0.1);
}

// The anchor moves forward by whole loop cycles only: 5.3 s after it, with a 2 s loop, two cycles
// fit and it advances 4 s. Host times are unsigned, so an h before the anchor needs its own case,
// as a plain difference would wrap.
TEST(TimeReference, AlignToLoopCycle) {
    const uint64_t T = 10'000'000'000;
    const uint64_t sec = 1'000'000'000;
    struct Case {
        uint64_t anchor, h;
        double duration;
        uint64_t expectAnchor;
        bool ok;
    } cases[] = {
        {T, T + 5'300'000'000, 2.0, T + 4 * sec, true},  // the latest cycle start not after h
        {T, T + 4 * sec, 2.0, T + 4 * sec, true},        // exactly on a cycle start
        {T, T - sec, 2.0, T, true},                      // h before the anchor: stays
        {0, T, 2.0, T, true},                            // no anchor: h
        {T, T + 5 * sec, 0.0, T, false},                 // no period: refused, host time stays
        {T, T + 5 * sec, -1.0, T, false},
    };
    for (auto& c : cases) {
        ChannelAudioTimeReference ref{c.anchor, 0.9, 99.0};
        EXPECT_EQ(alignLoopTimeReference(ref, 3.0, 0.3, c.duration, c.h), c.ok);
        EXPECT_EQ(ref.hostTimeStamp, c.expectAnchor) << c.duration;
        // The track time and position are replaced by the loop's start even when the call returns
        // false; only the host time is kept then.
        EXPECT_DOUBLE_EQ(ref.trackPositionTime, 3.0);
        EXPECT_DOUBLE_EQ(ref.trackPosition, 0.3);
    }
}

// The third argument selects what may move, 1 for the sample time and 2 for the host time, and the
// stamp's own flags must mark that field as valid. Afterwards the flags name only the field that
// was moved.
TEST(AudioTimeUtilities, ApplyDelay) {
    struct Stamp {
        double mSampleTime;
        uint64_t mHostTime;
        uint32_t mFlags;
    };
    Stamp s{1000, 5'000'000'000, 3};
    AudioTimeUtilities::applyDelay(0.25, &s, 1, 44100);
    // The delay is 0.25 * 44100 = 11025 frames; 12025 lies midway between 12000 and 12050, and the
    // tie goes up.
    EXPECT_EQ(s.mSampleTime, 12050.0);  // 12025 rounded to a multiple of 50
    EXPECT_EQ(s.mHostTime, 5'000'000'000u);
    EXPECT_EQ(s.mFlags, 1u);

    Stamp t{1000, 5'000'000'000, 3};
    AudioTimeUtilities::applyDelay(-0.25, &t, 2, 44100);
    EXPECT_EQ(t.mSampleTime, 1000.0);
    EXPECT_EQ(t.mHostTime, 4'750'000'000u);
    EXPECT_EQ(t.mFlags, 2u);

    Stamp u{1000, 7, 0};
    AudioTimeUtilities::applyDelay(1.0, &u, 3, 44100);  // nothing valid: nothing moves
    EXPECT_EQ(u.mSampleTime, 1000.0);
    EXPECT_EQ(u.mHostTime, 7u);
    // A null stamp must be tolerated. The cast gives the pointer a stamp type, which a bare
    // nullptr lacks.
    AudioTimeUtilities::applyDelay(1.0, static_cast<Stamp*>(nullptr), 3, 44100);
}
