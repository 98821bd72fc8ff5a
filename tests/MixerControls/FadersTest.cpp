// The crossfader, the volume bars and the vertical fader: geometry, what they post for touches,
// and (through the engine on the offline backend) what the mixer does with it.
#include <cmath>

#include "Mixer/AutoDJCrossFader.h"
#include "Mixer/LandscapeCrossfader.h"
#include "Mixer/PitchControlTranslator.h"
#include "Mixer/PortraitCrossfader.h"
#include "Mixer/ProDJCrossFader.h"
#include "Mixer/SurfaceModeCrossfader.h"
#include "Mixer/TempoControlTranslator.h"
#include "Mixer/VerticalFader.h"
#include "Mixer/VolumeBar.h"
#include "Mixer/VolumeBarHorizontal.h"
#include "tests/MixerControls/ControlsTestSupport.h"

using namespace controlstest;
using platform::Point;
using platform::Rect;


// --- Crossfader --------------------------------------------------------------------------------------

class CrossFaderTest : public ScreenTest {};

TEST_F(CrossFaderTest, ProDJGeometryFollowsMarginAndThumb) {
    auto fader = CrossFader::create<ProDJCrossFader>(Rect{100, 600, 300, 50});
    window->addSubview(fader);
    EXPECT_EQ(fader->margin(), 40.0f);
    EXPECT_DOUBLE_EQ(fader->scrollableWidth(), 220.0);
    ASSERT_TRUE(fader->thumbImage());
    EXPECT_EQ(fader->thumbImage()->size().width, 40.0);
    fader->setPosition(0.5);
    EXPECT_EQ(fader->thumbLayer().frame().origin.x, 130.0);  // floor(40 + 110 - 20)
    EXPECT_EQ(fader->thumbLayer().name(), "ProDJCrossFader thumb");
    EXPECT_EQ(fader->bcgLayer().name(), "ProDJCrossFader background");
    // Values outside 0..1 are clamped; the same value twice moves nothing.
    fader->setPosition(7.0);
    EXPECT_EQ(fader->getPosition(), 1.0);
    EXPECT_EQ(fader->thumbLayer().frame().origin.x, 240.0);
    fader->setPosition(-1.0);
    EXPECT_EQ(fader->getPosition(), 0.0);
    // The arrow buttons sit at both ends, two points wider than their images.
    ASSERT_TRUE(fader->leftButton());
    EXPECT_EQ(fader->leftButton()->frame(), (Rect{0, 13, 26, 24}));
    EXPECT_EQ(fader->rightButton()->frame(), (Rect{274, 13, 26, 24}));
}

// The track pictures letter their ends "A" and "B" within 22 points of each end. A crossfader with
// no arrow buttons over those letters stops its knob short of them: at either end of the travel
// the knob leaves its end's letter in sight (the music player's knob once covered the "A" whole).
TEST_F(CrossFaderTest, TheKnobAtAnEndLeavesThatEndsLetterInSight) {
    struct Case {
        const char* what;
        std::shared_ptr<CrossFader> fader;
    } cases[] = {
        {"music player", CrossFader::create<AutoDJCrossFader>(Rect{312, 208, 400, 50})},
        {"iPhone surface", CrossFader::create<SurfaceModeCrossfader>(Rect{100, 270, 280, 44})},
        {"iPhone landscape", CrossFader::create<LandscapeCrossfader>(Rect{90, 280, 300, 36})},
        {"iPhone portrait", CrossFader::create<PortraitCrossfader>(Rect{10, 300, 300, 44})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window->addSubview(c.fader);
        Rect track = c.fader->bcgLayer().frame();
        c.fader->setPosition(0.0);
        EXPECT_GE(c.fader->thumbLayer().frame().x(), track.x() + 22);
        c.fader->setPosition(1.0);
        EXPECT_LE(c.fader->thumbLayer().frame().maxX(), track.maxX() - 22);
        // The travel is still most of the control.
        EXPECT_GT(c.fader->scrollableWidth(), c.fader->frame().width() / 2);
        c.fader->removeFromSuperview();
    }
}

TEST_F(CrossFaderTest, DragsPostPositionsAtOnceAndArrowsAskForAnimatedMoves) {
    auto fader = CrossFader::create<ProDJCrossFader>(Rect{100, 600, 300, 50});
    window->addSubview(fader);
    NotificationLog log({"crossFaderPositionChangedFromUser"});
    // Touch-down alone sends nothing.
    window->sendMouseDown({250, 625});
    serve();
    EXPECT_EQ(log.count(), 0u);
    EXPECT_TRUE(fader->touchesBeganInsideFader());
    struct Case {
        double x;  // window
        double expect;
    };
    const Case cases[] = {{250, 0.5}, {100, 0.0}, {140 - 5, 0.0}, {360, 1.0}, {399, 1.0}, {195, 0.25}};
    for (const auto& c : cases) {
        window->sendMouseMoved({c.x, 625});
        serve();
        EXPECT_NEAR(log.lastReal("value"), c.expect, 1e-6) << c.x;
        EXPECT_FALSE(log.last().info("animate")->boolOr(true));
        EXPECT_NEAR(fader->getPosition(), c.expect, 1e-6);
    }
    // A release without a move sends the release point.
    window->sendMouseUp({195, 625});
    serve();
    log.clear();
    advance(1.0);
    window->sendMouseDown({305, 625});
    window->sendMouseUp({305, 625});
    serve();
    ASSERT_EQ(log.count(), 1u);
    EXPECT_NEAR(log.lastReal("value"), 0.75, 1e-6);

    // The right arrow asks for 1.0, animated, and leaves the thumb alone.
    advance(1.0);
    log.clear();
    double before = fader->getPosition();
    window->tap({100 + 287, 625});
    serve();
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.lastReal("value"), 1.0);
    EXPECT_TRUE(log.last().info("animate")->boolOr(false));
    EXPECT_EQ(fader->getPosition(), before);
    advance(1.0);
    window->tap({100 + 13, 625});
    serve();
    EXPECT_EQ(log.lastReal("value"), 0.0);
}

