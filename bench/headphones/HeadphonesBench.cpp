// Remote-headphones benchmarks.
//
// Encode: one second of cue audio (22050 mono samples of music-like sound) coded as the sender
// codes it, in 2048-sample blocks (the last one shorter), every sample; the counter "vs_audioop"
// is our time divided by python3 audioop.lin2adpcm's on the same 22050 samples in the same
// blocks (measured once at start-up with timeit; below 1 is faster). Both sides are in-process
// times of the coding alone: no process start-up on either side.
// Latency: a sender and a receiver in this process over loopback, as the two devices run them:
// blocks handed to the sender 0.25 s before they are due (the engine reads ahead by that much).
// "transit_p50_ms"/"transit_p99_ms": from the hand-over (the mixer's render) until the receiver
// has scheduled the block; "sched_err_p50_ms"/"sched_err_p99_ms": how far the scheduled start
// lies from the time the mixer named (corrected by the measured clock offset), grid included.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EarphoneCueing/ADPCMCodec.h"
#include "EarphoneCueing/EarphoneConnectionServer.h"
#include "EarphoneCueing/EarphoneOutputConnection.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/foundation/Value.h"

namespace {

std::vector<int16_t> music(size_t count) {
    std::vector<int16_t> s(count);
    const double notes[] = {220.0, 277.18, 329.63, 440.0, 392.0, 293.66};
    for (size_t i = 0; i < count; ++i) {
        double t = double(i) / 22050.0;
        double v = 0.08 * std::sin(2 * M_PI * 110.0 * t);
        double since = t - std::floor(t * 4) / 4;
        for (int h = 1; h <= 5; ++h) v += std::exp(-since * 9) * 0.35 / h * std::sin(2 * M_PI * notes[int(t * 4) % 6] * h * t);
        s[i] = int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 26000));
    }
    return s;
}

// Seconds python3 audioop.lin2adpcm takes per second of audio (the same samples); 0 when unavailable.
double audioopSecondsPerSecond(const std::vector<int16_t>& samples) {
    char dir[] = "/tmp/qv-hp-bench-XXXXXX";
    if (!mkdtemp(dir)) return 0;
    std::string raw = std::string(dir) + "/s.raw";
    std::ofstream(raw, std::ios::binary).write((const char*)samples.data(), long(samples.size() * 2));
    std::string cmd = "python3 -W ignore -c \"import audioop,timeit,sys; d=open(sys.argv[1],'rb').read(); "
                      "n=200; t=min(timeit.repeat(lambda: [audioop.lin2adpcm(d[i:i+4096],2,None) for i in range(0,len(d),4096)], number=n, repeat=5)); "
                      "print(t/n)\" " + raw;
    FILE* p = popen(cmd.c_str(), "r");
    double secs = 0;
    if (p) {
        if (std::fscanf(p, "%lf", &secs) != 1) secs = 0;
        pclose(p);
    }
    std::remove(raw.c_str());
    rmdir(dir);
    return secs;
}

