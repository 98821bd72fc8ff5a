// The loudness bar: where each edition draws its picture, the thumb, cue, loop and mix marks read
// off an off-screen render, touches that seek a real deck, and the in-progress images of a track
// still being analysed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "AudioUtils/MusicMixer.h"
#include "Library/LoudnessBar.h"
#include "Support/UserData.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Window.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/Mixer/OfflineMixerOptions.h"
#include "tests/MixerViews/DeckViewFakes.h"
#include "tests/support/TestSupport.h"

using deckviews::FakeDeck;
using platform::Color;
using platform::Rect;

namespace {

// The size is in pixels while drawing is in points, hence the division by the scale: 950 x 108
// pixels at scale 2 fill a picture of 475 x 54 points.
platform::ImagePtr solid(int w, int h, double scale, Color c) {
    auto ctx = platform::Context::createBitmap(w, h, scale);
    ctx->setFillColor(c);
    ctx->fillRect({0, 0, w / scale, h / scale});
    return ctx->makeImage();
}

// Each colour channel must differ by less than the tolerance; alpha is not compared, so a
// transparent pixel can match an opaque one.
bool near(Color a, Color b, double tol = 0.03) {
    return std::fabs(a.r - b.r) < tol && std::fabs(a.g - b.g) < tol && std::fabs(a.b - b.b) < tol;
}

// Each test gets its own fake deck with a 200-second track and its own window. The auto-mix
// setting, the default contents scale, the resources folder and the main run loop are shared by
// the whole process, so whatever a test changes there has to be put back.
class LoudnessBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        deck_->item = deckviews::track("bar", 200.0);
        // Wider and taller than every bar the fixture's tests create, so a snapshot holds the
        // whole bar and also the area around its picture.
        window_ = std::make_shared<platform::Window>(Rect{0, 0, 600, 200});
    }
    // Auto-mix goes off even if a test stopped early with it on. The run loop is drained last so
    // that work still queued here does not run inside the next test.
    void TearDown() override {
        UserData::userData()->setAutoMixOn(false);
        window_.reset();
        platform::RunLoop::main().runUntilIdle();
    }
    std::shared_ptr<LoudnessBar> makeBar(Rect frame, bool images) {
        auto bar = std::make_shared<LoudnessBar>(frame, deck_, images);
        window_->addSubview(bar);
        return bar;
    }
    // The window drawn at scale 2; a colour at a point of the window.
    Color probe(const platform::ImagePtr& shot, double x, double y) { return shot->colorAt(int(x * 2), int(y * 2)); }

    std::shared_ptr<FakeDeck> deck_ = std::make_shared<FakeDeck>();
    std::shared_ptr<platform::Window> window_;
};

// With images, the picture is inset by 10 points left and right and 6 above and below: 495 x 66
// leaves 475 x 54, and 300 x 50 leaves 280 x 38. Edition 16, and a bar without images, use the
// whole frame.
TEST_F(LoudnessBarTest, PictureRectanglePerEdition) {
    struct Case {
        int edition;  // 0: no edition number
        Rect frame;
        bool images;
        Rect expected;
    };
    const Case cases[] = {
        {0, {0, 0, 495, 66}, true, {10, 6, 475, 54}},
        {16, {0, 0, 458, 40}, true, {0, 0, 458, 40}},
        {7, {0, 0, 300, 50}, true, {10, 6, 280, 38}},
        {0, {0, 0, 300, 50}, false, {0, 0, 300, 50}},
    };
    qvtest::TempDir dir;
    const std::string saved = platform::paths::resourcesFolder();
    for (const auto& c : cases) {
        platform::Value info = platform::Value::dict();
        // Edition 0 writes a property list without the key, which covers the case of a missing
        // number.
        if (c.edition) info.set("ProductBrandID", int64_t(c.edition));
        // A failed assertion leaves the test at once, so the write is checked before the shared
        // resources folder is switched.
        ASSERT_TRUE(platform::plist::writeBinaryFile(dir.file("Info.plist"), info));
        platform::paths::setResourcesFolder(dir.path());
        auto bar = makeBar(c.frame, c.images);
        EXPECT_EQ(bar->loudnessImageRect(), c.expected) << c.edition;
        // The scrollable area is the full frame width even where the picture is inset: 495, not
        // 475.
        EXPECT_EQ(bar->scrollableArea(), float(c.frame.width()));
        platform::paths::setResourcesFolder(saved);
        bar->removeFromSuperview();
    }
    EXPECT_EQ(LoudnessBar::loudnessImageSizeForPlatform(), (platform::Size{475, 54}));
}

