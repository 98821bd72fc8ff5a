// The cover-flow browser: which images it asks for, and how taps and drags move the selection.
#include <gtest/gtest.h>

#include "Support/CoverFlowView.h"
#include "tests/ui/UiTestSupport.h"

using namespace platform;

namespace {

// One object serves as data source and delegate and records the calls in order. It never supplies
// an image, so requests stay unanswered and a repeated one would show up in the list.
struct Source : CoverFlowViewDataSource, CoverFlowViewDelegate {
    std::vector<int> requested, selections;
    void coverFlowRequestImage(CoverFlowView&, int index) override { requested.push_back(index); }
    ImagePtr coverFlowPlaceholderImage(CoverFlowView&) override { return nullptr; }
    void coverFlowSelectionDidChange(CoverFlowView&, int index) override { selections.push_back(index); }
};

class CoverFlowViewTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        flow = std::make_shared<CoverFlowView>(Rect(0, 0, 320, 460));
        flow->setDataSource(&source);
        flow->setDelegate(&source);
        window->addSubview(flow);
    }
    void TearDown() override {
        // Takes the view out of the window before the fixture goes, as the view was given a
        // pointer to source, a member of this fixture.
        flow->removeFromSuperview();
        UiTest::TearDown();
    }
    // Turns a point of the view into window coordinates, which the window's tap and mouse calls
    // are given.
    Point at(double x, double y) { return flow->convertPointToView(Point(x, y), nullptr); }
    Source source;
    CoverFlowViewPtr flow;
};

TEST_F(CoverFlowViewTest, AsksForTheImagesAroundTheSelectionOnce) {
    flow->setNumberOfImages(6);
    EXPECT_EQ(source.requested, (std::vector<int>{0, 1, 2, 3}));
    flow->setSelectedIndex(2);
    // Images up to three places from the selection are wanted: index 2 reaches 0 to 5, and only 4
    // and 5 are new.
    EXPECT_EQ(source.requested, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    flow->setSelectedIndex(99);  // clamped to the last
    EXPECT_EQ(flow->selectedIndex(), 5);
    EXPECT_EQ(source.selections, (std::vector<int>{2, 5}));
    flow->setImage(Image::createTransparent(4, 4), 6);  // outside the row
    EXPECT_FALSE(flow->imageAt(6));
    // A new count forgets everything and starts again at the first image.
    flow->setNumberOfImages(2);
    EXPECT_EQ(flow->selectedIndex(), 0);
    // Six requests came before, and the new row asks for 0 and 1 again: 6 + 2 = 8.
    EXPECT_EQ(source.requested.size(), 8u);
}

TEST_F(CoverFlowViewTest, TapsAndDragsMoveTheSelection) {
    flow->setNumberOfImages(5);
    struct Step {
        const char* name;
        double fromX, toX;  // equal: a tap
        int expected;
    };
    // The selection carries over from step to step, so their order matters. A drag moves one image
    // per 50 points: 260 to 160 goes from 0 to 2, and 300 points more would pass the end, so it
    // stops at 4.
    const Step steps[] = {
        {"tap right of the middle", 300, 300, 1},
        {"tap on the selected image", 160, 160, 1},
        {"tap left of the middle", 20, 20, 0},
        {"tap left at the first image", 20, 20, 0},
        {"drag two steps to the left", 260, 160, 2},
        {"drag far to the left", 300, 0, 4},
        {"drag one step to the right", 100, 150, 3},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.fromX == s.toX) window->tap(at(s.fromX, 230));
        else {
            window->sendMouseDown(at(s.fromX, 230));
            for (int i = 1; i <= 5; ++i) window->sendMouseMoved(at(s.fromX + (s.toX - s.fromX) * i / 5, 230));
            window->sendMouseUp(at(s.toX, 230));
        }
        EXPECT_EQ(flow->selectedIndex(), s.expected);
    }
}

}  // namespace
