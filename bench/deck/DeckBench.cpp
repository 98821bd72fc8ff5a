// Deck figures: the CPU cost of two stretched decks (reading, stretching and rendering together)
// beside soundstretch doing the same stretch on the same decoded audio, and seek latency from
// setPlaybackPositionPercent to the first rendered target frame.
//
// Run: build with -DQV_BENCH=ON, then build/<dir>/bench/deck/deck_bench. Needs sox and soundstretch.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"

using namespace decktest;

namespace {

const std::string& benchFolder() { return decktest::benchDocumentsFolder("deck-bench"); }

// A 60 s stereo track with tonal and noisy content, made once.
MediaItemPtr benchTrack() {
    static MediaItemPtr item = [] {
        benchFolder();
        auto it = fileItem("bench60");
        soxMake(it->filePath(), "60 sine 220 sine 331 pinknoise vol 0.3");
        return it;
    }();
    return item;
}

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Two decks at tempo 106 % with stretching on, 60 s each, rendered in 512-frame cycles with the
// reading passes run inline (one thread does all the work, so its CPU time is the whole cost).
// Argument 1: the three-band equaliser on (gains 1.2, 0.8, 1.1) on both decks. Per second of
// output, as soundstretch's figure below.
void BM_TwoStretchedDecks60s(benchmark::State& state) {
    const bool eq = state.range(0) != 0;
    installProviderFactory();
    Channel::setTimeStretchDisabled(false);
    auto item = benchTrack();
    FakeMixer mixer;
    for (auto _ : state) {
        auto a = Channel::initWithChannelNumber(0, &mixer, true, inlineOptions(45));
        auto b = Channel::initWithChannelNumber(1, &mixer, true, inlineOptions(45));
        mixer.channels[0] = a.get();
        mixer.channels[1] = b.get();
        double cpu0 = cpuSeconds(RUSAGE_THREAD);
        for (auto* d : {a.get(), b.get()}) {
            d->loadMediaItem(item);
            d->changeTempo(6.0f);
            if (eq) d->setEQ({1.2, 0.8, 1.1});
            d->play(true);
        }
        OfflineRenderer ra(*a), rb(*b);
        uint64_t frames = 0;
        const uint64_t total = uint64_t(60.0 * kSecond / 1.06);
        while (frames < total && !(a->atEnd() && b->atEnd())) {
            ra.render(512, 512);
            rb.render(512, 512);
            frames += 512;
        }
        double cpu = cpuSeconds(RUSAGE_THREAD) - cpu0;
        state.counters["cpu_ms_per_audio_s_per_deck"] = cpu * 1000.0 / (double(frames) / kSecond) / 2.0;
        state.counters["audio_s_per_deck"] = double(frames) / kSecond;
        mixer.channels[0] = mixer.channels[1] = nullptr;
        a.reset();
        b.reset();
        mixer.runQueued();
        platform::RunLoop::main().runUntilIdle();
    }
    Channel::setTimeStretchDisabled(true);
}
BENCHMARK(BM_TwoStretchedDecks60s)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// soundstretch stretching the same decoded audio by the same tempo (+6 %), for comparison.
void BM_SoundstretchSameStretch(benchmark::State& state) {
    auto item = benchTrack();
    std::string out = benchFolder() + "/stretched.wav";
    for (auto _ : state) {
        double c0 = cpuSeconds(RUSAGE_CHILDREN);
        int rc = std::system(("soundstretch '" + item->filePath() + "' '" + out + "' -tempo=6 >/dev/null 2>&1").c_str());
        double cpu = cpuSeconds(RUSAGE_CHILDREN) - c0;
        if (rc != 0) state.SkipWithError("soundstretch failed");
        // Per second of output (60 s of input at tempo 106 %), as the decks' figure above.
        state.counters["cpu_ms_per_audio_s"] = cpu * 1000.0 / (60.0 / 1.06);
    }
}
BENCHMARK(BM_SoundstretchSameStretch)->Unit(benchmark::kMillisecond)->Iterations(1);

// Seek latency: the deck runs its own read thread; this thread renders 512-frame cycles as fast
// as it can and times each seek until a cycle starts with the target frame (tempo 100, compared
// with the decoded file) or, once the seek has completed, with stretched audio (tempo 110). Cold seeks jump far away; warm
// seeks land inside what is already buffered.
void BM_SeekLatency(benchmark::State& state) {
    const bool stretched = state.range(0) == 110;
    const bool warm = state.range(1) == 1;
    installProviderFactory();
    Channel::setTimeStretchDisabled(false);
    auto item = benchTrack();
    static std::vector<short> reference = decodeAll(item->filePath());
    const int64_t total = int64_t(reference.size() / 2);
    FakeMixer mixer;
    ChannelOptions o;
    o.bufferSeconds = 45;
    auto d = Channel::initWithChannelNumber(0, &mixer, true, o);
    mixer.channels[0] = d.get();
    d->loadMediaItem(item);
    if (stretched) d->changeTempo(10.0f);
    d->play(true);
    std::vector<double> latenciesUs;
    std::vector<short> cycle(512 * 2);
    uint64_t host = platform::hostTime();
    unsigned seed = 12345;
    auto renderOnce = [&] {
        platform::AudioTimeStamp ts{0.0, host, 3};
        d->getCanonicalPackets(cycle.data(), 512, &ts);
        host += 11'609'977;
        d->serviceRenderRequests();
        mixer.runQueued();
    };
    for (int i = 0; i < 30; ++i) renderOnce();
    double base = 0.3;
    for (auto _ : state) {
        seed = seed * 1103515245u + 12345u;
        double target = warm ? std::min(0.95, d->currentPacketFetchPosition() + 0.002)
                             : base + 0.6 * double(seed % 1000) / 1000.0;
        // The frame a position names, read the way the deck reads it: a position that rounding
        // leaves a hair below a whole frame names that frame (0.3 + 0.0006 m of 2646000 frames
        // is often k - 1e-10 for a whole k).
        int64_t targetFrame = int64_t(std::floor(target * double(total) + 1e-4));
        auto t0 = std::chrono::steady_clock::now();
        d->setPlaybackPositionPercent(target);
        bool ok = false;
        // Cycles go on while the seek is pending; the seek counts as found at the first cycle
        // that starts with the target, and as failed when a cycle that began after the seek
        // had completed starts anywhere else.
        for (int k = 0; k < 200000 && !ok; ++k) {
            const bool pendingBefore = d->seekPending();
            renderOnce();
            if (stretched) {
                if (pendingBefore) continue;  // the old stream sounds until the seek completes
                ok = std::any_of(cycle.begin(), cycle.end(), [](short s) { return s != 0; });
            } else
                ok = cycle[0] == reference[size_t(targetFrame) * 2] && cycle[1] == reference[size_t(targetFrame) * 2 + 1];
            if (!ok && !stretched && !pendingBefore) {
                if (std::getenv("DECK_BENCH_DEBUG")) {
                    // Where did the cycle start? Search nearby frames of the reference.
                    for (int64_t f = std::max<int64_t>(0, targetFrame - 20000); f < std::min(total, targetFrame + 20000); ++f)
                        if (reference[size_t(f) * 2] == cycle[0] && reference[size_t(f) * 2 + 1] == cycle[1] &&
                            reference[size_t(f) * 2 + 2] == cycle[2]) {
                            std::fprintf(stderr, "seek %.6f: started at %+lld frames\n", target, (long long)(f - targetFrame));
                            break;
                        }
                }
                break;  // the first cycle after the seek must start there
            }
        }
        auto t1 = std::chrono::steady_clock::now();
        if (ok) latenciesUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        for (int i = 0; i < 20; ++i) renderOnce();  // play on a little
    }
    std::sort(latenciesUs.begin(), latenciesUs.end());
    if (!latenciesUs.empty()) {
        auto pct = [&](double q) { return latenciesUs[size_t(q * double(latenciesUs.size() - 1))]; };
        state.counters["p50_us"] = pct(0.5);
        state.counters["p99_us"] = pct(0.99);
        state.counters["max_us"] = latenciesUs.back();
    }
    state.counters["seeks_found"] = double(latenciesUs.size());
    mixer.channels[0] = nullptr;
    d.reset();
    mixer.runQueued();
    platform::RunLoop::main().runUntilIdle();
    Channel::setTimeStretchDisabled(true);
}
BENCHMARK(BM_SeekLatency)->Args({100, 0})->Args({100, 1})->Args({110, 0})->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    platform::RunLoop::setMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::files::remove(benchFolder());
    return 0;
}
