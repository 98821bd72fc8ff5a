// The Auto DJ playlist panel: made by name, follows the current playlist, its commands per
// playlist, deletes (confirmed on All Songs, refused where the playlist may not be edited) and
// searching.
#include "App/PlaylistViewController3.h"
#include "Library/Artist.h"
#include "Library/ArtistPlaylist.h"
#include "Library/PlaylistItem.h"
#include "ShellTestSupport.h"
#include "Support/CommandsController.h"

using namespace shelltest;
using platform::IndexPath;
using Style = platform::TableViewCell::EditingStyle;

class AutoDJPlaylistTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        launch(platform::DeviceIdiom::Pad);
        for (const char* title : {"Alpha", "Beta", "Gamma"}) {
            auto item = MediaItem::init();
            item->setTitle(std::string(title));
            item->setArtist(std::string("Band"));
            item->setFileName(item->fileHash());
            item->setFileType(std::string("mp3"));
            ASSERT_TRUE(lib()->addMediaItem(item));
            tracks.push_back(item);
        }
        mine = Playlist::init("Mine");
        lib()->addPlaylist(mine, true);
        mine->addMediaItem(tracks[0]);
        mine->addMediaItem(tracks[1]);
        // Made by name, as the Auto DJ screen makes it, and handed the playlist by name too.
        auto made = platform::ClassRegistry::shared().create("PlaylistViewController3");
        panel = std::dynamic_pointer_cast<PlaylistViewController3>(made);
        ASSERT_TRUE(panel);
        ASSERT_TRUE(panel->view());
        ASSERT_TRUE(panel->layoutError().empty()) << panel->layoutError();
        ASSERT_TRUE(panel->performAction("setPlaylist:", lib()->allTracks().get()));
        panel->view()->setFrame(platform::Rect(0, 100, 500, 600));
        window->addSubview(panel->view());
        platform::RunLoop::main().runUntilIdle();
    }
    void TearDown() override {
        OptionsPopover::sharedPopover()->dismissPopoverAnimated(false);
        if (panel) panel->view()->removeFromSuperview();
        panel.reset();
        ShellTest::TearDown();
    }
    std::shared_ptr<Playlists> lib() { return QuorvaneAppDelegate::playlists(); }
    std::vector<std::string> commandsFor(int row) {
        panel->didSelectRowAtIndexPath(*panel->table(), IndexPath{0, row});
        return OptionsPopover::sharedPopover()->commandsController()->titles();
    }
    std::vector<MediaItemPtr> tracks;
    PlaylistPtr mine;
    std::shared_ptr<PlaylistViewController3> panel;
};

TEST_F(AutoDJPlaylistTest, FollowsTheCurrentPlaylist) {
    EXPECT_EQ(panel->playlist(), lib()->allTracks());
    EXPECT_EQ(panel->titleItem()->title(), "All Songs");
    EXPECT_EQ(panel->table()->numberOfRowsInSection(0), 3);
    ASSERT_FALSE(panel->toolbar()->items().empty());
    EXPECT_EQ(panel->toolbar()->items()[0], panel->editButtonItem());
    commandsFor(1);
    EXPECT_TRUE(panel->selectedPlaylistItem());
    lib()->setNewCurrentPlaylist(mine);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(panel->playlist(), mine);
    EXPECT_EQ(panel->titleItem()->title(), "Mine");
    EXPECT_FALSE(panel->selectedPlaylistItem());
    EXPECT_EQ(panel->table()->numberOfRowsInSection(0), 2);
}

// The panel's header reads as the library panel's beside it: its title is drawn in the font of a
// navigation bar's title, not in the small bold of the toolbar's buttons, and follows the playlist.
TEST_F(AutoDJPlaylistTest, TheTitleIsDrawnAsANavigationBarTitle) {
    platform::NavigationBar bar;
    for (const auto& [playlist, name] : {std::pair{lib()->allTracks(), "All Songs"}, std::pair{mine, "Mine"}}) {
        SCOPED_TRACE(name);
        lib()->setNewCurrentPlaylist(playlist);
        platform::RunLoop::main().runUntilIdle();
        auto label = std::dynamic_pointer_cast<platform::Label>(panel->titleItem()->customView());
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), name);
        EXPECT_EQ(label->font().name, bar.titleLabel()->font().name);
        EXPECT_EQ(label->font().size, bar.titleLabel()->font().size);
        // Shown in the toolbar, wide enough for the whole name.
        EXPECT_TRUE(label->isDescendantOfView(panel->toolbar()));
        EXPECT_GE(label->frame().width(), platform::text::measure(name, label->font()).width);
    }
}

