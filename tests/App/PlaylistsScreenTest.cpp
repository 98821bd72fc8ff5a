// The iPhone playlists tab driven through its screens: a session that creates, refuses, renames,
// sorts, moves and deletes, with "playlists.bin" read back by plistutil after each step; the
// toolbar by playlist kind; search rows that load the right track; removal from All Songs.
#include "App/AddToPlaylistController.h"
#include "App/PlaylistViewController2.h"
#include "App/PlaylistsController.h"
#include "App/PlaylistsViewController.h"
#include "App/SortPlaylistViewController.h"
#include "AudioUtils/Channel.h"
#include "Library/PlaylistNameEditor.h"
#include "ShellTestSupport.h"
#include "platform/ui/Alert.h"

#include <unistd.h>

using namespace shelltest;

namespace {
// The system's Python (the pyenv shim on PATH starts slowly), without site packages.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3 -I -S " : "python3 "; }
}  // namespace

// Drives the phone shell's playlists tab by calling the controllers' own handlers, with three
// tracks in the library. The session test states what the file should hold with line() and
// compares it with what storedLine() finds in the file, so a change made in memory but not saved
// fails there. The helpers share tab and list, which SetUp fills in. Most helpers report a problem
// without ending the test, so a later check may fail as a consequence of an earlier one.
class PlaylistsScreenTest : public ShellTest {
protected:
    // The skip returns from here before the launch, leaving tab and list null; the test body does
    // not run then. The titles are added out of alphabetical order, so that sorting by title has
    // something to change. The last assertion fixes the starting point of the tests: the playlists
    // list is on top of the tab's stack.
    void SetUp() override {
        ShellTest::SetUp();
        if (!qvtest::haveProgram("plistutil")) GTEST_SKIP() << "plistutil missing";
        launch(platform::DeviceIdiom::Phone);
        for (std::string title : {"Charlie", "Alpha", "Bravo"}) addTrack(title);
        tab = std::dynamic_pointer_cast<PlaylistsController>(delegate->playlistsController());
        ASSERT_TRUE(tab);
        delegate->tabBarController()->setSelectedViewController(tab.get());
        platform::RunLoop::main().runUntilIdle();
        list = tab->playlistsViewController();
        ASSERT_EQ(tab->topViewController(), list.get());
    }

    PlaylistsPtr lib() { return QuorvaneAppDelegate::playlists(); }