class CrossFaderEngineTest : public EngineScreenTest {};

TEST_F(CrossFaderEngineTest, ADragMovesTheMixersCrossfader) {
    auto fader = CrossFader::create<ProDJCrossFader>(Rect{100, 600, 300, 50});
    window->addSubview(fader);
    mixer->setFaderPosition(0.0f);
    drag({140, 625}, {305, 625});
    serve();
    EXPECT_NEAR(mixer->crossFaderPosition(), 0.75f, 1e-6);
}

// --- Volume bar ----------------------------------------------------------------------------------------

TEST(VolumeBarScale, EightyDecibelTravel) {
    struct Case {
        double volume, position;
    };
    const Case cases[] = {{1.0, 1.0}, {0.1, 0.75}, {0.7, 0.96127}, {0.0001, 0.0}, {0.00001, 0.0}, {0.0, 0.0}};
    for (const auto& c : cases) EXPECT_NEAR(VolumeBarBase::thumbPositionForVolume(c.volume), c.position, 1e-5) << c.volume;
    EXPECT_NEAR(VolumeBarBase::volumeValForThumbPosition(0.5), 0.01, 1e-12);
    EXPECT_EQ(VolumeBarBase::volumeValForThumbPosition(1.1920928955078125e-7), 0.0);
    EXPECT_EQ(VolumeBarBase::volumeValForThumbPosition(0.0), 0.0);
    EXPECT_DOUBLE_EQ(VolumeBarBase::dbForThumbPosition(0.25), -60.0);
}

class VolumeBarTest : public ScreenTest {
protected:
    std::shared_ptr<FakeAudioChannel> channel = std::make_shared<FakeAudioChannel>();
};