TEST_F(LoudnessBarTest, DrawsThePictureInItsRectangleWithThumbAndMarks) {
    // The default scale is set before the bar exists and put back to 1 after the snapshot, so that
    // it covers both the creation of the layers and their drawing.
    platform::setDefaultContentsScale(2);
    const Color picture{0.1, 0.8, 0.2, 1};
    deck_->item->setLoudnessImage(solid(950, 108, 2, picture));
    deck_->item->setUserCuePointPosition(0.5);
    deck_->position = 0.25;
    auto bar = makeBar({0, 0, 495, 66}, true);
    bar->resetView();
    auto shot = window_->snapshot(2);
    platform::setDefaultContentsScale(1);
    // The picture fills (10, 6, 475, 54), nothing of it outside.
    EXPECT_TRUE(near(probe(shot, 11, 7), picture));
    // The picture ends at x = 10 + 475 = 485 and y = 6 + 54 = 60, so (484, 59) is just inside,
    // while x = 487 and y = 62 below are just outside.
    EXPECT_TRUE(near(probe(shot, 484, 59), picture));
    EXPECT_FALSE(near(probe(shot, 8, 30), picture));
    EXPECT_FALSE(near(probe(shot, 487, 30), picture));
    EXPECT_FALSE(near(probe(shot, 200, 62), picture));
    // The thumb at a quarter of the picture, the cue mark (dark red) at its middle less 1.5.
    EXPECT_EQ(bar->thumbLayer().position(), (platform::Point{std::floor(10 + 475 * 0.25), std::floor(6 + 27.0)}));
    // x = 128.75 and y = 20 lie well within the picture, so a different colour there can only come
    // from the thumb drawn over it.
    EXPECT_FALSE(near(probe(shot, 10 + 118.75, 20), picture));
    // The mark covers x from 246 to 248. The probe at 246.5 reads pixel 493 of the scale 2 shot,
    // which is inside it.
    EXPECT_EQ(bar->cueLayer().frame(), (Rect{10 + 237.5 - 1.5, 6, 2, 54}));
    EXPECT_TRUE(near(probe(shot, 10 + 236.5, 40), bar->cuePointColor()));
}

TEST_F(LoudnessBarTest, CueMarkPlaces) {
    deck_->item->setLoudnessImage(solid(475, 54, 1, Color::black()));
    auto bar = makeBar({0, 0, 495, 66}, true);
    struct Case {
        double cue;
        double x;  // expected mark start inside the picture
    };
    // The mark normally starts 1.5 points before the cue: 100 - 1.5 = 98.5. At 0 and 1 point that
    // would be negative, and the mark starts at the cue itself, so 1 stays 1 and is not clamped to
    // 0. A cue of -1 means none and gives an empty frame; the -1 in x only selects that check.
    const Case cases[] = {{0.0, 0.0}, {1.0 / 475.0, 1.0}, {100.0 / 475.0, 98.5}, {-1.0, -1}};
    for (const auto& c : cases) {
        deck_->item->setUserCuePointPosition(c.cue);
        bar->updateCuePoint();
        if (c.x < 0)
            EXPECT_EQ(bar->cueLayer().frame(), (Rect{0, 0, 0, 0}));
        else
            EXPECT_NEAR(bar->cueLayer().frame().x(), 10 + c.x, 1e-4) << c.cue;
    }
}

