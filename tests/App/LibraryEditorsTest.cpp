// The small library editors and the command popover: the name editor's notifications and refused
// names, adding an entry to a chosen or a new playlist, the sort picker's row-to-order table, the
// command list's sizes and taps, and the deck letters of the track cell.
#include "App/AddToPlaylistController.h"
#include "App/ArtistsView.h"
#include "App/LibraryViewController.h"
#include "App/PlaylistTrackTableCell.h"
#include "App/PlaylistViewController2.h"
#include "App/SortPlaylistViewController.h"
#include "Library/PlaylistItem.h"
#include "Library/PlaylistNameEditor.h"
#include "ShellTestSupport.h"
#include "Support/CommandsController.h"
#include "platform/foundation/NotificationCenter.h"

using namespace shelltest;

namespace {

// The names of the notifications an object posted, in order.
struct Posts {
    // names gets one entry for each notification heard, but values gets one only when the
    // notification carries "value", so the two lists need not line up by index. A "value" that is
    // not an integer is recorded as -1.
    std::vector<std::string> names;
    std::vector<int64_t> values;
    // Registers this object once for each name in the list and hears only what the given sender
    // posts. The callback keeps a pointer to this object, so a Posts must stay where it was built,
    // and it must be built before the tap whose notifications it is to record.
    Posts(const platform::Object* sender, std::initializer_list<const char*> which) {
        for (const char* n : which)
            platform::NotificationCenter::defaultCenter().addObserver(this, n, sender, [this](const platform::Notification& note) {
                names.push_back(note.name);
                if (auto* v = note.info("value")) values.push_back(v->intOr(-1));
            });
    }
    // The callbacks write into this object, which lives on a test's stack. Without the removal, a
    // later post by a sender that outlives it would write into a destroyed object.
    ~Posts() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
};

}  // namespace

// Tests that use the delegate's library or the window call launch() first. The sort picker,
// command list and track cell tests build their objects directly and do without it.
class LibraryEditorsTest : public ShellTest {};

// Each row opens an editor with or without a name, types a text and taps Done. The notification
// follows from the name given at the start, not from the text: "Old" left unchanged still posts
// "playlistNameChanged".
TEST_F(LibraryEditorsTest, NameEditorPostsByWhetherItWasGivenAName) {
    struct Case {
        std::optional<std::string> given;
        bool creatingFlag;
        std::string typed;
        std::string posted;  // "" : refused with "Name missing"
        // The name expected after Done, with the surrounding spaces and tabs removed: "  New name
        // \t" is stored as "New name". It is not compared for the refused rows.
        std::string stored;
        std::string title;
    } cases[] = {
        {std::nullopt, true, "Party", "nplns", "Party", "New playlist"},
        {std::nullopt, false, "Party", "nplns", "Party", "New playlist"},  // the flag does not decide
        {"Old", false, "Old", "playlistNameChanged", "Old", "Rename playlist"},
        {"Old", false, "  New name \t", "playlistNameChanged", "New name", "Rename playlist"},
        {std::nullopt, true, "", "", "", "New playlist"},
        {std::nullopt, true, "   \t ", "", "", "New playlist"},
    };
    launch(platform::DeviceIdiom::Phone);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto editor = std::make_shared<PlaylistNameEditor>();
        // The name is given before prepareView, because the title and the field's text are read
        // right after that call and must already reflect it.
        editor->setPlaylistName(c.given);
        editor->setCreatingNewPlaylist(c.creatingFlag);
        editor->prepareView();
        EXPECT_EQ(editor->titleItem()->title(), c.title);
        EXPECT_EQ(editor->nameField()->text(), c.given.value_or(""));
        editor->nameField()->setText(c.typed);
        // All three names are observed, though a row expects one at the most, so that a wrong or
        // an extra notification makes the exact comparison below fail.
        Posts posts(editor.get(), {"nplns", "playlistNameChanged", "plncc"});
        // Throws away alerts raised earlier, so that the next takeAlerts returns those of this
        // Done alone.
        takeAlerts();
        // The run loop is not turned between Done and the checks, so an accepted name's
        // notification has to arrive during this call.
        editor->onDoneTapped();
        auto alerts = takeAlerts();
        if (c.posted.empty()) {
            EXPECT_TRUE(posts.names.empty());
            // An alert is reported as its title and message joined by " / ". A text of blanks
            // only, such as "   \t ", is refused just like an empty one.
            EXPECT_EQ(alerts, std::vector<std::string>{"Name missing / Please enter a name for your playlist and try again."});
        } else {
            EXPECT_EQ(posts.names, std::vector<std::string>{c.posted});
            EXPECT_EQ(editor->playlistName(), c.stored);
            EXPECT_TRUE(alerts.empty());
        }
    }
    // Cancel forgets the name and says so; Return runs Done.
    auto editor = std::make_shared<PlaylistNameEditor>();
    editor->setPlaylistName(std::string("Old"));
    editor->prepareView();
    // One recorder covers both the Cancel and the Return that follow, so the last comparison shows
    // both notifications in order.
    Posts posts(editor.get(), {"nplns", "playlistNameChanged", "plncc"});
    editor->onCancelTapped();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(posts.names, std::vector<std::string>{"plncc"});
    EXPECT_FALSE(editor->playlistName());
    // Cancel has cleared the name, so preparing the same editor again opens it for a new playlist.
    // That is why Return below posts "nplns", although the editor was first given "Old".
    editor->prepareView();
    editor->nameField()->setText("Typed");
    editor->nameField()->returnKey();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(posts.names, (std::vector<std::string>{"plncc", "nplns"}));
}

