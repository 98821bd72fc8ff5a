// The iPhone mixers' slide-in panels on decks of the running engine: showing and hiding (one
// panel at a time), the tempo, loop and transport panels' commands and texts, and their life
// through a memory warning.
#include <cmath>
#include <fstream>

#include "Library/LibraryServices.h"
#include "Library/MediaItem.h"
#include "Library/Playlist.h"
#include "Library/Playlists.h"
#include "Mixer/BPMPanel.h"
#include "Mixer/LoopsPanel.h"
#include "Mixer/PlaybackPanel.h"
#include "Mixer/PlaylistPanel.h"
#include "Support/UserData.h"
#include "platform/foundation/Files.h"
#include "tests/MixerControls/ControlsTestSupport.h"
#include "tests/LibraryStore/LibraryTestSupport.h"

using namespace controlstest;
using platform::Point;
using platform::Rect;

namespace {

// A host screen that answers the panel rectangle of the landscape mixers.
class ContainerHost : public platform::ViewController, public PanelContainer {
public:
    // The host gets a bare 480 by 320 view of its own, so the panels have a superview to slide in
    // without a whole mixer screen.
    ContainerHost() { setView(std::make_shared<platform::View>(Rect{0, 0, 480, 320})); }
    // The rectangle starts away from the view's origin at (70, 18). A panel that ignored the
    // offset would therefore rest in the wrong place and fail the resting frame check.
    Rect getPanelContainingFrame() override { return {70, 18, 365, 250}; }
    // The request goes straight back to the panel's own toggle, so the host keeps no record of
    // which panel is showing.
    void showHidePanel(PanelViewController* panel) override { panel->showHidePanel(); }
};

// Counts its redraws.
class CountingPlaybackPanel : public PlaybackPanel {
public:
    using PlaybackPanel::PlaybackPanel;
    // Counts first and then calls through, so the labels and buttons are still refreshed and a
    // test can check both the number of redraws and their result.
    void updatePanel() override {
        ++redraws;
        PlaybackPanel::updatePanel();
    }
    // The count runs from construction on. Tests set it to 0 just before the step they measure,
    // which drops the redraws made while the panel loads and shows.
    int redraws = 0;
};

// Fixture for panels on the engine's decks. Panels slide inside the host's view, which is in the
// test window, so taps reach their buttons through normal hit testing.
class PhonePanelsTest : public EngineScreenTest {
protected:
    // The base fixture is set up first, because the host's view is then added to its window.
    void SetUp() override {
        EngineScreenTest::SetUp();
        host = std::make_shared<ContainerHost>();
        window->addSubview(host->view());
    }
    // The visible panel is remembered statically, beyond a single test. It is hidden without
    // animation while the engine still exists, so no slide is left running into the base teardown.
    void TearDown() override {
        PanelViewController::hideAnyPanel(false);
        EngineScreenTest::TearDown();
    }
    template <class P>
    std::shared_ptr<P> make(const std::string& layout, int direction = PanelViewController::kSlideFromRight) {
        // The panel receives plain pointers to the mixer and the host. Both belong to the fixture,
        // so a panel held in a test's local variable goes before they do.
        auto p = std::make_shared<P>(layout, direction, mixer.get(), host.get());
        EXPECT_TRUE(p->view()) << layout;
        EXPECT_EQ(p->layoutError(), "") << layout;
        return p;
    }
    // A 60 s track at 120 BPM on deck A, 15 s in; with `beats`, a beats file of bars of four 0.5 s
    // beats from 0 s.
    MediaItemPtr loadBeatTrack(bool beats, float bpm = 120.0f) {
        // A frame count of its own per variant keeps each variant's beats file apart.
        auto item = decktest::syntheticItem(int64_t(60.0 * 44100) + (beats ? 1 : 2) + 4 * int(bpm),
                                            beats ? "Grid Track" : "Plain Track");
        // A bpm of 0 is allowed and gives a track without a known tempo. The bar jump test uses
        // this to reach the panel's fallback.
        item->setBpm(bpm);
        if (beats) {
            item->setHasBeatsFile(true);
            // An ofstream does not create missing folders, so the directory has to exist before
            // the file is opened.
            platform::files::createDirectory(platform::paths::deletingLastComponent(item->getBeatsFilePath()), true, 0700);
            std::ofstream f(item->getBeatsFilePath());
            // Each line holds the beat's number in its bar, its start and its end in seconds: i =
            // 5 writes "2 2.5 3". The 120 beats of 0.5 s cover the whole 60 s.
            for (int i = 0; i < 120; ++i) f << (i % 4 + 1) << ' ' << i * 0.5 << ' ' << (i + 1) * 0.5 << '\n';
        }
        // The item is loaded after its BPM and beats file are in place, so the deck finds both
        // when it takes the track.
        a->loadMediaItem(item);
        // Despite its name the call takes a fraction from 0 to 1: 0.25 of 60 s is 15 s.
        a->setPlaybackPositionPercent(0.25);
        return item;
    }
    // Taps are given in window coordinates, so the middle of the view's bounds is converted. The
    // result holds for where the view is now, which is why tests let the slide-in end before they
    // ask.
    Point centreOf(platform::View& v) {
        Rect r = v.bounds();
        return v.convertPointToView({r.midX(), r.midY()}, window.get());
    }
    std::shared_ptr<ContainerHost> host;
};

}  // namespace

