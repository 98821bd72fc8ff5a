// The video library screen, its grid shelves and menus, the player's walk through a playlist and
// the sort picker's codes, in a headless window.
#include <gtest/gtest.h>

#include <array>

#include "Videos/VLibViewController.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/Videos/VideosTestSupport.h"

namespace {

using Command = VLibViewController::Command;

// Commands are compared by title alone, which keeps the expected menus readable as plain lists.
std::vector<std::string> titles(const std::vector<Command>& commands) {
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(c.title);
    return out;
}

// gtest makes a new fixture object for each test. Its environment is constructed as a member
// before SetUp builds the window and screen on top of it, and it outlives TearDown, so the screen
// has the store's surroundings for its whole life.
class VideoScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Addresses the screen or player would open in a browser are recorded instead, and true
        // reports them as handled.
        platform::Application::shared().setURLHandler([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        window = std::make_shared<platform::Window>(platform::Rect{0, 0, 1024, 768});
        window->makeKeyAndVisible();
        screen = std::make_shared<VLibViewController>();
        window->addSubview(screen->view());
    }
    void TearDown() override {
        // The screen goes before its window, and the run loop is then drained so that work already
        // queued finishes while the fixture still exists. The URL handler is removed last because
        // it captures this object and would otherwise write into a destroyed list.
        screen.reset();
        window.reset();
        platform::RunLoop::main().runUntilIdle();
        platform::Application::shared().setURLHandler(nullptr);
    }
    // Asks for the shared manager on each call instead of keeping it, so a test that calls
    // resetShared() reads the newly made manager afterwards.
    VideoPlaylistsManagerPtr store() { return VideoPlaylistsManager::videoPlaylistsManager(); }
    // Returns the first playlist with the name, or null. The deletion test relies on the null to
    // see that a playlist is gone.
    VideoPlaylistPtr named(const std::string& name) {
        for (const auto& p : store()->allPlaylists())
            if (p->name == name) return p;
        return nullptr;
    }
    // n videos "v0".. in the playlist.
    void fill(const VideoPlaylistPtr& p, int n) {
        for (int i = 0; i < n; ++i) {
            auto v = YoutubeVideo::init();
            // The ids start from v0 on every call. Filling a playlist again with a larger n leaves
            // v0 to v(n-1) in order, each once, and two playlists filled this way share their ids.
            v->videoId = "v" + std::to_string(i);
            v->title = "Video " + std::to_string(i);
            // View counts rise with the index (v0 has 100, v1 200, v2 300), so sorting by most
            // viewed reverses the playlist.
            v->viewsCount = uint32_t(100 * (i + 1));
            store()->addVideo(v, p);
        }
    }
    // The stored video `id` with its likes and rating.
    YoutubeVideoPtr rated(const std::string& id, uint32_t likes, float rating, uint32_t raters) {
        // The stored object itself is changed, so rows and previews shown later display these
        // values. The id must already be in the store, as the pointer is used without a check.
        auto v = store()->getVideo(id);
        v->faveCount = likes;
        v->rating = rating;
        v->numRates = raters;
        return v;
    }
    vtest::VideosEnvironment env;
    std::shared_ptr<platform::Window> window;
    std::shared_ptr<VLibViewController> screen;
    std::vector<std::string> opened;
};

TEST_F(VideoScreensTest, GridShelvesAndListRows) {
    EXPECT_TRUE(screen->gridView());
    // Content type 0 is the overview of all playlists, and 1 is the videos of one playlist.
    EXPECT_EQ(screen->contentType(), 0);
    EXPECT_EQ(screen->numberOfRows(), 4);  // four playlists, four shelves
    EXPECT_EQ(screen->titleText(), "Clipwave Lounge");
    EXPECT_EQ(screen->statusText(), "All music videos playlists");
    auto mine = named("My Music Videos");
    // A shelf holds four items and the grid shows at least four shelves, empty ones included. So
    // 16 videos still give 4 rows, 17 give 5, and 21 give 6. The list has exactly one row per
    // video and may be empty.
    struct Case {
        int videos;
        int gridRows, listRows;
    } cases[] = {{0, 4, 0}, {1, 4, 1}, {16, 4, 16}, {17, 5, 17}, {21, 6, 21}};
    for (const auto& c : cases) {
        // Emptying first makes the count exactly that of the case, whatever the playlist held
        // before.
        store()->removeAllVideosFromPlaylist(mine);
        fill(mine, c.videos);
        screen->showPlaylist(mine);
        screen->setGridView(true);
        EXPECT_EQ(screen->numberOfRows(), c.gridRows) << c.videos;
        screen->setGridView(false);
        EXPECT_EQ(screen->numberOfRows(), c.listRows) << c.videos;
    }
    EXPECT_EQ(screen->titleText(), "My Music Videos");
    EXPECT_EQ(screen->statusText(), "Add music videos from search results to this playlist");
}

TEST_F(VideoScreensTest, LayoutsGiveTheToolbarsSwitchAndListRows) {
    // The screen's layout: both toolbars by tag, the display switch drives the mode.
    EXPECT_TRUE(screen->view()->viewWithTag(313));
    EXPECT_TRUE(screen->view()->viewWithTag(314));
    // The switch is looked up by type among the top toolbar's subviews. The pointer is not an
    // owning one and stays usable as long as the screen's view does.
    platform::SegmentedControl* sw = nullptr;
    for (const auto& v : screen->view()->viewWithTag(313)->subviews())
        if (auto* found = dynamic_cast<platform::SegmentedControl*>(v.get())) sw = found;
    ASSERT_TRUE(sw);
    sw->setSelectedSegmentIndex(1);
    // As in UIKit, setting the index from code sends no event. The event is sent by hand to do
    // what a user's tap would.
    sw->sendActionsForControlEvents(unsigned(platform::ControlEvent::ValueChanged));
    EXPECT_FALSE(screen->gridView());
    sw->setSelectedSegmentIndex(0);
    sw->sendActionsForControlEvents(unsigned(platform::ControlEvent::ValueChanged));
    EXPECT_TRUE(screen->gridView());
    // Edit in the grid switches to the list, and the switch follows.
    auto mine = named("My Music Videos");
    fill(mine, 2);
    // Likes and rating are given values so that their labels are not empty. With empty ones, a
    // video row could not be told from a playlist row that has cleared them.
    auto v0 = rated("v0", 5, 4.5f, 2);
    screen->showPlaylist(mine);
    screen->performAction("onEditButtonTapped");
    EXPECT_FALSE(screen->gridView());
    EXPECT_EQ(sw->selectedSegmentIndex(), 1);
    screen->performAction("onEditButtonTapped");

    // List rows come from the "VideoCell" layout; a row reused across kinds shows the right
    // labels (a playlist row leaves the video's views, rating and likes empty).
    auto store = this->store();
    auto labels = [&](int row) {
        // The content may just have been switched, so the table must lay out its rows before a
        // cell is asked for.
        screen->table()->layoutIfNeeded();
        std::vector<std::string> out;
        auto* cell = screen->table()->cellForRowAtIndexPath({0, row});
        for (int tag = 2; tag <= 7; ++tag) {
            auto* l = cell ? dynamic_cast<platform::Label*>(cell->viewWithTag(tag)) : nullptr;
            out.push_back(l ? l->text() : "<none>");
        }
        out.push_back(cell && cell->viewWithTag(99) ? cell->viewWithTag(99)->className() : "<none>");
        return out;
    };
    // The order follows the tags 2 to 7: title, description, duration, views, rating, likes. Index
    // 5 is therefore the likes label.
    std::vector<std::string> videoRow{v0->title,         v0->desc,          v0->durationString(), v0->viewsString(),
                                      v0->ratingString(), v0->likesString(), "AsyncWebImageView"};
    EXPECT_EQ(labels(0), videoRow);
    EXPECT_EQ(labels(0)[5], "5 likes");
    screen->showPlaylists();
    auto first = store->allPlaylists().front();
    auto playlistRow = labels(0);
    // The first six texts are compared exactly. For the seventh, the picture, it is enough that a
    // playlist does not use the web image view of a video row.
    EXPECT_EQ(std::vector<std::string>(playlistRow.begin(), playlistRow.begin() + 6),
              (std::vector<std::string>{first->name, first->desc, first->videosCountString(), "", "", ""}));
    EXPECT_NE(playlistRow[6], "AsyncWebImageView");
    // Back to the videos: the labels that the playlist row left empty must be filled again.
    screen->showPlaylist(mine);
    EXPECT_EQ(labels(0), videoRow);
}

TEST_F(VideoScreensTest, MenusByPlaylistKind) {
    auto s = store();
    // Only this playlist gets a video, which is what brings Play, Browse and "Remove all videos"
    // into its menu. "My Music Videos" is empty here and offers just Rename and Delete; once
    // filled, its menu has Browse as well.
    fill(s->kelvoraPlaylist(), 1);
    // Building a menu does not need the feed, so the address does not have to answer.
    auto channel = ServerPlaylist::init("http://127.0.0.1:1/feed");
    channel->name = "Channel";
    s->addPlaylist(channel, false);
    struct Case {
        VideoPlaylistPtr playlist;
        std::vector<std::string> commands;
    } cases[] = {
        {s->iTunesTopSongsPlaylist(), {"Scan iTunes chart"}},
        {s->iPodLibPlaylist(), {"Scan my iPod library"}},
        {s->kelvoraPlaylist(), {"Play", "Browse", "Search for music videos", "Remove all videos"}},
        {named("My Music Videos"), {"Rename", "Delete"}},
        {channel, {"Load from server"}},
    };
    for (const auto& c : cases) EXPECT_EQ(titles(screen->playlistCommands(c.playlist)), c.commands) << c.playlist->name;

    auto v = YoutubeVideo::init();
    v->videoId = "x";
    EXPECT_EQ(titles(screen->videoCommands(*v)), (std::vector<std::string>{"Play", "Preview", "Remove", "Add to playlist..."}));
    // A single alternative id is enough to add the last command.
    v->alternativeVideos = {"y"};
    EXPECT_EQ(titles(screen->videoCommands(*v)).back(), "Alternative videos");
}

TEST_F(VideoScreensTest, GridTapsOpenTheItemsMenu) {
    auto mine = named("My Music Videos");
    fill(mine, 10);
    screen->showPlaylist(mine);
    struct Case {
        // Rows count from 0 and items from 1, with four items to a shelf, so the video's index is
        // row * 4 + item - 1. Row 2, item 2 gives 9, which is "v9". Row 2, item 3 gives 10, past
        // the end of ten videos.
        int row, item;
        const char* videoId;  // nullptr: no menu
    } cases[] = {{2, 3, nullptr}, {2, 2, "v9"}, {0, 1, "v0"}, {1, 4, "v7"}, {2, 4, nullptr}};
    for (const auto& c : cases) {
        // The shown items: row 2 holds v8 and v9; its third and fourth slots are empty.
        auto before = screen->playlistItem();
        screen->gridItemTapped(c.row, c.item, platform::Rect{0, 0, 220, 150});
        if (c.videoId) {
            ASSERT_TRUE(screen->playlistItem()) << c.row << "," << c.item;
            EXPECT_EQ(screen->playlistItem()->videoId, c.videoId);
        } else {
            // A tap on an empty slot leaves the item chosen earlier in place, so the comparison is
            // with the value before the tap and not with null.
            EXPECT_EQ(screen->playlistItem(), before) << c.row << "," << c.item;
        }
    }
    // A real tap on a shelf cell goes through "gridItemTapped".
    fill(mine, 12);
    screen->showPlaylist(mine);
    screen->table()->layoutIfNeeded();
    // In grid mode the table's rows are VGridCell shelves. The cast gives null for another kind of
    // cell, which the next check catches.
    auto* cell = dynamic_cast<VGridCell*>(screen->table()->cellForRowAtIndexPath({0, 2}));
    ASSERT_TRUE(cell);
    cell->tapItem(3);
    // Index 2 * 4 + 3 - 1 = 10, a slot that was empty before the playlist grew to twelve. The wait
    // names "v10" because "v7" is still the chosen item from the cases above.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return screen->playlistItem() && screen->playlistItem()->videoId == "v10"; }));
    EXPECT_EQ(titles(screen->shownCommands()).front(), "Play");
}

TEST_F(VideoScreensTest, ToolbarFollowsThePlaylistSize) {
    auto mine = named("My Music Videos");
    // Play needs at least one video and Sort at least two, as a single video has no order to
    // change. Rename does not depend on the count.
    struct Case {
        int videos;
        bool play, sort;
    } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}};
    for (const auto& c : cases) {
        store()->removeAllVideosFromPlaylist(mine);
        fill(mine, c.videos);
        screen->showPlaylist(mine);
        EXPECT_EQ(screen->button("Play")->isEnabled(), c.play) << c.videos;
        EXPECT_EQ(screen->button("Sort")->isEnabled(), c.sort) << c.videos;
        EXPECT_TRUE(screen->button("Rename")->isEnabled());
    }
    // A system playlist can be neither renamed nor deleted, so both buttons are off whatever it
    // holds.
    screen->showPlaylist(store()->kelvoraPlaylist());
    EXPECT_FALSE(screen->button("Rename")->isEnabled());
    EXPECT_FALSE(screen->button("Delete")->isEnabled());
    // Removing the last video of the shown playlist disables Play.
    fill(store()->kelvoraPlaylist(), 1);
    screen->showPlaylist(store()->kelvoraPlaylist());
    EXPECT_TRUE(screen->button("Play")->isEnabled());
    store()->removeVideo("v0", store()->kelvoraPlaylist(), true);
    // The screen learns of the removal through the run loop, so the button is checked after the
    // loop has been drained.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(screen->button("Play")->isEnabled());
}