TEST_F(LoudnessBarTest, LoopFrames) {
    deck_->item->setLoudnessImage(solid(475, 54, 1, Color::black()));
    // The loop takes a plain pointer to the deck and reads its position in setInPos, so the deck
    // must outlive it; the fixture holds the deck for the whole test.
    auto loop = std::make_shared<Loop>(deck_.get());
    deck_->loop = loop;
    auto bar = makeBar({0, 0, 495, 66}, true);
    bar->updateLoop();
    EXPECT_EQ(bar->loopLayer().frame().width(), 0.0);  // a loop without a region
    // On a picture 475 points wide, 0.2 to 0.4 starts at 95 and is 95 wide.
    loop->updateToStartPosition(0.2, 0.4, 4);
    bar->updateLoop();
    EXPECT_NEAR(bar->loopLayer().frame().x(), 10 + 95, 1e-3);
    EXPECT_NEAR(bar->loopLayer().frame().width(), 95, 1e-3);
    // A new start being set after the old loop: a 2-point mark at the new start.
    deck_->position = 0.6;
    loop->setInPos();
    bar->updateLoop();
    EXPECT_NEAR(bar->loopLayer().frame().x(), 10 + 285, 1e-3);
    EXPECT_NEAR(bar->loopLayer().frame().width(), 2.0, 1e-9);
    // A new start before, inside or after the old loop (0.2 - 0.4): the frame begins at the new
    // start and holds its mark.
    struct Case {
        double at, width;
    } cases[] = {{0.1, 0.3 * 475}, {0.3, 0.1 * 475}, {0.6, 2.0}};
    // A start before the old end keeps that end: from 0.1 to 0.4 is 0.3 of the width, 142.5
    // points, and from 0.3 to 0.4 is 47.5. From 0.6 no region is left, only the 2-point mark.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        // setInPos changed the loop in the previous pass, so the old region is restored before
        // each case.
        loop->updateToStartPosition(0.2, 0.4, 4);
        deck_->position = c.at;
        loop->setInPos();
        bar->updateLoop();
        EXPECT_NEAR(bar->loopLayer().frame().x(), 10 + c.at * 475, 1e-3);
        EXPECT_NEAR(bar->loopLayer().frame().width(), c.width, 1e-3);
    }
    // The deck's loop events move the frame on the main thread.
    deck_->loop.reset();
    // The deck has no loop any more, but the frame keeps the 2 points of the last case until the
    // queued update runs.
    bar->onChannelUpdated(deck_->deckNumber, 3);
    bar->onChannelUpdated(deck_->deckNumber + 1, 3);
    EXPECT_NEAR(bar->loopLayer().frame().width(), 2.0, 1e-9) << "not before the main thread runs";
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(bar->loopLayer().frame(), (Rect{0, 0, 0, 0}));
}

TEST_F(LoudnessBarTest, MixMarksOnlyWithAutoMix) {
    const Color picture{0.0, 0.0, 1.0, 1};
    UserData::userData()->setAutoMixOn(false);
    deck_->item->setLoudnessImage(solid(475, 54, 1, picture));
    deck_->item->setInCuePoint(50.0f);   // a quarter of 200 s
    deck_->item->setOutCuePoint(150.0f); // three quarters
    platform::setDefaultContentsScale(2);
    auto bar = makeBar({0, 0, 495, 66}, true);
    platform::setDefaultContentsScale(1);
    // The thumb covers the picture beneath it, so it is removed to leave the marks as the only
    // thing that can change the probed colours.
    bar->setThumbImage(nullptr);
    bar->resetView();
    // 50 of 200 seconds is 118.75 points into the picture and 150 is 356.25. A mark starts 1.5
    // points earlier, and the extra point puts the probe inside it, at 128.25 and 365.75.
    const double inX = 10 + 118.75 - 1.5 + 1, outX = 10 + 356.25 - 1.5 + 1;
    auto shot = window_->snapshot(2);
    EXPECT_TRUE(near(probe(shot, inX, 20), picture)) << "auto-mix off: no marks";
    UserData::userData()->setAutoMixOn(true);
    // The marks belong to the background layer, which is asked to redraw after each change so that
    // the next snapshot shows it.
    bar->bcgLayer().setNeedsDisplay();
    shot = window_->snapshot(2);
    EXPECT_TRUE(near(probe(shot, inX, 20), Color::red()));
    EXPECT_TRUE(near(probe(shot, outX, 20), Color::red()));
    // An out point at or past the end draws nothing.
    deck_->item->setOutCuePoint(200.0f);
    bar->bcgLayer().setNeedsDisplay();
    shot = window_->snapshot(2);
    EXPECT_TRUE(near(probe(shot, outX, 20), picture));
    EXPECT_TRUE(near(probe(shot, inX, 20), Color::red()));
}