// Follows two panels through a handover. visible() and getVisiblePanel() answer different
// questions: the first stays true while a panel is still sliding out, the second already names its
// successor.
TEST_F(PhonePanelsTest, OnePanelAtATimeSlidesInAndOut) {
    auto tempo = make<BPMPanel>("BPMPanel");
    auto loops = make<LoopsPanel>("LoopsPanel", PanelViewController::kSlideFromLeft);
    // Placed inside the host's rectangle: centred across it, at its top.
    Rect rest = tempo->restingFrame();
    // The space left over in the 365 point width is split evenly: a panel 265 points wide would
    // start at 70 + 50 = 120.
    EXPECT_DOUBLE_EQ(rest.x(), 70 + (365 - rest.width()) * 0.5);
    EXPECT_DOUBLE_EQ(rest.y(), 18);

    tempo->showPanel();
    // These checks come before any time passes: showing takes effect at once, and just the frame
    // needs the 0.5 s to reach its resting place.
    EXPECT_TRUE(tempo->visible());
    EXPECT_EQ(PanelViewController::getVisiblePanel(), tempo.get());
    EXPECT_EQ(tempo->view()->superview(), host->view().get());
    advance(0.5);
    EXPECT_EQ(tempo->view()->frame(), rest);

    // A second panel slides the first out; the first leaves the host once its slide ends.
    loops->showPanel();
    EXPECT_TRUE(loops->visible());
    EXPECT_TRUE(tempo->visible());
    EXPECT_EQ(PanelViewController::getVisiblePanel(), loops.get());
    advance(0.5);
    EXPECT_FALSE(tempo->visible());
    EXPECT_EQ(tempo->view()->superview(), nullptr);
    EXPECT_EQ(loops->view()->frame(), loops->restingFrame());

    // Showing the visible panel again does nothing; the toggle hides it.
    loops->showPanel();
    EXPECT_TRUE(loops->visible());
    // The toggle takes the hiding path here because the panel is visible. It uses the animated
    // slide, so the view leaves its superview after the wait and not at the call.
    loops->showHidePanel();
    advance(0.5);
    EXPECT_FALSE(loops->visible());
    EXPECT_EQ(loops->view()->superview(), nullptr);
    EXPECT_EQ(PanelViewController::getVisiblePanel(), loops.get());  // remembered, though hidden
}

// Covers a hide overtaken by a show. The end of the first slide must not take away a view that has
// been asked for again.
TEST_F(PhonePanelsTest, AShowDuringTheHideSlideKeepsThePanelOnScreen) {
    auto tempo = make<BPMPanel>("BPMPanel");
    tempo->showPanel();
    advance(0.5);
    tempo->hidePanel(true);
    // No time passes between the two calls, so the slide out is still unfinished. If its
    // completion removed the view regardless, the superview would be null after the wait.
    tempo->showPanel();
    advance(0.5);
    EXPECT_TRUE(tempo->visible());
    EXPECT_EQ(tempo->view()->superview(), host->view().get());
    EXPECT_EQ(tempo->view()->frame(), tempo->restingFrame());
}

