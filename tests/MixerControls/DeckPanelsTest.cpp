// The deck's panels and popovers: loop beats, loop editor and tempo editor with their held
// buttons, the deck function toolbars, the transport block and the equaliser panel, all on decks
// of the running engine.
#include <cmath>

#include "Library/Playlists.h"
#include "Mixer/BPMPanelEx.h"
#include "Mixer/DeckFunctionsToolbar.h"
#include "Mixer/EQPanel.h"
#include "Mixer/LoopsBeatsPanelEx.h"
#include "Mixer/LoopsPanelEx.h"
#include "Mixer/PitchController.h"
#include "Mixer/ProDJDeckControls.h"
#include "Mixer/VarloDeckToolbar.h"
#include "tests/MixerControls/ControlsTestSupport.h"

using namespace controlstest;
using platform::Point;
using platform::Rect;

namespace {

class DeckPanelsTest : public EngineScreenTest {
protected:
    void SetUp() override {
        EngineScreenTest::SetUp();
        auto item = decktest::syntheticItem(int64_t(60.0 * 44100), "Beat Track");
        item->setBpm(120.0f);
        a->loadMediaItem(item);
        a->setPlaybackPositionPercent(0.25);  // 15 s
    }
    // Puts a controller's view on the window at the origin.
    platform::ViewPtr show(platform::ViewController& vc, Point origin = {0, 0}) {
        auto v = vc.view();
        EXPECT_TRUE(v);
        if (!v) return v;
        platform::Rect f = v->frame();
        v->setFrame({origin.x, origin.y, f.size.width, f.size.height});
        window->addSubview(v);
        return v;
    }
    Point centreOf(platform::View& v) {
        platform::Rect b = v.bounds();
        return v.convertPointToView({b.midX(), b.midY()}, window.get());
    }
    void tap(platform::View& v) {
        window->tap(centreOf(v));
        advance(0.5);
    }
};

class RecordingDelegate : public DeckToolBarDelegate {
public:
    void deckFunctionInvokedFrom(DeckFunctionButton* b) override { calls.push_back({b->channel(), b->function()}); }
    std::vector<std::pair<MixerChannelInfo*, int>> calls;
};

}  // namespace

TEST_F(DeckPanelsTest, LoopBeatsPanelMakesBeatLoopsAndShowsTheDecksLoop) {
    auto panel = std::make_shared<LoopsBeatsPanelEx>();
    show(*panel);
    EXPECT_EQ(panel->channelNumber(), 1000);
    panel->updateUiForChannel(a);
    EXPECT_EQ(panel->channelNumber(), 0);
    // An 8-beat loop (4 s at 120 BPM) from the play position selects only the 8-beat button.
    tap(*panel->_btn8Beats);
    LoopPtr loop = a->loop();
    ASSERT_TRUE(loop && loop->valid());
    EXPECT_FLOAT_EQ(loop->beatsLength(), 8.0f);
    EXPECT_NEAR(loop->duration(), 4.0, 1e-3);
    auto buttons = panel->loopSizeButtons();
    for (size_t i = 0; i < buttons.size(); ++i) EXPECT_EQ(buttons[i]->isSelected(), i == 3) << i;
    EXPECT_TRUE(panel->_btnActive->isEnabled());
    // The active button shows the loop's switch and flips it.
    EXPECT_EQ(panel->_btnActive->isSelected(), a->loop()->on());
    if (a->loop()->on()) {
        tap(*panel->_btnActive);
        EXPECT_FALSE(a->loop()->on());
        EXPECT_FALSE(panel->_btnActive->isSelected());
    }
    tap(*panel->_btnActive);
    ASSERT_TRUE(a->loop()->on());
    EXPECT_TRUE(panel->_btnActive->isSelected());
    // While it is on, a quarter beat starts from the loop's start, not from the play position.
    double start = a->loop()->startPos();
    a->setPlaybackPositionPercent(0.4);
    tap(*panel->_btn1_4Beat);
    EXPECT_FLOAT_EQ(a->loop()->beatsLength(), 0.25f);
    EXPECT_NEAR(a->loop()->startPos(), start, 1e-6);
    for (size_t i = 0; i < buttons.size(); ++i) EXPECT_EQ(buttons[i]->isSelected(), i == 7) << i;
}

