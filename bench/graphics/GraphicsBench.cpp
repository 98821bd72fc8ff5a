// Costs of the drawing work the screens and the analysis repeat: the spectral strip of a long
// track through PNG and onto a view, a label's text, a cover crop.
#include <benchmark/benchmark.h>

#include "platform/graphics/Context.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"

using namespace platform;

namespace {

// A 10-minute track's strip: one column per 512 frames at 44100 Hz, 64 pixels high.
ImagePtr strip() {
    // Built on the first call and then shared by the encode, decode and draw benchmarks; each
    // calls this before its timed loop, so building the pixels is not counted.
    static ImagePtr img = [] {
        // 600 s * 44100 / 512 = 51679.7 columns, rounded up to 51680.
        const int w = 51680, h = 64;
        std::vector<uint32_t> px(size_t(w) * h);
        // Opaque pixels whose value steps by 7 per column and 3 per row, so PNG coding does not
        // get a flat image.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = 0xff000000u | ((x * 7 + y * 3) & 0xffffff);
        return Image::create(w, h, 1, std::move(px));
    }();
    return img;
}

void BM_StripPNGEncode(benchmark::State& state) {
    auto img = strip();
    for (auto _ : state) benchmark::DoNotOptimize(img->pngData());
}
BENCHMARK(BM_StripPNGEncode)->Unit(benchmark::kMillisecond);

void BM_StripPNGDecode(benchmark::State& state) {
    // Encoded once ahead of the loop, so that only decoding is timed.
    auto bytes = *strip()->pngData();
    for (auto _ : state) benchmark::DoNotOptimize(Image::imageWithData(bytes));
}
BENCHMARK(BM_StripPNGDecode)->Unit(benchmark::kMillisecond);

void BM_StripOntoAView(benchmark::State& state) {
    auto img = strip();
    auto ctx = Context::createBitmap(1024, 64);
    // Squeezes about 50 strip columns into each target pixel (51680 / 1024), while the height
    // stays 64 to 64.
    for (auto _ : state) ctx->drawImage(Rect(0, 0, 1024, 64), img, InterpolationQuality::Low);
}
BENCHMARK(BM_StripOntoAView)->Unit(benchmark::kMillisecond);

void BM_LabelText(benchmark::State& state) {
    auto ctx = Context::createBitmap(300, 40, 2);
    Font f("Helvetica-Bold", 14);
    // The bitmap is not cleared between passes, so the time is that of the text alone, drawn over
    // the previous pass.
    for (auto _ : state) ctx->drawText("Remaining 03:12.4 - Track title here", Rect(0, 0, 150, 20), f,
                                       TextAlignment::Center, LineBreakMode::TailTruncation);
}
BENCHMARK(BM_LabelText)->Unit(benchmark::kMicrosecond);

void BM_MeasureText(benchmark::State& state) {
    Font f("Arial", 12);
    for (auto _ : state) benchmark::DoNotOptimize(text::measure("Artist name - Song title", f));
}
BENCHMARK(BM_MeasureText)->Unit(benchmark::kMicrosecond);

void BM_CoverScale(benchmark::State& state) {
    std::vector<uint32_t> px(600 * 600, 0xff336699u);
    auto cover = Image::create(600, 600, 1, px);
    // 600 to 128 is about 4.7 source pixels per result pixel along each axis.
    for (auto _ : state) benchmark::DoNotOptimize(cover->scaledToSize(Size(128, 128), 1));
}
BENCHMARK(BM_CoverScale)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
