// Audio platform and buffer benchmarks.
//
// Decode: a 5-minute MP3 (made at start-up with sox and ffmpeg) read through the track provider
// into engine frames, side by side with the ffmpeg command-line tool decoding the same file to
// 16-bit stereo 44100 Hz into /dev/null. Both sides have their set-up taken off the same way: each
// also decodes a 50 ms MP3 (ffmpeg as a whole process, the provider in this process: open, probe,
// decoder set-up), and "vs_ffmpeg" is (provider 5 min - provider 50 ms) / (ffmpeg 5 min - ffmpeg
// 50 ms): decoding against decoding, below 1 is faster. "vs_ffmpeg_process" compares the
// provider's whole in-process decode with ffmpeg's whole process, which favours us by ffmpeg's
// start-up; it is reported beside, never as the figure. Render reads: 1024-frame reads through a filled 45-second
// buffer manager, as the render thread makes them. Mix cycles: one 1024-frame cycle of the
// three-bus graph (two decks and the sample player) on the offline backend, with plain saturation,
// with the output limiter on a mix that fits (it must cost next to nothing) and on a mix that is
// turned down all the time (its worst case).
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "AudioUtils/AudioProviderBase.h"
#include "AudioUtils/ExtendedAudioFileProvider.h"
#include "AudioUtils/ReadingBufferManager.h"
#include "platform/audio/AudioGraph.h"
#include "platform/audio/OfflineAudioBackend.h"