// A name refused (by the editor given the library, or by its presenter after Done) leaves a new
// playlist's editor a new playlist's editor: the next Done posts "nplns", never a rename.
TEST_F(LibraryEditorsTest, NameEditorRefusesTakenNamesAndStaysWhatItWasOpenedAs) {
    launch(platform::DeviceIdiom::Phone);
    auto lib = QuorvaneAppDelegate::playlists();
    // Makes "Road Trip" a name in use, for the new-playlist editor as well as for the rename
    // further down.
    lib->addPlaylist(Playlist::init("Road Trip"), true);
    const std::vector<std::string> taken{"Playlist exists / You already have a playlist with this name. Please try a different name."};
    auto editor = std::make_shared<PlaylistNameEditor>();
    editor->setPlaylistName(std::nullopt);
    // With a library set, the editor itself refuses a taken name: it shows the alert and posts
    // nothing.
    editor->setLibrary(lib);
    editor->prepareView();
    Posts posts(editor.get(), {"nplns", "playlistNameChanged", "plncc"});
    // These are a stored playlist's name, a reserved name, and a reserved name with blanks around
    // it, which matches only once the blanks are removed.
    for (const char* name : {"Road Trip", "iPod Tracks", " All Songs "}) {
        SCOPED_TRACE(name);
        editor->nameField()->setText(name);
        takeAlerts();
        editor->onDoneTapped();
        EXPECT_EQ(takeAlerts(), taken);
        EXPECT_TRUE(posts.names.empty());
        // After a refusal the field keeps the keyboard focus, so another name can be typed at
        // once.
        EXPECT_TRUE(editor->nameField()->isFirstResponder());
    }
    editor->nameField()->setText("Cardio");
    editor->onDoneTapped();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(posts.names, std::vector<std::string>{"nplns"});
    EXPECT_EQ(editor->playlistName(), "Cardio");
    // Without the library the presenter refuses after Done; the editor stays a new playlist's.
    editor->setLibrary({});
    // This name is in use, but with no library set the editor accepts it and posts "nplns". Its
    // presenter is then the one that has to refuse it.
    editor->nameField()->setText("Road Trip");
    editor->onDoneTapped();
    editor->nameField()->setText("Cardio 2");
    editor->onDoneTapped();
    platform::RunLoop::main().runUntilIdle();
    // One each for "Cardio", "Road Trip" and "Cardio 2". An accepted name does not turn the next
    // Done into a rename; what setPlaylistName was given at the start still decides.
    EXPECT_EQ(posts.names, (std::vector<std::string>{"nplns", "nplns", "nplns"}));
    EXPECT_EQ(editor->titleItem()->title(), "New playlist");
    // A rename may keep its own name, not take another playlist's.
    auto rename = std::make_shared<PlaylistNameEditor>();
    rename->setPlaylistName(std::string("Road Trip"));
    rename->setLibrary(lib);
    rename->prepareView();
    Posts renames(rename.get(), {"nplns", "playlistNameChanged"});
    // "My Playlist" is taken whichever playlist is being renamed, so this Done must raise the
    // alert and post nothing.
    rename->nameField()->setText("My Playlist");
    takeAlerts();
    rename->onDoneTapped();
    EXPECT_EQ(takeAlerts(), taken);
    // The library does hold "Road Trip", but it is the name this editor was opened with, so it is
    // allowed. The rename is posted even though the name stays the same.
    rename->nameField()->setText("Road Trip");
    rename->onDoneTapped();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(renames.names, std::vector<std::string>{"playlistNameChanged"});
}

