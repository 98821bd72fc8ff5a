// Beat grids written by the analysis for tracks without a beats file: click tracks of known tempo
// and first beat, read back through the grid reader (`Beats`), and a track that came with its own
// beats file keeps it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "AnalysisTestSupport.h"
#include "Library/Beat.h"
#include "Library/Beats.h"
#include "Library/DetectedBeatGrid.h"
#include "Library/MediaItem.h"
#include "platform/foundation/Files.h"

using namespace qvtest;

namespace {
// clickTrack() with its first click `offsetSec` into the track.
std::vector<int16_t> clickTrackFrom(double bpm, double offsetSec, double seconds) {
    std::vector<int16_t> clicks = clickTrack(bpm, seconds);
    std::vector<int16_t> out(clicks.size(), 0);
    const size_t shift = size_t(offsetSec * 44100.0) * 2;
    std::copy(clicks.begin(), clicks.end() - std::ptrdiff_t(shift), out.begin() + std::ptrdiff_t(shift));
    return out;
}
}  // namespace

TEST(BeatGrid, ClickTracksGetAGridOnTheirClicks) {
    struct Case {
        double bpm, offsetSec, seconds;
    } cases[] = {{120, 0.23, 30}, {125, 0.37, 20}, {96, 0.05, 40}, {140, 0.41, 25}};
    makeTracksFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM from " << c.offsetSec << " s");
        MemoryProvider provider(clickTrackFrom(c.bpm, c.offsetSec, c.seconds));
        auto item = MediaItem::init();
        item->setFileName("clicks" + std::to_string(int(c.bpm)));
        item->setDuration(c.seconds);
        uint32_t n = 400;
        std::vector<float> data;
        float maximum;
        ASSERT_EQ(item->analyzeAudioFile(provider, &n, data, &maximum), 0);
        ASSERT_NEAR(item->bpm(), c.bpm, 0.5);
        ASSERT_TRUE(item->hasBeatsFile());
        BeatsPtr grid = item->getBeats();
        ASSERT_TRUE(grid && grid->arrValues());
        const auto& beats = *grid->arrValues();
        const double period = 60.0 / c.bpm;
        // Every click of the track has a beat within 5 ms (the file keeps 0.1 ms), and the
        // grid starts at the first click and ends with the track.
        ASSERT_NEAR(double(beats.size()), std::floor((c.seconds - c.offsetSec) / period) + 1, 1.0);
        EXPECT_NEAR(beats.front()->startTime(), c.offsetSec, 0.005);
        double worst = 0;
        for (size_t i = 0; i < beats.size(); ++i)
            worst = std::max(worst, std::fabs(beats[i]->startTime() - (c.offsetSec + double(i) * period)));
        EXPECT_LT(worst, 0.005);
        EXPECT_NEAR(beats[1]->startTime() - beats[0]->startTime(), period, 0.0005);
        // Bars of four, and auto-mix starts from the first of them.
        ASSERT_TRUE(item->firstCommonBeat());
        EXPECT_LT(*item->firstCommonBeat(), 4);
        EXPECT_TRUE(grid->useFirstCommonBeatForAutoMixing());
        BeatPtr bar = grid->getFirstCommonBar();
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->beatNumber(), 1);
        for (int k = 1; k < 4; ++k) EXPECT_EQ(bar->getBeatAtOffset(k)->beatNumber(), k + 1);
        EXPECT_EQ(bar->getBeatAtOffset(4)->beatNumber(), 1);
    }
}

TEST(BeatGrid, ATrackWithItsOwnBeatsFileKeepsIt) {
    makeTracksFolder();
    MemoryProvider provider(clickTrackFrom(120, 0.1, 20));
    auto item = MediaItem::init();
    item->setFileName(std::string("ownbeats"));
    item->setDuration(20);
    item->setHasBeatsFile(true);
    item->setFirstCommonBeat(2);
    const std::string own = "<table><tr><td>1</td><td>0.00</td><td>0.50</td></tr></table>\n";
    ASSERT_TRUE(platform::files::writeAtomically(item->getBeatsFilePath(), own));
    uint32_t n = 400;
    std::vector<float> data;
    float maximum;
    ASSERT_EQ(item->analyzeAudioFile(provider, &n, data, &maximum), 0);
    EXPECT_EQ(platform::files::readText(item->getBeatsFilePath()).value_or(""), own);
    EXPECT_EQ(item->firstCommonBeat(), std::optional<int>(2));
    EXPECT_NEAR(item->bpm(), 120, 0.5);  // the tempo is found as before
}

