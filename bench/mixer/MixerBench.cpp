// Mixer benchmarks, rendered offline on the virtual clock:
// - SyncDrift: deck A plays a click track at 120 BPM on the left, deck B one at 120 or 126 BPM
//   on the right; B is tempo-matched when needed (syncBPM) and synchronised on its bars
//   (syncBars), then 10 minutes are rendered. The beats of each deck are read off the mixed
//   output (onsets of the clicks on each side), so what is measured is what is heard, not the
//   decks' own bookkeeping. Reported: the largest distance between a beat of B and the matching
//   beat of A (ms), the mean distance, and the slope of a least-squares line through the
//   distances (ms per minute); with time-stretching on and off. The channels read inline on the
//   mixer's work thread, which the render loop lets finish after every cycle, so reading always
//   keeps up the way it does in real time.
// - SlipRecovery: the same two decks at 120 BPM; after 5 s of synchronised play the slave's
//   buffers are dropped while the mixer's work thread is held up for 200 ms of audio. Reported:
//   the time from the end of the outage until the slave's play position is back within 2 ms of
//   its time reference, the beats of B missing after that, and the largest beat distance over
//   the following 30 s.
// - TwoStretchedDecksWithEq: render-cycle cost of two decks at tempo 106 % with stretching and
//   the equaliser on, while the read threads decode and stretch: mean and worst microseconds per
//   1024-frame cycle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "AudioUtils/BufferManager.h"
#include "AudioUtils/MusicMixer.h"
#include "Library/MediaItem.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Mixer/ClickTracks.h"

namespace {

constexpr uint32_t kCycle = 1024;

struct Session {
    std::shared_ptr<platform::VirtualClock> clock;
    std::shared_ptr<platform::OfflineAudioBackend> backend;
    MusicMixerPtr mixer;
    clicktest::OnsetDetector left{0}, right{1};
    int64_t frames = 0;
    bool inline_ = false;