TEST_F(PhonePanelsTest, HideAnyPanelWithoutAnimationRemovesAtOnce) {
    auto p = make<PlaybackPanel>("PlaybackPanel");
    p->showPanel();
    // No time is advanced after this call, so the checks below pass only if the removal happens
    // inside it.
    PanelViewController::hideAnyPanel(false);
    EXPECT_FALSE(p->visible());
    EXPECT_EQ(p->view()->superview(), nullptr);
}

TEST_F(PhonePanelsTest, TempoButtonsStepTheDecksTempoAndPitch) {
    // Pitch moves on its own only while tempo changes stretch rather than resample.
    Channel::setTimeStretchDisabled(false);
    // The stretch setting is static on Channel and would outlast the test. A destructor puts it
    // back however the test body is left.
    struct Restore {
        ~Restore() { Channel::setTimeStretchDisabled(true); }
    } restore;
    serve();
    loadBeatTrack(false);
    auto p = make<BPMPanel>("BPMPanel");
    p->showPanel();
    struct Case {
        // A pointer to member lets one table name the buttons. The loop applies it to the panel
        // and then dereferences the ButtonPtr it finds there.
        platform::ButtonPtr BPMPanel::*button;
        // The amounts are what a tap really does, which the member names do not tell:
        // bpmPlus10Button moves the tempo by 5 BPM and pitchPlus1Button the pitch by 0.1.
        float bpmDelta, pitchDelta;
    } cases[] = {
        {&BPMPanel::bpmPlusButton, 1.0f, 0},      {&BPMPanel::bpmMinusButton, -1.0f, 0},
        {&BPMPanel::bpmPlus10Button, 5.0f, 0},    {&BPMPanel::bpmMinus10Button, -5.0f, 0},
        {&BPMPanel::bpmNudgePlusButton, 0.05f, 0}, {&BPMPanel::bpmNudgeMinusButton, -0.05f, 0},
        {&BPMPanel::pitchPlusButton, 0, 0.5f},    {&BPMPanel::pitchMinusButton, 0, -0.5f},
        {&BPMPanel::pitchPlus1Button, 0, 0.1f},   {&BPMPanel::pitchMinus1Button, 0, -0.1f},
    };
    advance(0.5);
    for (auto& c : cases) {
        auto& button = *((*p).*c.button);
        // Both values are read again before each tap, so a row checks its own step. A zero in the
        // table also checks that a tempo button leaves the pitch alone, and the other way round.
        float bpm = a->getCurrentBPM(), pitch = a->pitch();
        window->tap(centreOf(button));
        EXPECT_NEAR(a->getCurrentBPM() - bpm, c.bpmDelta, 1e-3) << button.currentTitle();
        EXPECT_NEAR(a->pitch() - pitch, c.pitchDelta, 1e-4) << button.currentTitle();
        // The labels are compared with the deck's own strings right after the tap, without
        // advancing time, so the button's action has to refresh them itself.
        EXPECT_EQ(p->bpmLabel->text(), "Current: " + a->getBPM());
        EXPECT_EQ(p->pitchLabel->text(), a->getPitchDispString());
    }
    // Double and half have no limit; reset returns to the track's tempo.
    p->onDoubleBPMButtonTouched();
    // The rows above come in plus and minus pairs that cancel out, so the tempo is back at 120
    // here. Doubling gives 240, and halving twice gives 60.
    EXPECT_NEAR(a->getCurrentBPM(), 240.0f, 0.05);
    p->onHalfBPMButtonTouched();
    p->onHalfBPMButtonTouched();
    EXPECT_NEAR(a->getCurrentBPM(), 60.0f, 0.05);
    window->tap(centreOf(*p->bpmResetButton));
    // tempo() is in percent, so 100 means the track's own speed.
    EXPECT_FLOAT_EQ(a->tempo(), 100.0f);
    EXPECT_EQ(p->originalBPMLabel->text(), "Original tempo: " + a->getOriginalBPM());
    EXPECT_EQ(p->syncButton->currentTitle(), "Sync to " + b->getName());
}

