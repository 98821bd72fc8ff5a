// The turntable: loading from its layouts, scratch speeds from a finger on the platter, needle
// drops from the tone arm, the arm following the deck, and the looks. Touches are real mouse
// events through a window on the virtual clock.
#include <gtest/gtest.h>

#include <cmath>

#include "Mixer/TurntableController.h"
#include "Support/UserData.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Window.h"
#include "tests/MixerViews/DeckViewFakes.h"
#include "tests/support/TestSupport.h"

using deckviews::FakeDeck;
using deckviews::RecordingMixer;
using platform::Point;

namespace {

class Turntable : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::Clock::setShared(clock_);
        deck_->mixer = &mixer_;
        deck_->deckNumber = 1;
        UserData::userData()->setAnalogMixerMode(true);
        window_ = std::make_shared<platform::Window>(platform::Rect{0, 0, 600, 500});
        auto placeholder = platform::View::make<platform::View>(platform::Rect{40, 30, 381, 361});
        window_->addSubview(placeholder);
        std::shared_ptr<platform::View> slot = placeholder;
        ASSERT_TRUE(TurntableController::getTurntableFromNib("Turntable~iPad", deck_, &slot));
        tt_ = std::dynamic_pointer_cast<TurntableController>(slot);
        ASSERT_TRUE(tt_);
        tt_->rotateAt45RPM();
        mixer_.take();
    }
    void TearDown() override {
        tt_.reset();
        window_.reset();
        platform::RunLoop::main().runUntilIdle();
        platform::Clock::setShared(nullptr);
    }

    // A window point at radius r and angle theta (radians, screen convention) about the platter.
    Point onPlatter(double r, double theta) const {
        Point c = tt_->turntableView()->convertPointToView(
            {tt_->turntableView()->bounds().width() / 2, tt_->turntableView()->bounds().height() / 2}, window_.get());
        return {c.x + r * std::cos(theta), c.y + r * std::sin(theta)};
    }
    // The window point that puts the finger at angle phi (degrees) about the arm's pivot, at the
    // head shell's distance.
    Point aroundPivot(double phiDeg, double distance) const {
        Point a = tt_->convertPointToView(tt_->tonearmAnchor(), window_.get());
        double phi = phiDeg * M_PI / 180.0;
        return {a.x - distance * std::sin(phi), a.y + distance * std::cos(phi)};
    }
    // Grabs the arm at its head shell; answers the finger's angle and distance about the pivot.
    std::pair<double, double> grabArm() {
        auto* arm = tt_->tonearmImageView();
        platform::Rect s = tt_->toneArmStylusRect();
        Point p = arm->convertPointToView({s.x() + s.width() / 2, s.y() + s.height() / 2}, window_.get());
        Point a = tt_->convertPointToView(tt_->tonearmAnchor(), window_.get());
        window_->sendMouseDown(p);
        EXPECT_TRUE(tt_->currentTouchBeganOnStylus());
        double phi = std::atan((a.x - p.x) / (p.y - a.y)) * 180.0 / M_PI;
        return {phi, std::hypot(p.x - a.x, p.y - a.y)};
    }

    std::shared_ptr<platform::VirtualClock> clock_;
    RecordingMixer mixer_;
    std::shared_ptr<FakeDeck> deck_ = std::make_shared<FakeDeck>();
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<TurntableController> tt_;
};

