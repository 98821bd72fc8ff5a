// Layout files: classes, properties, outlets in both directions, actions, flags and faults.
#include <cmath>

#include "platform/foundation/Files.h"
#include "platform/ui/Control.h"
#include "platform/ui/Layout.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "tests/support/TestSupport.h"
#include "UiTestSupport.h"

using namespace platform;

namespace {

// An owner that is not a controller (as a deck owns its components' layouts).
class DeckOwner : public Object, public Connectable {
public:
    // The names given here are what a layout's "outlet" and "action" entries are matched against,
    // so they must agree with the text of kPanel and of the faulty layouts below. Three outlets
    // own their view; "knob" is weak and does not keep its view alive.
    DeckOwner() {
        addOutlet("panel", panel);
        addOutlet("table", table);
        addOutlet("play", play);
        addWeakOutlet("knob", knob);
        addAction("onPlay:", [this](Object* sender, Event*) { plays.push_back(sender); });
    }
    std::shared_ptr<View> panel;
    std::shared_ptr<TableView> table;
    std::shared_ptr<Button> play;
    std::weak_ptr<View> knob;
    // Plain pointers, not owners: they record which object sent each "onPlay:" and are compared by
    // identity or counted.
    std::vector<Object*> plays;
};

// A class of the screens' kind, made by the registry, with an outlet back to the owner.
class Translator : public View {
public:
    // The outlet back to the owner is weak because the owner holds the panel and the panel holds
    // this view; a strong one would close a cycle and none of them would be freed.
    Translator() {
        addWeakOutlet("owner", owner);
        addOutlet("fader", fader);
    }
    std::string className() const override { return "Translator"; }
    // Notes whether the fader was already set at the moment of the call, which lets the test check
    // the order of connecting and awakening and not just that both happened.
    void awakeFromNib() override { awoken = true; awokeWithFader = fader != nullptr; }
    std::weak_ptr<Object> owner;
    std::shared_ptr<View> fader;
    bool awoken = false, awokeWithFader = false;
};

// "outlet" puts an object into the owner's outlet of that name, while "outlets" fills the object's
// own, from "owner" or from another object as "#id". The dial has no outlet, so the test finds it
// by tag 9. Its unrotated frame runs from (250, 150) to (350, 200), which puts the centre at (300,
// 175).
const char* kPanel = R"({
  "objects": [
    { "class": "View", "id": "panel", "outlet": "panel", "frame": [0, 0, 400, 300], "backgroundColor": "#203040",
      "subviews": [
        { "class": "TableView", "id": "table", "outlet": "table", "frame": [0, 0, 200, 300], "rowHeight": 30 },
        { "class": "Button", "id": "play", "outlet": "play", "frame": [210, 10, 80, 40], "tag": 7,
          "title": {"normal": "Play", "selected": "Pause"}, "titleColor": "#ff0000",
          "actions": [ { "event": "touchUpInside", "target": "owner", "action": "onPlay:" } ] },
        { "class": "View", "id": "dial", "frame": [250, 150, 100, 50], "transform": {"rotate": 90}, "tag": 9,
          "subviews": [ { "class": "View", "id": "knob", "outlet": "knob", "frame": [0, 0, 10, 10] } ] },
        { "class": "Translator", "id": "tr", "frame": [210, 60, 10, 10],
          "outlets": { "owner": "owner", "fader": "#dial" }, "flags": { "vertical": true } }
      ] }
  ]
})";

}  // namespace

class LayoutTest : public UiTest {
protected:
    // The class must be registered before a layout names "Translator", or loading would fail with
    // the unknown class message. The search folder lets layout::load find what write() stores.
    void SetUp() override {
        UiTest::SetUp();
        ClassRegistry::shared().registerClass<Translator>("Translator");
        layout::addSearchFolder(dir.path());
    }
    // The search folders are shared by the whole process, so they are cleared here to keep a later
    // test from looking in this one's folder.
    void TearDown() override {
        layout::clearSearchFolders();
        UiTest::TearDown();
    }
    // Adds the ".json" ending, so tests pass the same bare name to write() and to layout::load. A
    // failed ASSERT here leaves only this helper; the calling test runs on and fails at its load.
    void write(const std::string& name, const std::string& text) {
        ASSERT_TRUE(files::writeAtomically(dir.file(name + ".json"), text));
    }
    qvtest::TempDir dir;
};

