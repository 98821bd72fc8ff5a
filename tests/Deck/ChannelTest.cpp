// The deck: loading, reading, seeking, stream changes and frame fetching, driven offline.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>

#include "AudioUtils/BufferManager.h"
#include "AudioUtils/ProcessingBufferManager.h"
#include "AudioUtils/ReadingBufferManager.h"
#include "AudioUtils/SoundTouchProcessor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/Deck/SignalAnalysis.h"
#include "tests/Deck/fakes/FakeSoundTouch.h"
#include "tests/support/TestSupport.h"

using namespace decktest;

namespace {

// Counts the named notifications delivered on the main thread.
class NotificationCounter {
public:
    explicit NotificationCounter(std::vector<std::string> names) {
        for (auto& n : names)
            platform::NotificationCenter::defaultCenter().addObserver(this, n, nullptr, [this](const platform::Notification& note) {
                counts[note.name]++;
                last[note.name] = note;
            });
    }
    ~NotificationCounter() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
    int count(const std::string& name) {
        platform::RunLoop::main().runUntilIdle();
        return counts[name];
    }
    std::map<std::string, int> counts;
    std::map<std::string, platform::Notification> last;
};

class DeckTest : public ::testing::Test {
protected:
    void SetUp() override {
        installProviderFactory();
        Channel::setTimeStretchDisabled(true);
    }
    void TearDown() override {
        deck.reset();
        other.reset();
        Channel::setTimeStretchDisabled(true);
        platform::RunLoop::main().runUntilIdle();
    }
    Channel& makeDeck(ChannelOptions options = inlineOptions()) {
        deck = Channel::initWithChannelNumber(0, &mixer, true, std::move(options));
        mixer.channels[0] = deck.get();
        return *deck;
    }
    // A deck with time-stretching on whose processors are recording stand-ins (forward, reverse).
    Channel& makeStretchingDeckWithFakes(std::vector<FakeSoundTouch*>& fakes) {
        Channel::setTimeStretchDisabled(false);
        ChannelOptions o = inlineOptions();
        o.processorFactory = [&fakes] {
            auto f = std::make_unique<FakeSoundTouch>();
            fakes.push_back(f.get());
            return f;
        };
        return makeDeck(std::move(o));
    }
    Channel& makeOther(ChannelOptions options = inlineOptions()) {
        other = Channel::initWithChannelNumber(1, &mixer, true, std::move(options));
        mixer.channels[1] = other.get();
        return *other;
    }
    static int64_t frameAt(const std::vector<short>& v, size_t i) { return SyntheticProvider::frameOf(&v[2 * i]); }

    FakeMixer mixer;
    ChannelPtr deck, other;
};

}  // namespace

TEST_F(DeckTest, NamesTitlesAndConstants) {
    Channel& d = makeDeck();
    auto sampler = Channel::initWithChannelNumber(2, &mixer, false, inlineOptions(5));
    auto seven = Channel::initWithChannelNumber(7, &mixer, false, inlineOptions(5));
    EXPECT_EQ(d.title(), "Deck A");
    EXPECT_EQ(sampler->title(), "Deck B");
    EXPECT_EQ(d.getName(), "Channel 1");
    EXPECT_EQ(sampler->getName(), "Channel 3");
    EXPECT_EQ(seven->getName(), "Unknown");
    EXPECT_NEAR(Channel::readFileTimerProcInterval(), 0.37151927, 1e-7);
    EXPECT_EQ(sampler->currentStretchedAudioBufferManager(), nullptr);
    EXPECT_EQ(d.trackDisplay(), MediaItem::emptyItemTitle);
    EXPECT_EQ(d.currentTime(), "00:00");
}

TEST_F(DeckTest, OfflineRenderEqualsDecodedFramesFromAnySeekPosition) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    auto item = fileItem("noise");
    ASSERT_TRUE(soxMake(item->filePath(), "6 whitenoise vol 0.5"));
    std::vector<short> reference = decodeAll(item->filePath());
    const int64_t total = int64_t(reference.size() / 2);
    ASSERT_EQ(total, 6 * kSecond);
    Channel& d = makeDeck();
    d.loadMediaItem(item);
    ASSERT_TRUE(d.isAudioFileValid());
    d.play(true);
    for (double seek : {0.0, 0.137, 0.5, 0.83}) {
        for (uint32_t cycle : {512u, 1000u, 1024u}) {
            SCOPED_TRACE(testing::Message() << "seek " << seek << " cycle " << cycle);
            d.setPlaybackPositionPercent(seek);
            int64_t first = int64_t(std::floor(seek * double(total)));
            uint64_t frames = std::min<uint64_t>(40000, uint64_t(total - first));
            OfflineRenderer r(d);
            auto out = r.render(frames, cycle);
            int64_t mismatches = 0, firstBad = -1;
            for (uint64_t i = 0; i < frames * 2; ++i)
                if (out[i] != reference[size_t(first) * 2 + i]) {
                    if (firstBad < 0) firstBad = int64_t(i / 2);
                    ++mismatches;
                }
            EXPECT_EQ(mismatches, 0) << "first differing frame " << firstBad;
        }
    }
}