TEST_F(VolumeBarTest, LedsFollowTheLevel) {
    auto bar = VolumeBarBase::create<VolumeBar>(Rect{10, 10, 40, 200}, channel.get());
    window->addSubview(bar);
    ASSERT_EQ(bar->segments().size(), 11u);
    EXPECT_NEAR(bar->thresholdDBForLED(0), -7.2727, 1e-4);
    EXPECT_NEAR(bar->thresholdDBForLED(10), -80.0, 1e-9);
    auto litCount = [&] {
        int n = 0;
        for (auto& s : bar->segments()) n += s.lit && !s.layer->isHidden();
        return n;
    };
    EXPECT_EQ(litCount(), 0);  // loudness 0 after attaching
    channel->loudness = 0.5;   // -6.02 dB
    bar->update();
    EXPECT_EQ(litCount(), 11);
    channel->loudness = 0.3;  // -10.46 dB
    bar->update();
    EXPECT_EQ(litCount(), 10);
    EXPECT_FALSE(bar->segments()[0].lit);
    EXPECT_TRUE(bar->segments()[1].lit);
    // The volume scales the level: at volume 0.1 (-20 dB) a full-scale signal lights LEDs 2..10.
    channel->loudness = 1.0;
    channel->volume = 0.1f;
    bar->update();
    EXPECT_EQ(litCount(), 9);
    channel->loudness = 0.0;
    bar->update();
    EXPECT_EQ(litCount(), 0);
    // The red LED is at the top, the green ones at the bottom; the thumb follows "volumeChanged".
    EXPECT_LT(bar->segments()[0].frame.origin.y, bar->segments()[10].frame.origin.y);
    channel->volume = 0.7f;
    platform::NotificationCenter::defaultCenter().post("volumeChanged", channel);
    EXPECT_NEAR(bar->thumbPosition(), 0.9613, 1e-4);
    double minY = bar->thumbMinCenterY(), travel = bar->thumbTravelRange();
    EXPECT_EQ(bar->thumbLayer().position().y, std::floor(minY + travel * (1 - bar->thumbPosition())));
}

TEST_F(VolumeBarTest, TapsAndDragsPostVolumes) {
    channel->number = 100;  // the master
    auto bar = VolumeBarBase::create<VolumeBar>(Rect{10, 10, 40, 200}, channel.get());
    window->addSubview(bar);
    NotificationLog log({"volumeControlThumbMoved"});
    double midY = 10 + (bar->thumbMinCenterY() + bar->thumbMaxCenterY()) / 2;
    // A single tap at the middle of the travel sends 0.01, 0.3 s after the release.
    window->tap({30, midY});
    advance(0.25);
    EXPECT_EQ(log.count(), 0u);
    advance(0.1);
    ASSERT_EQ(log.count(), 1u);
    EXPECT_NEAR(log.lastReal("value"), 0.01, 1e-9);
    EXPECT_EQ(log.lastReal("channel"), 100);
    // A quick second tap cancels the pending one and sends 1.0 instead.
    advance(1.0);
    log.clear();
    window->doubleTap({30, midY});
    advance(0.5);
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.lastReal("value"), 1.0);
    // Dragging past either end sends 1.0 at the top and 0.0 at the bottom.
    advance(1.0);
    log.clear();
    drag({30, midY}, {30, 0});
    serve();
    EXPECT_EQ(log.lastReal("value"), 1.0);
    advance(1.0);
    drag({30, midY}, {30, 400});
    serve();
    EXPECT_EQ(log.lastReal("value"), 0.0);
    // The thumb is opaque while touched and back at 0.7 after.
    EXPECT_DOUBLE_EQ(bar->thumbLayer().opacity(), 0.7);
}

TEST_F(VolumeBarTest, HorizontalBarIsLoudAtTheRight) {
    auto bar = VolumeBarBase::create<VolumeBarHorizontal>(Rect{10, 10, 200, 40}, channel.get());
    window->addSubview(bar);
    ASSERT_EQ(bar->segments().size(), 11u);
    EXPECT_EQ(bar->frameLayer(), nullptr);
    // The place at the left shows LED 10 (quietest), the right one LED 0.
    EXPECT_NEAR(bar->segments()[0].thresholdDB, -80.0, 1e-9);
    EXPECT_NEAR(bar->segments()[10].thresholdDB, -7.2727, 1e-4);
    EXPECT_LT(bar->segments()[0].frame.origin.x, bar->segments()[10].frame.origin.x);
    NotificationLog log({"volumeControlThumbMoved"});
    drag({20, 30}, {500, 30});
    serve();
    EXPECT_EQ(log.lastReal("value"), 1.0);
}

class VolumeBarEngineTest : public EngineScreenTest {};

TEST_F(VolumeBarEngineTest, DeckAndMasterVolumesChangeThroughTheMixer) {
    auto deckBar = VolumeBarBase::create<VolumeBar>(Rect{10, 10, 40, 200}, b);
    auto masterBar = VolumeBarBase::create<VolumeBar>(Rect{60, 10, 40, 200}, mixer.get());
    window->addSubview(deckBar);
    window->addSubview(masterBar);
    double midY = 10 + (deckBar->thumbMinCenterY() + deckBar->thumbMaxCenterY()) / 2;
    window->tap({30, midY});
    advance(0.4);
    EXPECT_NEAR(b->volume(), 0.01, 1e-6);
    serve();
    // The bar follows the deck's "volumeChanged".
    EXPECT_NEAR(deckBar->thumbPosition(), 0.5, 1e-6);
    advance(1.0);
    window->tap({80, midY});
    advance(0.4);
    EXPECT_NEAR(mixer->getMixerMasterVolume(), 0.01, 1e-6);
}