TEST_F(Turntable, LayoutsLoadInPlaceOfThePlaceholder) {
    EXPECT_EQ(tt_->frame(), (platform::Rect{40, 30, 381, 361}));
    EXPECT_EQ(tt_->superview(), window_.get());
    EXPECT_EQ(window_->subviews().size(), 1u);
    ASSERT_TRUE(tt_->turntableView());
    EXPECT_EQ(tt_->turntableView()->channel(), deck_.get());
    for (auto* v : {tt_->tonearmImageView(), tt_->tonearmTopPartImageView(), tt_->recordShadowView(),
                    tt_->cdjShadowView(), tt_->turntableBcgImageView()}) {
        ASSERT_TRUE(v);
        EXPECT_TRUE(v->image()) << "every image of the turntable is drawn at build time";
    }
    // The phone layout keeps the same relative geometry.
    auto placeholder = platform::View::make<platform::View>(platform::Rect{0, 0, 190, 180});
    window_->addSubview(placeholder);
    std::shared_ptr<platform::View> slot = placeholder;
    ASSERT_TRUE(TurntableController::getTurntableFromNib("Turntable~iPhone", deck_, &slot));
    auto phone = std::dynamic_pointer_cast<TurntableController>(slot);
    EXPECT_EQ(phone->turntableView()->center(), (Point{std::ceil(190 * 164.0 / 381), std::ceil(180 * 190.0 / 361)}));
}

// In both looks and on both devices the record (or the CD deck's wheel) lies on the plinth: it
// does not cross the turntable's edges, where the deck's panel ends.
TEST_F(Turntable, ThePlatterLiesWithinItsPanel) {
    const struct {
        const char* layout;
        platform::Size size;
    } cases[] = {{"Turntable~iPad", {381, 361}}, {"Turntable~iPhone", {190, 180}}};
    for (const auto& c : cases) {
        auto placeholder = platform::View::make<platform::View>(platform::Rect{{0, 0}, c.size});
        window_->addSubview(placeholder);
        std::shared_ptr<platform::View> slot = placeholder;
        ASSERT_TRUE(TurntableController::getTurntableFromNib(c.layout, deck_, &slot)) << c.layout;
        auto t = std::dynamic_pointer_cast<TurntableController>(slot);
        ASSERT_TRUE(t);
        for (bool analog : {true, false}) {
            t->setAnalogView(analog);
            const platform::Rect panel = t->bounds();
            const platform::Rect f = t->turntableView()->frame();
            const std::string what = std::string(c.layout) + (analog ? " vinyl" : " CD deck");
            EXPECT_GE(f.minX(), panel.minX()) << what;
            EXPECT_GE(f.minY(), panel.minY()) << what;
            EXPECT_LE(f.maxX(), panel.maxX()) << what;
            EXPECT_LE(f.maxY(), panel.maxY()) << what;
        }
        t->removeFromSuperview();
    }
}

TEST_F(Turntable, BadLayoutsAndPointersChangeNothing) {
    qvtest::TempDir dir;
    platform::files::writeAtomically(dir.file("NoController.json"), std::string_view(R"({"objects": [{"class": "View", "frame": [0, 0, 10, 10]}]})"));
    platform::files::writeAtomically(dir.file("Broken.json"), "{ not json");
    platform::layout::addSearchFolder(dir.path());
    auto placeholder = platform::View::make<platform::View>(platform::Rect{1, 2, 3, 4});
    window_->addSubview(placeholder);
    for (const char* name : {"NoController", "Broken", "NoSuchLayout"}) {
        std::shared_ptr<platform::View> slot = placeholder;
        EXPECT_FALSE(TurntableController::getTurntableFromNib(name, deck_, &slot)) << name;
        EXPECT_EQ(slot, placeholder) << name;
        EXPECT_EQ(placeholder->superview(), window_.get()) << name;
    }
    EXPECT_FALSE(TurntableController::getTurntableFromNib("Turntable~iPad", deck_, nullptr));
    std::shared_ptr<platform::View> empty;
    EXPECT_FALSE(TurntableController::getTurntableFromNib("Turntable~iPad", deck_, &empty));
    platform::layout::clearSearchFolders();
}