TEST_F(DeckTest, SeekStartTable) {
    const int64_t N = 20 * kSecond;
    Channel& d = makeDeck();
    NotificationCounter notes({"positionChanged"});
    d.loadMediaItem(syntheticItem(N));
    const double single = d.bufferSingleReadCapacity();
    EXPECT_DOUBLE_EQ(single, 16384.0 / double(N));
    d.play(true);
    notes.count("positionChanged");
    notes.counts.clear();
    struct Case {
        double seek;
        double expectTarget;
        double expectReadStart;
    } cases[] = {
        {0.5, 0.5, 0.5 - single / 8},
        {0.001, 0.001, 0.0},  // closer to the start than an eighth of a buffer: read from 0
        {-0.3, 0.0, 0.0},     // clamped
        {0.75, 0.75, 0.75 - single / 8},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.seek);
        d.setPlaybackPositionPercent(c.seek);
        EXPECT_EQ(d.targetPacketFetchPosition(), Channel::kNoPosition);
        EXPECT_DOUBLE_EQ(d.currentPacketFetchPosition(), c.expectTarget);
        EXPECT_EQ(notes.count("positionChanged"), 1);
        notes.counts.clear();
        // The pass read from an eighth of a buffer before the target.
        auto map = d.rawAudioBufferManager().bufferMap();
        bool found = false;
        int64_t readStartFrame = int64_t(std::floor(c.expectReadStart * N));
        for (auto& [start, buf] : map) found |= buf->startFrame() == readStartFrame;
        EXPECT_TRUE(found) << "no buffer starts at frame " << readStartFrame;
        OfflineRenderer r(d);
        auto out = r.render(1024, 512);
        EXPECT_EQ(frameAt(out, 0), int64_t(std::floor(c.expectTarget * N)));
        EXPECT_EQ(frameAt(out, 1023), int64_t(std::floor(c.expectTarget * N)) + 1023);
    }
    // A seek to the end: the deck is at its end; the pass reads nothing but still completes it.
    d.setPlaybackPositionPercent(1.7);
    EXPECT_DOUBLE_EQ(d.currentPacketFetchPosition(), 1.0);
    EXPECT_TRUE(d.atEnd());
    EXPECT_EQ(notes.count("positionChanged"), 1);
}

TEST_F(DeckTest, SeekWithoutTrackCompletesWhenTrackLoads) {
    Channel& d = makeDeck();
    d.setPlaybackPositionPercent(0.4);
    EXPECT_DOUBLE_EQ(d.targetPacketFetchPosition(), 0.4);  // nothing read without a track
    d.loadMediaItem(syntheticItem(5 * kSecond));           // loading seeks to 0
    EXPECT_DOUBLE_EQ(d.currentPacketFetchPosition(), 0.0);
    EXPECT_FALSE(d.seekPending());
}

TEST(ChannelReadDecision, Table) {
    const double s = 0.01;  // one buffer's span
    struct Case {
        double p, f;
        bool read;
    } cases[] = {
        {0.20, 0.25, true},           // playback ran past what was read
        {1.00, 0.95, false},          // read to the end
        {1.20, 0.95, false},
        {0.30, 0.25, true},           // 5 buffers ahead
        {0.25 + 7.9 * s, 0.25, true},
        {0.25 + 8.0 * s, 0.25, false},  // eight buffers ready: enough
        {0.50, 0.25, false},
    };
    for (auto& c : cases) EXPECT_EQ(Channel::readDecision(c.p, c.f, s), c.read) << c.p << " " << c.f;
}