// --- Vertical fader --------------------------------------------------------------------------------------

TEST(Translators, TempoAndPitchMapping) {
    TempoControlTranslator tempo(8.0);
    struct Case {
        double position, scale, semitones;
    };
    const Case cases[] = {{0.0, 0.92, -12}, {0.5, 1.0, 0}, {1.0, 1.08, 12}, {0.25, 0.96, -6}};
    PitchControlTranslator pitch;
    for (const auto& c : cases) {
        EXPECT_NEAR(*tempo.valueForControlPosition(c.position).asReal(), c.scale, 1e-12);
        EXPECT_NEAR(tempo.positionFromTempoScale(c.scale), c.position, 1e-12);
        EXPECT_NEAR(*pitch.valueForControlPosition(c.position).asReal(), c.semitones, 1e-12);
    }
    EXPECT_EQ(tempo.notificationName(), "verticalFaderPositionChanged");
    EXPECT_EQ(tempo.faderType().asReal(), 1.0);
    EXPECT_EQ(pitch.channelEventType().asReal(), 5.0);
    // Without a deck both read the middle.
    EXPECT_EQ(pitch.controlPositionForChannel(nullptr), 0.5);
    // An empty tempo range answers the middle, not NaN.
    for (double p : {0.0, -3.0}) {
        TempoControlTranslator flat(p);
        EXPECT_EQ(flat.positionFromTempoScale(1.0), 0.5) << p;
        EXPECT_EQ(flat.positionFromTempoScale(1.2), 0.5) << p;
    }
}

TEST(Translators, TempoRangeComesFromTheSetting) {
    TempoControlTranslator fromSettings;  // a new installation: 8 %
    EXPECT_NEAR(fromSettings.minTempo, 0.92, 1e-12);
    EXPECT_NEAR(fromSettings.maxTempo, 1.08, 1e-12);
}

class VerticalFaderTest : public EngineScreenTest {
protected:
    // A tempo fader for deck A in a frame the size of the iPad track image.
    std::shared_ptr<VerticalFader> tempoFader(double height = 174) {
        auto f = VerticalFader::create(Rect{500, 100, 42, height}, std::make_shared<TempoControlTranslator>(8.0), a, 0.5);
        window->addSubview(f);
        return f;
    }
    // Window y of a fader position.
    double yFor(const VerticalFader& f, double p) { return f.frame().origin.y + f.getMargin() + p * f.getScrollableHeight(); }
};

TEST_F(VerticalFaderTest, GeometryOfTheIPadLook) {
    auto f = tempoFader();
    EXPECT_FLOAT_EQ(f->getScrollableHeight(), 144.0f);
    EXPECT_FLOAT_EQ(f->getMargin(), 15.0f);
    EXPECT_EQ(f->getDefaultPosition(), 0.5);
    EXPECT_EQ(f->getThumbRect(), (Rect{3, std::floor(15 + 72 - 16), 36, 32}));
    EXPECT_EQ(f->thumbLayer()->position(), f->getThumbPosition());
    auto tall = tempoFader(348);
    EXPECT_FLOAT_EQ(tall->getScrollableHeight(), 288.0f);
    EXPECT_FLOAT_EQ(tall->getMargin(), 30.0f);
}

TEST_F(VerticalFaderTest, PositionsSendTempoScalesToTheDeck) {
    auto f = tempoFader();
    NotificationLog log({"verticalFaderPositionChanged"});
    struct Case {
        double position, scale;
    };
    const Case cases[] = {{0.0, 0.92}, {1.0, 1.08}, {0.5, 1.0}};
    for (const auto& c : cases) {
        log.clear();
        f->updatePosition(c.position);
        ASSERT_TRUE(waitFor([&] { return log.count() == 1; })) << c.position;
        EXPECT_NEAR(log.lastReal("faderValue"), c.scale, 1e-12);
        EXPECT_EQ(log.lastReal("faderType"), 1);
        EXPECT_EQ(log.lastReal("channel"), 0);
        EXPECT_TRUE(waitFor([&] { return std::fabs(a->tempoScale() - c.scale) < 1e-4; })) << a->tempoScale();
    }
}