TEST_F(VideoScreensTest, PlayerAdvancesAndWrapsOnEnded) {
    auto mine = named("My Music Videos");
    fill(mine, 3);
    auto player = screen->videoPlayer();
    player->showView(screen->view());
    // Waits for the page to have a player that is really playing and then ends it, as a video
    // reaching its end would. The shared pointer keeps that player alive through finishPlayback()
    // even if the page is replaced meanwhile. A failed ASSERT leaves this lambda, not the test.
    auto endCurrent = [&] {
        std::shared_ptr<platform::EmbeddedPlayerView> embedded;
        qvtest::runMainUntil([&] {
            auto players = player->webView()->embeddedPlayers();
            if (players.empty() || !players.front()->isPlaying()) return false;
            embedded = players.front();
            return true;
        });
        ASSERT_TRUE(embedded);
        embedded->finishPlayback();
    };
    // Without a given video the session picks its own place in the playlist: the first video here,
    // and the one after the last played when it is started again below.
    player->startPlaybackSession(mine, nullptr);
    std::vector<std::string> played{player->video()->videoId};
    EXPECT_EQ(player->titleText(), "My Music Videos - Video 0");
    for (int i = 0; i < 3; ++i) {
        // The id is copied before the video ends, so the wait below can tell when the player has
        // moved on. This works because neighbours in this playlist have different ids.
        std::string current = player->video()->videoId;
        endCurrent();
        ASSERT_TRUE(qvtest::runMainUntil([&] { return player->video()->videoId != current; })) << i;
        played.push_back(player->video()->videoId);
    }
    // Three endings from v0 pass through v1 and v2 and return to v0, so the end of the playlist
    // leads back to its start.
    EXPECT_EQ(played, (std::vector<std::string>{"v0", "v1", "v2", "v0"}));
    EXPECT_FALSE(opened.empty());  // the stand-in player opens the watch page in the browser
    EXPECT_NE(opened.front().find("v0"), std::string::npos) << opened.front();

    // Closed and started again: the video after the one played last.
    player->onCloseTapped();
    EXPECT_FALSE(player->playing());
    player->showView(screen->view());
    player->startPlaybackSession(mine, nullptr);
    // The wrap had left v0 playing, so the new session begins at v1. The place in the playlist
    // outlives closing the player.
    EXPECT_EQ(player->video()->videoId, "v1");

    // A one-video playlist repeats its video.
    auto single = named("Quorvane songs");
    fill(single, 1);
    player->startPlaybackSession(single, nullptr);
    EXPECT_EQ(player->video()->videoId, "v0");
    // The next video is the same one here, so a wait for a changed id would not end. The step is
    // therefore made directly and the id checked at once.
    player->playNextVideo();
    EXPECT_EQ(player->video()->videoId, "v0");
    player->onCloseTapped();
}

