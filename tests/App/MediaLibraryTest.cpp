// The iPad media library: shelves and covers of the grid, quick loading onto a waiting deck, the
// toolbar rules, searching, the entry commands per playlist and the confirmation of a delete.
#include "App/GridCell.h"
#include "App/MainMenuViewController.h"
#include "App/MediaDetailsViewController.h"
#include "App/MediaLibraryViewController.h"
#include "App/iPadNavigationController.h"
#include "Library/PlaylistItem.h"
#include "ShellTestSupport.h"
#include "Support/CommandsController.h"
#include "platform/ui/Alert.h"

using namespace shelltest;
using platform::IndexPath;
using platform::Point;

class MediaLibraryTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        launch(platform::DeviceIdiom::Pad);
        // An empty library opens the downloads list over the main menu at launch: closed here, so
        // the first tap reaches the library.
        if (auto* nav = delegate->iPadNavController())
            if (auto menu = nav->mainMenuViewController(); menu && menu->popover()) menu->popover()->dismissPopoverAnimated(false);
    }
    void TearDown() override {
        if (library_) {
            library_->closeView();
            if (library_->isViewLoaded()) library_->view()->removeFromSuperview();
            library_.reset();
        }
        OptionsPopover::sharedPopover()->dismissPopoverAnimated(false);
        ShellTest::TearDown();
    }
    std::shared_ptr<Playlists> lib() { return QuorvaneAppDelegate::playlists(); }
    MediaItemPtr track(const std::string& title, const std::string& artist, platform::Color cover) {
        auto item = MediaItem::init();
        item->setTitle(title);
        item->setArtist(artist);
        item->setFileName(item->fileHash());
        item->setFileType(std::string("mp3"));
        auto c = platform::Context::createBitmap(64, 64);
        c->setFillColor(cover);
        c->fillRect(platform::Rect(0, 0, 64, 64));
        item->processNewCoverArt(c->makeImage());
        EXPECT_TRUE(lib()->addMediaItem(item));
        return item;
    }
    // The library shown over the window, for no deck or for one.
    MediaLibraryViewController& open(int deck = MediaLibraryViewController::kNoChannel) {
        if (!library_) {
            library_ = MediaLibraryViewController::initWithNibName("MediaLibraryViewController");
            EXPECT_TRUE(library_->view());
            EXPECT_TRUE(library_->layoutError().empty()) << library_->layoutError();
        }
        library_->animateLibraryInParentView(window.get(), deck);
        advance(0.5);
        return *library_;
    }
    // A point of a grid row's cover in window coordinates.
    Point coverPoint(int row, int position, double dy = 60) {
        auto* t = library_->table();
        platform::Rect r = t->rectForRowAtIndexPath(IndexPath{0, row});
        return t->convertPointToView(Point(55 + 242 * position + 80, r.y() + dy), nullptr);
    }
    std::shared_ptr<MediaLibraryViewController> library_;
};

TEST_F(MediaLibraryTest, GridRowsAreShelvesOfFour) {
    auto& screen = open();
    auto* t = screen.table();
    struct Case {
        const char* name;
        int tracks;
        int content;  // 0 playlists, 1 All Songs, 2 artists
        int rows;
    } cases[] = {
        {"no artists: four empty shelves", 0, 2, 4},
        {"no tracks: four empty shelves", 0, 1, 4},
        {"five tracks: two rows with covers, two empty", 5, 1, 4},
        {"seventeen tracks: five rows", 12, 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < c.tracks; ++i) track("Song " + std::to_string(lib()->allTracks()->count()), "Band", {0, 0, 1, 1});
        if (c.content == 2) screen.showArtists();
        else if (c.content == 1) screen.showPlaylist(lib()->allTracks());
        EXPECT_EQ(t->numberOfRowsInSection(0), c.rows);
        EXPECT_EQ(t->rectForRowAtIndexPath(IndexPath{0, 1}).height(), 191);
    }
    // List display: one row per entry, 40 points; artists with one artist: one row.
    screen.segmentControl()->setSelectedSegmentIndex(1);
    screen.onViewTypeValueChanged();
    EXPECT_EQ(t->numberOfRowsInSection(0), 17);
    EXPECT_EQ(t->rectForRowAtIndexPath(IndexPath{0, 1}).height(), 40);
    screen.showArtists();
    EXPECT_EQ(t->numberOfRowsInSection(0), 1);
}