    // The stored playlists, as plistutil reads the file: "name|hash,..." lines, then "current|...".
    std::vector<std::string> stored() {
        std::string out;
        int rc = qvtest::runCommand(python() + std::string(QV_SOURCE_DIR) + "/tests/tools/playlists_summary.py '" +
                                        lib()->dataFilePath() + "'",
                                    &out);
        EXPECT_EQ(rc, 0) << out;
        std::vector<std::string> lines;
        // Cuts the output at each newline: "a|\ncurrent|a\n" gives two lines. Text after the last
        // newline would be dropped, so the summary has to end its last line with one.
        size_t at = 0;
        for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(out.substr(at, nl - at));
        return lines;
    }
    // The "|" is part of the prefix, so "Road Trip" does not match a playlist called "Road Trip
    // 2". An empty result means no such playlist is stored; a stored playlist without tracks gives
    // "Road Trip|" instead, and the tests rely on that difference.
    std::string storedLine(const std::string& name) {
        for (const auto& l : stored())
            if (l.rfind(name + "|", 0) == 0) return l;
        return "";
    }
    // Goes through the library for the first track with this title, so titles in these tests must
    // be unique. An unknown title gives an empty string.
    std::string hashOf(const std::string& title) {
        for (const auto& [hash, track] : lib()->mediaItems())
            if (track->title() == title) return hash;
        return "";
    }
    // Builds the text storedLine() should return, in playing order: {"Alpha", "Bravo"} for "Mine"
    // becomes "Mine|", Alpha's hash, a comma, Bravo's hash. With no titles it is just "Mine|".
    std::string line(const std::string& name, std::initializer_list<const char*> titles) {
        std::string l = name + "|";
        bool first = true;
        for (const char* t : titles) {
            l += (first ? "" : ",") + hashOf(t);
            first = false;
        }
        return l;
    }
    // The position in the library's list of playlists is used as the row on the screen, so both
    // must keep the same order. A name that is not there gives -1, which open() passes on
    // unchecked.
    int rowOf(const std::string& name) {
        auto items = lib()->items();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i]->name() == name) return int(i);
        return -1;
    }
    std::shared_ptr<PlaylistViewController2> open(const std::string& name) {
        list->openPlaylistAtRow(rowOf(name));
        // Lets the work queued by the tap finish before the top screen is compared.
        platform::RunLoop::main().runUntilIdle();
        auto screen = tab->playlistViewController();
        EXPECT_EQ(tab->topViewController(), screen.get());
        return screen;
    }
    // Types a name into the shared editor and taps Done; returns the alerts it caused.
    std::vector<std::string> typeName(const std::string& name) {
        // The result is thrown away on purpose: alerts left from earlier steps must not be counted
        // as caused by this name.
        takeAlerts();
        tab->playlistNameEditor()->nameField()->setText(name);
        tab->playlistNameEditor()->onDoneTapped();
        return takeAlerts();
    }
    // Finds the button by its title, so a test need not know the order of the sheet's buttons. It
    // returns right after the press and does not touch the sheet again.
    static void pressSheetButton(platform::ActionSheet& sheet, const std::string& title) {
        for (int i = 0; i < sheet.numberOfButtons(); ++i)
            if (sheet.buttonTitleAtIndex(i) == title) return sheet.pressButton(i);
        ADD_FAILURE() << "no button " << title;
    }
    static std::vector<std::string> sheetButtons(platform::ActionSheet& sheet) {
        std::vector<std::string> out;
        for (int i = 0; i < sheet.numberOfButtons(); ++i) out.push_back(sheet.buttonTitleAtIndex(i));
        return out;
    }
    static void pressAlert(const std::string& title, int index) {
        // An alert may still be waiting in the run loop, so the queue is emptied before looking
        // for it. The return in the loop below ends the walk over the visible alerts as soon as
        // one is pressed, since a press can change that list.
        platform::RunLoop::main().runUntilIdle();
        for (const auto& a : platform::AlertView::visibleAlerts())
            if (a->title() == title) return a->pressButton(index);
        ADD_FAILURE() << "no alert " << title;
    }

    std::shared_ptr<PlaylistsController> tab;
    std::shared_ptr<PlaylistsViewController> list;
    // Written as title, " / ", message, the form in which takeAlerts() gives an alert.
    const std::string kExists = "Playlist exists / You already have a playlist with this name. Please try a different name.";
};