TEST_F(VideoScreensTest, SearchFillsTheResultsPlaylist) {
    if (!env.service.running()) GTEST_SKIP() << "python3 fixture server did not start";
    env.putSearchReply(vtest::feedXml({{"s1", "One", 10}, {"s2", "Two", 20}, {"s3", "Three", 30}}));
    screen->searchBarSearchButtonClicked("");  // empty text: nothing
    // The screen still shows the playlists, so no search was started and no results playlist
    // opened.
    EXPECT_EQ(screen->contentType(), 0);
    screen->searchBarSearchButtonClicked("rock & roll");
    auto results = store()->getSearchResultsPlaylist();
    // The results playlist is shown as soon as the search begins, before the reply is in. The
    // videos and the final status follow through the run loop.
    EXPECT_EQ(screen->playlist(), results);
    EXPECT_EQ(results->name, "rock & roll Videos");
    ASSERT_TRUE(qvtest::runMainUntil([&] { return screen->statusText() == "3 videos found"; })) << screen->statusText();
    EXPECT_EQ(results->videos, (std::vector<std::string>{"s1", "s2", "s3"}));
    EXPECT_TRUE(screen->button("Play")->isEnabled());
    EXPECT_TRUE(screen->button("Sort")->isEnabled());
    // Results are not stored until added to a playlist.
    store()->save();
    // Key "a" of the file holds the stored videos. It is absent while the store has nothing but
    // search results.
    EXPECT_FALSE(platform::plist::readFile(VideoPlaylistsManager::filePath())->contains("a"));
    // Opening the menu for a video makes it the item that the add action below works on.
    screen->showVideoPopOver(store()->getVideo("s2"), platform::Rect{0, 0, 10, 10});
    auto targets = screen->addablePlaylists();
    // The results playlist is not among the targets; only the four regular playlists are.
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[3]->name, "My Music Videos");
    screen->onAddToPlaylistTargetSelected(3);
    screen->onAddToPlaylistTargetSelected(9);  // beyond the list: nothing
    EXPECT_EQ(named("My Music Videos")->videos, (std::vector<std::string>{"s2"}));
    // No save() is called after the choice: adding the video to a playlist writes the file itself,
    // and the one video added is now under key "a".
    EXPECT_EQ(platform::plist::readFile(VideoPlaylistsManager::filePath())->get("a")->size(), 1u);
}

