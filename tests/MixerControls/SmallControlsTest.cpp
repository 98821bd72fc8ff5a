// Button looks, small controls, toolbars and bar items, the layouts of the controls, and probe
// pixels of off-screen renders.
#include "Mixer/BPMPanelEx.h"
#include "Mixer/ButtonAdditions.h"
#include "Mixer/LoopsBeatsPanelEx.h"
#include "Mixer/LoopsPanelEx.h"
#include "Mixer/MixRecordingInfo.h"
#include "Mixer/PitchController.h"
#include "Mixer/ProDJDeckControls.h"
#include "Mixer/SamplesCommands.h"
#include "Mixer/SamplesViewController.h"
#include "Mixer/Controls.h"
#include "Mixer/ImageSubLayerDelegate.h"
#include "Mixer/ImageToolbarButton.h"
#include "Mixer/ImageToolbarToggleButton.h"
#include "Mixer/LabelToolbarButton.h"
#include "Mixer/LabelWithBackground.h"
#include "Mixer/LevelsControl.h"
#include "Mixer/ProDJCrossFader.h"
#include "Mixer/ProgressBackground.h"
#include "Mixer/SamplesViewControllerEx.h"
#include "Mixer/TransparentToolbar.h"
#include "Mixer/UILabel2.h"
#include "Mixer/VolumeBar.h"
#include "platform/ui/Layout.h"
#include "tests/MixerControls/ControlsTestSupport.h"

using namespace controlstest;
using platform::Color;
using platform::Rect;

namespace {

// Adds nothing to its base: the tests get the window they put controls in, and serve() for queued
// work, from the support header.
class SmallControlsTest : public ScreenTest {};

// A panel that counts the level changes its sliders report.
class CountingPanel : public platform::Object, public platform::Connectable {
public:
    // The string is the link to the slider: LevelsControl is given the same "updateEq" through
    // setLevelChanged, so the two names must match for a change to be counted.
    CountingPanel() { addAction("updateEq", [this] { ++changes; }); }
    int changes = 0;
};

// Makes a one-colour image with the alpha in the top byte, so 0xff00ff00 is opaque green. At scale
// 1 its size in points equals its pixels, which the width checks below rely on.
platform::ImagePtr solid(int w, int h, uint32_t argb) {
    return platform::Image::create(w, h, 1, std::vector<uint32_t>(size_t(w * h), argb));
}

}  // namespace

// Restyles one button with the arguments 3, 2 and 1 in turn. The images for 3 and 2 are held in
// locals, so they can still be probed once the button has moved on to another look.
TEST_F(SmallControlsTest, ToolbarLookAndSelectedStates) {
    platform::Button button(Rect{0, 0, 80, 32});
    appearAsToolbarButtonWithSelectedState(button, 3);
    auto normal = button.backgroundImageForState(platform::StateNormal);
    ASSERT_TRUE(normal);
    EXPECT_EQ(normal->leftCapWidth(), 5);
    EXPECT_EQ(button.titleColorForState(platform::StateDisabled), Color::lightGray());
    auto red = button.backgroundImageForState(platform::StateSelected);
    // This only shows that the two states use different images; the colours themselves are probed
    // further down.
    EXPECT_NE(red, normal);
    // Green for 2 (and anything but 1 and 3), none for 1.
    appearAsToolbarButtonWithSelectedState(button, 2);
    auto green = button.backgroundImageForState(platform::StateSelected);
    EXPECT_NE(green, normal);
    // The middle pixel is judged by which channel is stronger, not by an exact colour, so the
    // shade may change without breaking the test.
    EXPECT_GT(green->colorAt(green->pixelWidth() / 2, green->pixelHeight() / 2).g,
              green->colorAt(green->pixelWidth() / 2, green->pixelHeight() / 2).r);
    EXPECT_GT(red->colorAt(red->pixelWidth() / 2, red->pixelHeight() / 2).r,
              red->colorAt(red->pixelWidth() / 2, red->pixelHeight() / 2).g);
    appearAsToolbarButtonWithSelectedState(button, 1);
    // Holds whether the selected state falls back to the normal image or was given the same one.
    EXPECT_EQ(button.backgroundImageForState(platform::StateSelected), button.backgroundImageForState(platform::StateNormal));

    // The white look: cap 14, black titles, white highlighted titles with dark text.
    platform::Button white;
    Controls::customizeButton(white, true, nullptr);
    EXPECT_EQ(white.backgroundImageForState(platform::StateNormal)->leftCapWidth(), 14);
    EXPECT_EQ(white.titleColorForState(platform::StateHighlighted), Color::whiteColor());
    // Called before the test has set a title, to check that such a button is accepted; the second
    // call then has "Play" to work on.
    uppercaseView(white);
    white.setTitle("Play", platform::StateNormal);
    uppercaseView(white);
    EXPECT_EQ(white.titleForState(platform::StateNormal).value_or(""), "PLAY");
}