TEST_F(LoudnessBarTest, InProgressImagesAreTakenOnlyWhileTheyApply) {
    deck_->item->setHasLoudnessImage(false);
    auto bar = makeBar({0, 0, 495, 66}, true);
    bar->resetView();
    ASSERT_FALSE(bar->loudnessImage());
    // A new image for each call, so that comparing pointers further down tells whether the shown
    // image was replaced.
    auto img = [] { return solid(4, 4, 1, Color::black()); };
    EXPECT_TRUE(bar->acceptInProgressImage(img(), deck_->item, 0.2));
    EXPECT_FALSE(bar->acceptInProgressImage(img(), deck_->item, 0.1)) << "older progress";
    EXPECT_FALSE(bar->acceptInProgressImage(img(), deck_->item, 0.2)) << "same progress";
    // 0.9 is ahead of the accepted 0.2, so only the different track can be the reason for the
    // refusal.
    EXPECT_FALSE(bar->acceptInProgressImage(img(), deckviews::track("other", 10), 0.9)) << "another track";
    auto shown = bar->loudnessImage();
    EXPECT_TRUE(bar->acceptInProgressImage(img(), deck_->item, 0.3));
    EXPECT_NE(bar->loudnessImage(), shown);
    // Once the stored image exists, late progress images are refused.
    deck_->item->setHasLoudnessImage(true);
    // Again ahead of the last accepted progress, 0.3, which leaves the stored image as the only
    // ground for refusing.
    EXPECT_FALSE(bar->acceptInProgressImage(img(), deck_->item, 0.9));
    // A new track starts over.
    deck_->item = deckviews::track("next", 100);
    bar->resetView();
    // 0.05 is below the 0.3 reached by the previous track; it is accepted only because the
    // progress was forgotten with the change of track.
    EXPECT_TRUE(bar->acceptInProgressImage(img(), deck_->item, 0.05));
}

TEST_F(LoudnessBarTest, AnalysisProgressDrawsThePartAnalysedSoFar) {
    auto bar = makeBar({0, 0, 495, 66}, true);
    bar->resetView();
    // Half of 475 columns analysed, all at full level.
    std::vector<float> columns(475, 0.0f);
    for (size_t i = 0; i < 237; ++i) columns[i] = 1.0f;
    platform::Data bytes(columns.size() * sizeof(float));
    std::memcpy(bytes.data(), columns.data(), bytes.size());
    // Posts one analysis step in the form the bar reads: the progress, the full column count and
    // the levels as raw floats. Every step carries the same levels, so steps differ only in track
    // and progress.
    auto post = [&](const MediaItemPtr& from, double progress) {
        platform::Value info = platform::Value::dict();
        info.set("value", progress);
        info.set("totalWidth", int64_t(475));
        info.set("data", platform::Value(bytes));
        platform::NotificationCenter::defaultCenter().post("AudioAnalysisProgress", from, info);
    };
    post(deckviews::track("elsewhere", 10), 0.5);  // another track's progress is not observed
    post(deck_->item, 0.5);
    // The progress image is not there as soon as the post returns, so the main loop runs until it
    // appears.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return bar->loudnessImage() != nullptr; }));
    auto image = bar->loudnessImage();
    EXPECT_EQ(image->pixelWidth(), 475 * int(image->scale()));
    // Pixel 100 is column 100 at scale 1 or 50 at scale 2, both among the 237 analysed ones.
    // Column 300 below is multiplied by the scale, stays beyond them and must be fully
    // transparent.
    EXPECT_GT(image->alphaAt(100, image->pixelHeight() - 1), 200);
    EXPECT_EQ(image->alphaAt(int(300 * image->scale()), image->pixelHeight() - 1), 0);
    // The stored image arrives: it replaces the progress and later steps change nothing.
    deck_->item->setLoudnessImage(solid(475, 54, 1, Color::red()));
    deck_->item->setHasLoudnessImage(true);
    platform::Value created = platform::Value::dict();
    created.set("item", platform::Value(std::static_pointer_cast<platform::Object>(deck_->item)));
    platform::NotificationCenter::defaultCenter().post("loudnessImageCreated", deck_->item, created);
    // Read without running the main loop: the stored image is taken over during the post itself.
    auto stored = bar->loudnessImage();
    EXPECT_EQ(stored, deck_->item->loudnessImage());
    post(deck_->item, 0.9);
    // The condition is never met, so this waits out the full 0.2 seconds and gives a late progress
    // image the time to show up wrongly.
    qvtest::runMainUntil([] { return false; }, 0.2);
    EXPECT_EQ(bar->loudnessImage(), stored);
}

