// The grid row of the iPad media library: geometry, drawing (probe pixels) and taps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "App/GridCell.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/ui/UiTestSupport.h"

using namespace platform;

namespace {

// Every text this program draws goes to a file of its own (the toolkit's text log), read back by
// the test of the labels: set before the first text is drawn, when the log is opened.
std::string textLogPath() {
    static const std::string path = [] {
        char name[] = "/tmp/qv-grid-texts.XXXXXX";
        int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        return std::string(name);
    }();
    return path;
}
// Set when the tests start (the test main clears the application's variables before that).
class TextLogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("QUORVANE_TEXT_LOG", textLogPath().c_str(), 1); }
    void TearDown() override { ::unlink(textLogPath().c_str()); }
};
::testing::Environment* const textLogSet = ::testing::AddGlobalTestEnvironment(new TextLogEnvironment);

ImagePtr solid(Color c) {
    return Image::create(16, 16, 1, std::vector<uint32_t>(16 * 16, c.premultipliedARGB32()));
}

class GridCellTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        cell = std::make_shared<GridCell>(TableViewCell::Style::Default, "mediaLibraryGridCell");
        window->addSubview(cell);
        NotificationCenter::defaultCenter().addObserver(this, GridCell::kGridItemTapped, nullptr,
                                                        [this](const Notification& n) {
                                                            ++posts;
                                                            lastObject = n.object;
                                                        });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        cell->removeFromSuperview();
        UiTest::TearDown();
    }
    void fill(size_t count, int contentType) {
        std::vector<std::string> labels;
        std::vector<ImagePtr> images;
        const Color colours[] = {Color::red(), Color::green(), Color::blue(), Color(1, 1, 0)};
        for (size_t i = 0; i < count; ++i) {
            labels.push_back("Item " + std::to_string(i + 1));
            images.push_back(solid(colours[i]));
        }
        cell->configureForItems(labels, images, 3, contentType);
    }
    // Taps at a point of the cell; answers whether a tap was posted.
    bool tapAt(double x, double y) {
        int before = posts;
        window->tap(cell->convertPointToView(Point(x, y), nullptr));
        RunLoop::main().runUntilIdle();
        return posts > before;
    }

    GridCellPtr cell;
    int posts = 0;
    ObjectPtr lastObject;
};

TEST_F(GridCellTest, PositionsFollowTheFixedPitch) {
    EXPECT_EQ(cell->frame().size, Size(1024, 191));  // the shelf picture's size
    for (unsigned p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        double x = 55 + 242.0 * p;
        GridItemInfo info = GridCell::getItemInfo(p);
        EXPECT_EQ(info.coverRect, Rect(x, 12, 160, 160));
        EXPECT_EQ(info.shadowPoint, Point(x - 6, 7));
        EXPECT_EQ(info.cratePoint, Point(x - 18, 94));
        EXPECT_EQ(info.sleeveRect, Rect(x - 2, 96, GridCell::itemOverlaySize().width, GridCell::itemOverlaySize().height));
        EXPECT_EQ(info.collectionLabelRect, Rect(x + 10, 107, 140, 40));
        EXPECT_EQ(info.trackLabelRect, Rect(x + 10, 101, 140, 60));
    }
    // Asking beyond the table grows it; the first positions keep their values.
    GridItemInfo before = GridCell::getItemInfo(2);
    EXPECT_EQ(GridCell::getItemInfo(7).coverRect, Rect(55 + 242 * 7, 12, 160, 160));
    EXPECT_GE(GridCell::gridItemCount(), 8u);
    EXPECT_EQ(GridCell::getItemInfo(2).coverRect, before.coverRect);
    GridCell::calculateGridItems(4);
}

TEST_F(GridCellTest, TapsOnCoversOnly) {
    struct Case {
        const char* name;
        size_t items;
        double x, y;
        unsigned expectedNumber;  // 0: nothing posted
    };
    const Case cases[] = {
        {"empty shelf", 0, 55 + 80, 90, 0},
        {"first cover", 1, 55 + 1, 12 + 1, 1},
        {"right of the only cover", 1, 297 + 80, 90, 0},
        {"label below the cover", 1, 55 + 80, 180, 0},
        {"gap between covers", 4, 55 + 160 + 40, 90, 0},
        {"fourth cover", 4, 781 + 159, 171, 4},
        {"second cover", 2, 297 + 80, 90, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fill(c.items, 0);
        bool posted = tapAt(c.x, c.y);
        EXPECT_EQ(posted, c.expectedNumber != 0);
        if (c.expectedNumber) {
            EXPECT_EQ(cell->tappedItemNumber(), c.expectedNumber);
            EXPECT_EQ(cell->getTappedItemRect(), GridCell::getItemInfo(c.expectedNumber - 1).coverRect);
            EXPECT_EQ(lastObject.get(), cell.get());
            EXPECT_EQ(cell->row(), 3u);
        }
    }
}

TEST_F(GridCellTest, NothingPostedWithoutASuperview) {
    fill(2, 0);
    ASSERT_TRUE(tapAt(100, 100));
    cell->removeFromSuperview();
    TouchSet set;
    auto t = std::make_shared<Touch>();
    t->phase_ = TouchPhase::Ended;
    set.touches.push_back(t);
    int before = posts;
    cell->touchesEnded(set, nullptr);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(posts, before);
    window->addSubview(cell);
}

TEST_F(GridCellTest, DrawsCoversWithCrateOrSleeve) {
    for (int contentType : {0, 1, 2}) {
        SCOPED_TRACE(contentType);
        fill(2, contentType);
        ImagePtr shot = window->snapshot(1);
        ASSERT_TRUE(shot);
        // Covers at x = 55 + 242 p, above their overlay.
        EXPECT_EQ(shot->colorAt(55 + 80, 50), Color::red());
        EXPECT_EQ(shot->colorAt(297 + 80, 50), Color::green());
        // No third cover: the shelf shows there.
        Color empty = shot->colorAt(539 + 80, 50);
        EXPECT_NE(empty, Color::blue());
        EXPECT_EQ(empty, shot->colorAt(1000, 50));
        // The lower part carries the overlay of the content type: a light sleeve for tracks, the
        // crate's wood otherwise.
        Color overlay = shot->colorAt(55 + 2, 160);
        if (contentType == GridCell::kContentTracks)
            EXPECT_GT(overlay.b, 0.8) << overlay.r << "," << overlay.g << "," << overlay.b;
        else
            EXPECT_LT(overlay.b, 0.45) << overlay.r << "," << overlay.g << "," << overlay.b;
    }
}

// A name longer than its label's lines holds ends in an ellipsis, never in a cut that reads as the
// whole name ("Internal Degeneration -").
TEST_F(GridCellTest, ALongNameEndsInAnEllipsis) {
    const std::string longName = "Internal Degeneration - The Extended Club Mix Of The Long Winter Nights Remastered";
    const std::string shortName = "Warm Up";
    for (int contentType : {0, GridCell::kContentTracks}) {
        SCOPED_TRACE(contentType);
        cell->configureForItems({longName, shortName}, {solid(Color::red()), solid(Color::green())}, 3, contentType);
        ASSERT_TRUE(window->snapshot(1));
    }
    ASSERT_TRUE(textLogSet);
    std::ifstream in(textLogPath());
    std::stringstream log;
    log << in.rdbuf();
    const std::string text = log.str();
    EXPECT_NE(text.find("ellipsis\t" + longName + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("cut\t" + longName + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("whole\t" + longName + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("whole\t" + shortName + "\n"), std::string::npos) << text;
}

}  // namespace