TEST_F(LibraryEditorsTest, ReservedAndUsedNamesAreTaken) {
    launch(platform::DeviceIdiom::Phone);
    auto lib = QuorvaneAppDelegate::playlists();
    lib->addPlaylist(Playlist::init("Warm up"), true);
    struct Case {
        // own is the name the playlist being renamed has now, or empty for a new playlist. Only a
        // name equal to own is let through although the library holds it: "Warm up" is free for
        // "Warm up" but taken for "Other".
        std::string name, own;
        bool taken;
    } cases[] = {
        {"All Songs", "", true},   {"My Playlist", "", true}, {"WiFi Party", "", true}, {"iPod Tracks", "", true},
        {"Warm up", "", true},     {"Warm up", "Warm up", false},  // renaming to its own name
        {"Warm up", "Other", true}, {"Cool down", "", false},      {"all songs", "", false},
    };
    // The comparison respects case: "All Songs" is reserved, while "all songs" can still be used.
    for (const auto& c : cases)
        EXPECT_EQ(PlaylistNameEditor::nameIsTaken(*lib, c.name, c.own), c.taken) << c.name << " / " << c.own;
}

TEST_F(LibraryEditorsTest, AddToPlaylistAddsToAChosenOrANewPlaylist) {
    launch(platform::DeviceIdiom::Phone);
    addTrack("Song");
    auto lib = QuorvaneAppDelegate::playlists();
    auto track = lib->allTracks()->items().front()->mediaItem();
    auto target = Playlist::init("Target");
    lib->addPlaylist(target, true);

    auto screen = std::make_shared<AddToPlaylistController>();
    // The test keeps this entry to check below that the chosen playlist receives this very object
    // and not another entry for the same track.
    auto entry = PlaylistItem::initWithMediaItem(track);
    screen->setPlaylistItem(entry);
    screen->setPlaylists(lib->getAddablePlaylists());
    screen->prepareView();
    int rows = screen->table()->numberOfRowsInSection(0);
    EXPECT_EQ(size_t(rows), lib->getAddablePlaylists().size());
    // The target's row is looked up in the screen's own list, so the test does not depend on where
    // addable playlists are sorted or on how many there are.
    int targetRow = -1;
    for (int r = 0; r < rows; ++r)
        if (screen->playlists()[size_t(r)] == target) targetRow = r;
    ASSERT_GE(targetRow, 0);
    {
        // The block ends this recorder's life before the new-playlist part starts its own, so that
        // part counts from zero.
        Posts posts(screen.get(), {"playlistsEditorDone"});
        // Cancel posts the same "playlistsEditorDone" as a completed add, so the count goes from 1
        // to 2 below. Only the target's own count tells the two apart.
        screen->onCancelTapped();  // nothing changes
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(posts.names.size(), 1u);
        EXPECT_EQ(target->count(), 0u);
        screen->addToPlaylistAtRow(targetRow);
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(posts.names.size(), 2u);
        ASSERT_EQ(target->count(), 1u);
        EXPECT_EQ(target->items()[0], entry);
    }
    // A new playlist: a taken name keeps the editor with "Playlist exists"; a free one makes it.
    screen->onNewPlaylistButtonTapped();
    auto editor = screen->playlistNameEditor();
    EXPECT_FALSE(editor->playlistName());
    Posts posts(screen.get(), {"playlistsEditorDone"});
    editor->prepareView();
    for (std::string name : {"Target", "My Playlist"}) {
        editor->nameField()->setText(name);
        takeAlerts();
        editor->onDoneTapped();
        EXPECT_EQ(takeAlerts(), std::vector<std::string>{"Playlist exists / You already have a playlist with this name. "
                                                         "Please try a different name."});
        // A refused name must not end the add screen either: its "playlistsEditorDone" comes only
        // once a free name has been accepted.
        EXPECT_TRUE(posts.names.empty());
    }
    // The blanks are removed before the playlist is made, so it is found below as "Fresh". One
    // Done both creates the playlist and puts the track in it.
    editor->nameField()->setText(" Fresh ");
    editor->onDoneTapped();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(posts.names.size(), 1u);
    auto fresh = lib->getPlaylist("Fresh");
    ASSERT_TRUE(fresh);
    ASSERT_EQ(fresh->count(), 1u);
    EXPECT_EQ(fresh->items()[0]->mediaItem(), track);
}