// Calls the pulse three times: without a highlighted image no layer appears, after the toolbar
// look one does, and a repeated pulse must find that same layer instead of stacking another.
TEST_F(SmallControlsTest, HighlightPulseNeedsAHighlightedImageAndReusesItsLayer) {
    auto button = std::make_shared<platform::Button>(Rect{0, 0, 80, 32});
    animateHighlightPulse(*button, 0.5);
    EXPECT_EQ(button->layer().sublayerNamed("highlightLayer"), nullptr);
    appearAsToolbarButton(*button);
    animateHighlightPulse(*button, 0.5);
    platform::Layer* layer = button->layer().sublayerNamed("highlightLayer");
    ASSERT_NE(layer, nullptr);
    const platform::BasicAnimation* pulse = layer->animationForKey("animateHighlightOpacity");
    ASSERT_NE(pulse, nullptr);
    EXPECT_TRUE(pulse->autoreverses);
    EXPECT_EQ(pulse->durationSec, 0.5);
    animateHighlightPulse(*button, 0.5);
    EXPECT_EQ(button->layer().sublayerNamed("highlightLayer"), layer);
    // Stopping removes the animation but keeps the layer, hidden by opacity 0, which is why the
    // raw pointer taken above can still be read here.
    stopAnimatingHighlightPulse(*button);
    EXPECT_EQ(layer->animationForKey("animateHighlightOpacity"), nullptr);
    EXPECT_EQ(layer->opacity(), 0.0);
}

TEST_F(SmallControlsTest, ImageSubLayerDelegateWithAnEmptyListGivesNoContents) {
    auto layer = platform::Layer::layer();
    {
        // The inner scope ends this delegate's life while the layer lives on; the check after it
        // shows that the layer no longer points at the destroyed object.
        ImageSubLayerDelegate empty(std::vector<platform::ImagePtr>{}, layer);
        // Gives the layer contents first, so that the null afterwards proves they were cleared and
        // not merely never set.
        layer->setContents(solid(2, 2, 0xff00ff00));
        // The answer is true even with no image to show: an empty list counts as displayed, with
        // nothing in it.
        EXPECT_TRUE(empty.displayLayer(*layer));
        EXPECT_EQ(layer->contents(), nullptr);
        // With no images there is no last index to limit to, and the state is unsigned, so count
        // minus one would wrap round; the state has to end at 0.
        empty.setCurrentState(5);
        EXPECT_EQ(empty.currentState(), 0u);
        EXPECT_EQ(empty.currentImage(), nullptr);
    }
    EXPECT_EQ(layer->delegate(), nullptr);
    auto one = solid(1, 1, 0xffff0000), two = solid(1, 1, 0xff0000ff);
    ImageSubLayerDelegate pair({one, two}, layer);
    pair.setCurrentState(9);  // limited to the last index
    EXPECT_EQ(pair.currentImage(), two);
    // The layer's contents were null after the empty delegate, so finding the second image here
    // shows that the new state reached the layer.
    layer->displayIfNeeded();
    EXPECT_EQ(layer->contents(), two);
}

TEST_F(SmallControlsTest, ProgressBackgroundFillsFromEachSide) {
    struct Case {
        int direction;
        Rect expect;
    };
    // Margins of 10 and 5 leave 100 x 30 of the 120 x 40 bounds. A quarter of that is 25 wide or
    // 7.5 high: direction 0 starts at the left, 1 ends at the right (10 + 100 - 25 = 85), 2 starts
    // at the top, 3 ends at the bottom (5 + 30 - 7.5 = 27.5). The unknown direction 7 acts as 0.
    const Case cases[] = {{0, {10, 5, 25, 30}}, {1, {85, 5, 25, 30}}, {2, {10, 5, 100, 7.5}}, {3, {10, 27.5, 100, 7.5}},
                          {7, {10, 5, 25, 30}}};
    auto p = std::make_shared<ProgressBackground>(Rect{0, 0, 120, 40});
    p->setMargins({10, 5});
    p->setProgress(0.25);
    for (const auto& c : cases) {
        p->setDirection(c.direction);
        EXPECT_EQ(p->progressRect(), c.expect) << c.direction;
    }
    // Without background colours anywhere the bounds are white before the progress.
    auto holder = std::make_shared<platform::View>(Rect{100, 100, 200, 100});
    window->addSubview(holder);
    p->setDirection(1);
    p->setProgressColor(Color::red());
    holder->addSubview(p);
    // At scale 1 a pixel is a point. The holder stands at (100, 100), so the probes fall on (20,
    // 20) and (100, 20) of the control; with direction 1 the fill spans x 85 to 110, which leaves
    // the first outside it and the second inside.
    auto shot = window->snapshot(1);
    EXPECT_EQ(shot->colorAt(100 + 20, 100 + 20), Color::whiteColor());
    EXPECT_EQ(shot->colorAt(100 + 100, 100 + 20), Color::red());
}

