// The scrolling waveform: tile geometry from the strip's pixels per second, the slices laid at the
// start, the end and at another tempo, scrolling forward, drags that nudge the deck, the cue and
// loop marks read off an off-screen render, and a view that goes away while its tile thread works.
#include <gtest/gtest.h>

#include <cmath>

#include "Mixer/BeatsView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/MixerViews/DeckViewFakes.h"

using deckviews::FakeDeck;
using deckviews::RecordingMixer;
using platform::Color;
using platform::Rect;

namespace {

// A strip of `seconds` x `pixelsPerSecond` columns, 70 high, every column a shade of grey that
// counts the columns, so a tile's piece can be told by its first pixel.
platform::ImagePtr strip(double seconds, double pixelsPerSecond) {
    int w = int(std::lround(seconds * pixelsPerSecond)), h = 70;
    std::vector<uint32_t> px(size_t(w) * h);
    for (int x = 0; x < w; ++x) {
        uint32_t g = uint32_t(x % 200) + 20;
        for (int y = 0; y < h; ++y) px[size_t(y) * w + x] = 0xff000000u | (g << 16) | (g << 8) | g;
    }
    return platform::Image::create(w, h, 1, std::move(px));
}

class BeatsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        deck_->mixer = &mixer_;
        deck_->deckNumber = 1;
        deck_->item = deckviews::track("beats", 300.0);
        deck_->item->setSpectralImage(strip(300.0, 2.0));
        window_ = std::make_shared<platform::Window>(Rect{0, 0, 400, 100});
        view_ = std::make_shared<BeatsView>(Rect{0, 0, 320, 70}, deck_);
        window_->addSubview(view_);
        view_->flipImage(true);
    }
    void TearDown() override {
        view_.reset();
        window_.reset();
        platform::RunLoop::main().runUntilIdle();
    }
    // Lets the tile thread cut every queued piece and the main thread place the tiles.
    void settle() {
        view_->waitUntilTilesMade();
        platform::RunLoop::main().runUntilIdle();
    }
    // The tile that covers display time t.
    BeatsTile* tileAt(double t) {
        for (size_t i = 0; i < 2; ++i) {
            auto& tile = view_->tile(i);
            if (tile->startTime() <= t && t < tile->endTime()) return tile.get();
        }
        return nullptr;
    }

    RecordingMixer mixer_;
    std::shared_ptr<FakeDeck> deck_ = std::make_shared<FakeDeck>();
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<BeatsView> view_;
};

TEST_F(BeatsViewTest, TwoPixelsASecondOnA320PointView) {
    view_->resetView();
    EXPECT_DOUBLE_EQ(view_->pixelsPerSecond(), 2.0);
    EXPECT_DOUBLE_EQ(view_->displayTimeHalfWidth(), 80.0);
    EXPECT_DOUBLE_EQ(view_->tileDuration(), 200.0);
    settle();
    // At t = 0 the first tile covers 0..200 s from the view's middle; the left half stays empty.
    auto& first = view_->tile(0);
    EXPECT_EQ(first->startTime(), 0.0);
    EXPECT_EQ(first->endTime(), 200.0);
    EXPECT_EQ(first->bounds().width(), 400.0);
    EXPECT_EQ(first->frame().x(), 160.0);
    EXPECT_FALSE(first->isHidden());
    ASSERT_TRUE(first->image());
    EXPECT_EQ(first->image()->pixelWidth(), 400);
    auto& second = view_->tile(1);
    EXPECT_EQ(second->startTime(), 200.0);
    EXPECT_EQ(second->endTime(), 300.0);
    EXPECT_TRUE(second->isHidden()) << "out of view at t = 0";
    EXPECT_EQ(view_->endTime(), 300.0);
}