// Loads one layout that uses most features together, then checks properties, geometry, connections
// and finally a real tap.
TEST_F(LayoutTest, PanelWithTableButtonsRotatedViewAndOutletsLoads) {
    write("DeckPanel", kPanel);
    auto owner = std::make_shared<DeckOwner>();
    LayoutResult r = layout::load("DeckPanel", owner);
    ASSERT_TRUE(r.ok) << r.error;
    // Only the panel stands at the top of the file; the other views are nested in it. Its four
    // direct subviews are the table, the button, the dial and the translator, and the knob counts
    // under the dial.
    ASSERT_EQ(r.topLevelObjects.size(), 1u);
    ASSERT_TRUE(owner->panel && owner->table && owner->play);
    EXPECT_EQ(owner->panel->subviews().size(), 4u);
    EXPECT_EQ(owner->table->rowHeight(), 30);
    EXPECT_EQ(owner->play->currentTitle(), "Play");
    owner->play->setSelected(true);
    EXPECT_EQ(owner->play->currentTitle(), "Pause");
    // A plain "titleColor" applies to the normal state, and a six-digit colour is opaque, hence
    // the alpha of 1.
    EXPECT_EQ(*owner->play->titleColorForState(StateNormal), Color(1, 0, 0, 1));
    EXPECT_EQ(owner->panel->viewWithTag(7), owner->play.get());

    // The rotated view turns about its centre: its frame is 50 x 100 around the same centre.
    View* dial = owner->panel->viewWithTag(9);
    ASSERT_NE(dial, nullptr);
    Rect f = dial->frame();
    EXPECT_NEAR(f.width(), 50, 1e-9);
    EXPECT_NEAR(f.height(), 100, 1e-9);
    EXPECT_NEAR(f.midX(), 300, 1e-9);
    EXPECT_NEAR(f.midY(), 175, 1e-9);
    // The outlet is weak, so it is unexpired only while something else that was loaded still holds
    // the knob.
    EXPECT_FALSE(owner->knob.expired());

    // Object -> owner and object -> object outlets, awakeFromNib after connection, flags.
    auto tr = r.byId<Translator>("tr");
    ASSERT_TRUE(tr);
    EXPECT_EQ(tr->owner.lock(), owner);
    EXPECT_EQ(tr->fader.get(), dial);
    EXPECT_TRUE(tr->awoken);
    EXPECT_TRUE(tr->awokeWithFader);
    ASSERT_NE(tr->layoutFlag("vertical"), nullptr);
    // The fallback is false, so a flag whose value was not read as a boolean fails here too.
    EXPECT_TRUE(tr->layoutFlag("vertical")->boolOr(false));

    // The action reaches the owner with the button as sender.
    window->addSubview(owner->panel);
    // (40, 20) is the middle of the 80 x 40 button. The panel has to be in the window first, since
    // the tap is given in window coordinates and must find the button there.
    window->tap(owner->play->convertPointToView(Point(40, 20), nullptr));
    ASSERT_EQ(owner->plays.size(), 1u);
    EXPECT_EQ(owner->plays[0], owner->play.get());
}