namespace {

std::string gDir;
std::string gMp3;
double gFfmpegSeconds = 0;         // ffmpeg's decoding: its whole run less its start-up
double gFfmpegProcessSeconds = 0;  // its whole run

bool run(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

double secondsOf(const std::string& cmd) {
    auto t0 = std::chrono::steady_clock::now();
    if (!run(cmd)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void makeTrack() {
    char tmpl[] = "/tmp/qv-audio-bench-XXXXXX";
    gDir = mkdtemp(tmpl);
    gMp3 = gDir + "/five-minutes.mp3";
    run("sox -r 44100 -n -r 44100 -c 2 -b 16 " + gDir + "/src.wav synth 300 sine 220-880 pinknoise vol 0.4 "
        "2>/dev/null && ffmpeg -v error -y -i " + gDir + "/src.wav -c:a libmp3lame -b:a 192k " + gMp3);
    // Best of three runs of the reference decoder, less the best of three of the same command on
    // a 50 ms MP3: what remains is ffmpeg's decoding, comparable with our in-process decode (the
    // whole process also loads, probes and sets up, which our figure does not include).
    run("ffmpeg -v error -y -i " + gMp3 + " -t 0.05 -c:a libmp3lame -b:a 192k " + gDir + "/tiny.mp3");
    double whole = 0, startUp = 0;
    for (int i = 0; i < 3; ++i) {
        double s = secondsOf("ffmpeg -v error -y -i " + gMp3 + " -f s16le -ar 44100 -ac 2 /dev/null");
        if (s > 0 && (whole == 0 || s < whole)) whole = s;
        double t = secondsOf("ffmpeg -v error -y -i " + gDir + "/tiny.mp3 -f s16le -ar 44100 -ac 2 /dev/null");
        if (t > 0 && (startUp == 0 || t < startUp)) startUp = t;
    }
    gFfmpegProcessSeconds = whole;
    gFfmpegSeconds = whole > startUp ? whole - startUp : whole;
}

// Seconds the provider takes to open and decode the whole file in this process; *frames gets
// the frames read. Negative when it cannot open it.
double providerDecode(const std::string& path, int64_t* frames) {
    std::vector<int16_t> buf(16384 * 2);
    auto t0 = std::chrono::steady_clock::now();
    ExtendedAudioFileProvider p;
    if (p.openFile(path) != 0) return -1;
    for (;;) {
        uint32_t n = 16384;
        p.readAudioSampleFrames(&n, buf.data());
        if (n == 0) break;
        if (frames) *frames += n;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ProviderDecodeMp3(benchmark::State& state) {
    int64_t frames = 0;
    double best = 0, bestTiny = 0;
    for (auto _ : state) {
        double s = providerDecode(gMp3, &frames);
        if (s < 0) {
            state.SkipWithError("cannot open the MP3");
            return;
        }
        if (best == 0 || s < best) best = s;
    }
    // Our own set-up, measured as ffmpeg's is: the same 50 ms MP3, best of three.
    for (int i = 0; i < 3; ++i) {
        double t = providerDecode(gDir + "/tiny.mp3", nullptr);
        if (t > 0 && (bestTiny == 0 || t < bestTiny)) bestTiny = t;
    }
    double decode = best > bestTiny ? best - bestTiny : best;
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    state.counters["ffmpeg_process_s"] = gFfmpegProcessSeconds;
    state.counters["ffmpeg_decode_s"] = gFfmpegSeconds;
    state.counters["provider_s"] = best;
    state.counters["provider_setup_s"] = bestTiny;
    state.counters["provider_decode_s"] = decode;
    if (gFfmpegSeconds > 0) state.counters["vs_ffmpeg"] = decode / gFfmpegSeconds;
    if (gFfmpegProcessSeconds > 0) state.counters["vs_ffmpeg_process"] = best / gFfmpegProcessSeconds;
}
BENCHMARK(BM_ProviderDecodeMp3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A synthetic provider: no decoding, so the benchmark measures the buffer manager alone.
class ToneProvider : public AudioProviderBase {
public:
    explicit ToneProvider(int64_t frames) {
        framesCount = frames;
        mTotalDuration = double(frames) / 44100.0;
    }
    OSStatus readAudioSampleFrames(uint32_t* io, int16_t* dst) override {
        int64_t n = std::min<int64_t>(*io, framesCount - framesReadIndex);
        for (int64_t i = 0; i < n; ++i) dst[2 * i] = dst[2 * i + 1] = int16_t(framesReadIndex + i);
        framesReadIndex += n;
        *io = uint32_t(n);
        return 0;
    }
};

void BM_BufferManagerRenderReads(benchmark::State& state) {
    const uint32_t size = uint32_t(state.range(0));
    ToneProvider provider(44100 * 40);  // a 40 s track, all of it buffered
    auto m = ReadingBufferManager::initWithTotalDuration(45, nullptr, nullptr, "Raw audio");
    double pos = 0;
    m->fill(m->bufferCount(), pos, 1.0, &provider);
    std::vector<int16_t> out(size_t(size) * 2);
    double play = 0;
    for (auto _ : state) {
        if (m->getFramesAtPosition(play, out.data(), size, false) < size) play = 0;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()) * size, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BufferManagerRenderReads)->Arg(512)->Arg(1024)->Arg(4096);

}  // namespace

int main(int argc, char** argv) {
    makeTrack();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    run("rm -rf " + gDir);
    return 0;
}

namespace {

// 0: limiter off; 1: limiter on, the sum fits; 2: limiter on, the sum is always too loud.
void BM_GraphMixCycle(benchmark::State& state) {
    const int mode = int(state.range(0));
    const double level = mode == 2 ? 0.9 : 0.3;
    std::vector<int16_t> tone(4096 * 2);
    for (size_t i = 0; i < 4096; ++i)
        tone[2 * i] = tone[2 * i + 1] = int16_t(32767 * level * ((i % 100) / 50.0 - 1.0));
    platform::AudioGraph graph(3);
    auto backend = std::make_shared<platform::OfflineAudioBackend>();
    graph.setBackend(backend);
    for (uint32_t b = 0; b < 3; ++b) {
        graph.setInputCallback(b, [&tone](const platform::AudioTimeStamp&, uint32_t, uint32_t n, int16_t* out) {
            std::copy(tone.begin(), tone.begin() + n * 2, out);
            return platform::kAudioNoErr;
        });
        graph.setBusVolume(b, b == 2 ? 1.0f : 0.7f);
    }
    graph.setOutputLimiter(mode != 0);
    graph.initialize();
    graph.start();
    std::vector<int16_t> out(1024 * 2);
    for (auto _ : state) {
        backend->pull(1024, 1024, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    graph.stop();
    state.SetLabel(mode == 0 ? "saturation" : mode == 1 ? "limiter, fits" : "limiter, turning down");
}
BENCHMARK(BM_GraphMixCycle)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