TEST_F(DeckTest, ReadingKeepsEightBuffersAheadAndStopsAtTheEnd) {
    const int64_t N = 30 * kSecond;
    Channel& d = makeDeck(inlineOptions(20));
    d.loadMediaItem(syntheticItem(N));
    d.play(true);
    const double single = d.bufferSingleReadCapacity();
    for (int i = 0; i < 10; ++i) d.readFromFileIfNecessaryOrForced(false);
    double ahead = d.currentFileReadPosition() - d.currentPacketFetchPosition();
    EXPECT_GE(ahead, 8 * single);
    EXPECT_LT(ahead, 10 * single);
    double before = d.currentFileReadPosition();
    d.readFromFileIfNecessaryOrForced(false);
    EXPECT_EQ(d.currentFileReadPosition(), before);  // enough ahead: no read
    d.readFromFileIfNecessaryOrForced(true);         // forced: reads
    EXPECT_GT(d.currentFileReadPosition(), before);
    d.setPlaybackPositionPercent(0.995);
    for (int i = 0; i < 4; ++i) d.readFromFileIfNecessaryOrForced(false);
    EXPECT_DOUBLE_EQ(d.currentFileReadPosition(), 1.0);
}

TEST_F(DeckTest, SecondsSeekWraps) {
    const int64_t N = 200 * kSecond;
    Channel& d = makeDeck();
    d.loadMediaItem(syntheticItem(N));
    struct Case {
        double at, by, expectSec;
    } cases[] = {{4, -10, 194}, {195, 10, 5}, {50, 10, 60}, {0, -200, 0}};
    for (auto& c : cases) {
        d.setPlaybackPositionPercent(c.at / 200.0);
        d.changePlaybackPositionBySeconds(c.by);
        EXPECT_NEAR(d.currentPacketFetchPosition() * 200.0, c.expectSec, 1e-9) << c.at << " " << c.by;
    }
}

// A drag on a playing deck's waveform moves only what is shown, from what is shown: the first
// nudge starts at the playback position (the display follows playback until then), later ones
// add up; a move before the start gives the display back to playback.
TEST_F(DeckTest, DisplayNudgesStartFromWhatIsShown) {
    const int64_t N = 200 * kSecond;
    Channel& d = makeDeck();
    d.loadMediaItem(syntheticItem(N));
    d.setPlaybackPositionPercent(50.0 / 200.0);
    EXPECT_DOUBLE_EQ(d.playbackDisplayPosition() * 200.0, 50.0);
    d.movePlaybackDisplayTimeBySeconds(4.0);
    EXPECT_NEAR(d.playbackDisplayPosition() * 200.0, 54.0, 1e-9);
    d.movePlaybackDisplayTimeBySeconds(-1.5);
    EXPECT_NEAR(d.playbackDisplayPosition() * 200.0, 52.5, 1e-9);
    EXPECT_NEAR(d.currentPacketFetchPosition() * 200.0, 50.0, 1e-9);  // playback stays
    d.movePlaybackDisplayTimeBySeconds(-60.0);
    EXPECT_NEAR(d.playbackDisplayPosition() * 200.0, 50.0, 1e-9);
}

TEST_F(DeckTest, OnBeatSeekSnapsWithinThreeSeconds) {
    const int64_t N = 100 * kSecond;
    auto item = syntheticItem(N, "beats");
    item->setFileName(std::string("synthetic-") + std::to_string(N));
    item->setHasBeatsFile(true);
    platform::files::createDirectory(MediaItem::documentsPath(), true, 0700);
    {
        // 60 BPM: bars of four one-second beats, starting at 10 s.
        std::ofstream f(item->getBeatsFilePath());
        for (int i = 0; i < 40; ++i) f << "<b>" << (i % 4 + 1) << " " << 10 + i << ".0 " << 11 + i << ".0</b>\n";
    }
    Channel& d = makeDeck();
    d.loadMediaItem(item);
    struct Case {
        double atSec, expectSec;
    } cases[] = {{12.9, 10.0}, {13.1, 13.1}, {14.0, 14.0}, {16.5, 14.0}};
    for (auto& c : cases) {
        d.setPlaybackPositionOnBeat(c.atSec / 100.0);
        EXPECT_NEAR(d.currentPacketFetchPosition() * 100.0, c.expectSec, 1e-6) << c.atSec;
    }
}

// A second tempo change while the first one's run lies ahead of the play position: the new run's
// completed position starts at the new run's start, not where the old run's processing got to,
// even while its stretcher has produced nothing yet.
TEST_F(DeckTest, ANewStretchedRunsCompletedPositionStartsAtTheRun) {
    std::vector<FakeSoundTouch*> fakes;
    Channel& d = makeStretchingDeckWithFakes(fakes);
    d.loadMediaItem(syntheticItem(60 * kSecond));
    d.setPlaybackPositionPercent(0.5);
    d.play(true);
    OfflineRenderer r(d);
    r.render(8192, 512);
    ASSERT_TRUE(d.changeTempo(6.0f));
    r.render(4 * 8192, 512);
    const double firstRunReached = d.completedFileProcessPosition();
    ASSERT_GT(firstRunReached, d.currentPacketFetchPosition());
    // The next run's stretcher holds back everything it is given.
    for (auto* f : fakes) f->latency = 1u << 30;
    ASSERT_TRUE(d.changeTempo(-3.0f));
    // The run starts an eighth of a buffer before the play position of the change.
    EXPECT_LT(d.completedFileProcessPosition(), firstRunReached);
    EXPECT_LE(d.completedFileProcessPosition(), d.packetFetchPositionAtTempoChange());
    EXPECT_GE(d.completedFileProcessPosition(), d.packetFetchPositionAtTempoChange() - d.bufferSingleReadCapacity());
}