TEST_F(BeatsViewTest, SlicesAtTheEndAndAtDoubleTempo) {
    struct Case {
        float tempo;
        double position;
        double tile0Start, tile0End;
        int tile0Pixels;
        bool secondCleared;
    };
    const Case cases[] = {
        // Near the end the last tile ends at the track's end and the other is cleared.
        {100.0f, 290.0 / 300.0, 210.0, 300.0, 180, true},
        // At 200 % the track lasts 150 display seconds: one slice holds the whole strip, squeezed.
        {200.0f, 0.0, 0.0, 150.0, 600, true},
        {100.0f, 0.5, 70.0, 270.0, 400, false},
    };
    for (const auto& c : cases) {
        deck_->tempoPercent = c.tempo;
        deck_->position = c.position;
        view_->resetView();
        settle();
        EXPECT_DOUBLE_EQ(view_->mt_trackDuration(), 300.0 / (c.tempo / 100.0));
        auto* tile = tileAt(c.tile0Start);
        ASSERT_TRUE(tile) << c.tempo << " " << c.position;
        EXPECT_NEAR(tile->startTime(), c.tile0Start, 1e-9);
        EXPECT_NEAR(tile->endTime(), c.tile0End, 1e-9);
        EXPECT_EQ(tile->bounds().width(), std::lrint((c.tile0End - c.tile0Start) * 2.0));
        ASSERT_TRUE(tile->image());
        EXPECT_EQ(tile->image()->pixelWidth(), c.tile0Pixels);
        auto& other = view_->tile(tile == view_->tile(0).get() ? 1 : 0);
        EXPECT_EQ(other->image() == nullptr, c.secondCleared);
    }
}

// At screen scale 2 a tile's piece is drawn at the screen's pixels from the strip's bar heights:
// twice the points in both directions, each pixel column's bar interpolated between the two
// nearest column centres (a column's height read with its partly covered top pixel).
TEST_F(BeatsViewTest, AtScaleTwoTheBarsAreDrawnAtTheScreensPixels) {
    // Columns 0-99 hold bars 10.5 pixels high, the rest 30 (70 rows, the top one of the short
    // bars half covered).
    const int w = 600, h = 70;
    std::vector<uint32_t> px(size_t(w) * h, 0u);
    for (int x = 0; x < w; ++x) {
        const int full = x < 100 ? 10 : 30;
        for (int y = h - full; y < h; ++y) px[size_t(y) * w + x] = 0xff0073ffu;
        if (x < 100) px[size_t(h - full - 1) * w + x] = 0x80003a80u;
    }
    deck_->item->setSpectralImage(platform::Image::create(w, h, 1, std::move(px)));
    platform::Application::shared().configure(platform::DeviceIdiom::Pad, 2);
    view_->resetView();
    settle();
    platform::Application::shared().configure(platform::DeviceIdiom::Pad, 1);
    auto image = view_->tile(0)->image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 2.0);
    ASSERT_EQ(image->pixelWidth(), 800);
    ASSERT_EQ(image->pixelHeight(), 140);
    // A pixel column's bar in screen pixels: its summed alpha.
    auto bar = [&](int x) {
        double sum = 0;
        for (int y = 0; y < image->pixelHeight(); ++y) sum += double(image->pixels()[size_t(y) * 800 + x] >> 24) / 255.0;
        return sum;
    };
    struct Case {
        int x;
        double height;
    };
    // Pixel 2j + 1 lies a quarter column right of column j's centre.
    const Case cases[] = {{10, 21.0}, {198, 21.0}, {199, 21.0 * 0.75 + 60.0 * 0.25}, {200, 21.0 * 0.25 + 60.0 * 0.75},
                          {201, 60.0}, {300, 60.0}};
    for (const Case& c : cases) EXPECT_NEAR(bar(c.x), c.height, 0.02) << "pixel column " << c.x;
}

