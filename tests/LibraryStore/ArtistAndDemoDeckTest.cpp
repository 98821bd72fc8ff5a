/*
 * Checks that an artist's tracks and its playlist stay in step, that the library groups tracks by
 * artist and filters those groups, and that the dummy deck moves by the shared clock alone. Each
 * test builds its objects directly and reads the effect of a call back through their getters. The
 * library test and the deck test replace process-wide settings (the former-playlist source, the
 * shared clock) and set them to null at the end, so that later tests don't inherit them.
 */
#include <gtest/gtest.h>

#include "Library/Artist.h"
#include "Library/DummyTurntableChannel.h"
#include "Library/ShareMusicServerInfo.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "tests/LibraryStore/LibraryTestSupport.h"

using namespace libtest;

TEST(Artist, TracksAndTheirPlaylist) {
    auto artist = Artist::initWithArtistName("Ann");
    EXPECT_EQ(artist->artistName(), "Ann");
    auto a = track("A", "Ann"), b = track("B", "Ann");
    EXPECT_TRUE(artist->addTrack(a));
    auto twin = track("A twin", "Ann");
    // A second track object with A's hash, so refusing it and later removing A through it both
    // show that hashes are compared, not pointers.
    twin->setFileHash(a->fileHash());
    EXPECT_FALSE(artist->addTrack(twin)) << "same fileHash";
    auto list = artist->playlist();
    EXPECT_EQ(list, artist->playlist()) << "made once";
    EXPECT_EQ(list->name(), "Ann");
    EXPECT_FALSE(list->editable());
    // The list was fetched before B was added, so finding B in it shows that the same playlist
    // follows later changes.
    EXPECT_TRUE(artist->addTrack(b));
    EXPECT_EQ(titles(list->items()), (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(artist->removeTrack(twin)) << "found by fileHash";
    EXPECT_FALSE(artist->removeTrack(twin));
    EXPECT_EQ(titles(list->items()), (std::vector<std::string>{"B"}));
    EXPECT_EQ(artist->tracks().size(), 1u);
    drainMain();
}

TEST(Artist, LibraryIndexAndFilter) {
    qvtest::TempDir docs;
    platform::paths::setDocumentsFolder(docs.path());
    Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
    auto lib = Playlists::init();
    lib->load();
    lib->addMediaItem(track("1", "Émile"));
    lib->addMediaItem(track("2", "Bo"));
    EXPECT_EQ(lib->numOfArtistsDispText(), "2 artists");
    lib->addMediaItem(track("3", "Émile"));  // the index exists now: added to its artist
    // The small "é" has to match the capital in "Émile", so case folding must reach beyond ASCII.
    lib->filterArtists(std::string("émi"));
    ASSERT_EQ(lib->filteredArtists().size(), 1u);
    EXPECT_EQ(lib->filteredArtists()[0]->tracks().size(), 2u);
    lib->filterArtists(std::string(""));
    EXPECT_EQ(lib->filteredArtists().size(), 1u) << "an empty text changes nothing";
    // Tracks without an artist (none, or only spaces) are grouped under "Unknown Artist", with
    // the imported tracks that were named so, whether added before or after the index was made.
    lib->addMediaItem(track("4", ""));
    lib->addMediaItem(track("5", "Unknown Artist"));
    std::vector<std::string> names;
    for (const auto& a : lib->getArtists()) names.push_back(a->artistName());
    // "Émile" comes after "Unknown Artist": an accented capital isn't sorted among the plain E's.
    EXPECT_EQ(names, (std::vector<std::string>{"Bo", "Unknown Artist", "Émile"}));
    lib->addMediaItem(track("6", "  "));
    lib->filterArtists(std::string("unknown"));
    ASSERT_EQ(lib->filteredArtists().size(), 1u);
    EXPECT_EQ(titles(lib->filteredArtists()[0]->playlist()->items()), (std::vector<std::string>{"4", "5", "6"}));
    EXPECT_TRUE(ShareMusicServerInfo::featureEnabled());
    Playlists::setFormerPlaylistSource(nullptr);
    drainMain();
}

TEST(DummyTurntableChannel, SpinsByTheWallClockAndWraps) {
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::Clock::setShared(clock);
    auto deck = DummyTurntableChannel::initWithTotalDuration(60.0);
    EXPECT_EQ(deck->number(), 101);
    EXPECT_EQ(deck->mixerInfo(), nullptr);
    // The deck is its own media item: the pointer returned is the deck itself, seen as its base
    // class.
    EXPECT_EQ(deck->mediaItem().get(), static_cast<MediaItem*>(deck.get()));
    EXPECT_EQ(deck->fileName(), "DummyMediaItem");
    EXPECT_DOUBLE_EQ(deck->duration(), 60.0);
    EXPECT_DOUBLE_EQ(deck->ot_totalDuration(), 60.0);
    EXPECT_FALSE(deck->isPlaying());
    clock->advance(10);
    EXPECT_DOUBLE_EQ(deck->getPlaybackPositionPercent(), 0.0) << "not playing: no movement";
    deck->play(true);
    clock->advance(30);
    // 30 s of 60 is 0.5; the 10 s before play don't count.
    EXPECT_NEAR(deck->getPlaybackPositionPercent(), 0.5, 1e-9);
    clock->advance(45);
    // 30 + 45 = 75 s, which is 1.25 turns, leaving 0.25.
    EXPECT_NEAR(deck->playbackDisplayPosition(), 0.25, 1e-9) << "wraps at 1.0";
    deck->play(false);
    clock->advance(20);
    EXPECT_NEAR(deck->getPlaybackPositionPercent(), 0.25, 1e-9);
    platform::Clock::setShared(nullptr);
}