TEST_F(VideoScreensTest, PlaylistNamesInUseAreRefused) {
    std::vector<std::string> alerts;
    // Alerts are collected by title instead of being shown. The presenter is process-wide and
    // refers to a local vector, so it must be taken out again before the test ends.
    Utils::setAlertPresenter([&](const std::string& title, const std::string&) { alerts.push_back(title); });
    EXPECT_FALSE(screen->onNewPlaylistNameSet("Quorvane songs"));
    EXPECT_TRUE(screen->onNewPlaylistNameSet("Road trip"));
    auto trip = named("Road trip");
    ASSERT_TRUE(trip);
    EXPECT_TRUE(trip->userCreated);
    EXPECT_EQ(trip->desc, "User-generated music videos playlist");
    screen->showPlaylist(trip);
    // A rename is refused when another playlist has the name, and the old name stays. The refused
    // creation above and this refusal account for the two alerts.
    EXPECT_FALSE(screen->onPlaylistNameChanged("iTunes best selling songs"));
    EXPECT_EQ(trip->name, "Road trip");
    EXPECT_TRUE(screen->onPlaylistNameChanged("Holiday"));
    EXPECT_EQ(screen->titleText(), "Holiday");
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(alerts, (std::vector<std::string>{"Name in use", "Name in use"}));
    // After a restart the system playlists are still the system playlists.
    VideoPlaylistsManager::resetShared();
    EXPECT_EQ(store()->iTunesTopSongsPlaylist()->name, "iTunes best selling songs");
    Utils::setAlertPresenter(nullptr);

    // Delete asks first; "No" keeps the playlist, "Yes" removes it.
    screen = std::make_shared<VLibViewController>();
    // The screen from SetUp was made with the manager that resetShared() dropped, so the rest of
    // the test uses a new one.
    window->addSubview(screen->view());
    // The playlist is found in the reloaded store although the test never called save(), so
    // creating and renaming it had each been written to the file.
    auto holiday = named("Holiday");
    screen->showPlaylist(holiday);
    screen->performAction("onDeletePlaylist");
    // The question appears through the run loop, so it is waited for before a button is pressed.
    // Index 0 is "No" and index 1 is "Yes".
    ASSERT_TRUE(qvtest::runMainUntil([] { return platform::AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(platform::AlertView::topAlert()->title(), "Confirm Deletion");
    platform::AlertView::topAlert()->dismissWithClickedButtonIndex(0, false);
    EXPECT_TRUE(named("Holiday"));
    screen->performAction("onDeletePlaylist");
    ASSERT_TRUE(qvtest::runMainUntil([] { return platform::AlertView::topAlert() != nullptr; }));
    platform::AlertView::topAlert()->dismissWithClickedButtonIndex(1, false);
    EXPECT_FALSE(named("Holiday"));
    // With the shown playlist gone, the screen falls back to the overview of playlists.
    EXPECT_EQ(screen->contentType(), 0);
}

TEST_F(VideoScreensTest, ShelvesListRowsAndToolbarsDrawTheirPictures) {
    // The pictures drawn at build time: the environment's own resources folder holds only its
    // Info.plist, so the built one is used while the screen draws.
    std::string own = platform::paths::resourcesFolder();
    // The folder is process-wide state, so the previous one is kept and put back at the end of the
    // test.
    platform::paths::setResourcesFolder(std::string(QV_BINARY_DIR) + "/resources");
    auto shelf = platform::Image::imageNamed("shelf_tile_temp.png");
    ASSERT_TRUE(shelf) << "the library images were not built";
    // A screen made now finds its toolbars' pictures.
    screen->view()->removeFromSuperview();
    screen = std::make_shared<VLibViewController>();
    window->addSubview(screen->view());
    struct Probe {
        const char* what;
        int x, y;               // window points
        int r, g, b;            // expected, 0-255
    };
    // Turns channels from 0..1 into 0..255, adding 0.5 so that the cut to int rounds: 0.5 * 255 =
    // 127.5 becomes 128.
    auto rgb = [](platform::Color c) { return std::array<int, 3>{int(c.r * 255 + 0.5), int(c.g * 255 + 0.5), int(c.b * 255 + 0.5)}; };
    // Expected shelf colours are read from the shelf picture itself, so redrawing that picture
    // does not break the test.
    auto shelfAt = [&](int x, int y) { return rgb(shelf->colorAt(x, y)); };
    // Rows are laid out before the snapshot, or it would show the previous content. At scale 1 a
    // window point is one pixel of the shot, so the probes' coordinates can be used directly. Each
    // channel may differ by 8.
    auto check = [&](const std::vector<Probe>& probes) {
        screen->table()->layoutIfNeeded();
        auto shot = window->snapshot(1);
        ASSERT_TRUE(shot);
        for (const auto& p : probes) {
            auto got = rgb(shot->colorAt(p.x, p.y));
            EXPECT_NEAR(got[0], p.r, 8) << p.what;
            EXPECT_NEAR(got[1], p.g, 8) << p.what;
            EXPECT_NEAR(got[2], p.b, 8) << p.what;
        }
    };
    // The table starts under the 44-point top bar; grid rows are 191 points high.
    auto wall = shelfAt(300, 69);
    check({
        {"playlist icon's film strip", 95, 44 + 20 + 45, 40, 40, 46},
        {"playlist icon's label area", 75, 44 + 20 + 100, 232, 226, 210},
        {"empty shelf", 300, 44 + 191 + 69, wall[0], wall[1], wall[2]},
        {"top toolbar's lower edge", 245, 43, 141, 96, 53},
    });

    // Videos: one whose picture cannot load shows the default thumbnail in the frame; one
    // without any thumbnail shows the placeholder.
    auto mine = named("My Music Videos");
    auto unloadable = YoutubeVideo::init();
    unloadable->videoId = "gone";
    unloadable->title = "Gone";
    // No server is expected at this loopback port, so the request fails and the default thumbnail
    // stays.
    unloadable->largeThumbnail = Thumbnail::initWithUrl("http://127.0.0.1:1/vi/gone/hqdefault.jpg", 480, 360, "gone");
    store()->addVideo(unloadable, mine);
    auto bare = YoutubeVideo::init();
    bare->videoId = "bare";
    bare->title = "Bare";
    store()->addVideo(bare, mine);
    screen->showPlaylist(mine);
    // Items start at 50 + 242 * i, that is at 50, 292 and 534. With two videos, x 600 falls into
    // the third slot, where the shelf itself must show through.
    auto emptySlot = shelfAt(600, 69);
    check({
        {"default thumbnail", 65, 44 + 19, 58, 62, 72},
        {"thumbnail frame", 52, 44 + 60, 26, 26, 30},
        {"placeholder", 312, 44 + 24, 58, 62, 72},
        {"placeholder's own frame", 294, 44 + 60, 26, 26, 30},
        {"empty slot", 600, 44 + 69, emptySlot[0], emptySlot[1], emptySlot[2]},
    });

    // The list: a playlist row's icon.
    screen->showPlaylists();
    screen->setGridView(false);
    check({{"list row's playlist icon", 18, 44 + 33, 40, 40, 46}});
    platform::paths::setResourcesFolder(own);
}

TEST_F(VideoScreensTest, MenusUseTheSharedCommandPopoverWithoutKeepingTheScreen) {
    auto shared = OptionsPopover::sharedPopover();
    auto mine = named("My Music Videos");
    fill(mine, 2);
    screen->showPlaylist(mine);
    screen->showVideoPopOver(store()->getVideo("v1"), platform::Rect{100, 100, 200, 150});
    EXPECT_TRUE(shared->isPopoverVisible());
    // One controller serves all the menus: its titles change in place as other menus are shown, so
    // this pointer is used for the whole test.
    auto commands = shared->commandsController();
    EXPECT_EQ(commands->titles(), (std::vector<std::string>{"Play", "Preview", "Remove", "Add to playlist..."}));
    EXPECT_EQ(commands->getContentSizeForViewInPopover().width, 260);

    // "Add to playlist..." lists the addable playlists without actions; a row posts "ccitp".
    commands->selectRow(3);
    EXPECT_TRUE(shared->isPopoverVisible());
    EXPECT_EQ(commands->titles(), (std::vector<std::string>{"iPod library songs", "Quorvane songs",
                                                            "iTunes best selling songs", "My Music Videos"}));
    EXPECT_EQ(commands->getContentSizeForViewInPopover().width, 320);
    commands->selectRow(1);
    // The choice is posted and reaches the screen through the run loop, so the result is waited
    // for. Row 1, "Quorvane songs", is the playlist that kelvoraPlaylist() returns.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return store()->kelvoraPlaylist()->videos.size() == 1; }));
    EXPECT_EQ(store()->kelvoraPlaylist()->videos.front(), "v1");
    EXPECT_FALSE(shared->isPopoverVisible());
    // A second "Add to playlist..." reacts once per row chosen (one observation).
    screen->showVideoPopOver(store()->getVideo("v0"), platform::Rect{100, 100, 200, 150});
    screen->performAction("onAddToPlaylistTapped");
    commands->selectRow(2);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return store()->iTunesTopSongsPlaylist()->videos.size() == 1; }));
    // Were the first observation still active beside a new one, the choice would be handled twice.
    // The first playlist keeps its single video.
    EXPECT_EQ(store()->kelvoraPlaylist()->videos.size(), 1u);

    // The playlist menu's commands perform the screen's actions.
    screen->showPlaylists();
    screen->showPlaylistPopup(mine, platform::Rect{100, 100, 200, 150});
    EXPECT_EQ(commands->titles().at(1), "Browse");
    // "Browse" is passed on by action name to the screen, which then shows the playlist's videos.
    commands->selectRow(1);
    EXPECT_EQ(screen->contentType(), 1);
    EXPECT_EQ(screen->playlist(), mine);

    // The process-wide popover keeps its commands' target, but not the screen.
    std::weak_ptr<VLibViewController> weak = screen;
    // The view leaves the window first, then the last strong pointer is dropped and the queued
    // work drained, as either the window or a queued block could otherwise keep the screen alive.
    screen->view()->removeFromSuperview();
    screen.reset();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(weak.expired());
    commands->selectRow(1);  // the screen is gone: nothing happens
}