TEST_F(DeckTest, TempoChangeRecordsProcessorCallsAndSwitchesStreams) {
    std::vector<FakeSoundTouch*> fakes;
    Channel& d = makeStretchingDeckWithFakes(fakes);
    ASSERT_EQ(fakes.size(), 2u);
    FakeSoundTouch& forward = *fakes[0];
    EXPECT_EQ(forward.calls[0], "setSetting 2 1");
    EXPECT_EQ(forward.calls[1], "setSetting 0 0");
    d.loadMediaItem(syntheticItem(20 * kSecond));
    d.play(true);
    OfflineRenderer r(d);
    r.render(8192, 512);
    for (auto* f : fakes) f->forget();
    mixer.takeEvents();
    const double playAt = d.currentPacketFetchPosition();

    ASSERT_TRUE(d.changeTempo(10.0f));
    std::vector<std::string> expect = {"setTempo 1.1", "setPitchSemiTones 0", "clear",
                                       "setTempo 1.1", "setPitchSemiTones 0", "clear"};
    EXPECT_EQ(forward.configCalls(), expect);
    EXPECT_EQ(fakes[1]->configCalls(), expect);          // configured alike
    EXPECT_EQ(fakes[1]->calls.size(), expect.size());    // and never fed
    bool fed = false;
    for (auto& c : forward.calls) fed |= c.rfind("putSamples", 0) == 0;
    EXPECT_TRUE(fed);
    auto events = mixer.takeEvents();
    auto at4 = std::find(events.begin(), events.end(), 4);
    ASSERT_NE(at4, events.end());
    ASSERT_NE(at4 + 1, events.end());
    EXPECT_EQ(*(at4 + 1), 5);
    EXPECT_NE(std::find(events.begin(), events.end(), 7), events.end());
    // Processing started at the play position of the change, and playback reads the stretched set.
    EXPECT_EQ(d.bufferManagerForPacketFetching(), d.currentStretchedAudioBufferManager());
    EXPECT_DOUBLE_EQ(d.currentStretchedAudioBufferManager()->processedAudioSpeedFactor(), 1.1);
    EXPECT_DOUBLE_EQ(d.packetFetchPositionAtTempoChange(), playAt);
    EXPECT_TRUE(d.inCrossFade());
    r.render(2048, 512);
    EXPECT_TRUE(d.inCrossFade());
    r.render(512, 512);
    EXPECT_FALSE(d.inCrossFade());  // 2205 frames of the new stream later

    // Back to 100: the raw set again in one pass.
    for (auto* f : fakes) f->forget();
    ASSERT_TRUE(d.changeTempo(-10.0f));
    EXPECT_EQ(d.bufferManagerForPacketFetching(), &d.rawAudioBufferManager());
    EXPECT_FALSE(d.changeTempo(-100.0f));  // tempo 0 refused
    EXPECT_FALSE(d.changeTempo(-150.0f));
    EXPECT_EQ(d.tempo(), 100.0f);
}