// Touches at both ends of a real deck's bar seek the start and the end, although the picture
// starts 10 points in.
TEST(LoudnessBarOnADeck, EdgeTouchesSeekTheWholeTrack) {
    decktest::installProviderFactory();
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::Clock::setShared(clock);
    std::shared_ptr<platform::OfflineAudioBackend> backend;
    auto mixer = MusicMixer::create(decktest::offlineMixerOptions(backend, decktest::inlineOptions()));
    mixer->initializeAudio();
    ChannelPtr deck = mixer->channelPtr(0);
    deck->loadMediaItem(decktest::syntheticItem(44100 * 30));
    deck->readFromFile();
    std::vector<double> values;
    // The address of the list identifies the observer, and the callback writes into that list, so
    // it is removed below before the list goes out of scope.
    platform::NotificationCenter::defaultCenter().addObserver(
        &values, "thumbPositionChanged", nullptr,
        [&values](const platform::Notification& n) { values.push_back(n.info("value")->realOr(-1)); });
    {
        // The inner scope destroys the window and the bar, which holds the deck, before the mixer
        // is stopped and released.
        auto window = std::make_shared<platform::Window>(Rect{0, 0, 600, 100});
        auto bar = std::make_shared<LoudnessBar>(Rect{50, 10, 495, 66}, deck, true);
        window->addSubview(bar);
        struct Case {
            double downX, moveX;
            double value;
        };
        // The bar spans x from 50 to 545 and its picture 60 to 535. Moves to 0 and 600 leave the
        // bar on either side and are clamped to 0 and 1. The last case ends at 297.5, the middle
        // of both the bar and the picture, so it gives 0.5.
        const Case cases[] = {{60, 0, 0.0}, {540, 600, 1.0}, {60, 50 + 247.5, 0.5}};
        for (const auto& c : cases) {
            values.clear();
            window->sendMouseDown({c.downX, 40});
            platform::RunLoop::main().runUntilIdle();
            EXPECT_TRUE(values.empty()) << "a touch that only begins does nothing";
            window->sendMouseMoved({c.moveX, 40});
            window->sendMouseUp({c.moveX, 40});
            platform::RunLoop::main().runUntilIdle();
            // One notification comes from the move and one from the release; the press sent none.
            ASSERT_EQ(values.size(), 2u);
            EXPECT_DOUBLE_EQ(values[0], c.value);
            deck->readFromFile();
            EXPECT_NEAR(deck->getPlaybackPositionPercent(), c.value, 1e-3) << c.value;
        }
    }
    platform::NotificationCenter::defaultCenter().removeObserver(&values);
    // The mixer is stopped, then released, and the queued work runs while the virtual clock is
    // still the shared one; only then is the clock withdrawn.
    mixer->stopMixer();
    mixer.reset();
    platform::RunLoop::main().runUntilIdle();
    platform::Clock::setShared(nullptr);
}

}  // namespace