TEST_F(LibraryEditorsTest, SortPickerRowsGiveTheirOrders) {
    auto sort = std::make_shared<SortPlaylistViewController>();
    // Loads the screen's view before its picker is fetched and questioned.
    sort->view();
    auto* picker = sort->pickerView();
    ASSERT_EQ(picker->numberOfRowsInComponent(0), 12);
    EXPECT_DOUBLE_EQ(picker->rowHeightForComponent(0), 40);
    EXPECT_DOUBLE_EQ(picker->widthForComponent(0), 240);
    EXPECT_EQ(picker->selectedRowInComponent(0), 0);
    EXPECT_EQ(sort->sortOrder(), 0);  // Done without a choice sorts by title
    struct Row {
        int row;
        std::string title;
        // The order's number is not the row's number from row 2 on. "Top Requested first" sits in
        // row 2 but has order 11, so each later row gives its number less one: row 3 gives 2 and
        // row 11 gives 10. Moving a row means changing this table with it.
        int order;
    } rows[] = {{0, "By title", 0},
                {1, "By artist", 1},
                {2, "Top Requested first", 11},
                {3, "Shortest songs first", 2},
                {4, "Longest songs first", 3},
                {5, "Slowest songs first", 4},
                {6, "Fastest songs first", 5},
                {7, "Most played first", 6},
                {8, "Least played first", 7},
                {9, "Recently played first", 8},
                {10, "Rarely played first", 9},
                {11, "Shuffle", 10}};
    for (const auto& r : rows) {
        EXPECT_EQ(sort->pickerItems()[size_t(r.row)], r.title);
        // The title and the selection are asked for through the delegate interface, the way the
        // picker itself would, so no spin has to be imitated.
        auto& asDelegate = static_cast<platform::PickerViewDelegate&>(*sort);
        EXPECT_EQ(asDelegate.titleForRow(*picker, r.row, 0), r.title);
        asDelegate.didSelectRow(*picker, r.row, 0);  // as the user's spin ends on it
        EXPECT_EQ(sort->sortOrder(), r.order) << r.title;
    }
    // Recording starts after the loop and covers Done and Cancel on the same screen; each must
    // post its own notification, in the order of the taps.
    Posts posts(sort.get(), {"SortPlaylistViewControllerDone", "SortPlaylistViewControllerCanceled"});
    sort->onDoneButtonTapped();
    sort->onCancelButtonTapped();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(posts.names, (std::vector<std::string>{"SortPlaylistViewControllerDone", "SortPlaylistViewControllerCanceled"}));
}

TEST_F(LibraryEditorsTest, CommandListSizesAndTaps) {
    auto commands = std::make_shared<CommandsController>();
    commands->view();
    struct Case {
        std::vector<std::string> titles;
        // The height is 44 for each command, so three commands give 132 and an empty list gives 0.
        // The width is the one passed to setCommands.
        double height;
    } cases[] = {{{"A", "B", "C"}, 132}, {{}, 0}, {{"One"}, 44}};
    for (const auto& c : cases) {
        // The same controller is used for all the cases, so the row count also shows that each
        // call replaces the earlier commands and does not add to them.
        commands->setCommands(c.titles, std::nullopt, nullptr, 260);
        EXPECT_EQ(commands->getContentSizeForViewInPopover(), platform::Size(260, c.height));
        EXPECT_EQ(commands->table()->numberOfRowsInSection(0), int(c.titles.size()));
    }
    // Without actions a tap reports its row.
    commands->setCommands({"Load to deck A", "Load to deck B"}, std::nullopt, nullptr, 260);
    Posts posts(commands.get(), {"ccitp"});
    // The rows are tapped in reverse, so the recorded values 1, 0 can only be the tapped rows in
    // tap order, not a running count.
    commands->selectRow(1);
    commands->selectRow(0);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(posts.values, (std::vector<int64_t>{1, 0}));
    // With actions a tap performs the row's action; a row beyond the actions does nothing.
    struct Target : platform::Object, platform::Connectable {
        std::vector<std::string> calls;
        Target() {
            addAction("first", [this] { calls.push_back("first"); });
        }
    };
    auto target = std::make_shared<Target>();
    // Two titles but one action: row 1 is listed and can be tapped, yet has nothing to run.
    commands->setCommands({"First", "Second"}, std::vector<std::string>{"first"}, target, 200);
    commands->selectRow(0);
    commands->selectRow(1);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(target->calls, std::vector<std::string>{"first"});
    // Still the two values from the taps made without actions. When actions are given, neither the
    // row that has one nor the row beyond them posts "ccitp".
    EXPECT_EQ(posts.values.size(), 2u);
    // The shared popover holds one command list; asking again gives the same one.
    auto shared = OptionsPopover::sharedPopover();
    EXPECT_EQ(OptionsPopover::sharedPopover(), shared);
    shared->setCommands({"Add to My Playlist"}, std::nullopt, nullptr, 200);
    // The popover takes its size from its command list: the given width of 200 and 44 for the one
    // command.
    EXPECT_EQ(shared->popoverContentSize(), platform::Size(200, 44));
}

