/*
 * Checks how text of number, start and end triples becomes a grid of linked beats, and how that
 * grid answers lookups by position, index, bar and offset. Most cases build their grid from a
 * string through gridOf, which parses and wraps it in one step. Start and end are given in
 * seconds, while positions are fractions of the track's duration, so the duration passed in
 * decides the expected positions. The last two grid tests go through a MediaItem instead: they
 * write a beats file to the item's own path and then ask the item for its grid.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "Library/Beats.h"
#include "Library/MediaItem.h"
#include "platform/foundation/Files.h"
#include "tests/support/TestSupport.h"

namespace {

// Five groups of beat number, start and end in seconds. With a duration of 100 s, each half-second
// beat spans 0.005 in position.
const char* kFifteen = "1 0.00 0.50 2 0.50 1.00 3 1.00 1.50 4 1.50 2.00 1 2.00 2.50";

// Without a firstCommonBeat the grid is made with none set, which is a different case from passing
// 0, the first beat.
BeatsPtr gridOf(std::string_view text, double durationSec, std::optional<int> firstCommonBeat = std::nullopt) {
    return Beats::withBeats(Beats::parseBeatsText(text, durationSec), firstCommonBeat);
}

// n beats of 0.5 s, numbered 1..4 cyclically.
std::string regularText(int n) {
    std::string t;
    for (int i = 0; i < n; ++i)
        t += std::to_string(i % 4 + 1) + " " + std::to_string(i * 0.5) + " " + std::to_string(i * 0.5 + 0.5) + "\n";
    return t;
}

// The expected values hold only for a duration of 100 s: the third beat starts at 1.00 s, so at
// 0.01. Neighbours are compared as pointers, so the links must lead to the very beats in the list,
// with null at both ends.
void expectFiveBeatGrid(const Beats& grid) {
    ASSERT_TRUE(grid.arrValues());
    const auto& beats = *grid.arrValues();
    ASSERT_EQ(beats.size(), 5u);
    const int numbers[] = {1, 2, 3, 4, 1};
    const double starts[] = {0, 0.005, 0.01, 0.015, 0.02};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(beats[i]->beatNumber(), numbers[i]) << i;
        EXPECT_NEAR(beats[i]->startPosition(), starts[i], 1e-12) << i;
        EXPECT_NEAR(beats[i]->endPosition(), starts[i] + 0.005, 1e-12) << i;
        EXPECT_EQ(beats[i]->previousBeat(), i ? beats[i - 1] : nullptr) << i;
        EXPECT_EQ(beats[i]->nextBeat(), i + 1 < 5 ? beats[i + 1] : nullptr) << i;
    }
}

}  // namespace

TEST(Beats, FifteenValuesGiveFiveLinkedBeats) {
    expectFiveBeatGrid(*gridOf(kFifteen, 100.0));
}

// The numbers sit in separate table cells here, so tags and line ends must act as separators and
// add no digits of their own.
TEST(Beats, TableMarkupAndLocaleDoNotChangeTheGrid) {
    std::string html = "<html><body><table>";
    const char* rows[][3] = {{"1", "0.00", "0.50"}, {"2", "0.50", "1.00"}, {"3", "1.00", "1.50"},
                             {"4", "1.50", "2.00"}, {"1", "2.00", "2.50"}};
    for (auto& r : rows)
        html += std::string("<tr><td>") + r[0] + "</td><td>" + r[1] + "</td><td>" + r[2] + "</td></tr>\n";
    html += "</table></body></html>";
    expectFiveBeatGrid(*gridOf(html, 100.0));

    // A locale whose decimal mark is a comma must not change how the file reads.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the returned pointer
    // refers to.
    std::string saved = old ? old : "C";
    // The second locale is tried only if the first is not installed; with neither, this check is
    // skipped.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
        expectFiveBeatGrid(*gridOf(kFifteen, 100.0));
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// Eleven numbers make three whole groups and two left over. Group 7 is dropped, so beat 1 ends at
// 0.5 s, yet its next beat is the one starting at 1.0 s.
TEST(Beats, GroupNumberedAboveFourIsDroppedAndLinkingSkipsIt) {
    auto grid = gridOf("1 0.0 0.5  7 0.5 1.0  2 1.0 1.5  3 1.5", 10.0);
    const auto& beats = *grid->arrValues();
    ASSERT_EQ(beats.size(), 2u);  // the trailing incomplete group is ignored too
    EXPECT_EQ(beats[0]->beatNumber(), 1);
    EXPECT_EQ(beats[1]->beatNumber(), 2);
    EXPECT_DOUBLE_EQ(beats[1]->startTime(), 1.0);
    EXPECT_EQ(beats[1]->previousBeat(), beats[0]);
    EXPECT_EQ(beats[0]->nextBeat(), beats[1]);
}

TEST(Beats, NumbersAreFoundAsTheirPatternDefines) {
    // ".5" and "12." read as 0.5 and 12; "-3" reads as 3; "1.2.3" is 1.2 then .3.
    auto grid = gridOf("1 .5 12. | 2 -3 1.2.3", 100.0);
    const auto& beats = *grid->arrValues();
    ASSERT_EQ(beats.size(), 2u);
    EXPECT_DOUBLE_EQ(beats[0]->startTime(), 0.5);
    EXPECT_DOUBLE_EQ(beats[0]->endTime(), 12.0);
    EXPECT_DOUBLE_EQ(beats[1]->startTime(), 3.0);
    // Compared with the float 1.2 widened to double, because the parsed value has float precision;
    // a plain 1.2 would differ by more than this comparison allows. The remaining .3 starts a
    // group that is never completed.
    EXPECT_DOUBLE_EQ(beats[1]->endTime(), double(1.2f));
}

// Two outcomes are kept apart: a zero duration still gives a list, but with no beats in it, while
// a missing or oversized file gives no result at all.
TEST(Beats, ZeroDurationGivesAnEmptyGridAndUnreadableFilesNone) {
    auto empty = gridOf(kFifteen, 0.0);
    ASSERT_TRUE(empty->arrValues());
    EXPECT_TRUE(empty->arrValues()->empty());
    EXPECT_EQ(empty->getBeatAtPosition(0.1), nullptr);

    qvtest::TempDir dir;
    EXPECT_FALSE(Beats::parseBeatsFile(dir.file("missing.html"), 100.0));
    // One byte over the limit, so the size alone decides.
    std::string big(Beats::maxBeatsFileBytes + 1, ' ');
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("big.html"), std::string_view(big)));
    EXPECT_FALSE(Beats::parseBeatsFile(dir.file("big.html"), 100.0));
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("ok.html"), std::string_view(kFifteen)));
    auto ok = Beats::parseBeatsFile(dir.file("ok.html"), 100.0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->size(), 5u);

    // A grid made without beats must still answer its lookups, with null or false.
    Beats none;
    EXPECT_EQ(none.getBeatAtPosition(0.5), nullptr);
    EXPECT_EQ(none.getBeatAtIndex(0), nullptr);
    EXPECT_EQ(none.getFirstCommonBar(), nullptr);
    EXPECT_FALSE(none.useFirstCommonBeatForAutoMixing());
}

// A beat owns its start, so 0.01 gives index 2 and a hair less gives index 1. Positions outside
// the grid give the nearest end: -0.5 the first beat, 5.0 the last.
TEST(Beats, BeatAtPosition) {
    auto grid = gridOf(kFifteen, 100.0);
    const auto& b = *grid->arrValues();
    struct Case {
        double position;
        int index;
    } cases[] = {
        {0.01, 2},          // exactly a start
        {0.01 - 1e-9, 1},   // just before it
        {-0.5, 0},          // before the first beat
        {0.0, 0},
        {0.021, 4},         // after the last beat's start
        {5.0, 4},
    };
    for (auto c : cases) EXPECT_EQ(grid->getBeatAtPosition(c.position), b[c.index]) << c.position;
}

TEST(Beats, BarsIndexesAndOffsets) {
    // The beats are numbered 3 4 1 2 3 4 1, so bars start at indexes 2 and 6 and the first two
    // beats belong to no bar. Each beat lasts one second, so position 0.045 is 4.5 s, within b[4].
    auto grid = gridOf("3 0 1 4 1 2 1 2 3 2 3 4 3 4 5 4 5 6 1 6 7", 100.0);
    const auto& b = *grid->arrValues();
    ASSERT_EQ(b.size(), 7u);
    EXPECT_EQ(grid->getBarAtPosition(0.045), b[2]);  // inside the third beat of the bar at b[2]
    EXPECT_EQ(grid->getBarAtPosition(0.005), nullptr);  // before any beat numbered 1
    EXPECT_EQ(grid->getBeatAtIndex(7), nullptr);
    EXPECT_EQ(grid->getBeatAtIndex(-1), nullptr);
    EXPECT_EQ(grid->getBeatBar(4), b[2]);
    EXPECT_EQ(grid->getNextBar(3), b[6]);
    EXPECT_EQ(grid->getNextBar(0), b[2]);
    EXPECT_EQ(grid->getBeatBar(1), nullptr);
    EXPECT_EQ(grid->getNextBar(7), nullptr);
    // Offsets past either end stop at the last or first beat, unlike getBeatAtIndex, which gives
    // null out of range.
    EXPECT_EQ(b[5]->getBeatAtOffset(10), b[6]);
    EXPECT_EQ(b[1]->getBeatAtOffset(-10), b[0]);
    EXPECT_EQ(b[3]->getBeatAtOffset(0), b[3]);
    EXPECT_EQ(b[3]->getBeatAtOffset(2), b[5]);
    EXPECT_EQ(b[3]->getNextBar(), b[6]);
    EXPECT_EQ(b[1]->getBeatBar(), nullptr);
    EXPECT_DOUBLE_EQ(b[3]->duration(), 1.0);
}

TEST(Beats, FirstCommonBeat) {
    std::string thirty = regularText(30);
    struct Case {
        std::optional<int> firstCommonBeat;
        bool use;
    } cases[] = {{12, true}, {20, false}, {15, false}, {14, true}, {std::nullopt, false}};
    // For thirty beats the cut falls between 14, which is used, and 15, which is not.
    for (auto c : cases) {
        auto grid = gridOf(thirty, 100.0, c.firstCommonBeat);
        ASSERT_EQ(grid->arrValues()->size(), 30u);
        EXPECT_EQ(grid->useFirstCommonBeatForAutoMixing(), c.use) << c.firstCommonBeat.value_or(-1);
    }
    // The first common beat's own bar, or the next bar when the grid starts mid-bar.
    auto grid = gridOf(thirty, 100.0, 13);
    // Index 13 is numbered 2 (13 % 4 + 1), so its bar starts one beat earlier, at index 12.
    EXPECT_EQ(grid->getFirstCommonBar(), grid->getBeatAtIndex(12));
    auto midBar = gridOf("2 0 1 3 1 2 1 2 3", 100.0, 0);
    EXPECT_EQ(midBar->getFirstCommonBar(), midBar->getBeatAtIndex(2));
}

TEST(Beats, ShiftBeatNumberCycles) {
    auto beat = Beat::beatWithStartTime(0, 1, 10, 4, nullptr);
    beat->shiftBeatNumber(1);
    EXPECT_EQ(beat->beatNumber(), 0);
    beat->shiftBeatNumber(-1);
    EXPECT_EQ(beat->beatNumber(), 4);
    beat->shiftBeatNumber(2);
    EXPECT_EQ(beat->beatNumber(), 4);
    // The end position 0.1 is the end time of 1 s over the duration of 10 s.
    EXPECT_EQ(beat->description(), "Beat 4 at [00:00.000, 00:01.000), position [0, 0.1)");
}

// A BPM the DJ corrects is the tempo of the grid the decks mix by: the detected grid (here at
// 63 BPM from 0.3 s, half the track's real tempo) is laid again at the BPM from its first beat,
// its bars numbered on and its first common beat kept where it was; a BPM within the rounding of
// the detected tempo keeps the detected grid.
TEST(Beats, AGridIsLaidAgainAtACorrectedBpm) {
    auto item = MediaItem::init();
    item->setFileName("GRID2");
    item->setDuration(30.0);
    item->setFirstCommonBeat(4);
    platform::files::createDirectory(MediaItem::documentsPath());
    item->setHasBeatsFile(true);
    const double detected = 60.0 / 63.0;
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += std::to_string(i % 4 + 1) + " " + std::to_string(0.3 + i * detected) + " " +
                std::to_string(0.3 + (i + 1) * detected) + "\n";
    ASSERT_TRUE(platform::files::writeAtomically(item->getBeatsFilePath(), std::string_view(text)));
    // At 126 BPM the period is 60 / 126, about 0.476 s, and the 29.7 s after the first beat hold
    // 62.4 periods, hence 63 beats with the last one cut short. Common beat 4 lies 4 * 0.952 =
    // 3.81 s after the first beat, which is 8 of the new periods.
    struct Case {
        float bpm;
        size_t beats;
        double period;
        int common;
    } cases[] = {{63.0f, 20, detected, 4}, {126.0f, 63, 60.0 / 126.0, 8}, {63.5f, 20, detected, 4}, {0.0f, 20, detected, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        // Zero stands for no BPM set, which must give the detected grid. The same item is used
        // throughout, so the third case also shows the grid returning to the detected one after
        // 126.
        item->setBpm(c.bpm > 0 ? std::optional<float>(c.bpm) : std::nullopt);
        auto grid = item->getBeats();
        ASSERT_TRUE(grid && grid->arrValues());
        const auto& beats = *grid->arrValues();
        ASSERT_EQ(beats.size(), c.beats);
        for (size_t i = 0; i < beats.size(); ++i) {
            // The tolerance leaves room for the six decimals that to_string writes and for float
            // precision in the parsed times.
            EXPECT_NEAR(beats[i]->startTime(), 0.3 + double(i) * c.period, 1e-4) << i;
            EXPECT_EQ(beats[i]->beatNumber(), int(i % 4) + 1) << i;
            // The 63rd beat starts at about 29.82 s and would run to 30.3 s, so its end has to be
            // held to the track's duration.
            EXPECT_LE(beats[i]->endTime(), 30.0 + 1e-4) << i;
        }
        EXPECT_EQ(grid->_firstCommonBeat(), c.common);
        EXPECT_NEAR(grid->tempoBpm(), 60.0 / c.period, 0.01);
        EXPECT_EQ(item->getBeats(), grid) << "made once per BPM";
    }
    item->deleteFiles();
}

TEST(Beats, MediaItemMakesItsGridOnceFromItsBeatsFile) {
    auto item = MediaItem::init();
    item->setFileName("GRID1");
    item->setDuration(100.0);
    item->setFirstCommonBeat(1);
    // This null answer must not be remembered: the same item has to give a grid once its file
    // exists.
    EXPECT_EQ(item->getBeats(), nullptr);  // no beats file
    platform::files::createDirectory(MediaItem::documentsPath());
    item->setHasBeatsFile(true);
    ASSERT_TRUE(platform::files::writeAtomically(item->getBeatsFilePath(), std::string_view(kFifteen)));
    auto grid = item->getBeats();
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->arrValues()->size(), 5u);
    EXPECT_EQ(grid->_firstCommonBeat(), 1);
    // Common beat 1 is numbered 2, so its bar begins at index 0.
    EXPECT_EQ(grid->getFirstCommonBar(), grid->getBeatAtIndex(0));
    EXPECT_EQ(item->getBeats(), grid);
    item->deleteFiles();
}