TEST_F(PlaylistsScreenTest, ASessionThroughTheScreensIsStoredStepByStep) {
    // Create, with the name trimmed; reserved, used and blank names are refused and the editor stays.
    list->onAddPlaylistTapped();
    EXPECT_EQ(list->presentedViewController(), tab->playlistNameEditor().get());
    EXPECT_TRUE(typeName("  Road Trip \t").empty());
    EXPECT_EQ(list->presentedViewController(), nullptr);
    EXPECT_EQ(storedLine("Road Trip"), "Road Trip|");
    list->onAddPlaylistTapped();
    // "Road Trip" is taken by the playlist just created, the other names are reserved; both kinds
    // get the same alert. The editor is opened once for the whole loop, because a refusal leaves
    // it up.
    for (std::string name : {"Road Trip", "All Songs", "My Playlist", "WiFi Party", "iPod Tracks"}) {
        EXPECT_EQ(typeName(name), std::vector<std::string>{kExists}) << name;
        EXPECT_EQ(list->presentedViewController(), tab->playlistNameEditor().get());
    }
    EXPECT_EQ(typeName("   "), std::vector<std::string>{"Name missing / Please enter a name for your playlist and try again."});
    tab->playlistNameEditor()->onCancelTapped();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(list->presentedViewController(), nullptr);
    // Counts the lines instead of calling storedLine(), which stops at the first match and would
    // not show a second "Road Trip" stored by a refused attempt.
    size_t named = 0;
    for (const auto& l : stored()) named += l.rfind("Road Trip|", 0) == 0;
    EXPECT_EQ(named, 1u);

    // Fill it from All Songs through the action sheet and the add-to-playlist screen.
    auto screen = open("All Songs");
    // Opening a playlist also makes it the current one, and this is saved at once in the summary's
    // last line.
    EXPECT_EQ(stored().back(), "current|All Songs");
    for (int row = 0; row < 3; ++row) {
        screen->selectRow(row);
        ASSERT_TRUE(screen->actionSheet());
        pressSheetButton(*screen->actionSheet(), "Add to a playlist...");
        advance(0.6);
        auto add = tab->addToPlaylistController();
        ASSERT_EQ(screen->presentedViewController(), add.get());
        // The row is looked up by name in the add screen's own list, which need not have the same
        // rows as the playlists screen.
        int target = -1;
        for (size_t i = 0; i < add->playlists().size(); ++i)
            if (add->playlists()[i]->name() == "Road Trip") target = int(i);
        add->addToPlaylistAtRow(target);
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(screen->presentedViewController(), nullptr);
    }
    // Back to the list first: open() works from the list's rows and expects the playlist screen to
    // be pushed over it.
    tab->popToRootViewControllerAnimated(false);
    screen = open("Road Trip");
    EXPECT_EQ(stored().back(), "current|Road Trip");
    EXPECT_EQ(screen->title(), "Road Trip");
    EXPECT_EQ(screen->table()->numberOfRowsInSection(0), 3);

    // Sort by title.
    screen->onSortTapped();
    auto sort = tab->sortPlaylistViewController();
    ASSERT_EQ(screen->presentedViewController(), sort.get());
    sort->view();
    // Calls the choice through the delegate interface, as the picker itself would, then confirms
    // it with Done. The first row sorts by title, as the stored order below shows.
    static_cast<platform::PickerViewDelegate&>(*sort).didSelectRow(*sort->pickerView(), 0, 0);
    sort->onDoneButtonTapped();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_EQ(storedLine("Road Trip"), line("Road Trip", {"Alpha", "Bravo", "Charlie"}));

    // Move the first entry to the end.
    screen->moveRow(0, 2);
    // The target row counts positions after the entry has been taken out: Alpha leaves row 0,
    // Bravo and Charlie move up to 0 and 1, and Alpha lands at 2. Inserting before the old row 2
    // would give Bravo, Alpha, Charlie instead.
    EXPECT_EQ(storedLine("Road Trip"), line("Road Trip", {"Bravo", "Charlie", "Alpha"}));

    // Rename: a reserved or used name is refused and the editor stays; a new one is stored.
    screen->onRenameTapped();
    EXPECT_EQ(typeName("My Playlist"), std::vector<std::string>{kExists});
    EXPECT_EQ(screen->presentedViewController(), tab->playlistNameEditor().get());
    EXPECT_TRUE(typeName(" Night Drive ").empty());
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_EQ(screen->title(), "Night Drive");
    // The old name must be gone from the file: a rename replaces the entry and does not leave a
    // copy.
    EXPECT_EQ(storedLine("Road Trip"), "");
    EXPECT_EQ(storedLine("Night Drive"), line("Night Drive", {"Bravo", "Charlie", "Alpha"}));
    // The same name again changes nothing but closes the editor.
    screen->onRenameTapped();
    // A playlist's own name does not count as used when it is the one being renamed, so no
    // "Playlist exists" alert comes up.
    EXPECT_TRUE(typeName("Night Drive").empty());
    EXPECT_EQ(screen->presentedViewController(), nullptr);

    // Remove an entry of a user playlist: at once, the track stays in the library.
    screen->deleteRow(0);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(platform::AlertView::visibleAlerts().empty());
    EXPECT_EQ(storedLine("Night Drive"), line("Night Drive", {"Charlie", "Alpha"}));
    EXPECT_EQ(lib()->mediaItems().size(), 3u);

    // Delete the playlist: "No" keeps it, "Yes" deletes it and leaves the screen.
    screen->onDeletePlaylistTapped();
    // Button 0 is "No" and button 1 is "Yes" in this alert.
    pressAlert("Confirm Deletion", 0);
    EXPECT_NE(storedLine("Night Drive"), "");
    screen->onDeletePlaylistTapped();
    pressAlert("Confirm Deletion", 1);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(storedLine("Night Drive"), "");
    EXPECT_EQ(tab->topViewController(), list.get());
}