// A tempo or pitch change while the last change's crossfade is heard waits for the fade's end:
// meanwhile the processors stay at the settings of the stream heard, so that a seek meanwhile is
// stretched at that stream's tempo and pitch (its set places the output at them), and the
// latest settings are taken up once the fade has been rendered.
TEST_F(DeckTest, AChangeDuringACrossfadeWaitsAndTheHeardStreamKeepsItsSettings) {
    std::vector<FakeSoundTouch*> fakes;
    Channel& d = makeStretchingDeckWithFakes(fakes);
    d.loadMediaItem(syntheticItem(60 * kSecond));
    d.play(true);
    OfflineRenderer r(d);
    r.render(8192, 512);
    ASSERT_TRUE(d.changeTempo(10.0f));
    r.render(512, 512);
    ASSERT_TRUE(d.inCrossFade());
    BufferManager* heard = d.bufferManagerForPacketFetching();
    FakeSoundTouch& forward = *fakes[0];
    auto tempoCalls = [&forward] {
        std::vector<std::string> out;
        for (auto& c : forward.configCalls())
            if (c.rfind("setTempo", 0) == 0 || c.rfind("setPitchSemiTones", 0) == 0) out.push_back(c);
        return out;
    };

    forward.forget();
    ASSERT_TRUE(d.changeTempo(10.0f));
    d.setPitch(1.0f);
    EXPECT_TRUE(d.swapStretchBuffersRequested());
    EXPECT_EQ(d.bufferManagerForPacketFetching(), heard);
    EXPECT_TRUE(tempoCalls().empty());
    d.setPlaybackPositionPercent(0.3);
    EXPECT_FALSE(d.seekPending());
    std::vector<std::string> heardSettings = {"setTempo 1.1", "setPitchSemiTones 0"};
    EXPECT_EQ(tempoCalls(), heardSettings);
    EXPECT_EQ(d.bufferManagerForPacketFetching(), heard);

    forward.forget();
    r.render(2048, 512);  // the fade's end, and the pass the render thread asks for then
    EXPECT_FALSE(d.swapStretchBuffersRequested());
    EXPECT_NE(d.bufferManagerForPacketFetching(), heard);
    EXPECT_DOUBLE_EQ(d.bufferManagerForPacketFetching()->processedAudioSpeedFactor(), 1.2);
    std::vector<std::string> latest = {"setTempo 1.2", "setPitchSemiTones 1"};
    const std::vector<std::string> taken = tempoCalls();
    ASSERT_GE(taken.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(taken.begin(), taken.begin() + 2), latest);
    EXPECT_TRUE(d.inCrossFade());
}

TEST_F(DeckTest, RealStretchKeepsPitchAndResamplingMovesIt) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox missing";
    auto item = fileItem("sine1k");
    ASSERT_TRUE(soxMake(item->filePath(), "4 sine 1000 vol 0.5"));
    struct Case {
        bool stretchingDisabled;
        double expectHz;
        float expectPitch;
    } cases[] = {{false, 1000.0, 0.0f}, {true, 1100.0, 1.650f}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.stretchingDisabled ? "resampling" : "stretching");
        Channel::setTimeStretchDisabled(c.stretchingDisabled);
        Channel& d = makeDeck();
        d.loadMediaItem(item);
        ASSERT_TRUE(d.changeTempo(10.0f));
        d.play(true);
        OfflineRenderer r(d);
        std::vector<short> all;
        int64_t cycles = 0;
        while (!d.atEnd() && cycles++ < 400) {
            auto piece = r.render(1024, 1024);
            all.insert(all.end(), piece.begin(), piece.end());
        }
        double rendered = double(all.size() / 2);
        EXPECT_NEAR(rendered, 4 * kSecond / 1.1, 0.02 * kSecond);
        size_t frames = all.size() / 2;
        double hz = measureFrequency(all, frames / 10, frames * 9 / 10);
        EXPECT_NEAR(hz, c.expectHz, c.expectHz * 0.005);
        EXPECT_NEAR(std::round(d.pitch() * 1000.0f) / 1000.0f, c.expectPitch, 1e-6);
        deck.reset();
    }
}

TEST_F(DeckTest, LoadResetsDeckState) {
    Channel& d = makeDeck();
    NotificationCounter notes({"trackLoaded"});
    auto first = syntheticItem(20 * kSecond, "first");
    d.loadMediaItem(first);
    d.play(true);
    d.changeTempo(20.0f);
    d.setPitch(2.0f);
    ASSERT_TRUE(d.createLoopFromPosition(0.2, 0.3));
    d.setPlaybackPositionPercent(0.5);
    mixer.takeEvents();
    notes.count("trackLoaded");
    notes.counts.clear();

    auto second = syntheticItem(10 * kSecond, "second");
    d.loadMediaItem(second);
    struct Check {
        const char* what;
        bool ok;
    } checks[] = {
        {"tempo 100", d.tempo() == 100.0f},
        {"pitch 0", d.pitch() == 0.0f},
        {"loop removed", d.existingLoop() == nullptr && !d.loopSnapshot().on},
        {"position 0", d.currentPacketFetchPosition() == 0.0},
        {"still playing", d.playing()},
        {"new item", d.mediaItem() == second},
        {"length", std::fabs(d.ot_totalDuration() - 10.0) < 1e-9 && d.mt_totalDuration() == d.ot_totalDuration()},
        {"raw set", d.bufferManagerForPacketFetching() == &d.rawAudioBufferManager()},
        {"no cue", !d.cueingOnHeadphones()},
    };
    for (auto& c : checks) EXPECT_TRUE(c.ok) << c.what;
    auto events = mixer.takeEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), 3), events.end());  // loop removed
    EXPECT_EQ(notes.count("trackLoaded"), 1);
    ASSERT_TRUE(notes.last["trackLoaded"].info("item"));
    EXPECT_EQ(notes.last["trackLoaded"].info("item")->asObject(), second);

    d.loadMediaItem(nullptr);
    EXPECT_EQ(notes.count("trackLoaded"), 2);
    EXPECT_FALSE(notes.last["trackLoaded"].userInfo.has_value());
    EXPECT_EQ(d.mediaItem(), nullptr);
    EXPECT_EQ(d.ot_totalDuration(), 0.0);
}