// Checks the three panels on a deck without a track: controls that need one disappear and a label
// gives the reason.
TEST_F(PhonePanelsTest, PanelsOfAnEmptyDeckHideTheirControlsAndSayWhy) {
    b->unloadMediaItem();
    serve();
    auto tempo = make<BPMPanel>("BPMPanel");
    auto loops = make<LoopsPanel>("LoopsPanel");
    auto transport = make<PlaybackPanel>("PlaybackPanel");
    // The casts give the three pointers one common type, without which the braced list could not
    // be deduced.
    for (PanelViewController* p : {(PanelViewController*)tempo.get(), (PanelViewController*)loops.get(),
                                   (PanelViewController*)transport.get()})
        p->setChannelNumber(1);
    // Setting the channel number from code moves the segment control too. The opposite direction,
    // from the control to the number, is checked further down.
    EXPECT_EQ(tempo->channelSegmentControl()->selectedSegmentIndex(), 1);
    EXPECT_EQ(tempo->originalBPMLabel->text(), "No track loaded to " + b->getName());
    EXPECT_EQ(tempo->bpmLabel->text(), "To adjust tempo and pitch load a track to this channel");
    EXPECT_TRUE(tempo->syncButton->isHidden());
    EXPECT_TRUE(tempo->pitchLabel->isHidden());
    EXPECT_EQ(loops->setLoopLabel->text(), "Load a track to use loops");
    EXPECT_TRUE(loops->expandButton->isHidden());
    EXPECT_TRUE(loops->modifyLoopLabel->isHidden());
    EXPECT_EQ(transport->trackNameLabel->text(), "No track loaded to " + b->getName());
    EXPECT_TRUE(transport->playPauseButton->isHidden());
    EXPECT_TRUE(transport->bassSegmentControl->isHidden());
    // Not everything goes: the next track button and the volume slider stay in view on a deck
    // without a track.
    EXPECT_FALSE(transport->nextTrackButton->isHidden());
    EXPECT_FALSE(transport->volumeSlider->isHidden());

    // Back on deck A (the segment control), everything shows again.
    tempo->channelSegmentControl()->setSelectedSegmentIndex(0);
    // Selecting the segment is enough to switch this panel's deck. Each panel keeps its own
    // channel number, so the loops panel is switched separately below.
    EXPECT_EQ(tempo->channelNumber(), 0);
    EXPECT_FALSE(tempo->syncButton->isHidden());
    loops->setChannelNumber(0);
    EXPECT_EQ(loops->setLoopLabel->text(), "Set Loop");
    EXPECT_FALSE(loops->set16BeatsLoopButton->isHidden());
    // No loop has been set on deck A, so the lengths are offered while the button that moves a
    // loop stays hidden.
    EXPECT_TRUE(loops->move1BeatBackButton->isHidden());
}

TEST_F(PhonePanelsTest, LoopLengthButtonsMakeBeatLoopsAtThePlayPosition) {
    loadBeatTrack(true);
    auto p = make<LoopsPanel>("LoopsPanel");
    p->showPanel();
    advance(0.5);
    struct Case {
        platform::ButtonPtr LoopsPanel::*button;
        float beats;
    } cases[] = {{&LoopsPanel::set1BeatLoopButton, 1}, {&LoopsPanel::set3BeatsLoopButton, 3},
                 {&LoopsPanel::set16BeatsLoopButton, 16}};
    for (auto& c : cases) {
        // Each tap sets a new length over the loop of the previous row, with no removal in
        // between.
        window->tap(centreOf(*((*p).*c.button)));
        LoopPtr loop = a->loop();
        // This has to be an ASSERT, since the next lines dereference the loop.
        ASSERT_TRUE(loop && loop->valid()) << c.beats;
        EXPECT_FLOAT_EQ(loop->beatsLength(), c.beats);
        // At 120 BPM a beat lasts 0.5 s, so 3 beats must give 1.5 s and 16 beats 8 s. From 15 s
        // on, even the longest fits in the 60 s track.
        EXPECT_NEAR(loop->duration(), c.beats * 0.5, 1e-3);
    }
    double start = a->loop()->startPos();
    window->tap(centreOf(*p->nudgeForwardButton));
    // startPos() is a fraction of the track, so the difference is multiplied by its 60 s. One
    // nudge moves the start by 0.025 s.
    EXPECT_NEAR((a->loop()->startPos() - start) * 60.0, 0.025, 1e-4);
    window->tap(centreOf(*p->removeLoopButton));
    // A deck may answer with no loop or with one that is not valid; both count as removed.
    EXPECT_FALSE(a->loop() && a->loop()->valid());
}