    // Renders whole cycles; with inline channels the work thread finishes each cycle's reads.
    void render(double seconds, const std::function<void()>& each = {}) {
        std::vector<int16_t> out(size_t(kCycle) * 2);
        int64_t cycles = int64_t(std::ceil(seconds * clicktest::kRate / kCycle));
        for (int64_t i = 0; i < cycles; ++i) {
            backend->pull(kCycle, kCycle, out.data());
            left.feed(out.data(), kCycle);
            right.feed(out.data(), kCycle);
            frames += kCycle;
            if (inline_) mixer->audioTimersThread().perform([] {}, true);
            if (each) each();
        }
    }
};

std::unique_ptr<Session> makeSession(bool threads) {
    auto s = std::make_unique<Session>();
    s->clock = std::make_shared<platform::VirtualClock>(5'000'000'000ull);
    platform::Clock::setShared(s->clock);
    clicktest::installProviderFactory();
    MusicMixer::Options o;
    o.useSettings = false;
    o.channelOptions.startThreads = threads;
    s->inline_ = !threads;
    Session* raw = s.get();
    o.backendFactory = [raw] {
        raw->backend = std::make_shared<platform::OfflineAudioBackend>();
        return raw->backend;
    };
    s->mixer = MusicMixer::create(std::move(o));
    s->mixer->initializeAudio();
    s->mixer->faderFunction(0.5f);
    return s;
}

void endSession(std::unique_ptr<Session>& s) {
    s->mixer.reset();
    s.reset();
    platform::Clock::setShared(nullptr);
}

struct Line {
    double slope = 0, mean = 0, maxAbs = 0;
};

Line fit(const std::vector<double>& t, const std::vector<double>& d) {
    Line l;
    double n = double(d.size());
    if (n < 2) return l;
    double st = 0, sd = 0, stt = 0, std_ = 0;
    for (size_t i = 0; i < d.size(); ++i) {
        st += t[i];
        sd += d[i];
        stt += t[i] * t[i];
        std_ += t[i] * d[i];
        l.maxAbs = std::max(l.maxAbs, std::fabs(d[i]));
    }
    l.mean = sd / n;
    l.slope = (n * std_ - st * sd) / (n * stt - st * st);
    return l;
}

// range(0): stretching on (1) or off (0); range(1): deck B's BPM; range(2): the channels' own
// read threads (1) or inline reads (0). With read threads the offline render runs hundreds of
// times faster than real time and the stretching read threads cannot keep up (the decks then
// mostly meet missing audio): that run shows what starvation does, not what a listener hears.
void SyncDrift(benchmark::State& state) {
    const bool stretching = state.range(0) != 0;
    const double bpmB = double(state.range(1));
    const bool threads = state.range(2) != 0;
    Line line;
    size_t beats = 0, matched = 0;
    for (auto _ : state) {
        Channel::setTimeStretchDisabled(!stretching);
        auto s = makeSession(threads);
        Channel* a = s->mixer->getChannel(0);
        Channel* b = s->mixer->getChannel(1);
        a->loadTrack(clicktest::clickItem("a", 700, 120.0, 0));
        b->loadTrack(clicktest::clickItem("b", 700, bpmB, 1));
        a->play(true);
        s->render(1.3);
        s->mixer->syncBPM(1);
        s->mixer->audioTimersThread().perform([] {}, true);
        const int64_t from = s->frames + int64_t(1.0 * clicktest::kRate);
        s->render(600.0);
        std::vector<double> d = clicktest::onsetOffsetsMs(s->left.onsets, s->right.onsets, from);
        std::vector<double> t;
        for (int64_t x : s->left.onsets)
            if (x >= from) t.push_back(double(x - from) / clicktest::kRate / 60.0);
        beats = t.size();
        matched = d.size();
        t.resize(std::min(t.size(), d.size()));
        d.resize(t.size());
        line = fit(t, d);
        endSession(s);
    }
    state.counters["max_offset_ms"] = line.maxAbs;
    state.counters["mean_offset_ms"] = line.mean;
    state.counters["slope_ms_per_min"] = line.slope;
    state.counters["beats_of_A"] = double(beats);
    state.counters["beats_matched"] = double(matched);
}
BENCHMARK(SyncDrift)
    ->ArgNames({"stretching", "bpmB", "threads"})
    ->Args({1, 120, 0})
    ->Args({0, 120, 0})
    ->Args({1, 126, 0})
    ->Args({0, 126, 0})
    ->Args({0, 126, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void SlipRecovery(benchmark::State& state) {
    double recoveryMs = -1, maxAfter = 0;
    size_t missing = 0;
    for (auto _ : state) {
        Channel::setTimeStretchDisabled(false);
        auto s = makeSession(false);
        Channel* a = s->mixer->getChannel(0);
        Channel* b = s->mixer->getChannel(1);
        a->loadTrack(clicktest::clickItem("a", 120, 120.0, 0));
        b->loadTrack(clicktest::clickItem("b", 120, 120.0, 1));
        a->play(true);
        s->render(1.3);
        s->mixer->syncBars(1);
        s->mixer->audioTimersThread().perform([] {}, true);
        s->render(5.0);

        std::mutex m;
        std::condition_variable cv;
        bool held = false, release = false;
        s->mixer->audioTimersThread().perform([&] {
            std::unique_lock<std::mutex> l(m);
            held = true;
            cv.notify_all();
            cv.wait(l, [&] { return release; });
        });
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return held; });
        }
        b->bufferManagerForPacketFetching()->reset();
        s->inline_ = false;
        s->render(0.2);
        {
            std::lock_guard<std::mutex> l(m);
            release = true;
        }
        cv.notify_all();
        s->inline_ = true;
        const int64_t end = s->frames;
        int64_t back = -1;
        // The slave is back once a cycle leaves it within 2 ms of its reference and playing
        // frames it read (its fetch position moved by a cycle's worth).
        double lastPos = b->currentPacketFetchPosition();
        s->render(30.0, [&] {
            double pos = b->currentPacketFetchPosition();
            double len = b->mt_totalDuration();
            double ref = timeReferencePositionAtHostTime(b->timeReferenceValue(), s->clock->hostTime(), len);
            bool advanced = std::fabs((pos - lastPos) * len - double(kCycle) / clicktest::kRate) < 1e-4;
            lastPos = pos;
            if (back < 0 && advanced && std::fabs(ref - pos) * len < 0.002) back = s->frames;
        });
        recoveryMs = back < 0 ? -1 : double(back - end) / clicktest::kRate * 1000.0;
        const int64_t from = back < 0 ? end : back;
        std::vector<double> d = clicktest::onsetOffsetsMs(s->left.onsets, s->right.onsets, from);
        size_t beats = size_t(std::count_if(s->left.onsets.begin(), s->left.onsets.end(), [&](int64_t x) { return x >= from; }));
        missing = beats - d.size();
        maxAfter = 0;
        for (double x : d) maxAfter = std::max(maxAfter, std::fabs(x));
        endSession(s);
    }
    state.counters["recovery_ms"] = recoveryMs;
    state.counters["beats_missing_after"] = double(missing);
    state.counters["max_offset_after_ms"] = maxAfter;
}
BENCHMARK(SlipRecovery)->Iterations(1)->Unit(benchmark::kSecond);

void TwoStretchedDecksWithEq(benchmark::State& state) {
    Channel::setTimeStretchDisabled(false);
    auto s = makeSession(true);
    for (int i = 0; i < 2; ++i) {
        Channel* c = s->mixer->getChannel(i);
        c->loadTrack(clicktest::clickItem(i ? "b" : "a", 300, 120.0, i));
        c->changeTempo(6.0f);
        c->setPitch(1.0f);
        c->setEQ({1.2, 0.8, 1.1});
        c->play(true);
    }
    s->mixer->faderFunction(0.5f);
    std::vector<double> cycleUs;
    cycleUs.reserve(1 << 16);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        s->backend->pull(1024, 1024);
        auto t1 = std::chrono::steady_clock::now();
        cycleUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    double sum = 0, worst = 0;
    for (double v : cycleUs) {
        sum += v;
        worst = std::max(worst, v);
    }
    state.counters["mean_us_per_cycle"] = cycleUs.empty() ? 0 : sum / double(cycleUs.size());
    state.counters["worst_us_per_cycle"] = worst;
    state.counters["cycle_budget_us"] = 1024.0 / 44100.0 * 1e6;
    endSession(s);
}
BENCHMARK(TwoStretchedDecksWithEq)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    platform::RunLoop::setMainThread();
    std::string docs = platform::paths::tempBase() + "/mixer-bench-" + platform::newUuid();
    platform::files::createDirectory(docs, true, 0700);
    platform::paths::setDocumentsFolder(docs);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    platform::files::remove(docs);
    return 0;
}