TEST_F(VideoScreensTest, NewAndRenameUseTheLibrarysNameEditor) {
    std::vector<std::string> alerts;
    Utils::setAlertPresenter([&](const std::string& title, const std::string&) { alerts.push_back(title); });
    // Types a name and confirms it. The screen hears of Done through the run loop, so the loop is
    // drained before the caller checks the outcome.
    auto typeAndDone = [&](const std::string& name) {
        auto editor = screen->playlistNameEditor();
        editor->nameField()->setText(name);
        editor->onDoneTapped();
        platform::RunLoop::main().runUntilIdle();
    };
    // The generic popover counts as showing the editor only if it exists, is visible and has this
    // editor as its content.
    auto editorShown = [&] {
        auto popover = screen->genericPopover();
        return popover && popover->isPopoverVisible() && popover->contentViewController() == screen->playlistNameEditor();
    };

    screen->performAction("onNewPlaylistButtonTapped");
    ASSERT_TRUE(editorShown());
    EXPECT_EQ(screen->genericPopover()->popoverContentSize(), (platform::Size{320, 140}));
    EXPECT_TRUE(screen->playlistNameEditor()->creatingNewPlaylist());
    typeAndDone("Quorvane songs");  // a system playlist's name: refused, the editor stays
    EXPECT_EQ(alerts, (std::vector<std::string>{"Name in use"}));
    EXPECT_TRUE(editorShown());
    // The spaces around the name are trimmed, so the playlist is found as "Road trip".
    typeAndDone("  Road trip ");
    EXPECT_FALSE(editorShown());
    auto trip = named("Road trip");
    ASSERT_TRUE(trip);
    EXPECT_TRUE(trip->userCreated);

    // New again while the editor is shown only closes it.
    screen->performAction("onNewPlaylistButtonTapped");
    ASSERT_TRUE(editorShown());
    screen->performAction("onNewPlaylistButtonTapped");
    EXPECT_FALSE(editorShown());

    // Rename: the editor starts from the playlist's name; a used name is refused.
    screen->showPlaylist(trip);
    screen->performAction("onRenamePlaylistButtonTapped");
    ASSERT_TRUE(editorShown());
    EXPECT_EQ(screen->playlistNameEditor()->nameField()->text(), "Road trip");
    EXPECT_FALSE(screen->playlistNameEditor()->creatingNewPlaylist());
    // A refused rename leaves the name as it was and the editor open, so the user can type another
    // one.
    typeAndDone("My Music Videos");
    EXPECT_EQ(trip->name, "Road trip");
    EXPECT_TRUE(editorShown());
    typeAndDone("Holiday");
    EXPECT_EQ(trip->name, "Holiday");
    EXPECT_EQ(screen->titleText(), "Holiday");
    EXPECT_FALSE(editorShown());

    // Cancel closes the editor and nothing changes; a later Done from it is not heard.
    screen->performAction("onRenamePlaylistButtonTapped");
    ASSERT_TRUE(editorShown());
    screen->playlistNameEditor()->onCancelTapped();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(editorShown());
    // "Elsewhere" is not in use, so a refusal could not explain the unchanged name: the screen has
    // stopped listening to the cancelled editor.
    typeAndDone("Elsewhere");
    EXPECT_EQ(trip->name, "Holiday");
    // The two alerts are those for "Quorvane songs" and "My Music Videos". The cancelled edit
    // added none.
    EXPECT_EQ(alerts.size(), 2u);
    Utils::setAlertPresenter(nullptr);
}

