/*
 * Runs the iPodLibraryUtils queries against a real media library built over a temporary music
 * folder. The fixture hands its library to iPodLibraryUtils, whose static query functions then
 * answer from it, so that pointer is state shared by the fixture's tests. Those tests fill the
 * folder, set ratings or plays on the library, and compare the titles or the number of songs
 * returned. The filter test needs no library and feeds hand-built items straight to the filters.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Library/iPodLibraryUtils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "tests/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

using namespace platform::media;

namespace {

// An empty optional stands for a song with no known duration, which is distinct from a duration of
// 0. The asset URL is the only thing that differs between a protected and an unprotected item
// here.
MediaLibraryItem song(std::optional<double> durationSec, bool protectedItem = false) {
    MediaItemProperties p;
    p.persistentID = 1;
    p.playbackDurationSec = durationSec;
    p.assetURL = protectedItem ? "" : "file:///music/a.mp3";
    return MediaLibraryItem(p);
}

class iPodLibraryUtilsTest : public ::testing::Test {
protected:
    // Declared first because `music` is initialised from it; being destroyed last, it also
    // outlives the library that works inside it.
    qvtest::TempDir dir;
    std::string music = dir.file("Music");
    MediaLibrary library;

    void SetUp() override {
        platform::files::createDirectory(music);
        library.setMusicFolder(music);
        library.setIndexPath(dir.file("index.bin"));
        iPodLibraryUtils::setMediaLibrary(&library);
    }
    void TearDown() override {
        // iPodLibraryUtils holds a raw pointer to a fixture member, so it is cleared before that
        // member is destroyed.
        iPodLibraryUtils::setMediaLibrary(nullptr);
        // Work still queued on the main loop runs here, while the library and its folder exist.
        platform::RunLoop::main().runUntilIdle();
    }
    // Songs "Song 0.mp3", "Song 1.mp3", ... (listed in that order) with the given ratings.
    std::vector<uint64_t> makeSongs(const std::vector<uint32_t>& ratings) {
        std::vector<uint64_t> ids;
        // One untagged tone copied under each name: an untagged song is titled by its file name.
        EXPECT_TRUE(mediatest::makeTone(dir.file("tone.mp3"), "", "", 0.2));
        for (size_t i = 0; i < ratings.size(); ++i)
            EXPECT_TRUE(platform::files::copy(dir.file("tone.mp3"), music + "/Song " + std::to_string(i) + ".mp3"));
        // Ratings are paired with items by index, so the folder must hold no other songs when this
        // is called: an extra item would read past the end of `ratings`.
        auto items = library.items();
        for (size_t i = 0; i < items.size(); ++i) {
            library.setRating(items[i]->persistentID(), ratings[i]);
            ids.push_back(items[i]->persistentID());
        }
        return ids;
    }
    static std::vector<std::string> titles(const iPodLibraryUtils::Items& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i->title());
        return out;
    }
};

}  // namespace

TEST_F(iPodLibraryUtilsTest, TopRatedTakesEqualRatingsInReverseQueryOrder) {
    REQUIRE_FFMPEG();
    // Song 0 leads with 5; Songs 1 and 2 tie at 4 and come out as 2, then 1.
    makeSongs({5, 4, 4, 0, 0});
    EXPECT_EQ(titles(iPodLibraryUtils::getTopRatedTracksMatchingFilters(3, std::nullopt)),
              (std::vector<std::string>{"Song 0", "Song 2", "Song 1"}));
    EXPECT_EQ(titles(iPodLibraryUtils::getTopRatedTracksMatchingFilters(3, iPodLibraryUtils::Filters{})),
              (std::vector<std::string>{"Song 0", "Song 2", "Song 1"}));
    // A limit of 0 gives nothing, and one above the library size gives all five songs, including
    // the two rated 0.
    EXPECT_TRUE(iPodLibraryUtils::getTopRatedTracksMatchingFilters(0, std::nullopt).empty());
    EXPECT_EQ(iPodLibraryUtils::getTopRatedTracksMatchingFilters(99, std::nullopt).size(), 5u);
}

TEST_F(iPodLibraryUtilsTest, AProtectedSongIsNeverAnsweredAndDoesNotCount) {
    REQUIRE_FFMPEG();
    makeSongs({3, 2, 1});
    // The best-rated song is an ".m4p": protected, no asset URL.
    ASSERT_TRUE(platform::files::copy(dir.file("tone.mp3"), music + "/Protected.m4p"));
    for (const auto& i : library.items())
        if (i->isProtected()) library.setRating(i->persistentID(), 5);
    // Filtering has to come before the cut to 2: if Protected (5) took a place first, only Song 0
    // (3) would be left.
    auto unprotectedOnly = iPodLibraryUtils::Filters{iPodLibraryUtils::unprotectedItemFilter()};
    EXPECT_EQ(titles(iPodLibraryUtils::getTopRatedTracksMatchingFilters(2, unprotectedOnly)),
              (std::vector<std::string>{"Song 0", "Song 1"}));
    // Only the filter keeps protected songs out; with no filters the one rated 5 wins.
    EXPECT_EQ(titles(iPodLibraryUtils::getTopRatedTracksMatchingFilters(1, std::nullopt)),
              (std::vector<std::string>{"Protected"}));
    // The party guest's filters: duration 0-1200, unprotected.
    auto guest = iPodLibraryUtils::Filters{iPodLibraryUtils::durationFilterForMinimum(0, 1200),
                                           iPodLibraryUtils::unprotectedItemFilter()};
    // None of the songs has been marked as played, yet the three unprotected ones are still
    // returned.
    EXPECT_EQ(iPodLibraryUtils::getTopPlayedTracksMatchingFilters(5, guest).size(), 3u);
}

TEST(MPMediaItemFilters, DurationBoundsAndMissingDurations) {
    // Both bounds are inclusive, and a missing duration is refused although 0.0 is accepted, so it
    // must not be treated as zero.
    auto f = iPodLibraryUtils::durationFilterForMinimum(0, 1200);
    struct Row {
        std::optional<double> duration;
        bool accepted;
    } rows[] = {{1200.0, true}, {1200.5, false}, {std::nullopt, false}, {0.0, true}, {-0.1, false}, {300.0, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.duration ? std::to_string(*r.duration) : "none");
        EXPECT_EQ(f->mediaItemAccepted(song(r.duration)), r.accepted);
    }
    auto u = iPodLibraryUtils::unprotectedItemFilter();
    EXPECT_TRUE(u->mediaItemAccepted(song(10.0)));
    EXPECT_FALSE(u->mediaItemAccepted(song(10.0, true)));
}

TEST_F(iPodLibraryUtilsTest, AChangedMusicLibraryIsReloadedByTheNextQuery) {
    REQUIRE_FFMPEG();
    auto ids = makeSongs({1, 2});
    EXPECT_EQ(titles(iPodLibraryUtils::getTopRatedTracksMatchingFilters(1, std::nullopt)),
              (std::vector<std::string>{"Song 1"}));
    // Raises Song 0 from 1 to 5, past Song 1's 2; the test sends no notification itself before
    // querying again.
    library.setRating(ids[0], 5);
    EXPECT_EQ(titles(iPodLibraryUtils::getTopRatedTracksMatchingFilters(1, std::nullopt)),
              (std::vector<std::string>{"Song 0"}));
    // A new file in the folder.
    ASSERT_TRUE(platform::files::copy(dir.file("tone.mp3"), music + "/Newcomer.mp3"));
    EXPECT_EQ(iPodLibraryUtils::getTopPlayedTracksMatchingFilters(9, std::nullopt).size(), 3u);
    // Newcomer becomes the only song with a play, which puts it first when the limit is 1.
    for (const auto& i : library.items())
        if (i->title() == "Newcomer") library.notePlayed(i->persistentID(), platform::Date{5.0});
    EXPECT_EQ(titles(iPodLibraryUtils::getTopPlayedTracksMatchingFilters(1, std::nullopt)),
              (std::vector<std::string>{"Newcomer"}));
    // The change notification empties the maps; the next query loads them again.
    iPodLibraryUtils::onMediaLibraryDidChange();
    // Still three: the reload neither loses songs nor adds them twice.
    EXPECT_EQ(iPodLibraryUtils::getTopPlayedTracksMatchingFilters(9, std::nullopt).size(), 3u);
}