TEST_F(PhonePanelsTest, HeldExpandStepsEveryTenthAndStopsOnEveryRelease) {
    loadBeatTrack(true);
    auto p = make<LoopsPanel>("LoopsPanel");
    p->showPanel();
    advance(0.5);
    // Four beats of 0.5 s make a 2 s loop, which leaves room to shrink it later in the test.
    p->set4BeatsLoop();
    ASSERT_TRUE(a->loop() && a->loop()->valid());
    Point expand = centreOf(*p->expandButton);

    // A tap released before the first tick changes nothing.
    double d0 = a->loop()->duration();
    window->sendMouseDown(expand);
    // Half a tick period, so the release comes clearly before the first step at 0.1 s.
    advance(0.05, 0.05);
    window->sendMouseUp(expand);
    advance(0.5);
    EXPECT_NEAR(a->loop()->duration(), d0, 1e-9);
    EXPECT_FALSE(p->touchTimerRunning());

    // Held 0.35 s: three steps of 0.05 s; released outside the button: no more.
    window->sendMouseDown(expand);
    // Ticks fall at 0.1, 0.2 and 0.3 s. Stopping midway to the next one keeps the count at three
    // despite rounding: 3 * 0.05 s = 0.15 s.
    advance(0.35, 0.05);
    // The finger leaves the button before it lifts, so the panel has to end the repeat on a
    // release outside as well as on one inside.
    window->sendMouseMoved({expand.x, expand.y + 200});
    window->sendMouseUp({expand.x, expand.y + 200});
    EXPECT_FALSE(p->touchTimerRunning());
    EXPECT_NEAR(a->loop()->duration() - d0, 0.15, 1e-3);
    double d1 = a->loop()->duration();
    advance(0.5);
    EXPECT_NEAR(a->loop()->duration(), d1, 1e-9);

    // Shrinking while the panel hides: the slide out ends the repeat.
    window->sendMouseDown(centreOf(*p->shrinkButton));
    advance(0.15, 0.05);
    EXPECT_TRUE(p->touchTimerRunning());
    // No mouse-up is sent after the press on the shrink button, so hiding alone has to stop the
    // timer, and at the start of the slide, not at its end.
    p->hidePanel(true);
    EXPECT_FALSE(p->touchTimerRunning());
    double d2 = a->loop()->duration();
    EXPECT_LT(d2, d1);
    advance(0.5);
    EXPECT_NEAR(a->loop()->duration(), d2, 1e-9);
}

TEST_F(PhonePanelsTest, BarJumpsWithoutABeatGridFollowBPMAndTempo) {
    struct Case {
        float bpm, tempo;
        int bars;
        // A bar is four beats, so the time is bars * 4 * 60 / (bpm * tempo / 100). For 100 BPM at
        // tempo 200 and one bar back that is -1.2 s. With a bpm of 0 the expected times match a
        // track of 100 BPM: 2.4 s a bar at tempo 100.
        double expectSec;
    } cases[] = {  // expected: played seconds
        {0, 100, 1, 2.4},  {0, 120, 1, 2.0},    {0, 100, -2, -4.8},
        {120, 100, 1, 2.0}, {120, 100, 4, 8.0}, {100, 200, -1, -1.2},
    };
    for (auto& c : cases) {
        // Loading again for each row sets the new BPM and puts the deck back at 15 s, so the
        // backward jumps stay clear of the track's start.
        loadBeatTrack(false, c.bpm);
        a->setTempoToScale(c.tempo / 100.0);
        auto p = make<PlaybackPanel>("PlaybackPanel");
        double before = a->getPlaybackPositionPercent() * 60.0;
        p->adjustPlaybackTime(c.bars);
        // Seconds as played: the track moves by that at the deck's tempo (a whole bar of it).
        double playedSec = (a->getPlaybackPositionPercent() * 60.0 - before) / (c.tempo / 100.0);
        // The division by the tempo turns track time into played time. For bpm 0 at tempo 120, one
        // bar covers 2.4 s of the track, which plays in 2.4 / 1.2 = 2.0 s.
        EXPECT_NEAR(playedSec, c.expectSec, 0.01)
            << c.bpm << " BPM, tempo " << c.tempo << ", " << c.bars << " bars";
    }
}