TEST_F(VideoScreensTest, PreviewStopsTheDecksAndRemoves) {
    int pauses = 0;
    // The callback is static and refers to the local counter, so it is removed again at the end of
    // the test.
    VideoPlayerVC::setPauseDecks([&] { ++pauses; });
    auto mine = named("My Music Videos");
    fill(mine, 2);
    auto v1 = rated("v1", 3, 4.5f, 2);
    screen->showPlaylist(mine);
    // The preview shows the item whose menu was opened last, so the menu comes first.
    screen->showVideoPopOver(v1, platform::Rect{0, 0, 10, 10});
    screen->performAction("onPreviewVideo");
    auto preview = screen->videoPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(preview->titleText(), "Video 1");
    // A fractional rating keeps two decimals, so 4.5 is written "4.50".
    EXPECT_EQ(preview->likesText(), "3 likes. Rating: 4.50 / 5.0 (2 ratings)");
    ASSERT_TRUE(qvtest::runMainUntil([&] {
        auto players = preview->webView()->embeddedPlayers();
        return !players.empty() && players.front()->isPlaying();
    }));
    // Add goes through the preview's own command popover, not the process-wide one.
    preview->onAddtoPlaylistTapped();
    auto own = preview->getOptionsPopover();
    EXPECT_NE(own, OptionsPopover::sharedPopover());
    EXPECT_EQ(own->commandsController()->titles().at(1), "Quorvane songs");
    own->commandsController()->selectRow(1);
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !store()->kelvoraPlaylist()->videos.empty(); }));
    EXPECT_EQ(store()->kelvoraPlaylist()->videos, (std::vector<std::string>{"v1"}));
    preview->onRemoveVideoTapped();
    // Removing the video also closes the preview, which happens through the run loop. The screen
    // lets go of the preview then, and no modal controller is left behind.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !screen->videoPreview(); }));
    EXPECT_EQ(mine->videos, (std::vector<std::string>{"v0"}));
    EXPECT_FALSE(screen->modalViewController());
    VideoPlayerVC::setPauseDecks(nullptr);
}