TEST_F(BeatsViewTest, ScrollingForwardHandsTheNextSliceToTheTileThatLeft) {
    view_->resetView();
    settle();
    double previousEnd = view_->endTime();
    ASSERT_EQ(previousEnd, 300.0);
    // A longer track so that there is a third slice.
    deck_->item = deckviews::track("long", 600.0);
    deck_->item->setSpectralImage(strip(600.0, 2.0));
    view_->resetView();
    settle();
    EXPECT_EQ(view_->endTime(), 400.0);
    for (double t : {100.0, 250.0, 321.0, 330.0}) {
        deck_->position = t / 600.0;
        view_->animate();
        settle();
        view_->animate();
        // The playhead's time sits at the middle of the view, on the tile that covers it.
        BeatsTile* tile = tileAt(t);
        ASSERT_TRUE(tile) << t;
        EXPECT_FALSE(tile->isHidden()) << t;
        EXPECT_EQ(tile->frame().x(), std::floor((tile->startTime() - (t - 80.0)) * 2.0)) << t;
        EXPECT_GE(view_->endTime(), t + 80.0) << t;
    }
    EXPECT_EQ(view_->endTime(), 600.0);
    EXPECT_EQ(view_->startTime(), 200.0);
}

TEST_F(BeatsViewTest, DragsNudgeAndReleaseSeeks) {
    view_->resetView();
    settle();
    mixer_.take();
    struct Case {
        bool playing;
    };
    for (bool playing : {true, false}) {
        deck_->playing = playing;
        deck_->displayPosition = 0.25;
        window_->sendMouseDown({200, 30});
        window_->sendMouseMoved({190, 30});  // 10 points to the left: forward
        window_->sendMouseMoved({190, 40});  // no horizontal travel: nothing
        window_->sendMouseMoved({195, 40});  // 5 back
        window_->sendMouseUp({195, 40});
        auto sent = mixer_.take();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_EQ(sent[0].name, "beatsViewNudgeBack");
        EXPECT_DOUBLE_EQ(deckviews::real(sent[0], "value"), 10.0);
        EXPECT_EQ(deckviews::flag(sent[0], "displayOnly"), playing);
        EXPECT_EQ(deckviews::real(sent[0], "channel"), 1.0);
        EXPECT_DOUBLE_EQ(deckviews::real(sent[1], "value"), -5.0);
        EXPECT_EQ(sent[2].name, "thumbPositionChanged");
        EXPECT_DOUBLE_EQ(deckviews::real(sent[2], "value"), 0.25);
        EXPECT_FALSE(deckviews::flag(sent[2], "displayOnly"));
        EXPECT_FALSE(deckviews::flag(sent[2], "onBeat"));
        EXPECT_EQ(view_->lastTouchBeganPoint(), (platform::Point{0, 0}));
    }
}

TEST_F(BeatsViewTest, MissingStripOrLengthHidesTheTiles) {
    struct Case {
        const char* name;
        double seconds;
        bool withStrip;
    };
    const Case cases[] = {{"no strip", 300.0, false}, {"no length", 0.0, true}};
    for (const auto& c : cases) {
        deck_->item = deckviews::track(c.name, c.seconds);
        if (c.withStrip) deck_->item->setSpectralImage(strip(300.0, 2.0));
        view_->resetView();
        settle();
        view_->animate();
        EXPECT_FALSE(view_->hasStrip()) << c.name;
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(view_->tile(i)->isHidden()) << c.name;
            EXPECT_FALSE(view_->tile(i)->image()) << c.name;
        }
        mixer_.take();
        window_->sendMouseDown({200, 30});
        window_->sendMouseMoved({150, 30});
        EXPECT_TRUE(mixer_.named("beatsViewNudgeBack").empty()) << c.name;
        window_->sendMouseUp({150, 30});
    }
    // The strip made later for the loaded track brings the tiles.
    deck_->item->setSpectralImage(strip(300.0, 2.0));
    deck_->item->setDuration(300.0);
    platform::Value info = platform::Value::dict();
    info.set("item", platform::Value(std::static_pointer_cast<platform::Object>(deck_->item)));
    platform::NotificationCenter::defaultCenter().post("beatsImageCreated", deck_->item, info);
    settle();
    EXPECT_TRUE(view_->hasStrip());
    EXPECT_FALSE(view_->tile(0)->isHidden());
}