TEST_F(PhonePanelsTest, BarJumpsOnABeatGridLandOnBarStarts) {
    // Bars of four 0.5 s beats: bar starts at 0, 2, 4, ... s.
    struct Case {
        double atSec;
        int bars;
        // Positions in the track, not distances as in the test above. Going forward counts the bar
        // starts after the position: from 15.2 s, two bars pass 16 and land on 18.
        double expectSec;
    } cases[] = {
        {15.2, -1, 14.0},  // inside a bar: back to its start
        {14.0, -1, 12.0},  // on a bar's first beat: the bar before
        {15.2, 1, 16.0},   // the next bar
        {15.2, 2, 18.0},
        {14.7, -2, 10.0},
    };
    loadBeatTrack(true);
    auto p = make<PlaybackPanel>("PlaybackPanel");
    for (auto& c : cases) {
        // Each row sets its own start as a fraction of the 60 s, so the one loaded track serves
        // them all and no row depends on the jump before it.
        a->setPlaybackPositionPercent(c.atSec / 60.0);
        p->adjustPlaybackTime(c.bars);
        EXPECT_NEAR(a->getPlaybackPositionPercent() * 60.0, c.expectSec, 0.01) << c.atSec << " s, " << c.bars;
    }
}

TEST_F(PhonePanelsTest, TransportPanelPlaysCopiesAndFollowsLoads) {
    auto p = make<CountingPlaybackPanel>("PlaybackPanel");
    p->showPanel();
    advance(0.5);
    EXPECT_EQ(p->trackNameLabel->text(), a->trackDisplay());
    EXPECT_EQ(p->copyTrackButton->currentTitle(), "Copy to " + b->getName());
    // The whole title fits on the button, none of it cut.
    EXPECT_LE(platform::text::measure(p->copyTrackButton->currentTitle(), p->copyTrackButton->titleLabel()->font()).width,
              p->copyTrackButton->bounds().width());
    EXPECT_EQ(p->playPauseButton->imageForState(platform::StateNormal), platform::Image::imageNamed("pm_play"));
    window->tap(centreOf(*p->playPauseButton));
    // The engine starts playing in its own time, so the state is awaited and not read straight
    // after the tap.
    EXPECT_TRUE(waitFor([&] { return a->isPlaying(); }));
    // Refreshed by hand, so the icon check does not depend on when the panel would next redraw by
    // itself.
    p->updatePanel();
    EXPECT_EQ(p->playPauseButton->imageForState(platform::StateNormal), platform::Image::imageNamed("pm_pause"));
    a->setPlaybackPositionPercent(0.5);
    window->tap(centreOf(*p->rewindButton));
    EXPECT_NEAR(a->getPlaybackPositionPercent(), 0.0, 1e-3);
    window->tap(centreOf(*p->nextTrackButton));
    // back() on an empty vector is undefined, so the test stops here if no skip was recorded.
    ASSERT_FALSE(skips.empty());
    EXPECT_EQ(skips.back(), (std::pair<int, int>{0, 1}));

    // Every deck's load redraws, once per load, also after an unload and rebuild of the view.
    p->redraws = 0;
    // The load goes to deck B while the panel shows deck A: the panel has to redraw for the other
    // deck as well, since its copy button and its state may depend on it.
    b->loadMediaItem(decktest::syntheticItem(int64_t(10.0 * 44100), "Other"));
    EXPECT_TRUE(waitFor([&] { return p->redraws >= 1; }));
    serve();
    // The wait above accepts one redraw or more. After another serve() the count must still be 1,
    // which would reveal a second observer for the same event.
    EXPECT_EQ(p->redraws, 1);
    // The panel is taken off the screen first, so that the memory warning can drop its view.
    p->hidePanel(false);
    p->didReceiveMemoryWarning();
    ASSERT_FALSE(p->isViewLoaded());
    p->redraws = 0;
    b->loadMediaItem(decktest::syntheticItem(int64_t(11.0 * 44100), "Unloaded"));
    serve();
    // With the view unloaded, a load must not reach updatePanel(), which would have no labels to
    // fill.
    EXPECT_EQ(p->redraws, 0);
    // Asking for the view builds it again. The counter is cleared afterwards, so redraws made by
    // the rebuild are not taken for the load's.
    ASSERT_TRUE(p->view());
    p->redraws = 0;
    b->loadMediaItem(decktest::syntheticItem(int64_t(12.0 * 44100), "Reloaded"));
    EXPECT_TRUE(waitFor([&] { return p->redraws >= 1; }));
    serve();
    // Still exactly one: unloading and rebuilding must leave the panel listening once, neither
    // twice nor not at all.
    EXPECT_EQ(p->redraws, 1);
}