TEST_F(Turntable, FingerOnThePlatterSendsScratchSpeeds) {
    // At 45 rpm the record turns 0.75 turns a second; the finger follows it for 0.1 s steps.
    const double step = 0.1, turn = 2 * M_PI * 45.0 / 60.0 * step;
    window_->sendMouseDown(onPlatter(100, 0.0));
    auto first = mixer_.take();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].name, "scratchSpeed");
    EXPECT_EQ(deckviews::real(first[0], "value"), 0.0);
    EXPECT_EQ(deckviews::real(first[0], "duration"), 0.5);
    EXPECT_EQ(deckviews::real(first[0], "channel"), 1.0);
    EXPECT_EQ(first[0].object.get(), tt_.get());

    struct Move {
        double angle;  // radians about the platter
        double expected;
    };
    const Move moves[] = {{turn, 1.0}, {2 * turn, 1.0}, {2 * turn, 0.0}, {turn, -1.0}, {turn + 2 * turn, 2.0}};
    for (const auto& m : moves) {
        clock_->advance(step);
        window_->sendMouseMoved(onPlatter(100, m.angle));
        auto sent = mixer_.named("scratchSpeed");
        ASSERT_EQ(sent.size(), 1u) << m.angle;
        EXPECT_NEAR(deckviews::real(sent[0], "value"), m.expected, 1e-5) << m.angle;
        EXPECT_EQ(deckviews::real(sent[0], "duration"), 0.0);
    }
    window_->sendMouseUp(onPlatter(100, 3 * turn));
    auto up = mixer_.take();
    ASSERT_FALSE(up.empty());
    EXPECT_EQ(up.back().name, "scratchSpringToNormal");
    EXPECT_EQ(deckviews::real(up.back(), "channel"), 1.0);
}

TEST_F(Turntable, SeamCrossingRadiusZeroAndTooCloseSamples) {
    // +3.0 -> -3.0 rad is a short clockwise step of 2 pi - 6 over the seam, not -6 rad.
    window_->sendMouseDown(onPlatter(80, 3.0));
    mixer_.take();
    clock_->advance(0.5);
    window_->sendMouseMoved(onPlatter(80, -3.0));
    auto sent = mixer_.named("scratchSpeed");
    ASSERT_EQ(sent.size(), 1u);
    double radians = deckviews::real(sent[0], "value") * 0.5 * 2 * M_PI * 45.0 / 60.0;
    EXPECT_NEAR(radians, 2 * M_PI - 6.0, 1e-5);
    EXPECT_NEAR(radians, 0.283, 5e-4);
    // A finger on the spindle has no angle; a sample at the same instant has no speed.
    clock_->advance(0.1);
    window_->sendMouseMoved(onPlatter(0, 0));
    EXPECT_TRUE(mixer_.take().empty());
    clock_->advance(0.1);
    window_->sendMouseMoved(onPlatter(80, 1.0));
    EXPECT_TRUE(mixer_.take().empty()) << "the previous sample was the centre";
    window_->sendMouseMoved(onPlatter(80, 1.5));
    EXPECT_TRUE(mixer_.take().empty()) << "no time passed";
    window_->cancelTouch();
    auto cancel = mixer_.take();
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_EQ(cancel[0].name, "scratchSpringToNormal");
    // A stopped platter has no speed to compare with: holding it still says 0, moves say nothing.
    tt_->stopRotation();
    window_->sendMouseDown(onPlatter(80, 0.0));
    clock_->advance(0.1);
    window_->sendMouseMoved(onPlatter(80, 0.5));
    auto stopped = mixer_.take();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(deckviews::real(stopped[0], "value"), 0.0);
}

