// The playlist popup and the player's debugging overlay, which nothing in the application opens:
// the popup's header and commands, a chosen command performed on its target, and the overlay's
// lines for a view tree.
#include <gtest/gtest.h>

#include "Videos/PlaybackControls.h"
#include "Videos/PlaylistPopupVC.h"
#include "Videos/VideoPlayerVC.h"
#include "platform/ui/Connectable.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

namespace {

// Stands for the popup's owner. Commands reach it by action name through Connectable, and the log
// keeps the order in which they were performed.
class Target : public platform::Object, public platform::Connectable {
public:
    Target() {
        addAction("onPlay", [this] { performed.push_back("onPlay"); });
        addAction("onBrowse", [this] { performed.push_back("onBrowse"); });
    }
    std::string className() const override { return "Target"; }
    std::vector<std::string> performed;
};

}  // namespace

TEST(PlaylistPopup, ShowsThePlaylistAndPerformsTheChosenCommand) {
    auto window = std::make_shared<platform::Window>(platform::Rect{0, 0, 1024, 768});
    window->makeKeyAndVisible();
    auto popup = std::make_shared<PlaylistPopupVC>();
    auto playlist = VideoPlaylist::init();
    playlist->name = "Road Trip";
    playlist->desc = "Songs for the long drive";
    popup->setPlaylist(playlist);
    // Setting the playlist is enough to have the view loaded. The test has not asked for view()
    // yet, and the title and description are already filled in.
    EXPECT_TRUE(popup->isViewLoaded());
    EXPECT_EQ(popup->titleItem()->title(), "Road Trip");
    EXPECT_EQ(popup->desc()->text(), "Songs for the long drive");

    auto target = std::make_shared<Target>();
    // Three titles but two actions: the last row is shown like the others and has nothing to
    // perform.
    popup->setCommands({"Play", "Browse", "Nothing here"}, {"onPlay", "onBrowse"}, target);
    EXPECT_EQ(popup->contentSizeForViewInPopover(), (platform::Size{320, 500}));
    window->addSubview(popup->view());
    popup->view()->setFrame(platform::Rect{100, 100, 320, 500});
    // As in UIKit, cells exist for rows that are laid out on screen. The frame and this layout
    // pass must therefore come before cellForRowAtIndexPath.
    popup->table()->layoutIfNeeded();
    ASSERT_EQ(popup->table()->numberOfRowsInSection(0), 3);
    std::vector<std::string> rows;
    for (int row = 0; row < 3; ++row) {
        auto* cell = popup->table()->cellForRowAtIndexPath({0, row});
        ASSERT_TRUE(cell) << row;
        rows.push_back(cell->textLabel().text());
        EXPECT_EQ(cell->reuseIdentifier(), "Cell");
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"Play", "Browse", "Nothing here"}));
    EXPECT_FALSE(popup->table()->isEditing());

    // The log is not cleared between cases, so each list holds everything performed so far. Row 1
    // adds "onBrowse" and row 0 adds "onPlay". Row 2, without an action, and row 7, past the end,
    // add nothing.
    struct Case {
        int row;
        std::vector<std::string> performed;
    } cases[] = {{1, {"onBrowse"}}, {0, {"onBrowse", "onPlay"}}, {2, {"onBrowse", "onPlay"}}, {7, {"onBrowse", "onPlay"}}};
    for (const auto& c : cases) {
        popup->selectRow(c.row);
        EXPECT_EQ(target->performed, c.performed) << c.row;
        // The selection is dropped after every choice, including those that perform nothing.
        EXPECT_FALSE(popup->table()->indexPathForSelectedRow()) << c.row;
    }
    // Every orientation.
    for (int o = 1; o <= 4; ++o) EXPECT_TRUE(popup->shouldAutorotateToInterfaceOrientation(o));
}

TEST(PlaybackControls, DebugSubviewsWritesTheTreeIntoTheOverlay) {
    auto player = std::make_shared<VideoPlayerVC>();
    // The tree is root > (label, inner > button), which gives both a leaf and a nested branch to
    // walk.
    auto root = std::make_shared<platform::View>(platform::Rect{0, 0, 100, 100});
    auto label = std::make_shared<platform::Label>(platform::Rect{0, 0, 10, 10});
    auto inner = std::make_shared<platform::View>(platform::Rect{0, 0, 50, 50});
    inner->addSubview(std::make_shared<platform::Button>(platform::Rect{0, 0, 5, 5}));
    root->addSubview(label);
    root->addSubview(inner);
    // The overlay does not exist until the first debugSubviews call makes it.
    EXPECT_FALSE(player->playbackControls());
    player->debugSubviews(root);
    ASSERT_TRUE(player->playbackControls());
    auto overlay = player->playbackControls();
    // The walk is depth first: a view writes its "Starting" line, then its children's lines, then
    // its "Finised" line. That spelling is part of the text compared here, and each line is
    // preceded by its line break.
    EXPECT_EQ(overlay->text(),
              "\r\n-------Starting: UIView\r\n-------Starting: UILabel\r\n-------Finised: UILabel"
              "\r\n-------Starting: UIView\r\n-------Starting: UIButton\r\n-------Finised: UIButton"
              "\r\n-------Finised: UIView\r\n-------Finised: UIView");
    // The overlay's text view shows the text once loaded; clearText empties both.
    EXPECT_EQ(overlay->view() != nullptr, true);
    EXPECT_EQ(overlay->textView()->text(), overlay->text());
    overlay->clearText();
    EXPECT_EQ(overlay->textView()->text(), "");
    overlay->appendLine("one");
    EXPECT_EQ(overlay->textView()->text(), "\r\none");
    player->debugSubviews(root);  // made once, kept
    EXPECT_EQ(player->playbackControls(), overlay);

    std::vector<platform::ViewPtr> all;
    // Collects descendants at every depth but not the root itself: label, inner and button make 3.
    VideoPlayerVC::subViews(root, all);
    EXPECT_EQ(all.size(), 3u);
}