namespace {

using libtest::QuietServices;

// The panels plus a library whose current playlist holds three tracks.
class PlaylistPanelTest : public PhonePanelsTest {
protected:
    // The quiet services and an empty former playlist are installed before the library is created
    // and loaded, so the three rows added here are the whole current playlist.
    void SetUp() override {
        PhonePanelsTest::SetUp();
        LibraryServices::setShared(std::make_shared<QuietServices>());
        Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
        library = Playlists::init();
        library->load();
        Playlists::setAppPlaylists(library);
        playlist = Playlist::init("Panel");
        for (int i = 0; i < 3; ++i) {
            // The lengths of 30, 31 and 32 s and the numbered titles make three different items,
            // which the tests can tell apart by row.
            auto item = decktest::syntheticItem(int64_t((30.0 + i) * 44100), "Row " + std::to_string(i));
            tracks.push_back(item);
            playlist->addMediaItem(item);
        }
        library->setCurrentPlaylist(playlist);
    }
    // The base teardown hides the panel while the library is still installed. Then the static
    // hooks are cleared, so the next test does not inherit them.
    void TearDown() override {
        PhonePanelsTest::TearDown();
        Playlists::setAppPlaylists(nullptr);
        Playlists::setFormerPlaylistSource(nullptr);
        LibraryServices::setShared(nullptr);
    }
    // Asks the panel for the cell directly, so it works without showing the panel. The result is
    // null if the panel answers with another kind of cell, as it does for an empty playlist.
    std::shared_ptr<PlaylistPanelTableCell> row(PlaylistPanel& p, int i) {
        return std::dynamic_pointer_cast<PlaylistPanelTableCell>(
            p.cellForRowAtIndexPath(*p.table, platform::IndexPath{0, i}));
    }
    PlaylistsPtr library;
    PlaylistPtr playlist;
    std::vector<MediaItemPtr> tracks;
};

}  // namespace

TEST_F(PlaylistPanelTest, RowsShowTracksAndWhichDecksHoldThem) {
    auto p = make<PlaylistPanel>("PlaylistPanel", PanelViewController::kSlideFromLeft);
    ASSERT_TRUE(p->table);
    EXPECT_EQ(p->numberOfRowsInSection(*p->table, 0), 3);
    EXPECT_EQ(p->heightForRowAtIndexPath(*p->table, {0, 2}), 140);
    a->loadMediaItem(tracks[1]);
    b->loadMediaItem(tracks[1]);
    serve();
    struct Case {
        int row;
        const char* status;
        // A row's load button is hidden when that deck already holds the row's track.
        bool load1Hidden, load2Hidden;
    } cases[] = {{0, "", false, false}, {1, "In Channel 1 and 2", true, true}};
    for (auto& c : cases) {
        auto cell = row(*p, c.row);
        ASSERT_TRUE(cell) << c.row;
        EXPECT_EQ(cell->_lblTitle->text(), "Row " + std::to_string(c.row));
        EXPECT_EQ(cell->_lblStatus->text(), c.status) << c.row;
        EXPECT_EQ(cell->_btnLoadToChannel1->isHidden(), c.load1Hidden) << c.row;
        EXPECT_EQ(cell->_btnLoadToChannel2->isHidden(), c.load2Hidden) << c.row;
        EXPECT_FALSE(cell->_ivAlbumArt->isHidden());
    }
    b->loadMediaItem(tracks[2]);
    serve();
    // Loading another track on deck B must clear its part of row 1's status and leave deck A's.
    EXPECT_EQ(row(*p, 1)->_lblStatus->text(), "In Channel 1");
    EXPECT_EQ(row(*p, 2)->_lblStatus->text(), "In Channel 2");
    // Row 7 lies beyond the three tracks. The panel still returns a cell, with its texts blank and
    // its button and picture hidden, so a table that asks with an old row count gets something to
    // draw.
    auto missing = row(*p, 7);
    EXPECT_EQ(missing->_lblTitle->text(), "");
    EXPECT_TRUE(missing->_btnLoadToChannel1->isHidden());
    EXPECT_TRUE(missing->_ivAlbumArt->isHidden());
}