TEST_F(SmallControlsTest, LevelsControlDoubleTapTellsThePanelEvenWhenFlat) {
    auto panel = std::make_shared<CountingPanel>();
    auto levels = std::make_shared<LevelsControl>(Rect{100, 100, 57, 145}, panel.get());
    levels->setLevelChanged("updateEq");
    window->addSubview(levels);
    EXPECT_EQ(levels->level(), 1.0f);
    // The point lies at (28, 50) inside the slider. The level is already 1, so the double tap
    // changes no value, yet the panel has to hear of it.
    window->doubleTap({128, 150});
    EXPECT_EQ(levels->level(), 1.0f);
    // A lower bound, because the presses that make up the double tap may report as well; the count
    // is therefore read again before the next check.
    EXPECT_GE(panel->changes, 1);
    // setLevel alone does not tell the panel.
    int before = panel->changes;
    // A value other than the present 1, so a report on change could not go unnoticed.
    levels->setLevel(0.5f);
    EXPECT_EQ(panel->changes, before);
}

TEST_F(SmallControlsTest, LabelLightsUpAndReportsDoubleTapsLater) {
    struct Delegate : UILabel2Delegate {
        void onLabelDoubleTap(UILabel2* l) override { ++taps; }
        int taps = 0;
    };
    auto delegate = std::make_shared<Delegate>();
    auto label = std::make_shared<UILabel2>(Rect{10, 10, 100, 30});
    label->setUserInteractionEnabled(true);
    label->setDelegate(delegate);
    window->addSubview(label);
    window->sendMouseDown({20, 20});
    EXPECT_TRUE(label->isHighlighted());
    window->sendMouseUp({20, 20});
    EXPECT_FALSE(label->isHighlighted());
    // One point away from the first press and still a double tap. The press itself completes it:
    // the tap is counted before the button is released.
    window->sendMouseDown({21, 20});
    EXPECT_EQ(delegate->taps, 0);  // queued to the main thread, after the touch handling
    serve();
    EXPECT_EQ(delegate->taps, 1);
    window->sendMouseUp({21, 20});
    // The start point is in the label's own coordinates and comes from the second press: (21 - 10,
    // 20 - 10). It outlasts the release.
    EXPECT_EQ(label->gestureStartPoint(), (platform::Point{11, 10}));

    // The background label: the inner label carries the text.
    auto lwb = std::make_shared<LabelWithBackground>(Rect{0, 0, 80, 20});
    lwb->setLabelText("REC");
    // The outer label's own text stays empty, so code that wants the words has to ask subLabel().
    EXPECT_EQ(lwb->text(), "");
    EXPECT_EQ(lwb->subLabel()->text(), "REC");
}

