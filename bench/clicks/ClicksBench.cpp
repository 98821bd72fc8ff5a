// Clicks: the largest sample-to-sample jump where the deck changes what it plays (a tempo change
// with stretching, loop wraps, scratch starts and ends), beside the largest jump inside the same
// material played straight. A click shows as a ratio well above 1; a clean join keeps it near 1.
//
// The material is two steady tones (left 220.375 Hz, right 331.075 Hz) whose periods divide a
// 4-beat loop at 123 BPM exactly, so a loop join that lands on the right frame is as smooth as
// the tone itself and whatever jump remains is the engine's.
//
// Run: build with -DQV_BENCH=ON, then build/<dir>/bench/clicks/clicks_bench. Needs sox.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"

using namespace decktest;

namespace {

constexpr uint32_t kCycle = 512;
constexpr double kLoopFrames = 4.0 * 60.0 / 123.0 * 44100.0;  // 86048.78...
constexpr double kLoopStartFrames = 2.0 * kSecond + 0.37;

const std::string& benchFolder() { return decktest::benchDocumentsFolder("clicks-bench"); }

MediaItemPtr toneTrack() {
    static MediaItemPtr item = [] {
        benchFolder();
        auto it = fileItem("tones30");
        // 430 and 646 periods in the loop's 1.9512 s.
        soxMake(it->filePath(), "30 sine 220.375 sine 331.075 vol 0.5");
        return it;
    }();
    return item;
}

// The largest |x[i] - x[i-1]| over both channels for frames i in (from, to).
double maxJump(const std::vector<short>& v, size_t from, size_t to) {
    to = std::min(to, v.size() / 2);
    int best = 0;
    for (size_t i = from + 1; i < to; ++i)
        for (int c = 0; c < 2; ++c) best = std::max(best, std::abs(int(v[2 * i + c]) - int(v[2 * (i - 1) + c])));
    return double(best);
}

void append(std::vector<short>& all, const std::vector<short>& part) { all.insert(all.end(), part.begin(), part.end()); }

struct Deck {
    FakeMixer mixer;
    ChannelPtr channel;
    explicit Deck(bool stretching) {
        installProviderFactory();
        Channel::setTimeStretchDisabled(!stretching);
        channel = Channel::initWithChannelNumber(0, &mixer, true, inlineOptions(20));
        mixer.channels[0] = channel.get();
        channel->loadMediaItem(toneTrack());
        channel->play(true);
    }
    ~Deck() {
        mixer.channels[0] = nullptr;
        channel.reset();
        mixer.runQueued();
        platform::RunLoop::main().runUntilIdle();
        Channel::setTimeStretchDisabled(true);
    }
};

// The tone played straight: the reference every ratio below is taken against.
double straightJump() {
    static double j = [] {
        Deck d(false);
        OfflineRenderer r(*d.channel);
        auto out = r.render(10 * kSecond, kCycle);
        return maxJump(out, 1, out.size() / 2);
    }();
    return j;
}

// Tempo +6 % with stretching on, then back to 100 %: the stream changes crossfade from one buffer
// set to the other. Window: the second after each change; steady: the stretched tone later on.
void BM_TempoChangeWithStretching(benchmark::State& state) {
    for (auto _ : state) {
        Deck d(true);
        OfflineRenderer r(*d.channel);
        std::vector<short> out = r.render(3 * kSecond, kCycle);
        const size_t up = out.size() / 2;
        d.channel->changeTempo(6.0f);
        append(out, r.render(4 * kSecond, kCycle));
        const size_t down = out.size() / 2;
        d.channel->changeTempo(-6.0f);
        append(out, r.render(2 * kSecond, kCycle));
        const double steadyStretched = maxJump(out, up + 2 * kSecond, down);
        const double atUp = maxJump(out, up - 1, up + kSecond);
        const double atDown = maxJump(out, down - 1, down + kSecond);
        state.counters["straight"] = straightJump();
        state.counters["stretched_steady"] = steadyStretched;
        state.counters["change_up"] = atUp;
        state.counters["change_down"] = atDown;
        state.counters["ratio_up"] = atUp / straightJump();
        state.counters["ratio_down"] = atDown / straightJump();
    }
}
BENCHMARK(BM_TempoChangeWithStretching)->Iterations(1)->Unit(benchmark::kMillisecond);

// A 4-beat loop at 123 BPM (an end between frames) played for 20 cycles; the jump across each
// join (the last frame of a cycle to the first of the next) against the tone's own jumps.
void BM_LoopWraps(benchmark::State& state) {
    const uint32_t cycle = uint32_t(state.range(0));
    for (auto _ : state) {
        Deck d(false);
        const double N = double(d.channel->frameCount());
        d.channel->createLoopFromPosition(kLoopStartFrames / N, (kLoopStartFrames + kLoopFrames) / N);
        d.channel->setPlaybackPositionPercent(kLoopStartFrames / N, true, false);
        d.channel->readFromFileIfNecessaryOrForced(false);
        OfflineRenderer r(*d.channel);
        auto out = r.render(uint64_t(20 * kLoopFrames), cycle);
        double atWraps = 0.0;
        for (int k = 1; k < 20; ++k) {
            size_t w = size_t(std::ceil(double(k) * kLoopFrames));
            atWraps = std::max(atWraps, maxJump(out, w - 2, w + 1));  // the pairs (w-1, w) and (w, w+1)
        }
        state.counters["straight"] = straightJump();
        state.counters["at_wraps"] = atWraps;
        state.counters["ratio"] = atWraps / straightJump();
    }
}
BENCHMARK(BM_LoopWraps)->Arg(512)->Arg(1000)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

// Scratching from normal play: the speed jumps from 1 to the given value (x 1000; negative is
// backwards), half a second later back to 1, and after another half second to the value again. Window: the 0.1 s after each change; steady:
// the same speed 0.2 s on, which shows how much a speed alone raises the tone's jumps.
void BM_ScratchStart(benchmark::State& state) {
    const double speed = double(state.range(0)) / 1000.0;
    for (auto _ : state) {
        Deck d(false);
        OfflineRenderer r(*d.channel);
        std::vector<short> out = r.render(2 * kSecond, kCycle);
        const size_t start = out.size() / 2;
        d.channel->setScratchSpeed(speed);
        append(out, r.render(kSecond / 2, kCycle));
        const size_t end = out.size() / 2;
        d.channel->stopScratching();
        append(out, r.render(kSecond / 2, kCycle));
        const size_t again = out.size() / 2;
        d.channel->setScratchSpeed(speed);
        append(out, r.render(kSecond / 4, kCycle));
        const double atStart = maxJump(out, start - 1, start + kSecond / 10);
        const double atRestart = maxJump(out, again - 1, again + kSecond / 10);
        const double steady = maxJump(out, start + kSecond / 5, end);
        const double atEnd = maxJump(out, end - 1, end + kSecond / 10);
        state.counters["straight"] = straightJump();
        state.counters["scratch_steady"] = steady;
        state.counters["at_start"] = atStart;
        state.counters["at_end"] = atEnd;
        state.counters["ratio_start"] = atStart / straightJump();
        state.counters["ratio_start_vs_steady"] = atStart / std::max(1.0, steady);
        state.counters["ratio_end"] = atEnd / straightJump();
        state.counters["ratio_second_start"] = atRestart / straightJump();
    }
}
BENCHMARK(BM_ScratchStart)->Arg(500)->Arg(2000)->Arg(-1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    platform::RunLoop::setMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::files::remove(benchFolder());
    return 0;
}