TEST_F(Turntable, ArmFollowsTheDeckAndRestsWithoutATrack) {
    tt_->update();
    EXPECT_EQ(tt_->angle(), 0.0);
    EXPECT_TRUE(tt_->recordShadowView()->isHidden());
    deck_->item = deckviews::track("arm", 180.0);
    tt_->onChannelTrackLoaded();
    EXPECT_FALSE(tt_->recordShadowView()->isHidden());
    for (double p : {0.0, 0.25, 1.0}) {
        deck_->position = p;
        tt_->update();
        EXPECT_DOUBLE_EQ(tt_->angle(), 5.0 + 19.5 * p) << p;
        auto t = tt_->tonearmImageView()->transform();
        EXPECT_NEAR(std::atan2(t.b, t.a) * 180.0 / M_PI, 5.0 + 19.5 * p, 1e-9);
    }
    // The pivot stays where it is while the arm turns.
    Point pivot = tt_->tonearmAnchor();
    tt_->setupTonearm();
    EXPECT_NEAR(tt_->tonearmAnchor().x, pivot.x, 1e-9);
    EXPECT_NEAR(tt_->tonearmAnchor().y, pivot.y, 1e-9);
    // The demonstration deck shows its position even without a track.
    deck_->item.reset();
    deck_->deckNumber = 101;
    deck_->position = 0.5;
    tt_->update();
    EXPECT_DOUBLE_EQ(tt_->angle(), 5.0 + 19.5 * 0.5);
}

TEST_F(Turntable, NeedleDrops) {
    deck_->item = deckviews::track("drops", 180.0);
    tt_->onChannelTrackLoaded();
    tt_->update();  // arm at 5 degrees, platter at angle 0
    const double R = tt_->turntableView()->totalRotationsForTrack();
    ASSERT_DOUBLE_EQ(R, 135.0);
    // Platter at 90 degrees: position 0.5 / 135 into a revolution.
    deck_->position = 0.25 / 135.0;
    tt_->turntableView()->update();
    ASSERT_NEAR(tt_->turntableView()->currentAngle(), 90.0, 1e-6);
    // Exactly on the first groove: the first revolution, at the record's angle.
    EXPECT_DOUBLE_EQ(tt_->trackPositionAtRecordAngle(90.0, 5.0), (90.0 / 360.0) / R);

    struct Case {
        bool playing;
        double armDeg;
        double value;
        bool displayOnly;
    };
    const Case moves[] = {
        {false, 4.9, -1.0, true},
        {false, 24.6, -1.0, true},
        {false, 5.05, (90.0 / 360.0) / R, false},
        {false, 14.75, (std::floor(R * 0.5) + 90.0 / 360.0) / R, false},
        {true, 14.75, (std::floor(R * 0.5) + 100.0 / 360.0) / R, true},
        {true, 3.0, -1.0, true},
    };
    for (const auto& c : moves) {
        deck_->playing = c.playing;
        auto [phi, dist] = grabArm();
        double offset = phi - tt_->angle();
        mixer_.take();
        window_->sendMouseMoved(aroundPivot(c.armDeg + offset, dist));
        auto sent = mixer_.named("thumbPositionChanged");
        ASSERT_EQ(sent.size(), 1u) << c.armDeg;
        EXPECT_NEAR(deckviews::real(sent[0], "value"), c.value, 1e-9) << c.armDeg;
        EXPECT_EQ(deckviews::flag(sent[0], "displayOnly"), c.displayOnly) << c.armDeg;
        EXPECT_FALSE(deckviews::flag(sent[0], "onBeat"));
        // Release: the last place is a real drop (outside the arm's range it stays display-only).
        window_->sendMouseUp(aroundPivot(c.armDeg + offset, dist));
        auto up = mixer_.take();
        ASSERT_EQ(up.size(), 1u);
        EXPECT_EQ(up[0].name, "thumbPositionChanged");
        EXPECT_EQ(deckviews::flag(up[0], "displayOnly"), c.value < 0) << c.armDeg;
        EXPECT_FALSE(tt_->currentTouchBeganOnStylus());
    }
    // A finger above the pivot counts for nothing; a cancelled arm drag springs back, no drop.
    grabArm();
    mixer_.take();
    Point a = tt_->convertPointToView(tt_->tonearmAnchor(), window_.get());
    window_->sendMouseMoved({a.x - 20, a.y - 5});
    EXPECT_TRUE(mixer_.take().empty());
    window_->cancelTouch();
    auto cancel = mixer_.take();
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_EQ(cancel[0].name, "scratchSpringToNormal");
}