TEST_F(VerticalFaderTest, SmallMovesAreIgnoredAndTouchesClampToTheTravel) {
    auto f = tempoFader();
    NotificationLog log({"verticalFaderPositionChanged"});
    f->updatePosition(0.54);
    EXPECT_EQ(f->getPosition(), 0.5);
    f->updatePosition(0.56);
    EXPECT_EQ(f->getPosition(), 0.56);
    ASSERT_TRUE(waitFor([&] { return log.count() == 1; }));
    EXPECT_NEAR(log.lastReal("faderValue"), 0.92 + 0.56 * 0.16, 1e-12);
    // A drag above the margin sends 0.0, below the travel 1.0.
    drag({530, yFor(*f, 0.56)}, {530, 0});
    ASSERT_TRUE(waitFor([&] { return f->getPosition() < 1e-9 && std::fabs(log.lastReal("faderValue") - 0.92) < 1e-12; }));
    advance(1.0);
    drag({530, yFor(*f, 0.0)}, {530, 700});
    ASSERT_TRUE(waitFor([&] { return f->getPosition() > 1 - 1e-9 && std::fabs(log.lastReal("faderValue") - 1.08) < 1e-12; }));
}

// The iPhone look's travel is odd (75 points), so its default grip line lies between two rows
// (14 + 37.5): a touch on either row takes the default position exactly (tempo scale 1.0), one a
// point further does not.
TEST_F(VerticalFaderTest, ATouchOnTheDefaultTickTakesTheDefaultExactly) {
    auto f = tempoFader();
    f->setiPhoneImages();
    ASSERT_FLOAT_EQ(f->getScrollableHeight(), 75.0f);
    ASSERT_EQ(f->getDefaultPosition(), 0.5);
    NotificationLog log({"verticalFaderPositionChanged"});
    struct Case {
        float y;
        double position;
    };
    const Case cases[] = {{14, 0.0}, {51, 0.5}, {89, 1.0}, {52, 0.5}, {14, 0.0}, {50.4f, (50.4f - 14) / 75.0}};
    for (const auto& c : cases) {
        log.clear();
        f->updatePositionFromTouch(c.y);
        EXPECT_NEAR(f->getPosition(), c.position, 1e-6) << c.y;
        ASSERT_TRUE(waitFor([&] { return log.count() == 1; })) << c.y;
        EXPECT_NEAR(log.lastReal("faderValue"), 0.92 + 0.16 * c.position, 1e-6) << c.y;
        // The deck takes it, and its update brings the thumb where it already is.
        EXPECT_TRUE(waitFor([&] { return std::fabs(a->tempoScale() - (0.92 + 0.16 * c.position)) < 1e-4; })) << c.y;
        advance(0.2);
        EXPECT_NEAR(f->getPosition(), c.position, 1e-4) << c.y;
    }
}

// A finger sliding one point at a time moves the thumb in steps of more than 0.05, yet reaches
// each end of the travel (tempo scales 1.08 and 0.92), where the last step is a small one.
TEST_F(VerticalFaderTest, ASlowSlideReachesBothEnds) {
    auto f = tempoFader();
    NotificationLog log({"verticalFaderPositionChanged"});
    double top = f->getMargin(), bottom = f->getMargin() + f->getScrollableHeight();
    for (double y = top + 72; y <= bottom + 5; y += 1) f->updatePositionFromTouch(float(y));
    EXPECT_EQ(f->getPosition(), 1.0);
    ASSERT_TRUE(waitFor([&] { return log.count() > 0 && std::fabs(log.lastReal("faderValue") - 1.08) < 1e-12; }));
    // The deck's echoes of the slide move the thumb to the tempo the deck had when each was read,
    // which may be an earlier step's; once the deck is at the end, the last echo brings it back.
    ASSERT_TRUE(waitFor([&] { return std::fabs(a->tempoScale() - 1.08) < 1e-4 && f->getPosition() == 1.0; }));
    size_t sent = log.count();
    EXPECT_LE(sent, 20u);  // steps, not every point
    f->updatePositionFromTouch(float(bottom + 6));  // already there: nothing more is sent
    advance(0.2);
    EXPECT_EQ(log.count(), sent);
    for (double y = bottom; y >= top - 5; y -= 1) f->updatePositionFromTouch(float(y));
    EXPECT_EQ(f->getPosition(), 0.0);
    ASSERT_TRUE(waitFor([&] { return std::fabs(log.lastReal("faderValue") - 0.92) < 1e-12; }));
}