TEST_F(VideoScreensTest, SortPickerCodesAndDone) {
    auto sorter = screen->sorter();
    // Loads the picker's view before rows are chosen in it.
    sorter->view();
    // A row's position is not its sort code: row 3, most viewed first, has code 4, and row 4 has
    // code 3. Code that stores or compares an order must use sortOrder(), not the row.
    struct Case {
        int row;
        const char* title;
        int code;
    } cases[] = {{0, "By title", 0}, {3, "Most viewed first", 4}, {4, "Least viewed first", 3}, {9, "Shuffle", 9}};
    EXPECT_EQ(sorter->sortOrder(), 0);
    for (const auto& c : cases) {
        EXPECT_EQ(sorter->pickerItems()[size_t(c.row)], c.title);
        sorter->chooseRow(c.row);
        EXPECT_EQ(sorter->sortOrder(), c.code) << c.title;
    }
    auto mine = named("My Music Videos");
    fill(mine, 3);
    screen->showPlaylist(mine);
    sorter->chooseRow(3);  // most viewed first
    sorter->onDoneTapped();
    platform::RunLoop::main().runUntilIdle();
    // The view counts are 100, 200 and 300 for v0 to v2, so the highest first gives v2, v1, v0.
    EXPECT_EQ(mine->videos, (std::vector<std::string>{"v2", "v1", "v0"}));
    // The new order is in the file.
    auto root = platform::plist::readFile(VideoPlaylistsManager::filePath());
    ASSERT_TRUE(root);
    bool found = false;
    // Key "b" holds the playlists, each with its name and its video ids in order. The flag stays
    // false if the playlist is missing from the file.
    for (const auto& p : *root->get("b")->asArray())
        if (p.get("name")->stringOr("") == "My Music Videos") found = (*p.get("videos"))[0].stringOr("") == "v2";
    EXPECT_TRUE(found);
}

}  // namespace