TEST_F(Turntable, ZeroRevolutionsDropByTheArmAlone) {
    deck_->item = deckviews::track("still", 180.0);
    tt_->stopRotation();
    tt_->turntableView()->onTrackLoaded(nullptr);
    tt_->turntableView()->onTrackLoaded(deck_->item);  // loaded while stopped: 0 revolutions
    ASSERT_EQ(tt_->turntableView()->totalRotationsForTrack(), 0.0);
    EXPECT_DOUBLE_EQ(tt_->trackPositionAtRecordAngle(123.0, 5.0 + 19.5 * 0.4), 0.4);
    EXPECT_DOUBLE_EQ(tt_->trackPositionAtRecordAngle(0.0, 24.5), 1.0);
}

TEST_F(Turntable, LooksAndWindowEntry) {
    tt_->setAnalogView(false);
    EXPECT_FALSE(tt_->getAnalogView());
    EXPECT_FALSE(tt_->turntableView()->analogView());
    EXPECT_EQ(tt_->turntableView()->center(), (Point{std::ceil(381 * 193.0 / 381), std::ceil(361 * 186.0 / 361)}));
    for (auto* v : {tt_->tonearmImageView(), tt_->tonearmTopPartImageView(), tt_->turntableBcgImageView()})
        EXPECT_TRUE(v->isHidden());
    EXPECT_FALSE(tt_->cdjShadowView()->isHidden());
    EXPECT_TRUE(tt_->recordShadowView()->isHidden());
    tt_->toggleAnalogView();
    EXPECT_TRUE(tt_->getAnalogView());
    EXPECT_EQ(tt_->turntableView()->center(), (Point{164, 190}));
    EXPECT_FALSE(tt_->tonearmImageView()->isHidden());
    EXPECT_TRUE(tt_->cdjShadowView()->isHidden());

    // Entering a window takes the look from the settings (the demonstration deck is always vinyl)
    // and observes the deck's loads once, however often the turntable appears.
    UserData::userData()->setAnalogMixerMode(false);
    auto& nc = platform::NotificationCenter::defaultCenter();
    tt_->removeFromSuperview();
    const size_t away = nc.observerCount();
    window_->addSubview(tt_);
    EXPECT_FALSE(tt_->getAnalogView());
    const size_t once = nc.observerCount();
    EXPECT_GT(once, away);
    tt_->removeFromSuperview();
    window_->addSubview(tt_);
    window_->addSubview(tt_);  // moved within the same window: still one registration
    EXPECT_EQ(nc.observerCount(), once);
    deck_->item = deckviews::track("appear", 60.0);
    nc.post("trackLoaded", deck_);
    EXPECT_TRUE(tt_->turntableView()->cdjInnerImage() != nullptr);
    EXPECT_FALSE(tt_->recordShadowView()->isHidden() && tt_->getAnalogView());
    // Out of the window: loads are no longer followed.
    tt_->removeFromSuperview();
    deck_->item.reset();
    nc.post("trackLoaded", deck_);
    EXPECT_TRUE(tt_->turntableView()->cdjInnerImage() != nullptr);
    EXPECT_EQ(nc.observerCount(), away);
    deck_->deckNumber = 101;
    window_->addSubview(tt_);
    EXPECT_TRUE(tt_->getAnalogView());
    UserData::userData()->setAnalogMixerMode(true);
}

TEST_F(Turntable, DemonstrationDeckSendsNothing) {
    deck_->mixer = nullptr;
    window_->sendMouseDown(onPlatter(100, 0.0));
    clock_->advance(0.1);
    window_->sendMouseMoved(onPlatter(100, 0.3));
    window_->sendMouseUp(onPlatter(100, 0.3));
    EXPECT_TRUE(mixer_.take().empty());
}

}  // namespace