// Opens one playlist of each kind and compares the toolbar's buttons from left to right. The
// user's own playlist can be deleted, renamed and sorted, the built-in ones just sorted; when
// sorting is off too, nothing is left and the bar is hidden.
TEST_F(PlaylistsScreenTest, ToolbarFollowsThePlaylistKind) {
    lib()->addPlaylist(Playlist::init("Mine"), true);
    struct Case {
        std::string playlist;
        bool sortable;
        std::vector<std::string> titles;  // "" for the trash button
    } cases[] = {
        {"Mine", true, {"", "Rename", "Sort"}},
        {"My Playlist", true, {"Sort"}},
        {"All Songs", true, {"Sort"}},
        {"My Playlist", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playlist);
        tab->popToRootViewControllerAnimated(false);
        // Set before open(), so that the toolbar is built with it, and set again for every case
        // because the tab's playlist screen keeps the value from the case before.
        tab->playlistViewController()->setSortable(c.sortable);
        auto screen = open(c.playlist);
        std::vector<std::string> titles;
        for (const auto& item : screen->toolbarItems()) {
            // Spacers are left out, so the expected titles name real buttons and the layout
            // between them can change freely.
            if (item->systemItem() == platform::BarButtonItem::SystemItem::FlexibleSpace) continue;
            titles.push_back(item->systemItem() == platform::BarButtonItem::SystemItem::Trash ? "" : item->title());
        }
        EXPECT_EQ(titles, c.titles);
        EXPECT_EQ(tab->isToolbarHidden(), c.titles.empty());
    }
}

TEST_F(PlaylistsScreenTest, SearchRowsLoadTheirOwnTrackAndBlockMoves) {
    auto screen = open("All Songs");
    auto all = lib()->allTracks()->items();
    screen->searchBar()->setText("r");  // Charlie and Bravo, in list order
    auto rows = screen->rowItems();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(screen->table()->numberOfRowsInSection(0), 2);
    // While a search is on, a row's number is its place among the matches and not in the playlist,
    // so a move by row numbers would shift the wrong entry.
    EXPECT_FALSE(screen->table()->dataSource()->canMoveRowAtIndexPath(*screen->table(), {0, 0}));
    // Row 1 of the matches is Bravo, while row 1 of the full list, in the order added, is Alpha.
    // Using the row number on the unfiltered list would therefore load the wrong track, which the
    // checks below would show.
    screen->selectRow(1);
    EXPECT_EQ(screen->selectedPlaylistItem(), rows[1]);
    auto sheet = screen->actionSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title(), rows[1]->mediaItem()->title() + " - " + rows[1]->mediaItem()->artist());
    EXPECT_EQ(sheetButtons(*sheet),
              (std::vector<std::string>{"Load to mixer channel 1", "Load to mixer channel 2", "Add to a playlist...",
                                        "Set cover art...", "Cancel"}));
    pressSheetButton(*sheet, "Load to mixer channel 1");
    platform::RunLoop::main().runUntilIdle();
    auto current = lib()->currentPlaylist();
    // The index counts in the current playlist's full list, not in the matches. It is asserted
    // first because a negative value turned into size_t below would read far outside the items.
    ASSERT_GE(current->channel1ItemIdx(), 0);
    EXPECT_EQ(current->items()[size_t(current->channel1ItemIdx())]->mediaItem(), rows[1]->mediaItem());
    screen->searchBar()->setText("");
    EXPECT_TRUE(screen->table()->dataSource()->canMoveRowAtIndexPath(*screen->table(), {0, 0}));
    EXPECT_EQ(screen->rowItems().size(), all.size());
}

TEST_F(PlaylistsScreenTest, RemovingFromAllSongsAsksAndDeletesTheTrackEverywhere) {
    // Puts the track in a second playlist too, so the test can see that deleting it from All Songs
    // reaches the others.
    lib()->myPlaylist()->addMediaItem(lib()->allTracks()->items()[0]->mediaItem());
    // Kept from before the deletion, while it is still the first entry; its hash is needed
    // afterwards to look for it in the file.
    auto doomed = lib()->allTracks()->items()[0]->mediaItem();
    auto screen = open("All Songs");
    screen->deleteRow(0);
    pressAlert("Confirm Deletion", 0);  // "No": nothing changes
    EXPECT_EQ(lib()->mediaItems().size(), 3u);
    screen->deleteRow(0);
    platform::RunLoop::main().runUntilIdle();
    // Exactly one alert also shows that the one answered "No" has gone, and makes reading element
    // 0 below valid.
    ASSERT_EQ(platform::AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(platform::AlertView::visibleAlerts()[0]->message(),
              "Are you sure you want to delete this song from all playlists and the App?");
    pressAlert("Confirm Deletion", 1);
    EXPECT_EQ(lib()->mediaItems().size(), 2u);
    EXPECT_EQ(lib()->myPlaylist()->getFirstInstanceOfMediaItem(doomed), nullptr);
    EXPECT_EQ(storedLine("All Songs").find(doomed->fileHash()), std::string::npos);
}
