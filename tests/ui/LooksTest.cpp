// How controls show their state and fit their content, drawn headless: disabled buttons dimmed,
// the selected segment lit, images shrunk into their buttons, a lit row's labels without their
// backgrounds, navigation bar titles and back buttons that fit.
#include <cmath>

#include "platform/ui/Bars.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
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

// A disabled switch, slider or segmented control is drawn dimmed, as a disabled button is: its
// pixels differ from the same control enabled in the same state (a disabled OFF switch no longer
// reads as a working OFF switch), and drawing it enabled again gives back the enabled pixels.
TEST_F(LooksTest, DisabledSwitchesSlidersAndSegmentsAreDimmed) {
    window->setBackgroundColor(Color::whiteColor());
    struct Case {
        const char* name;
        std::shared_ptr<Control> control;
    };
    auto off = std::make_shared<Switch>(Rect(20, 20, 94, 27));
    auto on = std::make_shared<Switch>(Rect(20, 60, 94, 27));
    on->setOn(true);
    auto slider = std::make_shared<Slider>(Rect(20, 100, 200, 23));
    slider->setValue(0.5f);
    auto seg = std::make_shared<SegmentedControl>(std::vector<std::string>{"Analog", "Digital"});
    seg->setFrame(Rect(20, 140, 200, 30));
    seg->setSelectedSegmentIndex(0);
    const Case cases[] = {{"OFF switch", off}, {"ON switch", on}, {"slider", slider}, {"segmented control", seg}};
    for (const auto& c : cases) window->addSubview(c.control);
    // The pixels of the control's frame.
    auto pixels = [&](const Control& c) {
        ImagePtr img = window->snapshot(1);
        std::vector<Color> out;
        Rect f = c.frame();
        for (int y = int(f.minY()); y < int(f.maxY()); ++y)
            for (int x = int(f.minX()); x < int(f.maxX()); ++x) out.push_back(img->colorAt(x, y));
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto enabled = pixels(*c.control);
        c.control->setEnabled(false);
        auto disabled = pixels(*c.control);
        int changed = 0;
        double before = 0, after = 0;
        for (size_t i = 0; i < enabled.size(); ++i) {
            changed += std::fabs(brightness(enabled[i]) - brightness(disabled[i])) > 0.05;
            before += brightness(enabled[i]);
            after += brightness(disabled[i]);
        }
        // Dimmed towards the white behind: many pixels change, and the control as a whole is paler.
        EXPECT_GT(changed, int(enabled.size() / 20)) << "the disabled control looks enabled";
        EXPECT_GT(after, before);
        c.control->setEnabled(true);
        EXPECT_EQ(pixels(*c.control).size(), enabled.size());
        auto again = pixels(*c.control);
        int same = 0;
        for (size_t i = 0; i < enabled.size(); ++i) same += std::fabs(brightness(again[i]) - brightness(enabled[i])) < 0.01;
        EXPECT_EQ(same, int(enabled.size()));
    }
}

// A toolbar whose titled items do not fit (a long playlist name as the title between flexible
// spaces, before a fixed space kept for other controls): the title gives up width and ends in
// an ellipsis; nothing runs into the fixed space, whose items keep their places.
TEST_F(LooksTest, AToolbarTitleTooLongForTheBarIsShortenedBeforeTheFixedSpace) {
    auto bar = std::make_shared<Toolbar>(Rect(0, 0, 1024, 44));
    window->addSubview(bar);
    auto item = [](const std::string& title) { return BarButtonItem::withTitle(title); };
    auto flexible = [] { return BarButtonItem::flexibleSpace(); };
    auto fixed = BarButtonItem::fixedSpace(460);
    const std::string longName =
        "My very long playlist name for the Saturday night party at the beach house with friends Z";
    auto close = item("Close"), title = item(longName);
    bar->setItems({close, item("Playlists"), item("Artists"), flexible(), title, flexible(), fixed});
    bar->layoutIfNeeded();
    View* titleView = title->view();
    ASSERT_TRUE(titleView);
    // The fixed space begins 6 + 460 points from the right edge; a gap of 10 before it.
    EXPECT_LE(titleView->frame().maxX(), 1024 - 6 - 460 - 10 + 1e-6);
    EXPECT_GE(titleView->frame().width(), 44);
    EXPECT_EQ(close->view()->frame().x(), 6);
    // The title's label fits its button and shows an ellipsis, not the name's last letter.
    auto* button = dynamic_cast<Button*>(titleView);
    ASSERT_TRUE(button);
    button->layoutIfNeeded();
    EXPECT_LE(button->titleLabel()->frame().maxX(), button->bounds().maxX() + 1e-6);
    ImagePtr img = window->snapshot(1);
    // No ink of the title right of its button (the bar's own gradient has no white).
    Rect f = titleView->frame();
    int white = 0;
    for (int y = int(f.minY()); y < int(f.maxY()); ++y)
        for (int x = int(f.maxX()) + 1; x < 1024 - 6 - 460; ++x) white += brightness(img->colorAt(x, y)) > 0.9;
    EXPECT_EQ(white, 0);
}