TEST(BeatGrid, NoTempoNoGrid) {
    makeTracksFolder();
    MemoryProvider provider(std::vector<int16_t>(44100 * 2 * 5, 0));
    auto item = MediaItem::init();
    item->setFileName(std::string("silence"));
    uint32_t n = 100;
    std::vector<float> data;
    float maximum;
    ASSERT_EQ(item->analyzeAudioFile(provider, &n, data, &maximum), 0);
    EXPECT_FALSE(item->hasBeatsFile());
    EXPECT_FALSE(item->firstCommonBeat());
}

// Writing the grid changes nothing else the pass gives: the same track analysed with and without a
// grid being written (the second has its own beats file) gives the same columns, maximum, tempo and
// loudness image, byte for byte.
TEST(BeatGrid, TheOtherOutputsOfThePassAreUnchanged) {
    makeTracksFolder();
    const auto audio = clickTrackFrom(128, 0.3, 20);
    MediaItemPtr items[2] = {MediaItem::init(), MediaItem::init()};
    items[0]->setFileName(std::string("with-grid"));
    items[1]->setFileName(std::string("own-grid"));
    items[1]->setHasBeatsFile(true);
    ASSERT_TRUE(platform::files::writeAtomically(items[1]->getBeatsFilePath(), std::string("<p>none</p>\n")));
    std::vector<float> columns[2];
    float maximum[2];
    for (int i = 0; i < 2; ++i) {
        MemoryProvider provider(audio);
        items[i]->setDuration(20);
        uint32_t n = 300;
        ASSERT_EQ(items[i]->analyzeAudioFile(provider, &n, columns[i], &maximum[i]), 0);
        MemoryProvider again(audio);
        ASSERT_EQ(items[i]->createLoudnessImage(again, platform::Size{320, 40}, 2.0), 0);
    }
    EXPECT_EQ(platform::files::readText(items[0]->getBeatsFilePath()).value_or("").find("<html>"), 0u);
    EXPECT_EQ(columns[0], columns[1]);
    EXPECT_EQ(maximum[0], maximum[1]);
    EXPECT_EQ(items[0]->bpm(), items[1]->bpm());
    auto png = [](const MediaItemPtr& item) {
        return platform::files::readText(item->getLoudnessImageFilePathForScale(2.0)).value_or("");
    };
    EXPECT_FALSE(png(items[0]).empty());
    EXPECT_EQ(png(items[0]), png(items[1]));
}

// The envelope gathered from the 16-bit frames is the one gathered from their floats (s / 32768),
// level for level and bit for bit, however the frames arrive: full-scale and silent stretches,
// chunks that split hops anywhere, and the cap on the number of hops.
TEST(BeatGrid, TheEnvelopeOf16BitFramesIsTheEnvelopeOfTheirFloats) {
    std::mt19937 rng(7);
    std::vector<int16_t> frames(2 * 200000);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (size_t i = 0; i < frames.size(); ++i) {
        const size_t block = i / 20000;
        frames[i] = block == 3 ? int16_t(-32768) : block == 5 ? int16_t(0) : block == 7 ? int16_t(32767) : int16_t(any(rng));
    }
    std::vector<float> floats(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) floats[i] = float(frames[i] * 3.0517578125e-5);
    for (uint32_t largest : {1u, 127u, 128u, 129u, 5000u, 16384u}) {
        SCOPED_TRACE(largest);
        BeatEnvelope fromInts, fromFloats;
        std::uniform_int_distribution<uint32_t> size(1, largest);
        for (size_t at = 0; at < frames.size() / 2;) {
            const uint32_t n = uint32_t(std::min<size_t>(size(rng), frames.size() / 2 - at));
            fromInts.add(frames.data() + 2 * at, n);
            fromFloats.add(floats.data() + 2 * at, n);
            at += n;
        }
        ASSERT_EQ(fromInts.levels().size(), frames.size() / 2 / BeatEnvelope::kHopFrames);
        ASSERT_EQ(fromInts.levels().size(), fromFloats.levels().size());
        EXPECT_EQ(std::memcmp(fromInts.levels().data(), fromFloats.levels().data(), fromInts.levels().size() * sizeof(float)),
                  0);
    }
    // Past the cap, neither keeps more.
    BeatEnvelope capped;
    const uint32_t chunk = 100000;
    for (size_t hops = 0; hops <= BeatEnvelope::kMostHops; hops += chunk / BeatEnvelope::kHopFrames)
        capped.add(frames.data(), chunk);
    EXPECT_EQ(capped.levels().size(), BeatEnvelope::kMostHops);
}