TEST_F(LibraryEditorsTest, OptionsPopoverClosesAtOnceWhenAskedForWhileShown) {
    launch(platform::DeviceIdiom::Pad);
    auto shared = OptionsPopover::sharedPopover();
    shared->setCommands({"One", "Two"}, std::nullopt, nullptr, 260);
    // The popover is shown from the root view of the launched window, which is why this test needs
    // launch() while the size checks above do not.
    shared->presentFromRect(platform::Rect(100, 100, 10, 10), window->rootViewController()->view().get(), platform::ArrowAny, true);
    EXPECT_TRUE(shared->isPopoverVisible());
    // The result is not needed; the call itself closes a popover that is on show. Code that wants
    // to look at a visible popover must therefore keep the pointer it has and not ask for the
    // shared one again.
    OptionsPopover::sharedPopover();
    // Checked without turning the run loop, so the popover has to count as closed by the time the
    // call returns.
    EXPECT_FALSE(shared->isPopoverVisible());
}

TEST_F(LibraryEditorsTest, DeckLettersAndTrackCell) {
    // Deck 0 is shown as A and deck 1 as B, with a space between them. Other numbers are left out,
    // so {1, 7} gives "B" and {2, 5} gives an empty text.
    struct Case {
        std::set<int> decks;
        std::string text;
    } cases[] = {{{0, 1}, "A B"}, {{0}, "A"}, {{1}, "B"}, {{}, ""}, {{2, 5}, ""}, {{1, 7}, "B"}};
    for (const auto& c : cases) EXPECT_EQ(loadedDecksDisplayString(c.decks), c.text);

    auto cell = std::make_shared<PlaylistTrackTableCell>();
    // The cell is made directly here, so the labels that updateFromMediaItem writes to are put in
    // by hand first.
    cell->_titleLabel = std::make_shared<platform::Label>();
    cell->_partyInfoLabel = std::make_shared<platform::Label>();
    cell->_deckLabel = std::make_shared<platform::Label>();
    auto item = MediaItem::init();
    item->setTitle("Guest song");
    item->setUserName(std::string("Mia"));
    cell->updateFromMediaItem(item);
    EXPECT_EQ(cell->_titleLabel->text(), "Guest song");
    EXPECT_EQ(cell->_partyInfoLabel->text(), "Added by Mia");
    EXPECT_EQ(cell->_deckLabel->text(), "");
    // An empty user name counts as no name. The same cell is updated again, so this also shows
    // that the earlier "Added by Mia" is cleared and does not linger on a reused cell.
    item->setUserName(std::string(""));
    cell->updateFromMediaItem(item);
    EXPECT_EQ(cell->_partyInfoLabel->text(), "");
}