TEST_F(VerticalFaderTest, SingleTapMovesLaterAndDoubleTapResets) {
    auto f = tempoFader();
    NotificationLog log({"verticalFaderPositionChanged"});
    window->tap({530, yFor(*f, 0.25)});
    advance(0.25);
    EXPECT_EQ(f->getPosition(), 0.5);
    advance(0.1);
    EXPECT_NEAR(f->getPosition(), 0.25, 1e-9);
    ASSERT_TRUE(waitFor([&] { return log.count() == 1; }));
    // A double tap sends the default position even when the thumb is there; the pending single
    // tap of its first touch is cancelled.
    advance(1.0);
    f->updatePosition(0.5);
    ASSERT_TRUE(waitFor([&] { return log.count() == 2; }));
    window->doubleTap({530, yFor(*f, 0.9)});
    ASSERT_TRUE(waitFor([&] { return log.count() == 3; }));
    EXPECT_NEAR(log.lastReal("faderValue"), 1.0, 1e-12);
    advance(0.5);
    EXPECT_EQ(f->getPosition(), 0.5);
    EXPECT_TRUE(waitFor([&] { return log.count() == 3; }));
}

namespace {
// A translator whose deck value the test sets.
class SettableTranslator : public ControlTranslatorBase {
public:
    SettableTranslator() : ControlTranslatorBase("verticalFaderPositionChanged", 1, 4) {}
    double controlPositionForChannel(MixerChannelInfo*) override { return deckPosition; }
    double deckPosition = 0.5;
};
}  // namespace

TEST_F(VerticalFaderTest, DisabledFaderIgnoresTouchesButFollowsTheDeck) {
    auto translator = std::make_shared<SettableTranslator>();
    auto f = VerticalFader::create(Rect{500, 100, 42, 174}, translator, a, 0.5);
    window->addSubview(f);
    f->setEnabled(false);
    NotificationLog log({"verticalFaderPositionChanged"});
    drag({530, yFor(*f, 0.5)}, {530, yFor(*f, 0.9)});
    advance(0.5);
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(f->getPosition(), 0.5);
    // Deck events: only this deck's (0) event of the translator's kind (4) refreshes the thumb.
    translator->deckPosition = 0.75;
    auto post = [](int channel, int event) {
        platform::Value::Dict info{{"channel", platform::Value(channel)}, {"value", platform::Value(event)}};
        platform::NotificationCenter::defaultCenter().post("notifyOfUpdate", nullptr, platform::Value(info));
    };
    post(1, 4);
    post(0, 5);
    serve();
    EXPECT_EQ(f->getPosition(), 0.5);
    post(0, 4);
    serve();
    EXPECT_EQ(f->getPosition(), 0.75);
}

// Disabled, the fader (track and thumb) is drawn at the alpha of a disabled button or slider:
// on black, each pixel at 0.4 of its brightness; enabled again, as it was.
TEST_F(VerticalFaderTest, ADisabledFaderIsDrawnDimmed) {
    window->setBackgroundColor(platform::Color::black());
    auto f = tempoFader();
    auto brightness = [&] {
        platform::ImagePtr shot = window->snapshot(1);
        double sum = 0;
        for (int y = 100; y < 274; ++y)
            for (int x = 500; x < 542; ++x) {
                platform::Color c = shot->colorAt(x, y);
                sum += c.r + c.g + c.b;
            }
        return sum;
    };
    const double enabled = brightness();
    ASSERT_GT(enabled, 500.0) << "the fader's images are drawn";
    f->setEnabled(false);
    EXPECT_NEAR(brightness() / enabled, platform::kDisabledAlpha, 0.02);
    f->setEnabled(true);
    EXPECT_NEAR(brightness() / enabled, 1.0, 0.001);
}

TEST_F(VerticalFaderTest, FollowsTempoChangesMadeElsewhere) {
    auto f = tempoFader();
    a->setTempoToScale(1.04);
    EXPECT_TRUE(waitFor([&] { return std::fabs(f->getPosition() - 0.75) < 1e-6; })) << f->getPosition();
}