TEST_F(DeckTest, UnopenableTrackStillPostsTrackLoadedAndRendersSilence) {
    Channel& d = makeDeck();
    NotificationCounter notes({"trackLoaded"});
    auto item = fileItem("missing-file");
    d.loadMediaItem(item);
    EXPECT_EQ(notes.count("trackLoaded"), 1);
    EXPECT_FALSE(d.isAudioFileValid());
    EXPECT_EQ(d.mediaItem(), item);
    d.play(true);
    OfflineRenderer r(d);
    auto out = r.render(2048, 512);
    for (short s : out) ASSERT_EQ(s, 0);
    d.changePlaybackPositionBySeconds(5);  // does nothing without a valid track
    EXPECT_EQ(d.currentPacketFetchPosition(), 0.0);
}

TEST_F(DeckTest, LoadTrackFromChannelWithSameItemCopiesState) {
    Channel::setTimeStretchDisabled(false);
    Channel& a = makeDeck();
    Channel& b = makeOther();
    auto item = syntheticItem(30 * kSecond);
    a.loadMediaItem(item);
    b.loadMediaItem(item);
    NotificationCounter notes({"trackLoaded"});
    notes.count("trackLoaded");
    notes.counts.clear();
    a.changeTempo(10.0f);
    a.setPitch(1.0f);
    a.setVolume(0.5f);
    a.setPlaybackPositionPercent(0.3);
    a.play(true);
    b.loadTrackFromChannel(a);
    EXPECT_EQ(notes.count("trackLoaded"), 0);  // the same item is not loaded again
    EXPECT_EQ(b.mediaItem(), item);
    EXPECT_EQ(b.tempo(), 110.0f);
    EXPECT_EQ(b.pitch(), 1.0f);
    EXPECT_EQ(b.volume(), 0.5f);
    EXPECT_NEAR(b.mt_totalDuration(), 30.0 / 1.1, 1e-9);  // the copied tempo is in effect
    EXPECT_NEAR(b.currentPacketFetchPosition(), 0.3, 1e-6);
    EXPECT_TRUE(b.playing());
    EXPECT_EQ(b.bufferManagerForPacketFetching(), b.currentStretchedAudioBufferManager());

    // A different item is loaded first.
    auto another = syntheticItem(12 * kSecond);
    b.loadMediaItem(another);
    notes.count("trackLoaded");
    notes.counts.clear();
    b.loadTrackFromChannel(a);
    EXPECT_EQ(notes.count("trackLoaded"), 1);
    EXPECT_EQ(b.mediaItem(), item);
}