void BM_EncodeOneSecond(benchmark::State& state) {
    static const std::vector<int16_t> samples = music(22050);
    static const double audioop = audioopSecondsPerSecond(samples);
    std::vector<uint8_t> out(1100);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Every sample, as audioop is given every sample: ten full blocks and the last 1570.
        for (size_t at = 0; at < samples.size(); at += 2048) {
            uint32_t n = uint32_t(std::min<size_t>(2048, samples.size() - at));
            ADPCMCodec::encode(n, samples.data() + at, out.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
    double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                  double(std::max<int64_t>(1, int64_t(state.iterations())));
    if (audioop > 0) {
        state.counters["audioop_us"] = audioop * 1e6;
        state.counters["ours_us"] = ours * 1e6;
        state.counters["vs_audioop"] = ours / audioop;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 22050);
}
BENCHMARK(BM_EncodeOneSecond);

struct Receiver : EarphoneConnectionServerDelegate, EarphoneInputConnectionDelegate {
    std::shared_ptr<EarphoneInputConnection> connection;
    std::vector<double> transitMs, schedErrMs;
    std::vector<double>* handedAt = nullptr;  // local date at each hand-over, by block
    std::vector<double>* named = nullptr;     // named start (mixer clock) by block
    std::mutex* mutex = nullptr;
    size_t next = 0;
    void earphoneConnectionServer(EarphoneConnectionServer*, std::shared_ptr<EarphoneInputConnection> c) override {
        connection = c;
        c->setDelegate(this);
    }
    void earphoneConnectionServer(EarphoneConnectionServer*, const platform::ServiceRecord&) override {}
    void earphoneInputConnectionClosedByMixer(EarphoneInputConnection*, const platform::NetError*) override {}
    void earphoneInputConnectionConnectionTrouble(EarphoneInputConnection*, const platform::NetError*) override {}
    void earphoneInputConnectionDidClose(EarphoneInputConnection*, const platform::NetError*) override {}
    void earphoneInputConnectionActive(EarphoneInputConnection* c) override {
        double now = platform::Date::now().secondsSinceReferenceDate;
        auto& player = EarphoneInputConnection::sharedPlayer();
        double current = 0;
        player.queue()->getCurrentTime(&current);
        // The scheduled start as a local date: now plus its distance in queue samples.
        double scheduledDate = now + (player.lastScheduledSampleTime() - current) / 22050.0;
        // Blocks are handed over after synchronisation and scheduled in order, one each.
        std::lock_guard lock(*mutex);
        if (next >= handedAt->size()) return;
        transitMs.push_back((now - (*handedAt)[next]) * 1e3);
        schedErrMs.push_back(std::fabs(scheduledDate - ((*named)[next] + c->clockDiff())) * 1e3);
        ++next;
    }
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void BM_LoopbackLatency(benchmark::State& state) {
    char dir[] = "/tmp/qv-hp-registry-XXXXXX";
    if (!mkdtemp(dir)) return;
    setenv(platform::ServiceDirectory::kRegistryEnvironmentVariable, dir, 1);
    AQPlayer::setDefaultOutput(platform::AudioQueue::Output::Null);
    std::vector<double> handedAt, named;
    std::mutex mutex;
    Receiver receiver;
    receiver.mutex = &mutex;
    receiver.handedAt = &handedAt;
    receiver.named = &named;
    platform::WorkerThread headphones, mixer;
    EarphoneConnectionServer server;
    server.setDelegate(&receiver);
    headphones.start("headphones");
    headphones.perform([&] { server.start(); }, true);
    std::shared_ptr<EarphoneOutputConnection> sender;
    mixer.start("mixer");
    mixer.perform([&] {
        platform::ServiceRecord r{server.serviceName(), headphones_protocol::kServiceType, "local.", "127.0.0.1",
                                  server.port(), {}};
        sender = EarphoneOutputConnection::connectionWithNetService(r, nullptr);
    }, true);
    // Let the six sync calls finish.
    for (int i = 0; i < 200; ++i) {
        bool done = false;
        headphones.perform([&] { done = receiver.connection && receiver.connection->syncDone(); }, true);
        if (done) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<short> frames(4096 * 2, 1000);
    for (auto _ : state) {
        double now = platform::Date::now().secondsSinceReferenceDate;
        {
            std::lock_guard lock(mutex);
            handedAt.push_back(now);
            named.push_back(now + 0.25);
        }
        sender->sendAudio(frames.data(), 4096, now + 0.25, Headphones::StreamFormat{});
        // The engine hands over a block about every 93 ms; a shorter pace keeps the run brief
        // while leaving the link idle between blocks.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    headphones.perform([&] {
        state.counters["transit_p50_ms"] = percentile(receiver.transitMs, 0.5);
        state.counters["transit_p99_ms"] = percentile(receiver.transitMs, 0.99);
        state.counters["sched_err_p50_ms"] = percentile(receiver.schedErrMs, 0.5);
        state.counters["sched_err_p99_ms"] = percentile(receiver.schedErrMs, 0.99);
        state.counters["blocks"] = double(receiver.transitMs.size());
    }, true);
    mixer.perform([&] {
        sender->close();
        sender.reset();
    }, true);
    headphones.perform([&] {
        server.stop();
        if (receiver.connection) receiver.connection->close();
        receiver.connection.reset();
    }, true);
    mixer.stop();
    headphones.stop();
    EarphoneInputConnection::terminate();
    unsetenv(platform::ServiceDirectory::kRegistryEnvironmentVariable);
    rmdir(dir);
}
BENCHMARK(BM_LoopbackLatency)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
