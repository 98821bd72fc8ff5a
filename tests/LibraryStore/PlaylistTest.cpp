/*
 * Drives playlists through the operations decks and users ask of them: stepping, skipping,
 * sorting, filtering, removing, moving, saving and loading. Much of it turns on the two deck
 * positions a playlist holds, which are indexes into its entries and must keep naming the same
 * entry when the list changes around them. Many tests run a table of cases, setting both positions
 * first and then comparing the entry returned and the positions left behind. Notifications are
 * queued for the main thread, so a test that counts them has to drain that queue before it looks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Library/AllTracks.h"
#include "Library/ArtistPlaylist.h"
#include "Library/DefaultPlaylist.h"
#include "Library/LibraryText.h"
#include "Library/PartyPlaylist.h"
#include "Library/iPodTrackSelectionPlaylist.h"
#include "Support/Utils.h"
#include "Support/XmlElement.h"
#include "platform/foundation/PropertyList.h"
#include "tests/LibraryStore/LibraryTestSupport.h"

using namespace libtest;
using platform::Value;

namespace {

// Adds the tracks one at a time, so a track named twice in the argument gets two entries, and both
// deck positions are still unset (-1) on return.
PlaylistPtr playlistOf(const std::vector<MediaItemPtr>& tracks) {
    auto p = Playlist::init("Test");
    for (const auto& t : tracks) p->addMediaItem(t);
    return p;
}

// Drains the main queue on both sides of each test: a notification left over from one test would
// otherwise be delivered to the recorder of the next and spoil its counts.
class PlaylistTest : public ::testing::Test {
protected:
    void SetUp() override { drainMain(); }
    void TearDown() override { drainMain(); }
};

}  // namespace

TEST_F(PlaylistTest, KindsNamesAndFlags) {
    struct Row {
        PlaylistPtr p;
        std::string name, description;
        bool deletable, renameable, editable, canAdd, destructive, ipod;
    } rows[] = {
        {Playlist::init(""), "", "User created playlist", true, true, true, true, false, false},
        {AllTracks::init(), "All Songs", "All songs available for mixing", false, false, true, false, true, false},
        {DefaultPlaylist::init(), "My Playlist", "Auto-created editable playlist", false, false, true, true, false, false},
        {PartyPlaylist::init(), "WiFi Party", "User created playlist", false, false, true, true, false, false},
        {iPodTrackSelectionPlaylist::init(), "iPod Tracks", "All songs on your iPod available for importing", false,
         false, true, false, false, true},
        {ArtistPlaylist::init("Björk"), "Björk", "User created playlist", false, false, false, false, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.p->className());
        EXPECT_EQ(r.p->name(), r.name);
        EXPECT_EQ(r.p->description(), r.description);
        EXPECT_EQ(r.p->deletable(), r.deletable);
        EXPECT_EQ(r.p->renameable(), r.renameable);
        EXPECT_EQ(r.p->editable(), r.editable);
        EXPECT_EQ(r.p->canUserAddTracks(), r.canAdd);
        EXPECT_EQ(r.p->isRemoveDestructive(), r.destructive);
        EXPECT_EQ(r.p->isiPodSelection(), r.ipod);
        // -1 means that the deck has no entry of this list; a new playlist of each kind starts so
        // on both decks.
        EXPECT_EQ(r.p->channel1ItemIdx(), -1);
        EXPECT_EQ(r.p->channel2ItemIdx(), -1);
    }
    EXPECT_EQ(iPodTrackSelectionPlaylist::init()->numberOfItemsDispText(), "Import more tracks from your iPod");
}

TEST_F(PlaylistTest, EmptyPlaylistAndCountTexts) {
    auto p = Playlist::init("Empty");
    // With nothing to choose from, the stepping calls return null and changeIndex returns -1, so a
    // caller has to test the result before loading it to a deck.
    EXPECT_EQ(p->getNextItem(0, 1), nullptr);
    EXPECT_EQ(p->getNextItemIdToAutoMixIn(0, 1), nullptr);
    EXPECT_EQ(p->changeIndex(0, 1), -1);
    EXPECT_EQ(p->numberOfItemsDispText(), "No songs");
    Value d = p->toDict();
    // An empty playlist leaves the key out instead of storing an empty array, so whoever reads the
    // dictionary must accept that "items" is absent.
    EXPECT_FALSE(d.contains("items"));
    EXPECT_EQ(d.get("name")->stringOr(""), "Empty");
    // The fallback 0 differs from the expected -1, so a value stored as something other than a
    // number can't pass for the right one.
    EXPECT_EQ(d.get("channel1TrackIdx")->intOr(0), -1);
    EXPECT_EQ(d.get("channel2TrackIdx")->intOr(0), -1);
    p->addMediaItem(track("A"));
    EXPECT_EQ(p->numberOfItemsDispText(), "1 song");
    p->addMediaItem(track("B"));
    EXPECT_EQ(p->numberOfItemsDispText(), "2 songs");
    // Positions outside the list never raise.
    EXPECT_EQ(p->getItemAtIndex(-1), nullptr);
    EXPECT_EQ(p->getItemAtIndex(2), nullptr);
    // A target past the end is ignored, not pulled back to the last place: pulling it back would
    // give B, A.
    p->moveItem(0, 5);
    p->loadItemToChannel(9, 0);
    EXPECT_EQ(titles(p->items()), (std::vector<std::string>{"A", "B"}));
}

TEST_F(PlaylistTest, AutoMixSteppingTakesTheEntryAfterTheOtherDecksAndWraps) {
    auto p = playlistOf({track("0"), track("1"), track("2"), track("3")});
    // (deck A's entry, deck B's entry) -> the entry the freed deck A takes.
    struct Case {
        // Stepping starts from the other deck's entry. {0, 1, 2}: after B's 1 comes 2. {2, 1, 3}:
        // after 1 comes 2, which is A's own, so 3. {3, 2, 0}: after 2 comes A's own 3, so the step
        // wraps to 0. In {1, -1, 2} deck B has no position, and the answer is the entry after A's
        // own, 1 + 1 = 2.
        int a, b, next;
    } cases[] = {{0, 1, 2}, {2, 1, 3}, {3, 2, 0}, {1, 3, 0}, {3, 0, 1}, {0, 2, 3}, {-1, 1, 2}, {1, -1, 2}};
    // ({2, 1, 3}, {3, 2, 0}: the other deck's entry stands just before the freed deck's own, whose
    // track has just been heard: it is passed, not played again.)
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.b));
        p->setChannel1ItemIdx(c.a);
        p->setChannel2ItemIdx(c.b);
        // The first argument is the freed deck, the second the step. The call also records its
        // choice as that deck's position, which is why both positions are set again for each case.
        auto e = p->getNextItemIdToAutoMixIn(0, 1);
        ASSERT_TRUE(e);
        EXPECT_EQ(e, p->getItemAtIndex(c.next));
        EXPECT_EQ(p->channel1ItemIdx(), c.next);
        EXPECT_EQ(p->channel2ItemIdx(), c.b) << "the other deck is not touched";
        EXPECT_NE(p->channel1ItemIdx(), p->channel2ItemIdx()) << "never the entry the other deck plays";
    }
    // Deck B freed while deck A plays the last entry.
    p->setChannel1ItemIdx(3);
    p->setChannel2ItemIdx(2);
    // After deck A's last entry 3 the search wraps to 0, which is neither deck's entry, so B moves
    // from 2 to 0.
    EXPECT_EQ(p->getNextItemIdToAutoMixIn(1, 1), p->getItemAtIndex(0));
    EXPECT_EQ(p->channel2ItemIdx(), 0);

    // Passing over deck A's track that cannot be played: the entry after A's own one, past
    // deck B's, so a run of such entries is walked through.
    Case passing[] = {{1, 3, 2}, {2, 3, 0}, {3, 0, 1}, {0, 1, 2}};
    for (const Case& c : passing) {
        SCOPED_TRACE("passing over " + std::to_string(c.a) + "," + std::to_string(c.b));
        p->setChannel1ItemIdx(c.a);
        p->setChannel2ItemIdx(c.b);
        // The last argument makes the step start from the freed deck's own entry. For {1, 3} that
        // gives 2, where the plain call above gives 0. For {2, 3} the entry after 2 is deck B's,
        // so it is passed and the step wraps to 0.
        EXPECT_EQ(p->getNextItemIdToAutoMixIn(0, 1, true), p->getItemAtIndex(c.next));
        EXPECT_EQ(p->channel1ItemIdx(), c.next);
    }

    // A playlist of two plays its two tracks in turn: the deck's own is all there is.
    auto two = playlistOf({track("0"), track("1")});
    two->setChannel1ItemIdx(1);
    two->setChannel2ItemIdx(0);
    // After B's entry 0 comes 1, deck A's own, and after that only B's again. The deck's own entry
    // is then preferred to the one still playing.
    EXPECT_EQ(two->getNextItemIdToAutoMixIn(0, 1), two->getItemAtIndex(1));

    auto one = playlistOf({track("only")});
    one->setChannel1ItemIdx(0);
    one->setChannel2ItemIdx(0);
    // With a single entry the rule against taking the other deck's entry gives way: each deck is
    // handed the same entry instead of null.
    EXPECT_EQ(one->getNextItemIdToAutoMixIn(0, 1), one->getItemAtIndex(0));
    EXPECT_EQ(one->getNextItemIdToAutoMixIn(1, 1), one->getItemAtIndex(0));
    // A deck number other than 0 and 1 has no positions and records none.
    auto other = playlistOf({track("0"), track("1")});
    // Without a position to start from, the step lands on the first entry. The position of deck A
    // stays at -1, so the choice is returned but not remembered.
    EXPECT_EQ(other->getNextItemIdToAutoMixIn(2, 1), other->getItemAtIndex(0));
    EXPECT_EQ(other->channel1ItemIdx(), -1);
}

TEST_F(PlaylistTest, AutoMixRefillAfterATrackEndedPassesTheEndedAndThePlayingTracks) {
    // Deck A's track played to its end while deck B plays: A takes the first entry after B's
    // whose track is neither B's (the avoided one) nor A's own, in either order of their entries.
    auto x = track("x");
    auto p = playlistOf({track("0"), track("1"), track("2"), track("3")});
    auto dup = playlistOf({x, track("y"), x, track("z")});
    auto two = playlistOf({track("0"), track("1")});
    // The rows differ in where A's entry lies relative to B's. In the fourth, the list is x, y, x,
    // z with A on 0 and B on 1: entry 2 is passed because it holds A's track x again, although it
    // is another entry, so 3 is taken. Tracks are compared here, not positions. In the last row
    // only A's own track is left besides the avoided one, so it is played again.
    struct Case {
        const char* name;
        PlaylistPtr list;
        int a, b, next;
    } cases[] = {
        {"A's entry after B's", p, 1, 0, 2},
        {"A's entry before B's", p, 0, 1, 2},
        {"A's entry last, B's before it", p, 3, 2, 0},
        {"A's track again further on", dup, 0, 1, 3},
        {"nothing else: A's own again", two, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.list->setChannel1ItemIdx(c.a);
        c.list->setChannel2ItemIdx(c.b);
        // The track to avoid is passed in by the caller, here the one on deck B, whereas the
        // starting point is read from the list's own deck positions; both must be set before the
        // call.
        auto e = c.list->getNextItemToAutoMixInOtherThan(0, c.list->getItemAtIndex(c.b)->mediaItem());
        ASSERT_TRUE(e);
        EXPECT_EQ(e, c.list->getItemAtIndex(c.next));
        EXPECT_EQ(c.list->channel1ItemIdx(), c.next);
    }
    // Every entry holds the avoided track: none, and nothing changed.
    auto same = playlistOf({x, x});
    same->setChannel1ItemIdx(0);
    same->setChannel2ItemIdx(1);
    // Playing the deck's own track again is allowed, but the avoided track is refused even when
    // nothing else is left. The caller must therefore expect null, and can rely on the deck
    // position being as it was.
    EXPECT_EQ(same->getNextItemToAutoMixInOtherThan(0, x), nullptr);
    EXPECT_EQ(same->channel1ItemIdx(), 0);
}

TEST_F(PlaylistTest, SkipWrapsBothWays) {
    // From position 0 a step of -1 wraps to 2, the last of three. A deck without a position starts
    // at the end it steps in from: +1 gives the first entry, -1 the last. Plain arithmetic
    // wouldn't do for the latter, as -1 - 1 = -2 wraps to 1 in a list of three. Deck 7 is treated
    // as a deck without a position.
    struct Row {
        int deck, position, delta, expected;
    } rows[] = {
        {0, 0, -1, 2}, {0, 2, 1, 0}, {0, 1, 1, 2}, {1, -1, 1, 0}, {1, 1, -1, 0}, {1, -1, -1, 2}, {7, 1, 1, 0},
    };
    auto p = playlistOf({track("0"), track("1"), track("2")});
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "deck " << r.deck << " from " << r.position << " step " << r.delta);
        // The deck not being tested is left unset, so its position can't be the source of the
        // result.
        p->setChannel1ItemIdx(r.deck == 0 ? r.position : -1);
        p->setChannel2ItemIdx(r.deck == 1 ? r.position : -1);
        EXPECT_EQ(p->getNextItem(r.deck, r.delta), p->getItemAtIndex(r.expected));
        EXPECT_EQ(r.deck == 0 ? p->channel1ItemIdx() : r.deck == 1 ? p->channel2ItemIdx() : -1,
                  r.deck > 1 ? -1 : r.position)
            << "skipping does not move the deck position";
    }
}

TEST_F(PlaylistTest, TheTwelveSortOrdersKeepDeckPositionsOnTheirEntries) {
    std::vector<TrackSpec> specs(5);
    specs[0] = {"beta", "Zed", 200.0, 120.0f, 3, 500.0, 1};
    specs[1] = {"Alpha", "amy", std::nullopt, 90.0f, 0, std::nullopt, 0};
    specs[2] = {"gamma", "Émile", 100.0, std::nullopt, 5, 100.0, 2};
    specs[3] = {"Delta", "bob", 300.0, 128.0f, 1, 900.0, 0};
    specs[4] = {"", "Carl", 150.0, 100.0f, 3, 300.0, 0};
    // Mode 0 sorts by title without regard to case, the missing title first: "", Alpha, beta,
    // Delta, gamma. Mode 1 sorts by artist and puts "Émile" after "Zed". Mode 4 goes by rising
    // tempo, 90, 100, 120, 128, with the track that has none at the end; mode 5 is its exact
    // reverse. Mode 11 puts the most liked first (2, then 1) and leaves the three without likes in
    // their former order. Mode 42 is no known order and moves nothing.
    struct Row {
        int mode;
        std::vector<int> order;  // indexes of specs
    } rows[] = {
        {0, {4, 1, 0, 3, 2}},  {1, {1, 3, 4, 0, 2}},  {2, {2, 4, 0, 3, 1}}, {3, {1, 3, 0, 4, 2}},
        {4, {1, 4, 0, 3, 2}},  {5, {2, 3, 0, 4, 1}},  {6, {2, 0, 4, 3, 1}}, {7, {1, 3, 0, 4, 2}},
        {8, {1, 3, 0, 4, 2}},  {9, {2, 4, 0, 3, 1}},  {11, {2, 0, 1, 3, 4}}, {42, {0, 1, 2, 3, 4}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "mode " << r.mode);
        std::vector<MediaItemPtr> tracks;
        for (const auto& s : specs) tracks.push_back(track(s));
        tracks[4]->setTitle(std::nullopt);  // a missing title sorts as the empty text
        auto p = playlistOf(tracks);
        p->setChannel1ItemIdx(0);
        p->setChannel2ItemIdx(3);
        // The entries themselves are kept for the comparison, since their indexes change. In mode
        // 0 the entry at 0 moves to 2, and deck A's position has to follow it there, while the
        // entry at 3 happens to stay.
        auto onA = p->getItemAtIndex(0), onB = p->getItemAtIndex(3);
        p->sort(r.mode);
        // Turns the sorted list back into indexes of specs by looking up each entry's track
        // pointer.
        std::vector<int> got;
        for (const auto& item : p->items())
            got.push_back(int(std::find(tracks.begin(), tracks.end(), item->mediaItem()) - tracks.begin()));
        EXPECT_EQ(got, r.order);
        EXPECT_EQ(p->getChannel1PlaylistItem(), onA);
        EXPECT_EQ(p->getChannel2PlaylistItem(), onB);
    }
}

TEST_F(PlaylistTest, ShuffleIsAPermutationThatFollowsTheSeed) {
    std::vector<MediaItemPtr> tracks;
    for (int i = 0; i < 20; ++i) tracks.push_back(track(std::to_string(i)));
    auto order = [&](uint64_t seed) {
        // The seed is set for the class, not for one playlist, and has to be set again before each
        // shuffle: a second shuffle with the same seed repeats the order only if it starts from
        // the same point.
        Playlist::setShuffleSeed(seed);
        auto p = playlistOf(tracks);
        p->setChannel2ItemIdx(7);
        auto onB = p->getItemAtIndex(7);
        p->sort(Playlist::kSortShuffle);
        EXPECT_EQ(p->getChannel2PlaylistItem(), onB);
        return titles(p->items());
    };
    auto a = order(1234), b = order(1234), c = order(99);
    EXPECT_EQ(a, b) << "same seed, same order";
    // Both seeds are fixed, so this comparison gives the same answer in each run and can't fail by
    // chance.
    EXPECT_NE(a, c);
    auto sorted = a;
    // Sorting both lists of titles removes the order and leaves the contents: a lost or doubled
    // track would still show. The sort is by text, so "10" comes before "2", but it does so on
    // both sides.
    std::sort(sorted.begin(), sorted.end());
    auto expected = titles(playlistOf(tracks)->items());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
}

TEST_F(PlaylistTest, FilterFindsTitlesThenArtistsIgnoringCase) {
    auto p = playlistOf({track("Heartbeat", "X"), track("Other", "Beatniks"), track("Café", "Y"), track("None", "Z")});
    // Before the first search there is no result list at all, which differs from the empty list
    // that a search without hits leaves further down.
    EXPECT_FALSE(p->filteredItems());
    p->filterItemsWith(std::string("BEAT"));
    ASSERT_TRUE(p->filteredItems());
    // "Heartbeat" is found by its title; "Other" only by its artist, "Beatniks".
    EXPECT_EQ(titles(*p->filteredItems()), (std::vector<std::string>{"Heartbeat", "Other"}));
    // Neither an empty nor a missing text clears the result, so these calls can't be used to get
    // back to the unfiltered state.
    p->filterItemsWith(std::string(""));
    p->filterItemsWith(std::nullopt);
    EXPECT_EQ(titles(*p->filteredItems()), (std::vector<std::string>{"Heartbeat", "Other"})) << "kept";
    p->filterItemsWith(std::string("CAFÉ"));
    EXPECT_EQ(titles(*p->filteredItems()), (std::vector<std::string>{"Café"}));
    p->filterItemsWith(std::string("nothing like it"));
    EXPECT_TRUE(p->filteredItems()->empty());

    EXPECT_EQ(LibraryText::caseInsensitiveCompare("éclair", "ÉCLAIR"), 0);
    // By bytes "Banana" would come first, since a capital B (0x42) is below a small a (0x61).
    EXPECT_LT(LibraryText::caseInsensitiveCompare("apple", "Banana"), 0);
    EXPECT_GT(LibraryText::caseInsensitiveCompare("\xff bad", "a"), 0) << "bad bytes compare, never throw";
}

TEST_F(PlaylistTest, RemovingAnEntryKeepsDeckPositionsOnTheirEntries) {
    // Five entries, deck A on 1 and deck B on 3; remove each position in turn.
    struct Row {
        // An entry removed before a deck's position pulls that position down by one; one removed
        // after it leaves it alone; the deck's own entry leaves it at -1. Removing 0 turns 1 and 3
        // into 0 and 2. Removing 3 leaves A on 1 and unsets B.
        int removed, expectA, expectB;
    } rows[] = {{0, 0, 2}, {1, -1, 2}, {2, 1, 2}, {3, 1, -1}, {4, 1, 3}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "remove " << r.removed);
        auto p = playlistOf({track("0"), track("1"), track("2"), track("3"), track("4")});
        p->setChannel1ItemIdx(1);
        p->setChannel2ItemIdx(3);
        auto a = p->getItemAtIndex(1), b = p->getItemAtIndex(3);
        p->removeItem(p->getItemAtIndex(r.removed));
        EXPECT_EQ(p->count(), 4u);
        EXPECT_EQ(p->channel1ItemIdx(), r.expectA);
        EXPECT_EQ(p->channel2ItemIdx(), r.expectB);
        if (r.expectA >= 0) { EXPECT_EQ(p->getChannel1PlaylistItem(), a); }
        if (r.expectB >= 0) { EXPECT_EQ(p->getChannel2PlaylistItem(), b); }
    }
    // An entry that is not in the list changes nothing.
    auto p = playlistOf({track("0")});
    // The entry was made for another track and never added, so the removal must find no match
    // instead of falling back to some index.
    p->removeItem(PlaylistItem::initWithMediaItem(track("stranger")));
    EXPECT_EQ(p->count(), 1u);
}

TEST_F(PlaylistTest, MovingAnEntryKeepsDeckPositions) {
    auto p = playlistOf({track("0"), track("1"), track("2"), track("3")});
    p->setChannel1ItemIdx(0);
    p->setChannel2ItemIdx(2);
    auto a = p->getItemAtIndex(0), b = p->getItemAtIndex(2);
    // The second argument is the index the entry has afterwards. Entry 0 goes to 3 and takes deck
    // A's position along, while the entries it passes each move down by one, so deck B goes from 2
    // to 1.
    p->moveItem(0, 3);
    EXPECT_EQ(titles(p->items()), (std::vector<std::string>{"1", "2", "3", "0"}));
    EXPECT_EQ(p->getChannel1PlaylistItem(), a);
    EXPECT_EQ(p->getChannel2PlaylistItem(), b);
    EXPECT_EQ(p->channel1ItemIdx(), 3);
    EXPECT_EQ(p->channel2ItemIdx(), 1);
}

TEST_F(PlaylistTest, DictionaryFormSkipsUnknownHashesAndBadRecords) {
    auto known = track("Known");
    MediaItemMap library{{known->fileHash(), known}};
    Value d = Value::dict();
    d.set("name", "Mine");
    Value hashes = Value::array();
    hashes.push(known->fileHash());
    // This entry and the number after it are skipped without ending the read, so the known hash
    // that follows them still gets its entry.
    hashes.push("NOT-IN-THE-LIBRARY");
    hashes.push(42);  // not a text
    hashes.push(known->fileHash());
    d.set("items", hashes);
    d.set("channel1TrackIdx", 7);  // outside the list: kept, designates nothing
    auto p = Playlist::init("");
    Recorder rec({Playlist::kPlItemAdded});
    p->initWithDict(d, library);
    EXPECT_EQ(p->name(), "Mine");
    EXPECT_EQ(titles(p->items()), (std::vector<std::string>{"Known", "Known"}));
    EXPECT_EQ(p->channel1ItemIdx(), 7);
    EXPECT_EQ(p->getChannel1PlaylistItem(), nullptr);
    EXPECT_EQ(p->channel2ItemIdx(), -1) << "absent \"channel2TrackIdx\"";
    drainMain();
    // One notification for each entry made, none for the two skipped records.
    EXPECT_EQ(rec.count(Playlist::kPlItemAdded), 2u);

    Value out = p->toDict();
    ASSERT_TRUE(out.get("items"));
    // Only the entries that were resolved are written, so the unknown hash and the number are gone
    // after a load and a save, while the stray deck position 7 goes through unchanged.
    EXPECT_EQ(out.get("items")->size(), 2u);
    EXPECT_EQ(out.get("channel1TrackIdx")->intOr(0), 7);
}

// A library's save gives each playlist to the writer entry by entry, its entries' hashes read from
// their tracks: the bytes are those of its dictionary form, whether tracks are left out (imports
// under way) or not, with deck positions on, before and after a left-out entry, for an empty
// playlist, and for a track named twice.
TEST_F(PlaylistTest, APlaylistGivenEntryByEntryIsWrittenAsItsDictionary) {
    auto a = track("A"), b = track("B"), c = track("C"), d = track("D");
    struct Case {
        const char* name;
        std::vector<MediaItemPtr> tracks;
        int32_t deckA, deckB;
        std::set<std::string> leaveOut;
        // Tells "no set given" (a null pointer) from "a set given that matches nothing": both must
        // write the full list, but they reach the code differently.
        bool givesLeaveOut;
    } cases[] = {
        {"all written", {a, b, c, a}, 1, 3, {}, false},
        {"none left out, a set given", {a, b, c}, 0, -1, {"NOT-A-TRACK"}, true},
        {"one left out before and one on a deck", {a, b, c, d}, 3, 1, {b->fileHash()}, true},
        {"every entry left out", {b, b}, 0, 1, {b->fileHash()}, true},
        {"empty", {}, -1, -1, {}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto p = playlistOf(k.tracks);
        p->setName(std::string("Mine ") + k.name);
        if (k.deckA >= 0) p->setChannel1ItemIdx(k.deckA);
        if (k.deckB >= 0) p->setChannel2ItemIdx(k.deckB);
        const std::set<std::string>* leaveOut = k.givesLeaveOut ? &k.leaveOut : nullptr;
        Value whole = Value::dict();
        // The playlist is put in twice, so that values repeated from one record to the next are
        // compared as well, not only those within one record.
        whole.set("items", Value::Array{p->toDict(leaveOut), p->toDict(leaveOut)});
        // The encoder gets the root with an empty "items" array; the records come from the list of
        // the same key below.
        Value placeholder = Value::dict();
        placeholder.set("items", Value::array());
        const std::vector<Playlist::StoredForm> forms = [&] {
            std::vector<Playlist::StoredForm> f;
            f.push_back(p->storedForm(leaveOut));
            f.push_back(p->storedForm(leaveOut));
            return f;
        }();
        std::vector<platform::plist::RecordList> lists;
        // The callback refers to forms and is called by the encoder as it needs records, so forms
        // must stay alive and unchanged until writeTo has returned.
        lists.push_back({"items", forms.size(), [&](size_t i, platform::plist::RecordSink& sink) {
                             Playlist::writeRecord(forms[i], sink);
                         }});
        std::string error;
        auto encoding = platform::plist::encodeBinary(placeholder, lists, &error);
        ASSERT_TRUE(encoding) << error;
        platform::Data streamed;
        // The output arrives in pieces, which are joined in the order given; returning true tells
        // the writer that the piece was taken.
        ASSERT_TRUE(encoding->writeTo([&](const void* bytes, size_t size) {
            const uint8_t* from = static_cast<const uint8_t*>(bytes);
            streamed.insert(streamed.end(), from, from + size);
            return true;
        }));
        auto expected = platform::plist::writeBinary(whole);
        ASSERT_TRUE(expected);
        EXPECT_TRUE(streamed == *expected);
    }
}

// The index a large library's load reads its playlists with finds exactly the map's tracks: the
// same entries, in the same order, with the same lines for what it lacks, as the map itself; a
// hash that is a piece of another, or differs only at its end, is not taken for it. Large enough
// that the index is made, and the playlist's entries found, on several threads.
TEST_F(PlaylistTest, TheLoadsIndexFindsWhatTheMapHolds) {
    MediaItemMap library;
    std::vector<std::string> hashes;
    // Enough tracks that the table wraps around and probes past taken slots.
    for (int i = 0; i < 5000; ++i) {
        auto t = track("T" + std::to_string(i));
        hashes.push_back(t->fileHash());
        library[t->fileHash()] = t;
    }
    library["HASH-A"] = track("A");
    library["HASH-AB"] = track("AB");
    library["NULL"] = nullptr;  // a slot without a track names none
    // Made only after the last track is in the map: the index answers with pointers to the map's
    // own slots, as the next check shows, so the map has to outlive it.
    const MediaItemIndex index(library);
    for (const std::string& h : hashes) ASSERT_EQ(index.find(h), &library.at(h)) << h;
    const struct {
        const char* hash;
        const char* title;  // null: not found, or no track
    } cases[] = {{"HASH-A", "A"}, {"HASH-AB", "AB"}, {"HASH-", nullptr}, {"HASH-ABC", nullptr},
                 {"HASH-B", nullptr}, {"", nullptr}, {"NULL", nullptr}};
    for (const auto& c : cases) {
        const MediaItemPtr* found = index.find(c.hash);
        if (c.title) {
            ASSERT_TRUE(found && *found) << c.hash;
            EXPECT_EQ((*found)->title(), c.title);
        } else {
            // A slot without a track may be reported as not found or as a pointer to an empty
            // item, so a caller must test both levels, as here.
            EXPECT_TRUE(!found || !*found) << c.hash;
        }
    }
    EXPECT_EQ(MediaItemIndex(MediaItemMap{}).find("HASH-A"), nullptr) << "an empty library";

    Value d = Value::dict();
    Value entries = Value::array();
    for (const char* h : {"HASH-AB", "HASH-", "NULL", "HASH-A"}) entries.push(std::string(h));
    entries.push(hashes[7]);
    d.set("items", entries);
    auto byMap = Playlist::init(""), byIndex = Playlist::init("");
    std::vector<std::string> mapProblems, indexProblems;
    byMap->initWithDict(d, library, &mapProblems);
    // The index is an addition to the map, which is still passed; the third argument collects a
    // line for each entry that couldn't be resolved.
    byIndex->initWithDict(d, library, &indexProblems, &index);
    EXPECT_EQ(titles(byIndex->items()), (std::vector<std::string>{"AB", "A", "T7"}));
    EXPECT_EQ(titles(byIndex->items()), titles(byMap->items()));
    EXPECT_EQ(indexProblems, mapProblems);
    // Entries are numbered from 0 by their place in the stored array: "HASH-AB" is 0, "HASH-" is 1
    // and "NULL" is 2.
    EXPECT_EQ(indexProblems, (std::vector<std::string>{"entry 1 names no track of the library",
                                                       "entry 2 names no track of the library"}));

    // A playlist of every track, backwards, with bad entries among them.
    Value all = Value::array();
    // The test comes before the decrement takes effect, so i runs from 4999 down to 0 in the body
    // and the unsigned counter is not used after it wraps.
    for (size_t i = hashes.size(); i-- > 0;) {
        all.push(hashes[i]);
        // True for i = 4000, 3000, 2000, 1000 and 0, which makes five unknown hashes.
        if (i % 1000 == 0) all.push(std::string("HASH-") + std::to_string(i));
        if (i == 2500) all.push(Value(int64_t(7)));
    }
    d.set("items", all);
    mapProblems.clear();
    indexProblems.clear();
    // The same two playlists are read into again, and the count of exactly 5000 below shows that
    // the three earlier entries were replaced, not added to.
    byMap->initWithDict(d, library, &mapProblems);
    byIndex->initWithDict(d, library, &indexProblems, &index);
    ASSERT_EQ(byIndex->count(), hashes.size());
    EXPECT_EQ(titles(byIndex->items()), titles(byMap->items()));
    // Compares the track pointers, since the list was stored backwards: its first entry must be
    // the very object the map holds for the last hash.
    EXPECT_EQ(byIndex->items().front()->mediaItem(), library.at(hashes.back()));
    EXPECT_EQ(indexProblems, mapProblems);
    EXPECT_EQ(indexProblems.size(), 6u) << "five unknown hashes and a number";
}

TEST_F(PlaylistTest, TrackUpdatesAreObservedWhileTheTrackHasEntries) {
    auto t = track("Tune");
    auto p = playlistOf({t, t});
    EXPECT_EQ(p->count(), 2u) << "the same track twice makes two entries";
    Recorder rec({Playlist::kPlaylistChanged, Playlist::kPlItemAdded, Playlist::kPlItemRemoved});
    t->onLikeEvent("voter-1");
    drainMain();
    // One notice, although the track has two entries here: the playlist observes the track, not
    // each entry.
    EXPECT_EQ(rec.count(Playlist::kPlaylistChanged), 1u);
    p->removeItem(p->getItemAtIndex(0));
    t->onLikeEvent("voter-2");
    drainMain();
    EXPECT_EQ(rec.count(Playlist::kPlaylistChanged), 2u) << "one entry left: still observed";
    p->removeItem(p->getItemAtIndex(0));
    t->onLikeEvent("voter-3");
    drainMain();
    // The count stays at 2 because the observation ended with the removal of the last entry, not
    // with the first.
    EXPECT_EQ(rec.count(Playlist::kPlaylistChanged), 2u) << "no entry left: no longer observed";
    EXPECT_EQ(rec.count(Playlist::kPlItemRemoved), 2u);
    // The sender of each notice, whether of a change or a removal, is the playlist and not the
    // track.
    for (const auto& n : rec.got) EXPECT_EQ(n.object.get(), p.get());
}

// A large playlist is read with a helper thread noting which tracks it lists: a track listed
// twice, or by another playlist too, is observed once per playlist, and reading the playlist again
// does not note it twice.
TEST_F(PlaylistTest, TrackUpdatesReachEachPlaylistOfALargeLibraryOnce) {
    MediaItemMap library;
    Value entries = Value::array();
    for (int i = 0; i < 5000; ++i) {
        auto t = track("Song " + std::to_string(i));
        library[t->fileHash()] = t;
        entries.push(t->fileHash());
    }
    // Takes whichever track the map yields first and keeps its own reference to it. Its first
    // entry can thus be anywhere in the list; the second is added at the end.
    const MediaItemPtr twice = library.begin()->second;
    entries.push(twice->fileHash());
    Value d = Value::dict();
    d.set("items", entries);
    auto large = Playlist::init("Large");
    large->initWithDict(d, library);
    large->initWithDict(d, library);  // read again: the tracks are noted anew, not twice
    auto other = playlistOf({twice});
    drainMain();
    // 5000 tracks and the repeated one. Reading twice replaces the entries; adding to them would
    // give 10002.
    ASSERT_EQ(large->count(), 5001u);
    Recorder rec({Playlist::kPlaylistChanged});
    twice->onLikeEvent("voter-1");
    drainMain();
    std::set<const void*> changed;
    for (const auto& n : rec.got) changed.insert(n.object.get());
    // One notice from each playlist. The set of senders below rules out that one of them sent
    // both.
    EXPECT_EQ(rec.count(Playlist::kPlaylistChanged), 2u);
    EXPECT_EQ(changed, (std::set<const void*>{large.get(), other.get()}));
    // One of its two entries removed: still listed, still observed; then the other.
    large->removeItem(large->getItemAtIndex(int(large->count()) - 1));
    twice->onLikeEvent("voter-2");
    drainMain();
    // Two more, again one from each, as the large playlist still has the other entry.
    EXPECT_EQ(rec.count(Playlist::kPlaylistChanged), 4u);
    for (int k = 0; k < int(large->count()); ++k)
        if (large->getItemAtIndex(k)->mediaItem() == twice) {
            // The loop must stop here: the removal shifts the entries behind it, and this was the
            // last entry with that track.
            large->removeItem(large->getItemAtIndex(k));
            break;
        }
    twice->onLikeEvent("voter-3");
    drainMain();
    EXPECT_EQ(rec.count(Playlist::kPlaylistChanged), 5u) << "only the other playlist lists it now";
}

TEST_F(PlaylistTest, NotificationsArriveAfterTheCallOnTheMainThread) {
    Recorder rec({Playlist::kPlItemAdded});
    auto p = Playlist::init("x");
    p->addMediaItem(track("a"));
    // Code that adds an entry can't count on observers having seen it when the call returns; they
    // run once the main loop does.
    EXPECT_TRUE(rec.got.empty()) << "queued, not delivered inside the call";
    drainMain();
    EXPECT_EQ(rec.got.size(), 1u);
}

TEST_F(PlaylistTest, XmlFormListsTheTracksInOrder) {
    auto p = playlistOf({track("One"), track("Two")});
    auto doc = p->toXmlDocument();
    ASSERT_TRUE(doc && doc->rootElement());
    EXPECT_EQ(doc->rootElement()->name(), "Playlist");
    ASSERT_EQ(doc->rootElement()->children().size(), 2u);
    EXPECT_EQ(doc->rootElement()->children()[0]->name(), "mediaItem");
    std::string text = doc->documentString();
    // The search is case-sensitive, so the default artist "Someone" isn't taken for the title
    // "One".
    EXPECT_LT(text.find("One"), text.find("Two"));
    // An empty playlist still yields a document with a root element, so a reader needs no special
    // case for a missing root.
    EXPECT_EQ(Playlist::init("e")->toXmlDocument()->rootElement()->children().size(), 0u);
}
