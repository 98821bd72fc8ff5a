// Turntable label images: what drawing them costs (once per track and size) against loading the
// written files (every later start), at screen scale 2, and what preloading a library of
// cover-less tracks costs once the shared placeholder labels exist.
// Run: build with -DQV_BENCH=ON, then build/<dir>/bench/analysis/label_images_bench (the built
// resources folder must exist: the turntable images are drawn at build time).
#include <benchmark/benchmark.h>

#include "EngineBenchSupport.h"
#include "Library/MediaItem.h"
#include "Library/TurntableLabelImages.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/graphics/Context.h"

namespace {

struct Setup {
    Setup() {
        enginebench::makeDocuments("label-bench");
        platform::files::createDirectory(MediaItem::documentsPath());
        DeviceFacts facts = Utils::deviceFacts();
        facts.screenScale = 2.0;
        Utils::setDeviceFacts(facts);
        platform::Image::setScreenScale(2.0);
        covered = MediaItem::init();
        covered->setFileName("covered");
        auto c = platform::Context::createBitmap(600, 600);
        c->setFillColor({0.2, 0.4, 0.8, 1});
        c->fillRect({0, 0, 600, 600});
        covered->processNewCoverArt(c->makeImage());
    }
    ~Setup() { enginebench::removeDocuments(); }
    MediaItemPtr covered;
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_DrawVinylLabel(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            TurntableLabelImages::createVinylTrackImage(*s.covered, TurntableLabelImages::vinylImageSize()));
}
BENCHMARK(BM_DrawVinylLabel)->Unit(benchmark::kMillisecond);

void BM_DrawCDJLabel(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state)
        benchmark::DoNotOptimize(TurntableLabelImages::createCDJTrackImage(*s.covered, TurntableLabelImages::cdjImageSize()));
}
BENCHMARK(BM_DrawCDJLabel)->Unit(benchmark::kMillisecond);

void BM_LoadVinylLabelFile(benchmark::State& state) {
    auto& s = setup();
    s.covered->preLoadCachedImages();
    std::string path = s.covered->cachedTrackImagePath(MediaItem::kVinylLabel, TurntableLabelImages::vinylImageSize(), 2.0);
    for (auto _ : state) benchmark::DoNotOptimize(platform::Image::imageWithContentsOfFile(path));
}
BENCHMARK(BM_LoadVinylLabelFile)->Unit(benchmark::kMillisecond);

// A record read from the library file: both labels, for a cover-less track whose placeholder
// labels are already shared.
void BM_PreloadCoverlessRecord(benchmark::State& state) {
    setup();
    MediaItem::init()->preLoadCachedImages();
    for (auto _ : state) {
        auto item = MediaItem::init();
        item->setFileName(platform::newUuid());
        item->preLoadCachedImages();
    }
}
BENCHMARK(BM_PreloadCoverlessRecord)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