TEST_F(LayoutTest, ControllerViewComesFromItsLayoutAndComesBackAfterAMemoryWarning) {
    write("SimpleScreen", R"({"objects": [{"class": "View", "outlet": "view", "frame": [0, 0, 100, 100],
        "subviews": [{"class": "Label", "text": "hi", "tag": 3}]}]})");
    // Names its layout in the constructor and counts the load and unload calls, so the test can
    // tell a fresh load from a view that was kept.
    struct Screen : ViewController {
        Screen() : ViewController("SimpleScreen") {}
        void viewDidLoad() override { ++loads; }
        void viewDidUnload() override { ++unloads; }
        int loads = 0, unloads = 0;
    };
    auto vc = std::make_shared<Screen>();
    // Constructing the controller loads nothing; the first call of view() does.
    EXPECT_FALSE(vc->isViewLoaded());
    auto v = vc->view();
    ASSERT_TRUE(v);
    EXPECT_EQ(vc->loads, 1);
    ASSERT_NE(v->viewWithTag(3), nullptr);
    EXPECT_EQ(dynamic_cast<Label*>(v->viewWithTag(3))->text(), "hi");
    // Drops the test's own reference, so that it is not what keeps the view alive when the warning
    // comes.
    v.reset();
    Application::shared().simulateMemoryWarning();
    EXPECT_FALSE(vc->isViewLoaded());
    EXPECT_EQ(vc->unloads, 1);
    // Asking for the view after the unload reads the layout again, which brings the second
    // viewDidLoad.
    EXPECT_TRUE(vc->view());
    EXPECT_EQ(vc->loads, 2);

    // A view on screen is kept.
    window->addSubview(vc->view());
    Application::shared().simulateMemoryWarning();
    EXPECT_TRUE(vc->isViewLoaded());
    EXPECT_EQ(vc->unloads, 1);
}

// Each case pairs a faulty layout with a fragment its message must contain. In three of them the
// first object is good and the fault lies in the second, so an empty panel outlet afterwards shows
// that connecting waits until the whole layout has been checked.
TEST_F(LayoutTest, FaultsFailWithAMessageAndConnectNothing) {
    struct Case { const char* text; const char* expect; };
    const Case cases[] = {
        {"{ \"objects\": [ {\"class\": \"View\"", "line 1"},
        {R"({"objects": [{"class": "NoSuchView", "outlet": "panel"}]})", "unknown class \"NoSuchView\""},
        {R"({"objects": [{"class": "View", "outlet": "panel", "frame": [0, 0, "x", 1]}]})", "bad value for \"frame\""},
        {R"({"objects": [{"class": "View", "outlet": "panel", "wobble": 1}]})", "unknown property \"wobble\""},
        {R"({"objects": [{"class": "View", "outlet": "panel"}, {"class": "View", "outlet": "nothere"}]})", "no outlet \"nothere\""},
        {R"({"objects": [{"class": "View", "outlet": "panel"}, {"class": "Label", "outlet": "table"}]})", "another type"},
        {R"({"objects": [{"class": "View", "outlet": "panel"}, {"class": "Translator", "outlets": {"fader": "#missing"}}]})", "unknown reference"},
        {R"({"objects": [{"class": "View", "outlet": "panel", "backgroundColor": "#12345"}]})", "backgroundColor"},
    };
    for (auto& c : cases) {
        // A new owner for each case, so a connection made by one cannot show up in the next.
        auto owner = std::make_shared<DeckOwner>();
        // The last argument is the name the messages carry, standing in for a file name.
        LayoutResult r = layout::loadFromText(c.text, owner, "Broken");
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_NE(r.error.find("Broken"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find(c.expect), std::string::npos) << r.error;
        EXPECT_FALSE(owner->panel) << c.text;
    }
    LayoutResult missing = layout::load("NotAFile", nullptr);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("not found"), std::string::npos);
    EXPECT_FALSE(layout::load("../etc/passwd", nullptr).ok);
}

TEST_F(LayoutTest, ToolbarItemsAreSubviewsInItemOrderWithTargets) {
    auto owner = std::make_shared<DeckOwner>();
    LayoutResult r = layout::loadFromText(R"({"objects": [
      {"class": "Toolbar", "id": "bar", "frame": [0, 0, 400, 44], "items": [
         {"class": "BarButtonItem", "title": "Eject", "style": "bordered", "actions": [{"target": "owner", "action": "onPlay:"}]},
         {"class": "BarButtonItem", "systemItem": "flexibleSpace"},
         {"class": "BarButtonItem", "systemItem": "fixedSpace", "width": 20},
         {"class": "BarButtonItem", "systemItem": "add"},
         {"class": "BarButtonItem", "customView": {"class": "View", "frame": [0, 0, 30, 30], "tag": 5}}
      ]}]})", owner);
    ASSERT_TRUE(r.ok) << r.error;
    auto bar = r.first<Toolbar>();
    // Five items give three subviews because the flexible and the fixed space have no view. Items
    // 0, 3 and 4 therefore become subviews 0, 1 and 2.
    ASSERT_EQ(bar->items().size(), 5u);
    ASSERT_EQ(bar->subviews().size(), 3u);
    EXPECT_EQ(bar->subviews()[0].get(), bar->items()[0]->view());
    EXPECT_EQ(bar->subviews()[1].get(), bar->items()[3]->view());
    EXPECT_EQ(bar->subviews()[2]->tag(), 5);
    // The custom view sits at the right edge, after the flexible space took the rest.
    EXPECT_NEAR(bar->subviews()[2]->frame().maxX(), 400 - 6, 1e-6);
    window->addSubview(bar);
    // The bar item's action entry names no event, unlike the button's in kPanel, and a tap still
    // triggers it.
    window->tap(bar->items()[0]->view()->convertPointToView(Point(5, 5), nullptr));
    EXPECT_EQ(owner->plays.size(), 1u);
}

