// The FIR equaliser: its Q14 filter over one render cycle of a deck (96 taps, 1024 stereo frames)
// against a plain float convolution of the same taps, and the design of a filter from a spectrum.
// The deck's three-band equaliser over render cycles of several sizes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "AudioUtils/DeckEqualizer.h"
#include "AudioUtils/FIRFilterEQ.h"

namespace {

constexpr size_t kFrames = 1024;

SplitComplexWrapper shelf(uint32_t n) {
    SplitComplexWrapper s(n);
    for (uint32_t i = 0; i < n; ++i) s.realp[i] = i < n / 8 ? 2.0f : 0.5f;
    s.imagp[0] = 0.5f;
    return s;
}

std::vector<int16_t> noise(size_t frames) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(-12000, 12000);
    std::vector<int16_t> v(frames * 2);
    for (auto& s : v) s = int16_t(d(rng));
    return v;
}

void BM_Q14Fir(benchmark::State& state) {
    const uint32_t taps = uint32_t(state.range(0));
    FIRFilterEQ eq;
    auto s = shelf(1024);
    FIRFilterEQ::design(&eq, s, 1024, taps, FIRFilterEQ::kHamming);
    const auto in = noise(kFrames);
    auto buf = in;
    for (auto _ : state) {
        std::copy(in.begin(), in.end(), buf.begin());
        eq.process(buf.data(), kFrames);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_Q14Fir)->Arg(96)->Arg(168);

// The same taps as floats, a history kept the same way, samples converted in and out.
void BM_FloatConvolution(benchmark::State& state) {
    const uint32_t taps = uint32_t(state.range(0));
    FIRFilterEQ eq;
    auto s = shelf(1024);
    FIRFilterEQ::design(&eq, s, 1024, taps, FIRFilterEQ::kHamming);
    std::vector<float> h(taps);
    for (uint32_t i = 0; i < taps; ++i) h[i] = float(eq.taps()[taps - 1 - i]) / 16384.0f;
    const auto in = noise(kFrames);
    auto buf = in;
    std::vector<float> l(taps - 1 + kFrames, 0.0f), r(taps - 1 + kFrames, 0.0f);
    for (auto _ : state) {
        for (size_t f = 0; f < kFrames; ++f) {
            l[taps - 1 + f] = in[2 * f];
            r[taps - 1 + f] = in[2 * f + 1];
        }
        for (size_t f = 0; f < kFrames; ++f) {
            float sl = 0, sr = 0;
            for (uint32_t i = 0; i < taps; ++i) {
                sl += h[i] * l[f + i];
                sr += h[i] * r[f + i];
            }
            buf[2 * f] = int16_t(std::clamp(std::lround(sl), -32768l, 32767l));
            buf[2 * f + 1] = int16_t(std::clamp(std::lround(sr), -32768l, 32767l));
        }
        std::copy(l.end() - (taps - 1), l.end(), l.begin());
        std::copy(r.end() - (taps - 1), r.end(), r.begin());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_FloatConvolution)->Arg(96)->Arg(168);

void BM_Design(benchmark::State& state) {
    const uint32_t width = uint32_t(state.range(0));
    FIRFilterEQ eq;
    auto s = shelf(width);
    SplitComplexWrapper r(width);
    for (auto _ : state) benchmark::DoNotOptimize(FIRFilterEQ::design(&eq, s, width, 96, FIRFilterEQ::kHamming, &r));
}
BENCHMARK(BM_Design)->Arg(256)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The deck's three-band equaliser, both sides, on noise in render cycles of `frames` frames, on
// each build of its filter (0 scalar, 1 SSE2, 2 AVX; all give the same samples); the buffer is
// refilled each cycle so the filter always sees fresh input.
void BM_DeckEqualizer(benchmark::State& state) {
    const size_t frames = size_t(state.range(0));
    const auto path = EQFilterPath(state.range(1));
    DeckEqualizer eq;
    if (!eq.useFilterPath(path)) {
        state.SkipWithError("this processor does not run that filter");
        return;
    }
    eq.setEQ({1.2, 0.8, 1.1});
    const auto in = noise(frames);
    auto buf = in;
    for (auto _ : state) {
        std::copy(in.begin(), in.end(), buf.begin());
        eq.process(buf.data(), frames);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames));
    state.counters["ns_per_frame"] = benchmark::Counter(double(state.iterations()) * double(frames),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DeckEqualizer)->ArgsProduct({{512, 4096}, {0, 1, 2}});

}  // namespace

BENCHMARK_MAIN();