TEST_F(DeckPanelsTest, LoopBeatsPanelInAndOutPoints) {
    auto panel = std::make_shared<LoopsBeatsPanelEx>();
    show(*panel);
    panel->updateUiForChannel(a);
    // Out without an in-point: a four-beat loop ending at the play position.
    tap(*panel->_btnOut);
    ASSERT_TRUE(a->loop()->valid());
    EXPECT_FLOAT_EQ(a->loop()->beatsLength(), 4.0f);
    EXPECT_NEAR(a->loop()->endPos(), 0.25, 1e-3);
    // In, then Out later: the loop runs from the in-point to the play position.
    a->removeLoop();
    a->setPlaybackPositionPercent(0.5);
    tap(*panel->_btnIn);
    EXPECT_TRUE(panel->_btnIn->isSelected());
    // The pending in-point is seen: In wears its selected look, and keeps it when the panel is
    // shown again.
    ASSERT_TRUE(panel->_btnIn->currentBackgroundImage());
    EXPECT_NE(panel->_btnIn->currentBackgroundImage(), panel->_btnIn->backgroundImageForState(platform::StateNormal));
    panel->updateUiForChannel(a);
    EXPECT_TRUE(panel->_btnIn->isSelected());
    EXPECT_TRUE(panel->_btnOut->isEnabled());
    a->setPlaybackPositionPercent(0.55);
    tap(*panel->_btnOut);
    EXPECT_FALSE(panel->_btnIn->isSelected());
    EXPECT_NEAR(a->loop()->startPos(), 0.5, 1e-3);
    EXPECT_NEAR(a->loop()->endPos(), 0.55, 1e-3);
    // An in-point after the play position gives a four-beat loop ending there instead.
    a->removeLoop();
    a->setPlaybackPositionPercent(0.6);
    tap(*panel->_btnIn);
    a->setPlaybackPositionPercent(0.3);
    tap(*panel->_btnOut);
    EXPECT_FLOAT_EQ(a->loop()->beatsLength(), 4.0f);
    EXPECT_NEAR(a->loop()->endPos(), 0.3, 1e-3);
}

TEST_F(DeckPanelsTest, LoopEditorStepsByBeatsAndTime) {
    auto panel = std::make_shared<LoopsPanelEx>();
    show(*panel);
    EXPECT_EQ(panel->channelNumber(), 1000);
    EXPECT_FALSE(panel->removeLoopButton->isEnabled());
    EXPECT_TRUE(panel->newLoopButton->isEnabled());
    panel->updateUiForChannel(a);
    a->createLoopFromPositionBeats(0.25, 1.0f);
    panel->updateUiForChannel(a);
    EXPECT_FALSE(panel->shrink1BeatButton->isEnabled());  // a 1-beat loop cannot lose a beat
    a->createLoopFromPositionBeats(0.25, 2.0f);
    panel->updateUiForChannel(a);
    ASSERT_TRUE(panel->shrink1BeatButton->isEnabled());
    double start = a->loop()->startPos();
    window->sendMouseDown(centreOf(*panel->shrink1BeatButton));
    window->sendMouseUp(centreOf(*panel->shrink1BeatButton));
    EXPECT_FLOAT_EQ(a->loop()->beatsLength(), 1.0f);
    EXPECT_NEAR(a->loop()->startPos(), start, 1e-9);
    EXPECT_FALSE(panel->touchTimerRunning());
    // "One beat" moves half a beat: 0.25 s at 120 BPM and tempo 100 %.
    advance(1.0);
    double startTime = a->loop()->startTime();
    window->sendMouseDown(centreOf(*panel->moveForward1BeatButton));
    window->sendMouseUp(centreOf(*panel->moveForward1BeatButton));
    EXPECT_NEAR(a->loop()->startTime() - startTime, 0.25, 1e-3);
}