TEST_F(SmallControlsTest, ToolbarItems) {
    // A toggle item with three images steps 0, 1, 2, 0; with one image a tap changes nothing.
    std::vector<platform::ImagePtr> images{solid(20, 10, 0xffff0000), solid(30, 10, 0xff00ff00), solid(25, 10, 0xff0000ff)};
    int actions = 0;
    auto toggle = ImageToolbarToggleButton::initWithImages(images, nullptr, "");
    toggle->setHandler([&](platform::BarButtonItem*) { ++actions; });
    // The widest of the three images (20, 30 and 25) sets the width, so the item need not change
    // size as it steps.
    EXPECT_EQ(toggle->width(), 30);
    auto bar = std::make_shared<TransparentToolbar>(Rect{0, 700, 600, 44});
    window->addSubview(bar);
    auto label = std::make_shared<LabelToolbarButton>();
    label->setTitle("auto mix");
    label->setUppercase(true);
    label->setCapitalize(true);
    // Called by hand because the label is made in code, not by a layout; the title and both flags
    // are set beforehand.
    label->awakeFromNib();
    bar->setItems({toggle, platform::BarButtonItem::flexibleSpace(), label});
    std::vector<int> states;
    for (int i = 0; i < 4; ++i) {
        // The event goes straight to the item's inner button, so no touch has to hit it in the
        // window.
        toggle->button()->sendActionsForControlEvents(platform::TouchUpInside);
        states.push_back(toggle->currentState());
    }
    EXPECT_EQ(states, (std::vector<int>{1, 2, 0, 1}));
    EXPECT_EQ(actions, 4);
    EXPECT_EQ(toggle->button()->imageForState(platform::StateNormal), images[1]);
    // Valid states are 0 to 2. Unlike ImageSubLayerDelegate, which limits a large index to the
    // last one, the item keeps its state.
    toggle->setState(3);  // equal to the count: ignored
    EXPECT_EQ(toggle->currentState(), 1);
    auto single = ImageToolbarToggleButton::initWithImages({images[0]}, nullptr, "");
    single->button()->sendActionsForControlEvents(platform::TouchUpInside);
    EXPECT_EQ(single->currentState(), 0);
    // Upper case wins over capitals.
    EXPECT_EQ(label->label()->text(), "AUTO MIX");
    // Capitals were asked for as well and take over once upper case is off.
    label->setUppercase(false);
    EXPECT_EQ(label->processTitle("auto mix"), "Auto Mix");
    // Item frames in the toolbar; past the last subview the zero rectangle.
    platform::Rect first = getFrameForBarItem(*bar, 0);
    // The 10-point-high item is centred in the 44-point bar, at y 17. The frame is in the bar's
    // coordinates: the bar's own y of 700 does not enter.
    EXPECT_EQ(first.origin.y, (44 - 10) / 2.0);
    EXPECT_EQ(getFrameForBarItem(*bar, 9), (Rect{}));
    // A titled item over a stretchable image is as wide as its title plus both caps.
    auto bg = solid(12, 24, 0xff333333)->stretchableImage(5, 0);
    auto titled = ImageToolbarButton::initWithTitle("Auto", platform::Font::boldSystemFont(12), Color::whiteColor(), bg,
                                                    platform::BarButtonItem::Style::Plain, nullptr, "");
    // Measured with the same font as the item, so the expected size follows the font in use
    // instead of a fixed number.
    platform::Size t = platform::text::measure("Auto", platform::Font::boldSystemFont(12));
    // The 10 is the left cap of 5 counted twice; the height is the larger of the image's 24 and
    // the text's.
    EXPECT_EQ(titled->size(), (platform::Size{t.width + 10, std::max(24.0, t.height)}));
    EXPECT_TRUE(titled->hasTitle());
    auto plain = ImageToolbarButton::initWithImage(images[0], platform::BarButtonItem::Style::Plain, nullptr, "");
    EXPECT_EQ(plain->size(), (platform::Size{20, 10}));
    plain->setSize(40, 30);
    EXPECT_EQ(plain->width(), 40);
}

// Loads the list's view twice, then counts how often one notification makes the table ask for its
// rows: a doubled observer would make it two.
TEST_F(SmallControlsTest, ObserversRegisteredOnEveryLoadDeliverOnce) {
    auto list = std::make_shared<SamplesViewControllerEx>();
    ASSERT_TRUE(list->view());
    list->viewDidLoad();  // registered a second time, as a view loaded again would
    struct Counting : platform::TableViewDataSource {
        // With no rows to show, the table has no cell to ask for, so the null cell below does no
        // harm.
        int numberOfRowsInSection(platform::TableView&, int) override { ++asked; return 0; }
        platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return nullptr; }
        int asked = 0;
    } counting;
    // Set after both loads, so the rows asked for while loading are not counted.
    list->tableView()->setDataSource(&counting);
    // The count is read straight after this with no serve() between, so the reload has to happen
    // within the post.
    platform::NotificationCenter::defaultCenter().post("effectsPackDownloadComplete");
    EXPECT_EQ(counting.asked, 1);
    // The data source is a local handed over as a raw pointer and is destroyed before the list, so
    // the table has to let go of it first.
    list->tableView()->setDataSource(nullptr);
}