// "Load from server" says what it does while the channel's feed loads, and shows the channel's
// description once the feed has arrived.
TEST_F(VideoScreensTest, LoadFromServerSaysItLoadsThePlaylistsVideos) {
    if (!env.service.running()) GTEST_SKIP() << "python3 fixture server did not start";
    // The feed has to be on the server before the load is asked for.
    env.service.put("feeds/rock", vtest::feedXml({{"r1", "One", 0}, {"r2", "Two", 1}}));
    auto channel = ServerPlaylist::init(env.service.server().url("/feeds/rock"));
    channel->name = "Rock";
    channel->desc = "Loud guitars";
    ASSERT_TRUE(store()->addPlaylist(channel, false));
    // The load works on the shown playlist, so the channel is opened first.
    screen->showPlaylist(channel);
    screen->performAction("onGetServerPlaylistVideosTapped");
    // Checked before the run loop runs again, so the reply cannot have replaced the text yet.
    EXPECT_EQ(screen->statusText(), "Loading playlist videos...");
    ASSERT_TRUE(qvtest::runMainUntil([&] { return screen->statusText() == "Loud guitars"; }, 10)) << screen->statusText();
    // The videos keep the order of the feed.
    EXPECT_EQ(channel->videos, (std::vector<std::string>{"r1", "r2"}));
}