TEST_F(DeckTest, InterruptionRestoresTheStateAtItsStart) {
    Channel& d = makeDeck();
    d.loadMediaItem(syntheticItem(10 * kSecond));
    struct Case {
        bool playingBefore;
        bool userStopsAfterEnd;
        bool expectAfterSecond;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    for (auto& c : cases) {
        d.play(c.playingBefore);
        d.interruptAudio();
        EXPECT_FALSE(d.playing());
        d.interruptAudio();  // a second start before the end keeps the first one's state
        d.resumeAudioAfterInterruption();
        EXPECT_EQ(d.playing(), c.playingBefore);
        if (c.userStopsAfterEnd) d.play(false);
        d.interruptAudio();
        d.resumeAudioAfterInterruption();
        EXPECT_EQ(d.playing(), c.expectAfterSecond);
    }
}

TEST_F(DeckTest, EndOfTrackIsReportedOnceStopsAndRewinds) {
    Channel& d = makeDeck();
    struct Recorder : ChannelEventsDelegate {
        int ended = 0, started = 0;
        void channelPlaybackEndedOnTrack(Channel*, const MediaItemPtr&) override { ++ended; }
        void channelPlaybackStartedOnTrack(Channel*, const MediaItemPtr&) override { ++started; }
    };
    auto rec = std::make_shared<Recorder>();
    d.addDelegate(rec);
    d.addDelegate(rec);
    d.loadMediaItem(syntheticItem(kSecond));
    d.play(true);
    OfflineRenderer r(d);
    r.render(kSecond + 8192, 1024);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(rec->started, 1);
    EXPECT_EQ(rec->ended, 1);
    EXPECT_FALSE(d.playing());
    EXPECT_EQ(d.currentPacketFetchPosition(), 0.0);
    d.removeDelegate(rec);
    EXPECT_TRUE(d.delegates().empty());

    // The sample player is only stopped.
    auto sampler = Channel::initWithChannelNumber(2, &mixer, true, inlineOptions(5));
    sampler->loadMediaItem(syntheticItem(4096));
    sampler->play(true);
    OfflineRenderer rs(*sampler);
    rs.render(8192, 1024);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(sampler->playing());
    EXPECT_TRUE(sampler->atEnd());
}

TEST_F(DeckTest, LoopWrapsInsideOneRequest) {
    const int64_t N = 20 * kSecond;
    Channel& d = makeDeck();
    d.loadMediaItem(syntheticItem(N));
    d.play(true);
    const int64_t loopStart = 2 * kSecond, loopEnd = 2 * kSecond + 3000;
    ASSERT_TRUE(d.createLoopFromPosition(double(loopStart) / N, double(loopEnd) / N));
    d.setPlaybackPositionPercent(double(loopEnd - 100) / N, true, false);
    d.readFromFileIfNecessaryOrForced(false);  // the wake-up that covers the loop from its start
    OfflineRenderer r(d);
    auto out = r.render(512, 512);
    EXPECT_EQ(frameAt(out, 0), loopEnd - 100);
    EXPECT_EQ(frameAt(out, 99), loopEnd - 1);
    EXPECT_EQ(frameAt(out, 100), loopStart);
    EXPECT_EQ(frameAt(out, 511), loopStart + 411);
    d.removeLoop();
    EXPECT_FALSE(d.loopSnapshot().on);
}

// A deck told to repeat at its end goes on from the track's first frame right after its last,
// inside whatever cycle crosses the end, and reads on from there: every rendered frame follows
// the one before it (the track's frames name themselves), across the end and for seconds after
// it, with no missing audio. The set holds 5 s, so the start read at the load is long gone by
// the end and must be read again ahead of the wrap. Cleared, the deck ends at its end.
TEST_F(DeckTest, RepeatAtEndGoesOnFromTheFirstFrameWithoutAGap) {
    const int64_t N = 12 * kSecond;
    for (uint32_t cycle : {512u, 441u, 4096u}) {
        SCOPED_TRACE(cycle);
        Channel& d = makeDeck(inlineOptions(5));
        d.loadMediaItem(syntheticItem(N));
        d.setPlaybackPositionPercent(0.5);
        d.setRepeatAtEnd(true);
        d.play(true);
        OfflineRenderer r(d);
        auto out = r.render(10 * kSecond, cycle);
        const int64_t first = frameAt(out, 0);
        EXPECT_NEAR(double(first), double(N / 2), 1.0);
        size_t broken = out.size();
        for (size_t i = 1; i < out.size() / 2 && broken == out.size(); ++i)
            if (frameAt(out, i) != (frameAt(out, i - 1) + 1) % N) broken = i;
        EXPECT_EQ(broken, out.size()) << "frame " << broken << ": " << frameAt(out, broken) << " after "
                                      << frameAt(out, broken - 1);
        EXPECT_EQ(d.repeatWraps(), 1u);
        EXPECT_EQ(d.shortReadCycles(), 0u);
        EXPECT_TRUE(d.playing());

        // Cleared: the next end is the end (the deck stops there).
        d.setRepeatAtEnd(false);
        r.render(9 * kSecond, cycle);
        platform::RunLoop::main().runUntilIdle();
        EXPECT_FALSE(d.playing());
        EXPECT_EQ(d.repeatWraps(), 1u);
        deck.reset();
    }
}

TEST_F(DeckTest, LoopsNeverInvertAndEmptyLoopsAreRefused) {
    Channel& d = makeDeck();
    d.loadMediaItem(syntheticItem(100 * kSecond));
    LoopPtr loop = d.loop();
    loop->updateToStartPosition(0.01, 0.04, 0);  // 1 s to 4 s
    EXPECT_FALSE(loop->nudgeLoop(-3.5));         // the end would fall before the start
    EXPECT_DOUBLE_EQ(loop->startTime(), 1.0);
    EXPECT_DOUBLE_EQ(loop->endTime(), 4.0);
    EXPECT_FALSE(d.createLoopFromPosition(0.3, 0.3));
    EXPECT_FALSE(d.createLoopFromPosition(0.3, 0.2));
    // A time reference and a loop of no length: the anchor is refused rather than divided by 0.
    ChannelAudioTimeReference ref{5'000'000'000, 0.5, 50.0};
    EXPECT_FALSE(alignLoopTimeReference(ref, 1.0, 0.01, 0.0, 9'000'000'000));
    EXPECT_EQ(ref.hostTimeStamp, 5'000'000'000u);
}

TEST_F(DeckTest, CueFetchDoesNotMoveTheRenderThreadsReadBuffer) {
    auto clock = std::make_shared<platform::VirtualClock>(7'000'000'000ull);
    platform::Clock::setShared(clock);
    const int64_t N = 20 * kSecond;
    Channel& d = makeDeck();
    d.loadMediaItem(syntheticItem(N));
    d.play(true);
    OfflineRenderer r(d, clock->hostTime());
    r.render(4096, 1024);
    clock->advanceNs(r.hostTime() - clock->hostTime());
    AudioFrameBuffer* before = d.rawAudioBufferManager().lastReadBuffer();
    ASSERT_NE(before, nullptr);
    std::vector<short> cue(4096 * 2);
    double date = 0;
    uint32_t got = d.getHeadphoneCueingPackets(cue.data(), 4096, &date);
    EXPECT_EQ(got, 4096u);
    EXPECT_TRUE(d.cueingOnHeadphones());
    // The cue position was anchored 0.25 s ahead of playback, plus the time since the last
    // render request (one 1024-frame cycle).
    EXPECT_NEAR(double(frameAt(cue, 0)), 4096 + 0.25 * kSecond + 1024, 2.0);
    EXPECT_EQ(d.rawAudioBufferManager().lastReadBuffer(), before);
    d.resetHeadphoneCueingPosition();
    EXPECT_FALSE(d.cueingOnHeadphones());
    EXPECT_EQ(mixer.headphoneResets.load(), 1);
    platform::Clock::setShared(nullptr);
}

// A seek to before a loop that is on (the cue button, a rewind, a tap on the overview): the deck
// plays on from there into the loop, instead of running dry once what was read before the seek
// is used up and standing there "playing" silence.
TEST_F(DeckTest, PlaysOnIntoTheLoopFromASeekBeforeIt) {
    const int64_t N = 60 * kSecond;
    Channel& d = makeDeck();
    d.loadMediaItem(syntheticItem(N));
    d.play(true);
    const int64_t loopStart = 20 * kSecond, loopEnd = 22 * kSecond;
    ASSERT_TRUE(d.createLoopFromPosition(double(loopStart) / N, double(loopEnd) / N));
    d.setPlaybackPositionPercent(double(loopStart) / N, true, false);
    OfflineRenderer r(d);
    r.render(kSecond, 512);  // the loop's audio is read and playing
    const int64_t from = 2 * kSecond;
    d.setPlaybackPositionPercent(double(from) / N, true, false);
    auto out = r.render(uint64_t(loopEnd - from + kSecond), 512);
    int64_t wrong = 0, firstWrong = -1;
    for (int64_t j = 0; j < loopEnd - from; ++j)
        if (frameAt(out, size_t(j)) != from + j && wrong++ == 0) firstWrong = j;
    EXPECT_EQ(wrong, 0) << "first wrong output frame " << firstWrong << " plays track frame "
                        << (firstWrong < 0 ? 0 : frameAt(out, size_t(firstWrong)));
    // Past the loop's end it wraps to the loop's start.
    EXPECT_EQ(frameAt(out, size_t(loopEnd - from)), loopStart);
}

// A synced deck's clock runs on from its time reference and may pass its track's end before the
// deck stops there: the remaining time then reads "-00:00", never a negative zero ("-00:-0"), at
// any precision; an empty deck reads the same.
TEST_F(DeckTest, TimeLeftNeverReadsBelowZero) {
    Channel& d = makeDeck();
    EXPECT_EQ(d.timeLeftWithPrecision(0), "-00:00");
    d.loadMediaItem(syntheticItem(kSecond));
    d.setPlaybackPositionPercent(0.9);
    d.play(true);
    d.setReferenceTime();
    ASSERT_TRUE(d.syncOn());
    ASSERT_TRUE(qvtest::runMainUntil([&] { return d.currTime() > d.mt_totalDuration() + 0.05; }, 30));
    EXPECT_EQ(d.timeLeftWithPrecision(0), "-00:00");
    EXPECT_EQ(d.timeLeftWithPrecision(2), "-00:00.00");
    EXPECT_EQ(d.currentTimeWithPrecision(0), "00:01");
}
