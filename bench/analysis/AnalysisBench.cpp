// Track analysis cost and tempo quality, in one run beside outside tools:
// - the whole analysis (loudness overview + tempo, and the spectral strip) of a 5-minute track,
//   against `soundstretch <file> -bpm` on the same WAVE; the ratio is reported as a counter;
// - what each part of that analysis costs alone;
// - our tempo against `aubio tempo` on generated click tracks.
// Run: build with -DQV_BENCH=ON, then build/<dir>/bench/analysis/analysis_bench. Needs sox,
// soundstretch and aubio (aubio-tools).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <soundtouch/BPMDetect.h>

#include <vector>

#include "Library/AnalysisFileProvider.h"
#include "Library/MediaItem.h"
#include "platform/foundation/Files.h"

namespace {
// Everything the bench writes (its fixtures, the track's images) lies in a folder of its own,
// made the documents folder for the run and removed at its end.
std::string gFolder;
std::string tempPath(const std::string& name) { return gFolder + "/" + name; }

double secondsOf(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    int rc = std::system((command + " >/dev/null 2>&1").c_str());
    (void)rc;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string firstLine(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

const std::string& fiveMinuteTrack() {
    static const std::string path = [] {
        std::string p = tempPath("5min.wav");
        // Music-like: a bass line, a pulse at 128 BPM and noise that is the same on every run
        // (sox -R).
        std::system(("sox -R -n -r 44100 -c 2 -b 16 '" + p +
                     "' synth 300 sine 55 synth 300 pinknoise mix tremolo 2.1333 80 vol 0.5 2>/dev/null")
                        .c_str());
        return p;
    }();
    return path;
}

double ourAnalysis(const std::string& path, float* bpm) {
    auto start = std::chrono::steady_clock::now();
    std::shared_ptr<AnalysisFileProvider> provider;
    if (AnalysisFileProvider::open(path, provider) != 0) return -1;
    auto item = MediaItem::init();
    item->setFileName(std::string("bench"));
    platform::files::createDirectory(MediaItem::documentsPath());
    // As an import does it: the strip beside the loudness and tempo pass, from the same decoding.
    item->createLoudnessAndSpectralImages(*provider, {475, 54}, 2.0);
    *bpm = item->bpm();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
}  // namespace

// Both sides are wall time on the same file: ours in process, soundstretch as a whole process.
// One run of each is at the mercy of the machine's other work, so the two take turns, seven
// times, and the medians are compared (the best of each too).
static void BM_AnalysisVsSoundstretch(benchmark::State& state) {
    const std::string& wav = fiveMinuteTrack();
    constexpr int kRounds = 7;
    std::vector<double> ours, theirs;
    float bpm = 0;
    double theirBpm = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            if (round % 2) theirs.push_back(secondsOf("soundstretch '" + wav + "' -bpm"));
            ours.push_back(ourAnalysis(wav, &bpm));
            if (round % 2 == 0) theirs.push_back(secondsOf("soundstretch '" + wav + "' -bpm"));
        }
        std::string out = firstLine("soundstretch '" + wav + "' -bpm 2>&1 | grep -o 'rate [0-9.]*'");
        theirBpm = out.size() > 5 ? std::atof(out.c_str() + 5) : 0;
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        state.SetIterationTime(ours[kRounds / 2]);
    }
    state.counters["ours_s"] = ours[kRounds / 2];
    state.counters["soundstretch_s"] = theirs[kRounds / 2];
    state.counters["ratio"] = ours[kRounds / 2] / theirs[kRounds / 2];
    state.counters["ratio_best"] = ours[0] / theirs[0];
    state.counters["bpm"] = bpm;
    state.counters["soundstretch_bpm"] = theirBpm;
}
BENCHMARK(BM_AnalysisVsSoundstretch)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// What each part of the analysis costs on its own, on the same track: decoding the WAVE,
// the tempo detector fed with floats already converted, the loudness pass with its image, the
// strip pass with its image and raw copy.
static void BM_AnalysisPart(benchmark::State& state) {
    const std::string& wav = fiveMinuteTrack();
    const int part = int(state.range(0));
    static const char* const kNames[] = {"decode", "tempo detector", "loudness + tempo", "strip"};
    state.SetLabel(kNames[part]);
    std::vector<float> floats;
    if (part == 1) {
        std::shared_ptr<AnalysisFileProvider> provider;
        AnalysisFileProvider::open(wav, provider);
        std::vector<int16_t> block(65536 * 2);
        for (uint32_t got = 65536; provider->readAudioSampleFrames(&got, block.data()) == 0 && got > 0; got = 65536)
            for (uint32_t i = 0; i < 2 * got; ++i) floats.push_back(float(block[i] * 3.0517578125e-5));
    }
    platform::files::createDirectory(MediaItem::documentsPath());
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::shared_ptr<AnalysisFileProvider> provider;
        AnalysisFileProvider::open(wav, provider);
        auto item = MediaItem::init();
        item->setFileName(std::string("part"));
        if (part == 0) {
            std::vector<int16_t> block(65536 * 2);
            uint32_t got = 65536;
            while (provider->readAudioSampleFrames(&got, block.data()) == 0 && got > 0) got = 65536;
        } else if (part == 1) {
            soundtouch::BPMDetect detector(2, 44100);
            for (size_t at = 0; at < floats.size(); at += 2 * 4096)
                detector.inputSamples(floats.data() + at, int(std::min<size_t>(4096, (floats.size() - at) / 2)));
            benchmark::DoNotOptimize(detector.getBpm());
        } else if (part == 2) {
            item->createLoudnessImage(*provider, {475, 54}, 2.0);
        } else {
            item->createSpectralImage(*provider);
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_AnalysisPart)->DenseRange(0, 3)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

static void BM_TempoVsAubio(benchmark::State& state) {
    const double target = double(state.range(0));
    std::string wav = tempPath("clicks" + std::to_string(state.range(0)) + ".wav");
    // A click every beat: 5 ms of a 1 kHz tone, 30 s.
    std::string cmd = "sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 0.005 sine 1000 pad 0 " +
                      std::to_string(60.0 / target - 0.005) + " repeat " + std::to_string(int(30 * target / 60)) +
                      " 2>/dev/null";
    std::system(cmd.c_str());
    float ours = 0;
    double aubio = 0;
    for (auto _ : state) {
        ourAnalysis(wav, &ours);
        std::string out = firstLine("aubio tempo -i '" + wav + "' 2>/dev/null | tail -1");
        aubio = std::atof(out.c_str());
    }
    state.counters["target"] = target;
    state.counters["ours"] = ours;
    state.counters["aubio"] = aubio;
    state.counters["ours_err"] = std::fabs(ours - target);
    state.counters["aubio_err"] = std::fabs(aubio - target);
}
BENCHMARK(BM_TempoVsAubio)->Arg(70)->Arg(90)->Arg(120)->Arg(128)->Arg(140)->Arg(174)->Iterations(1);

int main(int argc, char** argv) {
    gFolder = platform::paths::tempBase() + "/analysis-bench-" + platform::newUuid();
    platform::files::createDirectory(gFolder, true, 0700);
    platform::paths::setDocumentsFolder(gFolder);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::files::remove(gFolder);
    return 0;
}