TEST_F(BeatsViewTest, CueAndLoopMarks) {
    // A 200-second track at 1 pixel a second on a view that shows 0..320 s: t = 0 at x = 160.
    deck_->item = deckviews::track("marks", 200.0);
    deck_->item->setSpectralImage(strip(200.0, 1.0));
    deck_->item->setUserCuePointPosition(0.5);
    auto loop = std::make_shared<Loop>(deck_.get());
    loop->updateToStartPosition(0.1, 0.2, 4);  // 20..40 s
    deck_->loop = loop;
    view_->resetView();
    settle();
    auto probe = [&](double x, double y) { return window_->snapshot(1)->colorAt(int(x), int(y)); };
    auto near = [](Color a, Color b) { return std::fabs(a.r - b.r) < 0.05 && std::fabs(a.g - b.g) < 0.05 && std::fabs(a.b - b.b) < 0.05; };
    // The cue point at 0.5 of 200 s sits 100 s from the track start.
    EXPECT_TRUE(near(probe(160 + 100 + 1, 35), Color{0.5, 0, 0, 1}));
    // The loop outline: yellow while off, red while on.
    EXPECT_TRUE(near(probe(160 + 30, 1.5), Color{1, 1, 0, 1}));
    loop->setOn(true);
    view_->onChannelUpdated(1, 2);
    EXPECT_TRUE(near(probe(160 + 30, 1.5), Color::red()));
    // A pending in-point: an orange bar at its time.
    deck_->position = 0.5;
    loop->setInPos();
    deck_->position = 0.0;
    view_->onChannelUpdated(1, 1);
    EXPECT_TRUE(near(probe(160 + 100 + 0.75, 60), Color{1, 0.5, 0, 1}));
    // Another deck's events redraw nothing here.
    view_->onChannelUpdated(0, 6);
}

TEST_F(BeatsViewTest, GoingAwayStopsTheTileThreadAndTheObservers) {
    auto& nc = platform::NotificationCenter::defaultCenter();
    const size_t withView = nc.observerCount();
    for (int i = 0; i < 20; ++i) {
        deck_->position = i / 20.0;
        view_->resetView();  // queues pieces that the thread may still be cutting
    }
    view_->removeFromSuperview();
    view_.reset();
    EXPECT_EQ(nc.observerCount(), withView - 3);
    // Late main-thread work of the tiles finds no view and does nothing.
    platform::RunLoop::main().runUntilIdle();
    nc.post("trackLoaded", deck_);
}

}  // namespace

// "notifyOfUpdate" comes from the mixer's work thread; views that go away meanwhile on the main
// thread must neither be reached after they went nor keep the poster waiting.
#include <atomic>
#include <thread>

#include "Library/LoudnessBar.h"

namespace {

TEST(DeckViewsAcrossThreads, UpdatesFromTheMixerThreadWhileViewsComeAndGo) {
    auto deck = std::make_shared<FakeDeck>();
    deck->item = deckviews::track("threads", 120.0);
    deck->item->setSpectralImage(strip(120.0, 2.0));
    std::atomic<bool> stop{false};
    std::thread mixerThread([&] {
        int code = 0;
        while (!stop.load()) {
            platform::Value info = platform::Value::dict();
            info.set("channel", int64_t(0));
            info.set("value", int64_t(1 + code++ % 6));
            platform::NotificationCenter::defaultCenter().post("notifyOfUpdate", nullptr, info);
        }
    });
    for (int i = 0; i < 200; ++i) {
        auto beats = std::make_shared<BeatsView>(Rect{0, 0, 320, 70}, deck);
        auto bar = std::make_shared<LoudnessBar>(Rect{0, 0, 495, 66}, deck, false);
        beats->resetView();
        bar->resetView();
        platform::RunLoop::main().runUntilIdle();
    }
    stop = true;
    mixerThread.join();
    platform::RunLoop::main().runUntilIdle();
}

}  // namespace