TEST_F(LibraryEditorsTest, LibraryBrowserRowsArtistsAndTheReusedImportScreen) {
    launch(platform::DeviceIdiom::Pad);
    auto lib = QuorvaneAppDelegate::playlists();
    // The artists differ in case and are not in order, so the sorting check below means something.
    // Each has one track, and "Apple" and "apple pie" must stay two artists.
    for (auto [title, artist] : std::vector<std::pair<std::string, std::string>>{
             {"One", "banana split"}, {"Two", "Apple"}, {"Three", "apple pie"}, {"Four", "Cherry"}}) {
        auto item = MediaItem::init();
        item->setTitle(title);
        item->setArtist(artist);
        item->setFileName(item->fileHash());
        item->setFileType(std::string("mp3"));
        ASSERT_TRUE(lib->addMediaItem(item));
    }
    auto root = std::make_shared<LibView>();
    auto browser = LibraryViewController::initWithRootViewController(root);
    EXPECT_EQ(browser->libView(), root.get());
    browser->view();
    root->view();
    EXPECT_EQ(root->title(), "Music Library");
    ASSERT_TRUE(root->navigationItem().rightBarButtonItem());
    EXPECT_EQ(root->navigationItem().rightBarButtonItem()->title(), "Full View");
    EXPECT_EQ(browser->view()->layer().borderWidth(), 1);
    // The first two details are taken from the library after the tracks were added, so the rows
    // have to show its present counts.
    struct Row {
        std::string text, detail;
    } rows[] = {{"All Songs", lib->allTracks()->numberOfItemsDispText()},
                {"Artists", lib->numOfArtistsDispText()},
                {"Downloads", "Check for new downloadable songs"},
                {"iPod Tracks", "Import more tracks from your iPod"}};
    auto* table = root->table();
    table->setFrame(platform::Rect(0, 0, 320, 600));
    table->reloadData();
    ASSERT_EQ(table->numberOfRowsInSection(0), 4);
    for (int r = 0; r < 4; ++r) {
        // The cells are requested straight from the data source, so the check does not depend on
        // which rows the table has laid out.
        auto cell = table->dataSource()->cellForRowAtIndexPath(*table, {0, r});
        EXPECT_EQ(cell->textLabel().text(), rows[r].text);
        EXPECT_EQ(cell->detailTextLabel()->text(), rows[r].detail);
    }
    // Artists, by name without regard to case.
    root->selectRow(1);
    ASSERT_TRUE(root->artistsView());
    std::vector<std::string> names;
    for (const auto& a : root->artistsView()->arrArtists()) names.push_back(a->artistName());
    // Plain character order would put "Cherry" before "apple pie", since capitals sort ahead of
    // small letters. Ignoring case puts it last.
    EXPECT_EQ(names, (std::vector<std::string>{"Apple", "apple pie", "banana split", "Cherry"}));
    // Row 0 is "Apple", whose only track is "Two". The screen opened for an artist lists that
    // artist's tracks alone and cannot be edited.
    root->artistsView()->selectRow(0);
    auto artistScreen = root->artistsView()->playlistViewController();
    ASSERT_TRUE(artistScreen);
    EXPECT_TRUE(artistScreen->usedInAutoDJMode());
    EXPECT_FALSE(artistScreen->editable());
    EXPECT_EQ(artistScreen->rowItems().size(), 1u);
    EXPECT_EQ(artistScreen->rowItems()[0]->mediaItem()->title(), "Two");
    // Leaves the artist screens, so that the import part starts from the root and can check that a
    // cancelled picker leads back to it.
    browser->popToRootViewControllerAnimated(false);
    // "iPod Tracks": the import screen is pushed and opens the picker by itself; a cancelled
    // picker leads back past the empty import screen; a second tap reuses the same screen.
    auto inStack = [&](const platform::ViewController* vc) {
        for (const auto& c : browser->viewControllers())
            if (c.get() == vc) return true;
        return false;
    };
    root->selectRow(3);
    // The picker is opened by the import screen and not by the tap itself, so the run loop is
    // worked off before the stack is examined.
    platform::RunLoop::main().runUntilIdle();
    auto importer = root->iPodImporterVC();
    ASSERT_TRUE(importer);
    EXPECT_TRUE(inStack(importer.get()));
    EXPECT_EQ(importer->title(), "Add iPod Library Music");  // its own bar's title, once pushed
    ASSERT_TRUE(importer->mediaPicker());
    EXPECT_EQ(browser->topViewController(), importer->mediaPicker().get());
    // One cancel must take away two screens, the picker and the import screen under it, which
    // leaves the root on top.
    importer->mediaPicker()->cancel();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(browser->topViewController(), root.get());
    root->selectRow(3);
    platform::RunLoop::main().runUntilIdle();
    // Compares with the pointer kept from the first tap: the import screen outlives its removal
    // from the stack and is pushed again, not made anew.
    EXPECT_EQ(root->iPodImporterVC(), importer);
    EXPECT_TRUE(inStack(importer.get()));
}
