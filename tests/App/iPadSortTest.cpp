// Sorting a playlist on the iPad keeps the new order at once: "playlists.bin", read back by
// plistutil while the screen is still open, holds the sorted order (a crash before the screen
// closes loses nothing).
#include "App/MediaLibraryViewController.h"
#include "App/PlaylistViewController3.h"
#include "App/SortPlaylistViewController.h"
#include "Library/PlaylistItem.h"
#include "ShellTestSupport.h"
#include "Support/CommandsController.h"

using namespace shelltest;

// Checks that a playlist sorted on a screen reaches the stored file before that screen closes. The
// fixture saves a three-track playlist and remembers each track's hash by title. Each test then
// sorts through a different screen and compares the file's line, read by an outside script, with a
// line built from those hashes. The stored order is read once before the sort and once after it,
// while the screen's view is still in place.
class iPadSortTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // GTEST_SKIP returns from SetUp, so the test body is not run, but TearDown still is, with
        // mine left null.
        if (!qvtest::haveProgram("plistutil")) GTEST_SKIP() << "plistutil missing";
        launch(platform::DeviceIdiom::Pad);
        mine = Playlist::init("Mine");
        lib()->addPlaylist(mine, true);
        // Neither ascending nor descending, so a sort by title has to change the stored line.
        for (const char* title : {"Charlie", "Alpha", "Bravo"}) {
            auto item = MediaItem::init();
            item->setTitle(std::string(title));
            item->setFileName(item->fileHash());
            item->setFileType(std::string("mp3"));
            ASSERT_TRUE(lib()->addMediaItem(item));
            mine->addMediaItem(item);
            hashes[title] = item->fileHash();
        }
        ASSERT_TRUE(lib()->save());
    }
    void TearDown() override {
        // The popover is shared, so one left open would outlast this test's screens.
        OptionsPopover::sharedPopover()->dismissPopoverAnimated(false);
        ShellTest::TearDown();
    }
    std::shared_ptr<Playlists> lib() { return QuorvaneAppDelegate::playlists(); }
    // The line of "Mine" in the stored file, as plistutil reads it: "Mine|hash,hash,hash".
    std::string storedMine() {
        std::string out;
        EXPECT_EQ(qvtest::runCommand(qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/tools/playlists_summary.py '" +
                                         lib()->dataFilePath() + "'",
                                     &out),
                  0)
            << out;
        // The leading newline ties the match to the start of a line, so a playlist called "Not
        // Mine" is passed over.
        size_t at = out.find("\nMine|");
        if (at == std::string::npos) return "";
        // In "x\nMine|a,b\n" at is 1 and the next newline is at 10, giving 8 characters from index
        // 2: "Mine|a,b".
        return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    }
    std::string line(std::initializer_list<const char*> titles) {
        std::string l = "Mine|";
        // The first hash follows the bar directly; later ones get a comma. Titles must be ones
        // SetUp stored, since operator[] yields an empty hash for others.
        for (const char* t : titles) l += (l.back() == '|' ? "" : ",") + hashes[t];
        return l;
    }
    // Picks "By title" on a sort screen and taps Done.
    static void sortByTitle(SortPlaylistViewController& sort) {
        sort.view();
        static_cast<platform::PickerViewDelegate&>(sort).didSelectRow(*sort.pickerView(), 0, 0);
        sort.onDoneButtonTapped();
        // Runs queued work before the caller reads the file.
        platform::RunLoop::main().runUntilIdle();
    }
    PlaylistPtr mine;
    std::map<std::string, std::string> hashes;
};

TEST_F(iPadSortTest, TheMediaLibrarySavesTheNewOrderWhileItIsOpen) {
    ASSERT_EQ(storedMine(), line({"Charlie", "Alpha", "Bravo"}));
    auto library = MediaLibraryViewController::initWithNibName("MediaLibraryViewController");
    ASSERT_TRUE(library->view());
    library->animateLibraryInParentView(window.get(), MediaLibraryViewController::kNoChannel);
    advance(0.5);
    library->showPlaylist(mine);
    library->onSortButtonTapped();
    ASSERT_TRUE(library->sortController());
    sortByTitle(*library->sortController());
    // Must come before closeView(), or a save made on closing could satisfy it.
    EXPECT_EQ(storedMine(), line({"Alpha", "Bravo", "Charlie"}));
    library->closeView();
    library->view()->removeFromSuperview();
}

TEST_F(iPadSortTest, TheAutoDJPlaylistSavesTheNewOrderWhileItIsOpen) {
    ASSERT_EQ(storedMine(), line({"Charlie", "Alpha", "Bravo"}));
    auto made = platform::ClassRegistry::shared().create("PlaylistViewController3");
    // Gives null if the registry made another class, which the next assertion catches.
    auto panel = std::dynamic_pointer_cast<PlaylistViewController3>(made);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->view());
    panel->setPlaylist(mine);
    window->addSubview(panel->view());
    platform::RunLoop::main().runUntilIdle();
    panel->onSortButtonTapped(nullptr);
    ASSERT_TRUE(panel->sortController());
    sortByTitle(*panel->sortController());
    EXPECT_EQ(storedMine(), line({"Alpha", "Bravo", "Charlie"}));
    panel->view()->removeFromSuperview();
}