// Loads each layout against an object of the class that owns it, and reports the loader's own
// error text. A failed case does not stop the loop, so one run names each broken layout.
TEST_F(SmallControlsTest, EveryControlLayoutLoadsWithItsOwner) {
    struct Case {
        const char* name;
        // A factory, not an object, so each owner is built only when its case comes up.
        std::function<platform::ObjectPtr()> owner;
    };
    const Case cases[] = {
        {"ProDJDeckControls", [] { return std::make_shared<ProDJDeckControls>("ProDJDeckControls", Rect{}, nullptr); }},
        {"DeckControls", [] { return std::make_shared<ProDJDeckControls>("DeckControls", Rect{}, nullptr); }},
        {"PitchController", [] { return std::make_shared<PitchController>(nullptr); }},
        {"LoopsBeatsPanelEx", [] { return std::make_shared<LoopsBeatsPanelEx>(); }},
        {"BPMPanelEx", [] { return std::make_shared<BPMPanelEx>(nullptr); }},
        {"LoopsPanelEx", [] { return std::make_shared<LoopsPanelEx>(); }},
        {"SamplesViewControllerEx", [] { return std::make_shared<SamplesViewControllerEx>(); }},
        {"SamplesCommands", [] { return std::make_shared<SamplesCommands>(); }},
        {"MixRecordingInfo", [] { return std::make_shared<MixRecordingInfo>(); }},
        {"SimpleSampleCell", [] { return std::make_shared<SamplesViewController>(); }},
        {"RewindEffectCell", [] { return std::make_shared<SamplesViewController>(); }},
        {"MixSampleCell", [] { return std::make_shared<SamplesViewController>(); }},
    };
    for (const auto& c : cases) {
        auto owner = c.owner();
        auto r = platform::layout::load(c.name, owner);
        EXPECT_TRUE(r.ok) << c.name << ": " << r.error;
    }
}

TEST_F(SmallControlsTest, ProbePixelsOfTheRenderedControls) {
    auto fader = CrossFader::create<ProDJCrossFader>(Rect{100, 300, 300, 50});
    window->addSubview(fader);
    // Sends the thumb to the right end, which leaves the track bare at the left end for the dark
    // probe.
    fader->setPosition(1.0);
    // The thumb low on its travel (volume 0.1), so that it covers no LED; the level shown is the
    // loudness times the volume.
    auto channel = std::make_shared<FakeAudioChannel>();
    channel->volume = 0.1f;
    auto bar = VolumeBarBase::create<VolumeBar>(Rect{500, 100, 40, 200}, channel.get());
    window->addSubview(bar);
    channel->loudness = 3.0;  // 0.3: LED 0 (red, top) off, LED 1 lit
    // The new loudness is set on the channel only; update() brings it to the bar, so it has to
    // come before the snapshot.
    bar->update();
    auto shot = window->snapshot(2);
    // The thumb is light at its right end and the track is dark at the left end.
    platform::Rect thumb = fader->thumbLayer().frame();
    // The snapshot has two pixels to a point, hence the factor 2; the 6 extra pixels move the
    // probe 3 points right of the thumb's centre. The three channels add up to 3 at most, so 1.5
    // is half of white.
    Color atThumb = shot->colorAt(int((100 + thumb.midX()) * 2 + 6), int((300 + thumb.midY()) * 2));
    Color atLeft = shot->colorAt(int((100 + 60) * 2), int((300 + 25) * 2));
    EXPECT_GT(atThumb.r + atThumb.g + atThumb.b, 1.5) << atThumb.r;
    EXPECT_LT(atLeft.r + atLeft.g + atLeft.b, 0.6) << atLeft.r;
    // Takes the snapshot variable by reference, so after `shot` is replaced below the same helper
    // reads the new picture, while led0, led1 and led10 keep the colours of the first.
    auto ledColour = [&](int i) {
        platform::Rect f = bar->segments()[i].frame;
        // Two pixels, one point, below the segment's centre.
        return shot->colorAt(int((500 + f.midX()) * 2), int((100 + f.midY()) * 2 + 2));
    };
    Color led0 = ledColour(0), led1 = ledColour(1), led10 = ledColour(10);
    EXPECT_LT(led0.r, 0.5) << "LED 0 is dark";
    EXPECT_GT(led1.r, 0.8);  // red, lit
    EXPECT_GT(led10.g, 0.7);  // green, lit
    channel->loudness = 5.0;  // 0.5: all lit
    bar->update();
    shot = window->snapshot(2);
    EXPECT_GT(ledColour(0).r, 0.6);
    // Compared with the same LED in the first picture, so the red must come from its lighting up
    // and not from a bright unlit colour.
    EXPECT_GT(ledColour(0).r, led0.r + 0.3);
    // Writes the last picture, with the LEDs lit, only when the variable names a file, for looking
    // at by eye.
    if (const char* out = std::getenv("QV_CONTROLS_SNAPSHOT")) shot->writePNG(out);
}