TEST_F(MediaLibraryTest, CoversStandAtTheirPositionsOnTheShelf) {
    const platform::Color colours[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {1, 0, 1, 1}};
    for (int i = 0; i < 5; ++i) track("Song " + std::to_string(i), "Band", colours[i]);
    auto& screen = open();
    screen.showPlaylist(lib()->allTracks());
    advance(0.1);
    auto shot = window->snapshot(1);
    ASSERT_TRUE(shot);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        Point p = coverPoint(i / 4, i % 4);
        EXPECT_EQ(shot->colorAt(int(p.x), int(p.y)), colours[i]);
    }
    // Right of the fifth cover: the bare shelf.
    Point empty = coverPoint(1, 1);
    platform::Color shelf = shot->colorAt(int(empty.x), int(empty.y));
    for (const auto& c : colours) EXPECT_NE(shelf, c);
}

TEST_F(MediaLibraryTest, QuickModeGridTapLoadsTheWaitingDeckAndCloses) {
    auto first = track("First", "Band", {1, 0, 0, 1});
    auto second = track("Second", "Band", {0, 1, 0, 1});
    auto& screen = open(0);
    EXPECT_TRUE(screen.quickLoadToDeckMode());
    EXPECT_EQ(screen.view()->frame(), platform::Rect(0, 20, 1024, 768));
    screen.showPlaylist(lib()->allTracks());
    window->tap(coverPoint(0, 1));
    advance(0.5);
    EXPECT_EQ(lib()->getMediaItemForChannel(0), second);
    EXPECT_EQ(screen.view()->frame(), platform::Rect(0, 788, 1024, 668));

    // Shown for no deck, the same tap opens the entry's commands instead.
    open();
    EXPECT_FALSE(screen.quickLoadToDeckMode());
    auto options = OptionsPopover::sharedPopover();  // asking for it closes it, so asked once
    window->tap(coverPoint(0, 0));
    advance(0.3);
    EXPECT_TRUE(options->isPopoverVisible());
    EXPECT_EQ(screen.playlistItem()->mediaItem(), first);
    EXPECT_EQ(screen.tappedItemRect(), platform::Rect(55 + 10, 12 + 10, 140, 140));
    EXPECT_EQ(lib()->getMediaItemForChannel(0), second);
}