// Through the real engine on the offline backend: the finger holds, drags back and throws forward
// the record of a playing deck, and the deck's position follows the finger.
#include "AudioUtils/MusicMixer.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/Mixer/OfflineMixerOptions.h"

namespace {

TEST(TurntableOnADeck, DragScratchesTheDeck) {
    decktest::installProviderFactory();
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::Clock::setShared(clock);
    std::shared_ptr<platform::OfflineAudioBackend> backend;
    auto mixer = MusicMixer::create(decktest::offlineMixerOptions(backend, decktest::inlineOptions()));
    mixer->initializeAudio();
    ChannelPtr deck = mixer->channelPtr(0);
    const double seconds = 60.0;
    deck->loadMediaItem(decktest::syntheticItem(int64_t(44100 * seconds)));
    deck->setPlaybackPositionPercent(0.5);
    deck->readFromFile();
    deck->play(true);
    auto settle = [&] { decktest::settleMixerThreads(*mixer); };
    const uint32_t stepFrames = 2205;  // 0.05 s
    auto run = [&](int steps) {
        for (int i = 0; i < steps; ++i) {
            backend->pull(stepFrames, 441);
            settle();
        }
    };
    run(20);  // playing normally for a second
    {
        auto window = std::make_shared<platform::Window>(platform::Rect{0, 0, 400, 400});
        auto placeholder = platform::View::make<platform::View>(platform::Rect{0, 0, 381, 361});
        window->addSubview(placeholder);
        std::shared_ptr<platform::View> slot = placeholder;
        ASSERT_TRUE(TurntableController::getTurntableFromNib("Turntable~iPad", deck, &slot));
        auto tt = std::dynamic_pointer_cast<TurntableController>(slot);
        tt->rotateAt45RPM();
        platform::Point c = tt->turntableView()->convertPointToView({160, 160}, window.get());
        auto at = [&](double theta) { return platform::Point{c.x + 100 * std::cos(theta), c.y + 100 * std::sin(theta)}; };
        const double step = 2 * M_PI * 0.75 * 0.05;  // the record's own turn in 0.05 s at 45 rpm

        double theta = 0.0;
        window->sendMouseDown(at(theta));  // hold: the deck slows to a stop over half a second
        settle();
        run(14);
        double held = deck->getPlaybackPositionPercent() * seconds;
        run(6);
        EXPECT_NEAR(deck->getPlaybackPositionPercent() * seconds, held, 0.02) << "held still";

        // Drag backwards at the record's own speed for a second: one second back.
        double before = deck->getPlaybackPositionPercent() * seconds;
        for (int i = 0; i < 20; ++i) {
            theta -= step;
            window->sendMouseMoved(at(theta));
            settle();
            run(1);
        }
        double back = deck->getPlaybackPositionPercent() * seconds;
        EXPECT_NEAR(back, before - 1.0, 0.1);
        // Forward at twice the speed for half a second: one second on.
        for (int i = 0; i < 10; ++i) {
            theta += 2 * step;
            window->sendMouseMoved(at(theta));
            settle();
            run(1);
        }
        EXPECT_NEAR(deck->getPlaybackPositionPercent() * seconds, back + 1.0, 0.1);
        // Letting go springs the deck back to playing.
        window->sendMouseUp(at(theta));
        settle();
        run(60);
        EXPECT_NEAR(deck->scratching().speed(), 1.0, 1e-9);
        double a = deck->getPlaybackPositionPercent() * seconds;
        run(20);
        EXPECT_NEAR(deck->getPlaybackPositionPercent() * seconds - a, 1.0, 0.02);
    }
    mixer->stopMixer();
    mixer.reset();
    platform::RunLoop::main().runUntilIdle();
    platform::Clock::setShared(nullptr);
}

}  // namespace