TEST_F(DeckPanelsTest, HeldButtonsRepeatUntilAnyRelease) {
    auto panel = std::make_shared<LoopsPanelEx>();
    show(*panel);
    panel->updateUiForChannel(a);
    a->createLoopFromPositionBeats(0.25, 8.0f);
    double duration = a->loop()->duration();
    // Held: one step at the press, then one every 0.2 s.
    window->sendMouseDown(centreOf(*panel->expandButton));
    EXPECT_NEAR(a->loop()->duration() - duration, 0.05, 1e-6);
    advance(0.45);
    EXPECT_NEAR(a->loop()->duration() - duration, 0.15, 1e-6);
    // The finger slides off the button and lets go outside: the repeat stops all the same.
    window->sendMouseMoved({1000, 700});
    window->sendMouseUp({1000, 700});
    EXPECT_FALSE(panel->touchTimerRunning());
    double held = a->loop()->duration();
    advance(1.0);
    EXPECT_EQ(a->loop()->duration(), held);
    // A cancelled touch stops it too.
    window->sendMouseDown(centreOf(*panel->moveForwardButton));
    EXPECT_TRUE(panel->touchTimerRunning());
    window->cancelTouch();
    EXPECT_FALSE(panel->touchTimerRunning());
    // Removing the loop from the panel.
    tap(*panel->removeLoopButton);
    EXPECT_FALSE(a->loop()->valid());
}

TEST_F(DeckPanelsTest, TempoEditorStaysWithinItsRange) {
    auto panel = std::make_shared<BPMPanelEx>(mixer.get());
    show(*panel);
    EXPECT_EQ(panel->getChannelNumber(), 1000);
    panel->updateUiForChannel(a);
    EXPECT_EQ(panel->label->text(), "120 BPM");
    struct Case {
        float startBPM;
        const char* action;
        float expectBPM;
    };
    const Case cases[] = {{199.5f, "onFasterOneUnitTapped", 199.5f}, {120.0f, "onFasterOneUnitTapped", 121.0f},
                          {79.0f, "onHalfTapped", 79.0f},            {80.0f, "onHalfTapped", 40.0f},
                          {100.0f, "onDoubleTapped", 200.0f},        {101.0f, "onDoubleTapped", 101.0f},
                          {40.05f, "onSlowerTapped", 40.05f}};
    for (const auto& c : cases) {
        a->resetTempo();
        a->changeBPM(c.startBPM - 120.0f);
        ASSERT_NEAR(a->getCurrentBPM(), c.startBPM, 1e-3);
        panel->performAction(c.action);
        EXPECT_NEAR(a->getCurrentBPM(), c.expectBPM, 1e-2) << c.action << " at " << c.startBPM;
        if (c.startBPM == c.expectBPM) {
            EXPECT_FALSE(panel->touchTimerRunning()) << c.action;
        }
        panel->stopTouchTimer();
    }
    // A held +0.1 repeats every 0.2 s until released.
    a->resetTempo();
    window->sendMouseDown(centreOf(*panel->fasterButton));
    advance(0.45);
    window->sendMouseUp(centreOf(*panel->fasterButton));
    EXPECT_NEAR(a->getCurrentBPM(), 120.3f, 1e-2);
    advance(1.0);
    EXPECT_NEAR(a->getCurrentBPM(), 120.3f, 1e-2);
    EXPECT_EQ(panel->label->text(), a->getBPM());
    // Reset goes back to the track's own tempo.
    tap(*panel->resetButton);
    EXPECT_NEAR(a->getCurrentBPM(), 120.0f, 1e-3);
}