TEST_F(MediaLibraryTest, ToolbarFollowsContentDisplayAndSearch) {
    for (int i = 0; i < 3; ++i) track("Song " + std::to_string(i), i ? "Band" : "Solo", {0, 0, 1, 1});
    auto mine = Playlist::init("Mine");
    lib()->addPlaylist(mine, true);
    mine->addMediaItem(lib()->allTracks()->items()[0]->mediaItem());
    auto& screen = open();
    struct Case {
        const char* name;
        PlaylistPtr playlist;  // null: the playlists
        bool list;
        std::string search;
        bool edit, sort, rename, del, load;
        std::string title;
    } cases[] = {
        {"playlists", nullptr, false, "", false, false, false, false, false, "Music Library"},
        {"All Songs in the grid", lib()->allTracks(), false, "", false, true, false, false, true, "All Songs"},
        {"All Songs as a list", lib()->allTracks(), true, "", true, true, false, false, true, "All Songs"},
        {"searching in the list", lib()->allTracks(), true, "Solo", false, true, false, false, true, "All Songs"},
        {"one entry", mine, true, "", true, false, true, true, true, "Mine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen.searchBar()->setText("");
        screen.segmentControl()->setSelectedSegmentIndex(c.list ? 1 : 0);
        screen.onViewTypeValueChanged();
        if (c.playlist) screen.showPlaylist(c.playlist);
        else screen.showPlaylists();
        screen.searchBar()->setText(c.search);
        EXPECT_EQ(screen.editItem()->isEnabled(), c.edit);
        EXPECT_EQ(screen.sortItem()->isEnabled(), c.sort);
        EXPECT_EQ(screen.renameItem()->isEnabled(), c.rename);
        EXPECT_EQ(screen.deleteItem()->isEnabled(), c.del);
        EXPECT_EQ(screen.loadToMixerItem()->isEnabled(), c.load);
        EXPECT_EQ(screen.titleItem()->title(), c.title);
    }
    // With search text the list holds the matches, and another playlist opens filtered too.
    EXPECT_EQ(screen.table()->numberOfRowsInSection(0), 1);
    screen.searchBar()->setText("Band");
    EXPECT_EQ(screen.table()->numberOfRowsInSection(0), 0);
    screen.showPlaylist(lib()->allTracks());
    EXPECT_EQ(screen.getCurrPlaylistDisplayItems().size(), 2u);
    // Back to the grid with entries shown: Edit goes off and stays off when the search is cleared.
    screen.segmentControl()->setSelectedSegmentIndex(0);
    screen.onViewTypeValueChanged();
    screen.searchBar()->setText("");
    EXPECT_FALSE(screen.editItem()->isEnabled());
}

// A search from a grid scrolled far down shows its result at the top of the table, not where the
// old offset (held within the shorter content) leaves it, half under the toolbar.
TEST_F(MediaLibraryTest, ASearchShowsItsResultsFromTheTop) {
    for (int i = 0; i < 40; ++i) track("Song " + std::to_string(i), "Band", {0, 0, 1, 1});
    track("Unique", "Solo", {0, 1, 0, 1});
    auto& screen = open();
    screen.showPlaylist(lib()->allTracks());
    auto* t = screen.table();
    ASSERT_GT(t->numberOfRowsInSection(0), 8);
    t->setContentOffset({0, t->contentSize().height - t->bounds().height()});
    ASSERT_GT(t->contentOffset().y, 1000.0);
    screen.searchBar()->setText("Unique");
    ASSERT_EQ(screen.getCurrPlaylistDisplayItems().size(), 1u);
    EXPECT_EQ(t->contentOffset().y, 0.0);
}

TEST_F(MediaLibraryTest, EntryCommandsDependOnThePlaylist) {
    auto plain = track("Plain", "Band", {0, 0, 1, 1});
    auto buyable = track("Buyable", "Band", {0, 0, 1, 1});
    buyable->setITunesBuyUrl(std::string("https://store.example/buy"));
    auto mine = Playlist::init("Mine");
    lib()->addPlaylist(mine, true);
    mine->addMediaItem(plain);
    auto& screen = open();
    const std::vector<std::string> common{"Load to Deck A", "Load to Deck B", "View details", "Set cover art"};
    auto with = [&](std::vector<std::string> extra, bool buy) {
        auto v = common;
        v.insert(v.end(), extra.begin(), extra.end());
        v.push_back("Add to a playlist...");
        if (buy) v.push_back("Buy on iTunes");
        return v;
    };
    struct Case {
        const char* name;
        PlaylistPtr playlist;
        MediaItemPtr item;
        std::vector<std::string> titles;
    } cases[] = {
        {"All Songs", lib()->allTracks(), plain, with({"Delete track"}, false)},
        {"a playlist of the user", mine, plain, with({"Remove from playlist"}, false)},
        {"an artist", lib()->getArtists().front()->playlist(), plain, with({}, false)},
        {"a track with a store link", lib()->allTracks(), buyable, with({"Delete track"}, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen.showPlaylist(c.playlist);
        screen.showPlaylistItemPopOver(c.playlist->getFirstInstanceOfMediaItem(c.item), platform::Rect(10, 10, 100, 100));
        EXPECT_EQ(OptionsPopover::sharedPopover()->commandsController()->titles(), c.titles);
    }
    // "View details" opens the track's details in the general popover, inside a navigation bar.
    screen.onViewTrackDetailsTapped();
    ASSERT_TRUE(screen.popover());
    EXPECT_TRUE(screen.popover()->isPopoverVisible());
    auto* nav = dynamic_cast<platform::NavigationController*>(screen.popover()->contentViewController().get());
    ASSERT_TRUE(nav);
    auto* details = dynamic_cast<MediaDetailsViewController*>(nav->topViewController());
    ASSERT_TRUE(details);
    EXPECT_EQ(details->mediaItem(), buyable);
}

TEST_F(MediaLibraryTest, SwipeDeleteOnAllSongsAsksFirst) {
    auto doomed = track("Doomed", "Band", {0, 0, 1, 1});
    auto kept = track("Kept", "Band", {0, 0, 1, 1});
    auto mine = Playlist::init("Mine");
    lib()->addPlaylist(mine, true);
    mine->addMediaItem(kept);
    auto& screen = open();
    screen.segmentControl()->setSelectedSegmentIndex(1);
    screen.onViewTypeValueChanged();

    // Another editable playlist: the entry goes at once, the track stays.
    screen.showPlaylist(mine);
    EXPECT_EQ(screen.editingStyleForRowAtIndexPath(*screen.table(), IndexPath{0, 0}), platform::TableViewCell::EditingStyle::Delete);
    screen.commitEditingStyle(*screen.table(), platform::TableViewCell::EditingStyle::Delete, IndexPath{0, 0});
    EXPECT_EQ(mine->count(), 0u);
    EXPECT_EQ(lib()->allTracks()->count(), 2u);

    // All Songs: the confirmation first; "No" keeps the track, "Yes" deletes it.
    screen.showPlaylist(lib()->allTracks());
    screen.commitEditingStyle(*screen.table(), platform::TableViewCell::EditingStyle::Delete, IndexPath{0, 0});
    auto alert = screen.deleteTrackAlertView();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Confirm Track Deletion");
    EXPECT_EQ(alert->message(), "Are you sure you want to delete this track from this App? There is no undo.");
    EXPECT_EQ(lib()->allTracks()->count(), 2u);
    screen.alertViewClickedButtonAtIndex(*alert, 0);
    EXPECT_EQ(lib()->allTracks()->count(), 2u);
    screen.alertViewClickedButtonAtIndex(*alert, 1);
    EXPECT_EQ(lib()->allTracks()->count(), 1u);
    EXPECT_FALSE(lib()->getMediaItemForFileHash(doomed->fileHash()));

    // An artist's playlist is not editable: no delete style.
    screen.showPlaylist(lib()->getArtists().front()->playlist());
    EXPECT_EQ(screen.editingStyleForRowAtIndexPath(*screen.table(), IndexPath{0, 0}), platform::TableViewCell::EditingStyle::None);
}

TEST_F(MediaLibraryTest, OnlyItsOwnGridCellsCount) {
    track("One", "Band", {0, 0, 1, 1});
    auto& screen = open();
    screen.showPlaylist(lib()->allTracks());
    // A grid cell of another table (the video library posts the same name) changes nothing.
    auto options = OptionsPopover::sharedPopover();
    auto stranger = std::make_shared<GridCell>(platform::TableViewCell::Style::Default, "other");
    stranger->configureForItems({"x"}, {nullptr}, 0, 1);
    window->addSubview(stranger);
    window->tap(stranger->convertPointToView(Point(100, 60), nullptr));
    advance(0.2);
    stranger->removeFromSuperview();
    EXPECT_FALSE(options->isPopoverVisible());
    EXPECT_FALSE(screen.playlistItem());
}

// A track's label on the library's grid shelf: its title and artist, or its title alone when it
// has no artist (not "A -").
TEST_F(MediaLibraryTest, ATrackWithoutAnArtistIsLabelledByItsTitleAlone) {
    auto& screen = open();
    track("A", "", {0, 0, 1, 1});
    track("B", "Band", {0, 0, 1, 1});
    screen.showPlaylist(lib()->allTracks());
    auto* t = screen.table();
    auto* cell = dynamic_cast<GridCell*>(t->cellForRowAtIndexPath(IndexPath{0, 0}));
    ASSERT_TRUE(cell);
    std::vector<std::string> labels = cell->labels();
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"A", "B - Band"}));
}