// A field being edited with its whole text selected shows the highlight, short or long: a text
// wider than the field scrolls to its end and the shown part lies on the highlight (the caret
// is drawn only once the selection is gone).
TEST_F(LooksTest, ASelectedTextShowsItsHighlightWhereverTheFieldScrolls) {
    window->setBackgroundColor(Color::black());
    auto field = std::make_shared<TextField>(Rect(100, 100, 200, 31));
    window->addSubview(field);
    const Color highlight(0.7, 0.8, 1.0, 1);
    auto lit = [](Color c, Color want) { return std::fabs(c.r - want.r) < 0.05 && std::fabs(c.g - want.g) < 0.05 && std::fabs(c.b - want.b) < 0.05; };
    for (const std::string& text : {std::string("Warm Up"), std::string(140, 'W')}) {
        SCOPED_TRACE(text.size());
        field->setText(text);
        ASSERT_TRUE(field->becomeFirstResponder());
        ASSERT_TRUE(field->isAllSelected());
        ImagePtr img = window->snapshot(1);
        ASSERT_TRUE(img);
        // Just inside the text area's left edge, above the letters' middle: on the highlight.
        int highlighted = 0;
        for (int y = 106; y <= 125; ++y) highlighted += lit(img->colorAt(108, y), highlight) ? 1 : 0;
        EXPECT_GE(highlighted, 3);
        field->moveToEnd();  // the selection gone: no highlight
        img = window->snapshot(1);
        highlighted = 0;
        for (int y = 106; y <= 125; ++y) highlighted += lit(img->colorAt(108, y), highlight) ? 1 : 0;
        EXPECT_EQ(highlighted, 0);
        field->resignFirstResponder();
    }
    field->removeFromSuperview();
}

// A title view wider than the room between the bar's items (a party's long name under a back
// button) is narrowed to that room, off centre when the room is; a narrow one stays centred.
TEST_F(LooksTest, ANavigationBarsTitleViewKeepsClearOfItsItems) {
    auto bar = std::make_shared<NavigationBar>(Rect(0, 0, 320, 44));
    window->addSubview(bar);
    struct Case {
        double width;
        bool centred;
    } cases[] = {{320, false}, {160, false}, {80, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        auto previous = std::make_shared<NavigationItem>("Parties");
        auto top = std::make_shared<NavigationItem>("");
        auto titleView = std::make_shared<Label>(Rect(0, 0, c.width, 44));
        titleView->setText("Extremely Long Party Name For Tonight");
        top->setTitleView(titleView);
        bar->setItems({previous, top});
        bar->layoutIfNeeded();
        ASSERT_TRUE(bar->backButton());
        Rect f = titleView->frame(), back = bar->backButton()->frame();
        EXPECT_GE(f.minX(), back.maxX());
        EXPECT_LE(f.maxX(), 320);
        EXPECT_GT(f.width(), 0);
        if (c.centred) {
            EXPECT_NEAR(f.midX(), 160, 1e-6);
        }
    }
}