TEST_F(PlaylistPanelTest, ARowsLoadButtonLoadsItsTrackAndHides) {
    auto p = make<PlaylistPanel>("PlaylistPanel", PanelViewController::kSlideFromLeft);
    p->showPanel();
    advance(0.5);
    p->reloadTable();
    serve();
    // Row 0's second button, tapped in the real window.
    auto* cell = dynamic_cast<PlaylistPanelTableCell*>(p->table->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    window->tap(centreOf(*cell->_btnLoadToChannel2));
    EXPECT_TRUE(waitFor([&] { return b->mediaItem() == tracks[0]; }));
    serve();
    // Fetched again, because the load can refresh the table and the earlier plain pointer may no
    // longer be the cell for this row.
    cell = dynamic_cast<PlaylistPanelTableCell*>(p->table->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->_btnLoadToChannel2->isHidden());
    EXPECT_FALSE(cell->_btnLoadToChannel1->isHidden());
    EXPECT_EQ(cell->_lblStatus->text(), "In Channel 2");
    // A row index outside the list loads nothing.
    p->loadTrackIdx(9, 0);
    p->loadTrackIdx(-1, 0);
    serve();
    // Track 0 is on deck B at this point. If -1 were clamped to the first row, it would turn up on
    // deck A.
    EXPECT_NE(a->mediaItem(), tracks[0]);
}

TEST_F(PlaylistPanelTest, AnEmptyPlaylistShowsOneMessageRow) {
    library->setCurrentPlaylist(Playlist::init("Empty"));
    auto p = make<PlaylistPanel>("PlaylistPanel");
    // The count is 1 with no tracks at all, so the table has a row in which to show the message.
    EXPECT_EQ(p->numberOfRowsInSection(*p->table, 0), 1);
    EXPECT_EQ(p->heightForRowAtIndexPath(*p->table, {0, 0}), 360);
    auto cell = p->cellForRowAtIndexPath(*p->table, {0, 0});
    ASSERT_TRUE(cell);
    // The message cell has a reuse identifier of its own, which keeps it from being handed out
    // again as a track row.
    EXPECT_EQ(cell->reuseIdentifier(), "EmptyTableCellIdentifier");
    EXPECT_EQ(cell->textLabel().text(), PlaylistPanel::emptyPlaylistMessageText());
    EXPECT_EQ(cell->textLabel().numberOfLines(), 20);
    const std::string tail = "Your playlist is empty.\r\n\r\nTo add songs tap 'Add your own music' in the Playlists tab to "
                             "import tracks from your iPod library.";
    struct Case {
        bool firstRun;
        std::string text;
    } cases[] = {{true, "Welcome,\r\n\r\n" + tail}, {false, tail}};
    for (auto& c : cases) {
        // The text is put together at each call from the current flag, so changing the flag is
        // enough to add or drop the welcome line.
        UserData::userData()->setFirstRun(c.firstRun);
        EXPECT_EQ(PlaylistPanel::emptyPlaylistMessageText(), c.text) << c.firstRun;
    }
}

TEST_F(PlaylistPanelTest, SettingsPanelScrollsTheSettingsScreen) {
    auto p = make<SettingsPanel>("SettingsPanel");
    // Both members are dereferenced below, so the test stops if the layout did not provide them.
    ASSERT_TRUE(p->scrollView && p->vc);
    EXPECT_EQ(p->vc->view()->superview(), p->scrollView.get());
    // The hosted screen's view is already in the scroll view, with a matching frame, before the
    // panel is shown: make() has loaded it.
    EXPECT_EQ(p->scrollView->frame(), p->vc->view()->frame());
    p->showPanel();
    EXPECT_TRUE(p->visible());
}
