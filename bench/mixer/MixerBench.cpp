// Mixer benchmarks, rendered offline on the virtual clock:
// - SyncDrift: deck A plays a 120 BPM track, deck B a 126 BPM track tempo-matched to it and
//   synchronised on its bars (syncBPM, which ends in syncBars); 10 minutes are rendered and the
//   distance between the two decks' play positions (in seconds of the mix) is sampled every
//   half second. Reported: the largest change of that distance (ms) and its slope (ms/min),
//   with time-stretching on and off.
// - TwoStretchedDecksWithEq: render-cycle cost of two decks at tempo 106 % with stretching and
//   the equaliser on, while the read threads decode and stretch: mean and worst microseconds per
//   1024-frame cycle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AudioUtils/MusicMixer.h"
#include "Library/MediaItem.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/fakes/SyntheticProvider.h"

namespace {

struct Session {
    std::shared_ptr<platform::VirtualClock> clock;
    std::shared_ptr<platform::OfflineAudioBackend> backend;
    MusicMixerPtr mixer;
};

Session makeSession(bool threads) {
    Session s;
    s.clock = std::make_shared<platform::VirtualClock>(5'000'000'000ull);
    platform::Clock::setShared(s.clock);
    MediaItem::setAudioProviderFactory([](const std::string& path, std::shared_ptr<ChannelAudioProvider>& out) -> int32_t {
        auto pos = path.find("synthetic-");
        out = std::make_shared<SyntheticProvider>(std::atoll(path.c_str() + pos + 10));
        return 0;
    });
    MusicMixer::Options o;
    o.useSettings = false;
    o.channelOptions.startThreads = threads;
    o.backendFactory = [&s] {
        s.backend = std::make_shared<platform::OfflineAudioBackend>();
        return s.backend;
    };
    s.mixer = MusicMixer::create(std::move(o));
    s.mixer->initializeAudio();
    return s;
}

// A synthetic track of `seconds` with a steady beat grid at `bpm`.
MediaItemPtr clickTrack(const std::string& name, double seconds, float bpm) {
    auto item = MediaItem::init();
    item->setFileName("synthetic-" + std::to_string(int64_t(seconds * 44100.0)));
    item->setFileType(std::string("wav"));
    item->setTitle(name);
    item->setDuration(seconds);
    item->setBpm(bpm);
    platform::files::createDirectory(MediaItem::documentsPath(), true, 0700);
    std::ofstream beats(item->getBeatsFilePath());
    double beat = 60.0 / bpm;
    for (int i = 0; double(i + 1) * beat < seconds; ++i) beats << (i % 4 + 1) << ' ' << i * beat << ' ' << (i + 1) * beat << '\n';
    item->setHasBeatsFile(true);
    return item;
}

void pullCycles(Session& s, double seconds, uint32_t cycle, const std::function<void(double)>& each = {}) {
    uint64_t total = uint64_t(seconds * 44100.0);
    for (uint64_t done = 0; done < total; done += cycle) {
        s.backend->pull(cycle, cycle);
        // The channels' reading passes run where the mixer's threads ask for them.
        if (each) each(double(done) / 44100.0);
    }
}

void SyncDrift(benchmark::State& state) {
    bool stretching = state.range(0) != 0;
    double maxDriftMs = 0, slope = 0;
    for (auto _ : state) {
        Channel::setTimeStretchDisabled(!stretching);
        Session s = makeSession(true);
        Channel* a = s.mixer->getChannel(0);
        Channel* b = s.mixer->getChannel(1);
        a->loadTrack(clickTrack("a", 720, 120.0f));
        b->loadTrack(clickTrack("b", 720, 126.0f));
        s.mixer->faderFunction(0.5f);
        a->play(true);
        pullCycles(s, 1.0, 1024);
        s.mixer->syncBPM(1);
        pullCycles(s, 2.0, 1024);
        std::vector<double> t, d;
        double next = 0;
        pullCycles(s, 600.0, 1024, [&](double sec) {
            if (sec < next) return;
            next += 0.5;
            double da = a->currentPacketFetchPosition() * a->mt_totalDuration();
            double db = b->currentPacketFetchPosition() * b->mt_totalDuration();
            t.push_back(sec / 60.0);
            d.push_back((db - da) * 1000.0);
        });
        double d0 = d.empty() ? 0 : d.front();
        double st = 0, sd = 0, stt = 0, std_ = 0;
        for (size_t i = 0; i < d.size(); ++i) {
            maxDriftMs = std::max(maxDriftMs, std::fabs(d[i] - d0));
            st += t[i];
            sd += d[i];
            stt += t[i] * t[i];
            std_ += t[i] * d[i];
        }
        double n = double(d.size());
        if (n > 1) slope = (n * std_ - st * sd) / (n * stt - st * st);
        s.mixer.reset();
        platform::Clock::setShared(nullptr);
    }
    state.counters["max_offset_ms"] = maxDriftMs;
    state.counters["slope_ms_per_min"] = slope;
}
BENCHMARK(SyncDrift)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

void TwoStretchedDecksWithEq(benchmark::State& state) {
    Channel::setTimeStretchDisabled(false);
    Session s = makeSession(true);
    for (int i = 0; i < 2; ++i) {
        Channel* c = s.mixer->getChannel(i);
        c->loadTrack(clickTrack(i ? "b" : "a", 300, 120.0f));
        c->changeTempo(6.0f);
        c->setPitch(1.0f);
        c->setEQ({1.2, 0.8, 1.1});
        c->play(true);
    }
    s.mixer->faderFunction(0.5f);
    std::vector<double> cycleUs;
    cycleUs.reserve(1 << 16);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        s.backend->pull(1024, 1024);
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
    s.mixer.reset();
    platform::Clock::setShared(nullptr);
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
