// The deck views' costs at screen scale 2: one interface frame of a deck (the turntable turned to
// the new position, the loudness bar's thumb moved, the waveform scrolled, then the whole deck
// drawn), and the waveform's tile making for a 5-minute track (one slice cut from the strip, and
// every slice of the track while it scrolls from start to end).
// Run: build with -DQV_BENCH=ON in a Release build folder, then
// build/<dir>/bench/deckviews/deck_views_bench (the built resources folder must exist: the
// turntable and loudness bar images and the layouts come from it).
#include <benchmark/benchmark.h>

#include <cmath>

#include "AudioUtils/MixerChannelInfo.h"
#include "EngineBenchSupport.h"
#include "Library/LoudnessBar.h"
#include "Library/MediaItem.h"
#include "Mixer/BeatsView.h"
#include "Mixer/TurntableController.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Window.h"

namespace {

constexpr double kTrackSec = 300.0;
constexpr double kStripPixelsPerSec = 44100.0 / 512.0;  // one strip column per 512 frames

class BenchDeck : public platform::Object, public MixerChannelInfo {
public:
    int number() const override { return 0; }
    bool isPlaying() const override { return true; }
    double ot_totalDuration() const override { return kTrackSec; }
    double getPlaybackPositionPercent() override { return position; }
    std::shared_ptr<MediaItem> mediaItem() const override { return item; }
    double position = 0.0;
    MediaItemPtr item;
};

platform::ImagePtr filled(int w, int h, double scale, uint32_t seed) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = 0xff000000u | (((x * 7 + y * 3) * seed) & 0xffffff);
    return platform::Image::create(w, h, scale, std::move(px));
}

struct Deck {
    Deck() {
        platform::RunLoop::setMainThread();
        enginebench::makeDocuments("deckviews-bench");
        platform::files::createDirectory(MediaItem::documentsPath());
        DeviceFacts facts = Utils::deviceFacts();
        facts.screenScale = 2.0;
        Utils::setDeviceFacts(facts);
        platform::Image::setScreenScale(2.0);
        platform::setDefaultContentsScale(2.0);

        deck = std::make_shared<BenchDeck>();
        deck->item = MediaItem::init();
        deck->item->setFileName("bench-track");
        deck->item->setDuration(kTrackSec);
        deck->item->setSpectralImage(filled(int(std::ceil(kTrackSec * kStripPixelsPerSec)), 70, 1, 3));
        deck->item->setLoudnessImage(filled(950, 108, 2, 5));
        deck->item->setUserCuePointPosition(0.3);

        window = std::make_shared<platform::Window>(platform::Rect{0, 0, 520, 560});
        auto placeholder = platform::View::make<platform::View>(platform::Rect{0, 0, 381, 361});
        window->addSubview(placeholder);
        std::shared_ptr<platform::View> slot = placeholder;
        if (!TurntableController::getTurntableFromNib("Turntable~iPad", deck, &slot)) std::abort();
        turntable = std::static_pointer_cast<TurntableController>(slot);
        turntable->rotateAt45RPM();
        turntable->onChannelTrackLoaded();
        bar = std::make_shared<LoudnessBar>(platform::Rect{10, 380, 495, 66}, deck, true);
        window->addSubview(bar);
        bar->resetView();
        beats = std::make_shared<BeatsView>(platform::Rect{10, 460, 495, 70}, deck);
        window->addSubview(beats);
        beats->flipImage(true);
        beats->resetView();
        beats->waitUntilTilesMade();
        platform::RunLoop::main().runUntilIdle();
        context = platform::Context::createBitmapForSize({520, 560}, 2.0);
    }
    ~Deck() { enginebench::removeDocuments(); }

    // One interface tick at the new position, then the deck drawn.
    void frame() {
        turntable->update();
        bar->updatePlaybackPosition();
        beats->animate();
        platform::RunLoop::main().runUntilIdle();
        window->renderInContext(*context);
    }

    std::shared_ptr<BenchDeck> deck;
    std::shared_ptr<platform::Window> window;
    std::shared_ptr<TurntableController> turntable;
    std::shared_ptr<LoudnessBar> bar;
    std::shared_ptr<BeatsView> beats;
    std::unique_ptr<platform::Context> context;
};

Deck& deck() {
    static Deck d;
    return d;
}

// A frame every 1/30 s of playing: the platter turns, the thumb and the waveform move.
void BM_DeckFrameScale2(benchmark::State& state) {
    Deck& d = deck();
    double t = 20.0;
    for (auto _ : state) {
        t += 1.0 / 30.0;
        if (t > kTrackSec - 1) t = 20.0;
        d.deck->position = t / kTrackSec;
        d.frame();
    }
    benchmark::DoNotOptimize(d.context->makeImage());
}
BENCHMARK(BM_DeckFrameScale2)->Unit(benchmark::kMillisecond);

// One waveform slice cut from the strip of a 5-minute track (what the tile thread does when a tile
// takes the next slice).
void BM_BeatsTileCut(benchmark::State& state) {
    Deck& d = deck();
    const BeatsTilePtr& tile = d.beats->tile(0);
    double s = 0.0;
    for (auto _ : state) {
        tile->setTimes(s, s + d.beats->tileDuration());
        d.beats->waitUntilTilesMade();
        s = std::fmod(s + 7.0, kTrackSec - d.beats->tileDuration());
    }
    platform::RunLoop::main().runUntilIdle();
}
BENCHMARK(BM_BeatsTileCut)->Unit(benchmark::kMicrosecond);

// The waveform of a 5-minute track scrolled from its start to its end at interface ticks of
// 0.1 s of track time, every slice cut on the way.
void BM_BeatsWholeTrackTiles(benchmark::State& state) {
    Deck& d = deck();
    int64_t ticks = 0;
    for (auto _ : state) {
        d.deck->position = 0.0;
        d.beats->resetView();
        for (double t = 0.0; t < kTrackSec; t += 0.1, ++ticks) {
            d.deck->position = t / kTrackSec;
            d.beats->animate();
            d.beats->waitUntilTilesMade();
        }
        platform::RunLoop::main().runUntilIdle();
    }
    state.counters["ticks"] = benchmark::Counter(double(ticks), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BeatsWholeTrackTiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
