// How controls show their state and fit their content, drawn headless: disabled buttons dimmed,
// the selected segment lit, images shrunk into their buttons, a lit row's labels without their
// backgrounds, navigation bar titles and back buttons that fit.
#include <cmath>

#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ValueControls.h"
#include "tests/ui/UiTestSupport.h"

using namespace platform;

class LooksTest : public UiTest {};

namespace {
double brightness(Color c) { return (c.r + c.g + c.b) / 3; }
}  // namespace

TEST_F(LooksTest, ADisabledButtonDimsItsTitleAndImageUnlessItHasItsOwnDisabledLook) {
    auto plain = std::make_shared<Button>(Rect(0, 0, 80, 30));
    plain->setTitle("Sync");
    plain->setImage(Image::createTransparent(10, 10));
    plain->setEnabled(false);
    EXPECT_NEAR(plain->titleLabel()->textColor().a, 0.4, 1e-9);
    EXPECT_NEAR(plain->imageView()->alpha(), 0.4, 1e-9);
    plain->setEnabled(true);
    EXPECT_NEAR(plain->titleLabel()->textColor().a, 1.0, 1e-9);
    EXPECT_NEAR(plain->imageView()->alpha(), 1.0, 1e-9);

    auto own = std::make_shared<Button>(Rect(0, 0, 80, 30));
    own->setTitle("Rename");
    own->setTitleColor(Color::lightGray(), StateDisabled);
    own->setEnabled(false);
    EXPECT_EQ(own->titleLabel()->textColor(), Color::lightGray());
}

TEST_F(LooksTest, TheSelectedSegmentIsTheLitOne) {
    window->setBackgroundColor(Color::black());
    auto seg = std::make_shared<SegmentedControl>(std::vector<std::string>{"Grid", "List"});
    seg->setFrame(Rect(100, 100, 160, 30));
    window->addSubview(seg);
    for (int selected : {0, 1}) {
        seg->setSelectedSegmentIndex(selected);
        ImagePtr img = window->snapshot(1);
        ASSERT_TRUE(img);
        // Points of each segment away from the titles (lower left corner area).
        Color first = img->colorAt(106, 124), second = img->colorAt(186, 124);
        Color lit = selected == 0 ? first : second, unlit = selected == 0 ? second : first;
        EXPECT_GT(brightness(lit), brightness(unlit) + 0.2) << "selected " << selected;
        EXPECT_GT(lit.b, 0.7) << "selected " << selected;
    }
}

TEST_F(LooksTest, AnImageLargerThanItsButtonIsShrunkIntoIt) {
    auto b = std::make_shared<Button>(Rect(0, 0, 42, 31));
    b->setImage(Image::createTransparent(64, 64));
    b->layoutIfNeeded();
    Rect f = b->imageView()->frame();
    EXPECT_NEAR(f.width(), 31, 1e-6);
    EXPECT_NEAR(f.height(), 31, 1e-6);
    EXPECT_GE(f.x(), 0);
    EXPECT_LE(f.maxX(), 42 + 1e-6);
    // A smaller image keeps its size.
    b->setImage(Image::createTransparent(20, 10));
    b->layoutIfNeeded();
    EXPECT_NEAR(b->imageView()->frame().width(), 20, 1e-6);
}

TEST_F(LooksTest, ALitRowsLabelsLoseTheirBackgroundsUntilItGoesDark) {
    auto cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "row");
    cell->setFrame(Rect(0, 0, 320, 80));
    auto inCell = std::make_shared<Label>(Rect(80, 4, 200, 20));  // as a layout puts it: in the cell
    inCell->setText("Night Drive");
    cell->addSubview(inCell);
    auto inContent = std::make_shared<Label>(Rect(80, 30, 200, 20));
    inContent->setText("Quorvane");
    inContent->setBackgroundColor(Color(1, 1, 0.9, 1));
    cell->contentView()->addSubview(inContent);
    ASSERT_TRUE(inCell->backgroundColor());

    cell->setHighlighted(true, false);
    EXPECT_FALSE(inCell->backgroundColor());
    EXPECT_FALSE(inContent->backgroundColor());
    EXPECT_TRUE(inCell->isHighlighted());
    cell->setSelected(true, false);  // still lit
    EXPECT_FALSE(inContent->backgroundColor());

    cell->setHighlighted(false, false);
    cell->setSelected(false, false);
    ASSERT_TRUE(inCell->backgroundColor());
    EXPECT_EQ(*inCell->backgroundColor(), Color::whiteColor());
    ASSERT_TRUE(inContent->backgroundColor());
    EXPECT_EQ(*inContent->backgroundColor(), Color(1, 1, 0.9, 1));
    EXPECT_FALSE(inCell->isHighlighted());

    // A row that shows no selection leaves its labels alone.
    cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
    cell->setHighlighted(true, false);
    EXPECT_TRUE(inCell->backgroundColor());
}

TEST_F(LooksTest, NavigationBarTitlesShrinkToFitAndLongBackTitlesBecomeBack) {
    auto bar = std::make_shared<NavigationBar>(Rect(0, 0, 320, 44));
    window->addSubview(bar);
    auto previous = std::make_shared<NavigationItem>("Add iPod Library Music");
    auto top = std::make_shared<NavigationItem>("Add iPod Library Music");
    top->setRightBarButtonItem(BarButtonItem::withTitle("Done", BarButtonItem::Style::Done));
    bar->setItems({previous, top});
    bar->layoutIfNeeded();
    ASSERT_TRUE(bar->backButton());
    EXPECT_EQ(bar->backButton()->currentTitle(), "Back");
    const Label& title = *bar->titleLabel();
    double used = title.fontSizeUsed();
    EXPECT_LT(used, 20);
    EXPECT_GE(used, 14);
    EXPECT_LE(text::measure(title.text(), title.font().withSize(used)).width, title.frame().width() + 1e-6);

    // A short back title stays.
    bar->setItems({std::make_shared<NavigationItem>("Songs"), std::make_shared<NavigationItem>("Details")});
    ASSERT_TRUE(bar->backButton());
    EXPECT_EQ(bar->backButton()->currentTitle(), "Songs");
}