TEST_F(AutoDJPlaylistTest, CommandsAndDeletesFollowThePlaylist) {
    auto artist = lib()->getArtists().front()->playlist();
    struct Case {
        const char* name;
        PlaylistPtr playlist;
        std::vector<std::string> commands;
        Style style;
    } cases[] = {
        {"All Songs", lib()->allTracks(), {"Load to Deck A", "Load to Deck B"}, Style::Delete},
        {"a playlist of the user", mine, {"Load to Deck A", "Load to Deck B", "Remove from playlist"}, Style::Delete},
        {"an artist: not editable", artist, {"Load to Deck A", "Load to Deck B"}, Style::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel->setPlaylist(c.playlist);
        EXPECT_EQ(commandsFor(0), c.commands);
        EXPECT_EQ(panel->editingStyleForRowAtIndexPath(*panel->table(), IndexPath{0, 0}), c.style);
    }
    // Not editable: a delete that arrives anyway changes nothing.
    size_t before = artist->count();
    panel->commitEditingStyle(*panel->table(), Style::Delete, IndexPath{0, 0});
    EXPECT_EQ(artist->count(), before);

    // Another playlist: the entry goes at once, the track stays in the library.
    panel->setPlaylist(mine);
    panel->commitEditingStyle(*panel->table(), Style::Delete, IndexPath{0, 0});
    EXPECT_EQ(mine->count(), 1u);
    EXPECT_EQ(lib()->allTracks()->count(), 3u);
}

TEST_F(AutoDJPlaylistTest, SwipeDeleteOnAllSongsAsksFirst) {
    panel->commitEditingStyle(*panel->table(), Style::Delete, IndexPath{0, 2});
    auto alert = panel->deleteTrackAlertView();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Confirm Track Deletion");
    EXPECT_EQ(alert->message(), "Are you sure you want to delete this track from this App? There is no undo.");
    EXPECT_EQ(lib()->allTracks()->count(), 3u);
    panel->alertViewClickedButtonAtIndex(*alert, 0);  // "No"
    EXPECT_EQ(lib()->allTracks()->count(), 3u);
    panel->commitEditingStyle(*panel->table(), Style::Delete, IndexPath{0, 2});
    panel->alertViewClickedButtonAtIndex(*alert, 1);  // "Yes"
    EXPECT_EQ(lib()->allTracks()->count(), 2u);
    EXPECT_FALSE(lib()->getMediaItemForFileHash(tracks[2]->fileHash()));
    // A second answer to the same question deletes nothing more.
    panel->alertViewClickedButtonAtIndex(*alert, 1);
    EXPECT_EQ(lib()->allTracks()->count(), 2u);
}

TEST_F(AutoDJPlaylistTest, SearchFiltersRowsAndStopsMoves) {
    panel->setPlaylist(mine);
    panel->searchBar()->setText("Beta");
    EXPECT_EQ(panel->table()->numberOfRowsInSection(0), 1);
    EXPECT_FALSE(panel->canMoveRowAtIndexPath(*panel->table(), IndexPath{0, 0}));
    // The filtered row's own entry is the one removed.
    panel->commitEditingStyle(*panel->table(), Style::Delete, IndexPath{0, 0});
    ASSERT_EQ(mine->count(), 1u);
    EXPECT_EQ(mine->items()[0]->mediaItem(), tracks[0]);
    panel->searchBar()->setText("");
    EXPECT_TRUE(panel->canMoveRowAtIndexPath(*panel->table(), IndexPath{0, 0}));
    EXPECT_EQ(panel->table()->numberOfRowsInSection(0), 1);
}