TEST_F(LayoutTest, ComponentTakesAPlaceholdersPlaceAndFrame) {
    auto screen = std::make_shared<View>(Rect(0, 0, 400, 400));
    auto before = std::make_shared<View>(Rect(0, 0, 10, 10));
    auto placeholder = std::make_shared<View>(Rect(20, 30, 200, 100));
    placeholder->setTag(101);
    auto after = std::make_shared<View>(Rect(0, 0, 10, 10));
    // The order of this list is the order of the subviews, which puts the placeholder at index 1,
    // where the component is expected later.
    for (auto& v : {before, placeholder, after}) screen->addSubview(v);
    auto component = std::make_shared<Label>();
    // The screen gives up the placeholder here, but the test's own pointer keeps it alive for the
    // second attempt at the end.
    ASSERT_TRUE(layout::replacePlaceholder(screen->viewWithTag(101), component));
    EXPECT_EQ(component->frame(), Rect(20, 30, 200, 100));
    ASSERT_EQ(screen->subviews().size(), 3u);
    EXPECT_EQ(screen->subviews()[1], component);
    // The component takes over place and frame but not the tag, so nothing answers to 101 any
    // more.
    EXPECT_EQ(screen->viewWithTag(101), nullptr);
    EXPECT_FALSE(layout::replacePlaceholder(placeholder.get(), component));  // no longer in a view
}

// A table cell from a layout takes its text's colour and font there, as a menu on a dark table
// needs; a cell without them keeps black text.
TEST_F(LayoutTest, CellTextTakesItsColourAndFontFromTheLayout) {
    write("Cells", R"({ "objects": [
      { "class": "TableViewCell", "id": "dark", "text": "Start", "textColor": "#FFFFFF", "font": "Helvetica-Bold:17", "backgroundColor": "#14202E" },
      { "class": "TableViewCell", "id": "plain", "text": "About" } ] })");
    // No owner is needed, as neither cell names an outlet or an action.
    LayoutResult r = layout::load("Cells", nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    auto dark = r.byId<TableViewCell>("dark"), plain = r.byId<TableViewCell>("plain");
    ASSERT_TRUE(dark && plain);
    EXPECT_EQ(dark->textLabel().text(), "Start");
    EXPECT_EQ(dark->textLabel().textColor(), Color::whiteColor());
    // The font is written as name and size with a colon between; only the size is checked.
    EXPECT_EQ(dark->textLabel().font().size, 17);
    EXPECT_EQ(plain->textLabel().textColor(), Color::black());
}