TEST_F(DeckPanelsTest, DeckToolbarsTellTheScreenWhichFunction) {
    RecordingDelegate delegate;
    auto varlo = std::make_shared<VarloDeckToolbar>(Rect{100, 500, 400, 44});
    window->addSubview(varlo);
    EXPECT_FALSE(varlo->enabled());  // no buttons yet
    varlo->attachChannel(a, &delegate);
    ASSERT_EQ(varlo->buttons().size(), 4u);
    EXPECT_TRUE(varlo->enabled());
    double w = VarloDeckToolbar::buttonImages()[0]->size().width;
    double gap = std::floor((400 - 4 * w) / 5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(varlo->buttons()[i]->frame().origin.x, gap + i * (w + gap)) << i;
    varlo->setFunctionEnabled(DeckFunctionButton::kLoop, false);
    for (auto& b : varlo->buttons()) EXPECT_EQ(b->isEnabled(), b->function() != DeckFunctionButton::kLoop);
    tap(*varlo->buttons()[2]);
    ASSERT_EQ(delegate.calls.size(), 1u);
    EXPECT_EQ(delegate.calls[0].second, DeckFunctionButton::kBPM);
    EXPECT_EQ(delegate.calls[0].first, a);
    tap(*varlo->buttons()[1]);  // disabled: nothing
    EXPECT_EQ(delegate.calls.size(), 1u);

    // The titled look: four 74-point items with flexible spaces; a deck without a track starts disabled.
    auto titled = std::make_shared<DeckFunctionsToolbar>(Rect{100, 560, 400, 44});
    window->addSubview(titled);
    b->unloadMediaItem();
    titled->attachChannel(b, &delegate);
    EXPECT_FALSE(titled->enabled());
    ASSERT_EQ(titled->items().size(), 7u);
    EXPECT_EQ(titled->itemForFunction(1)->title(), "SET CUE");
    EXPECT_EQ(titled->itemForFunction(4)->title(), "PITCH");
    EXPECT_EQ(titled->itemForFunction(2)->width(), 74.0);
    titled->setEnabled(true);
    titled->setFunctionEnabled(DeckFunctionButton::kLoop, false);
    EXPECT_FALSE(titled->itemForFunction(2)->isEnabled());
    EXPECT_TRUE(titled->itemForFunction(3)->isEnabled());
    tap(*titled->itemForFunction(4)->viewPtr());
    ASSERT_EQ(delegate.calls.size(), 2u);
    EXPECT_EQ(delegate.calls[1].second, DeckFunctionButton::kPitch);
    EXPECT_EQ(delegate.calls[1].first, b);
}

TEST_F(DeckPanelsTest, TransportBlockActsOnItsDeck) {
    b->unloadMediaItem();
    auto controls = std::make_shared<ProDJDeckControls>("ProDJDeckControls", Rect{0, 300, 320, 140}, mixer->channelPtr(1));
    auto v = controls->view();
    window->addSubview(v);
    controls->viewWillAppear(false);
    EXPECT_EQ(v->frame(), (Rect{0, 300, 320, 140}));
    // An empty deck and no library playlist: nothing can be pressed.
    for (auto* btn : {&controls->cueButton, &controls->playPauseButton, &controls->rewindButton, &controls->prevButton,
                      &controls->nextButton, &controls->backButton, &controls->forwardButton}) {
        ASSERT_TRUE(*btn);
        EXPECT_FALSE((*btn)->isEnabled());
    }
    b->loadMediaItem(decktest::syntheticItem(int64_t(30.0 * 44100), "Loaded"));
    serve();  // "trackLoaded"
    for (auto* btn : {&controls->cueButton, &controls->playPauseButton, &controls->rewindButton, &controls->backButton,
                      &controls->forwardButton})
        EXPECT_TRUE((*btn)->isEnabled());
    EXPECT_FALSE(controls->nextButton->isEnabled());
    // Play: the look follows the deck's state notification.
    tap(*controls->playPauseButton);
    EXPECT_TRUE(b->playing());
    EXPECT_TRUE(waitFor([&] { return controls->playPauseButton->isSelected(); }));
    EXPECT_EQ(controls->playPauseButton->imageForState(platform::StateNormal), platform::Image::imageNamed("pause_rb.png"));
    tap(*controls->playPauseButton);
    EXPECT_TRUE(waitFor([&] { return !controls->playPauseButton->isSelected(); }));
    // Cue: the first tap stores the position without moving, the next returns to it.
    b->setPlaybackPositionPercent(0.5);
    tap(*controls->cueButton);
    EXPECT_NEAR(b->mediaItem()->userCuePointPosition(), 0.5, 1e-3);
    b->setPlaybackPositionPercent(0.8);
    tap(*controls->cueButton);
    EXPECT_NEAR(b->getPlaybackPositionPercent(), 0.5, 1e-3);
    // Back to the start, and one second forward.
    controls->onRewindTapped();
    EXPECT_NEAR(b->getPlaybackPositionPercent(), 0.0, 1e-6);
    controls->onForwardTapped();
    EXPECT_NEAR(b->getPlaybackPositionPercent() * 30.0, 1.0, 1e-3);
}

TEST_F(DeckPanelsTest, EqualiserPanelSetsAndShowsTheDecksGains) {
    struct Case {
        double y, level;
    };
    const Case cases[] = {{3, 1.25}, {18, 1.125}, {33, 1.0}, {76, 0.5}, {130, 0.0}, {0, 1.25}};
    for (const auto& c : cases) EXPECT_NEAR(LevelsControl::levelForY(c.y), c.level, 1e-6) << c.y;
    for (const auto& c : cases) {
        if (c.y >= 3 && c.y <= 119) {
            EXPECT_NEAR(LevelsControl::thumbYForLevel(float(c.level)), c.y, 1e-4) << c.y;
        }
    }

    auto panel = std::make_shared<EQPanel>();
    panel->setChannelNumber(0);
    show(*panel);
    ASSERT_TRUE(panel->midLevelsControl());
    EXPECT_EQ(panel->midLevelsControl()->frame(), (Rect{150, 66, 57, 145}));
    // Drag the mid slider to y 76 of the control: gain 0.5 reaches the deck.
    Point top = panel->midLevelsControl()->convertPointToView({28, 40}, window.get());
    Point at = panel->midLevelsControl()->convertPointToView({28, 76}, window.get());
    drag(top, at);
    EXPECT_NEAR(a->getEQ().mid, 0.5, 1e-6);
    EXPECT_NEAR(a->getEQ().low, 1.0, 1e-6);
    // A double tap resets to flat and tells the deck.
    advance(1.0);
    window->doubleTap(at);
    EXPECT_NEAR(a->getEQ().mid, 1.0, 1e-6);
    // The panel shows the deck's own gains; a bass preset outside 0..2 leaves the selector alone.
    a->setEQ({0.25, 1.0, 1.2});
    a->setBassEQ(7);
    panel->bassSegmentControl()->setSelectedSegmentIndex(1);
    panel->updatePanel();
    EXPECT_FLOAT_EQ(panel->lowLevelsControl()->level(), 0.25f);
    EXPECT_FLOAT_EQ(panel->highLevelsControl()->level(), 1.2f);
    EXPECT_EQ(panel->bassSegmentControl()->selectedSegmentIndex(), 1);
    a->setBassEQ(2);
    panel->updatePanel();
    EXPECT_EQ(panel->bassSegmentControl()->selectedSegmentIndex(), 2);
}

TEST_F(DeckPanelsTest, PitchPopoverFaderFollowsStretching) {
    auto pitch = std::make_shared<PitchController>(a);
    show(*pitch);
    ASSERT_TRUE(pitch->fader);
    ASSERT_TRUE(pitch->fader->translator());
    EXPECT_EQ(pitch->fader->translator()->faderType().asReal(), 2.0);
    pitch->viewWillAppear(false);
    EXPECT_EQ(pitch->fader->isEnabled(), a->timeStretchEnabled());
    EXPECT_NEAR(pitch->fader->getPosition(), 0.5, 1e-9);
}

TEST_F(DeckPanelsTest, PanelsRenderOnTheScreen) {
    auto beats = std::make_shared<LoopsBeatsPanelEx>();
    auto bpm = std::make_shared<BPMPanelEx>(mixer.get());
    auto loops = std::make_shared<LoopsPanelEx>();
    auto controls = std::make_shared<ProDJDeckControls>("ProDJDeckControls", Rect{660, 20, 320, 140}, mixer->channelPtr(0));
    show(*beats, {10, 10});
    show(*bpm, {10, 200});
    show(*loops, {340, 10});
    window->addSubview(controls->view());
    controls->viewWillAppear(false);
    beats->updateUiForChannel(a);
    bpm->updateUiForChannel(a);
    loops->updateUiForChannel(a);
    tap(*beats->_btn8Beats);
    auto shot = window->snapshot(1);
    ASSERT_TRUE(shot);
    // The selected 8-beat button is green, an unselected one dark.
    auto centre = [&](platform::View& v) {
        Point p = centreOf(v);
        return shot->colorAt(int(p.x), int(p.y) + 8);
    };
    platform::Color selected = centre(*beats->_btn8Beats), other = centre(*beats->_btn2Beats);
    EXPECT_GT(selected.g, selected.r + 0.2);
    EXPECT_LT(other.g, 0.45);
    if (const char* out = std::getenv("QV_CONTROLS_SNAPSHOT")) shot->writePNG(out);
}
