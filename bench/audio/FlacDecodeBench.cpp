// Decoding a whole FLAC file, as the music folder's import and a deck's reading thread do, beside
// `ffmpeg -benchmark` decoding the same file to nothing.
//
// The files: five minutes of stereo (pink noise under a chord, so that FLAC has real work) at
// 44.1 kHz 16-bit (argument 0) and at 96 kHz 24-bit (argument 1, which the reader also resamples),
// made with ffmpeg at start-up. Ours is the reader's open and reads to the end, in
// process; ffmpeg's is its whole process ("ffmpeg_s") and the decode time it reports itself
// ("ffmpeg_rtime_s", the `rtime` of -benchmark). The two take turns, seven rounds, and the medians
// are compared: "ratio" against the whole process, "ratio_rtime" against ffmpeg's own figure.
//
// Release build, load average 21-27 on 8 cores, three alternating runs each (ours_s, ratio_rtime):
//   FFmpeg's frame threads (up to 4):  44.1 kHz 0.24-0.32 s, 0.70-0.99x; 96 kHz 0.67-0.82 s, 1.01-1.31x
//   one thread (the setting kept):     44.1 kHz 0.18-0.21 s, 0.28-0.41x; 96 kHz 0.59-0.73 s, 0.68-0.89x
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio/AudioFileReader.h"

namespace {

std::string gDir;

bool run(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// hiRes: 96 kHz 24-bit instead of 44.1 kHz 16-bit (resampled to the engine's rate by the reader).
std::string flacFile(bool hiRes) {
    const std::string path = gDir + (hiRes ? "/five-minutes-96k.flac" : "/five-minutes.flac");
    const std::string rate = hiRes ? "96000" : "44100";
    if (!std::filesystem::exists(path))
        run("ffmpeg -nostdin -v error -y -f lavfi -i 'anoisesrc=color=pink:amplitude=0.3:duration=300:sample_rate=" +
            rate + "' -f lavfi -i 'sine=frequency=220:duration=300:sample_rate=" + rate +
            "' -f lavfi -i 'sine=frequency=330:duration=300:sample_rate=" + rate +
            "' -filter_complex amix=inputs=3,aformat=sample_fmts=" + (hiRes ? "s32" : "s16") +
            ":channel_layouts=stereo -ar " + rate + " -c:a flac " + path);
    return path;
}

// Our decode: open and read every frame; -1 when the file does not open.
double ours(const std::string& path, int64_t* frames) {
    static std::vector<int16_t> buf(4096 * 2);
    auto start = std::chrono::steady_clock::now();
    platform::AudioFileReader r;
    if (r.open(path) != 0) return -1;
    *frames = 0;
    for (;;) {
        uint32_t n = 4096;
        if (r.read(&n, buf.data()) != 0 || n == 0) break;
        *frames += n;
    }
    benchmark::DoNotOptimize(buf.data());
    return seconds(start);
}

// ffmpeg's whole process; *rtime gets the decode time it reports.
double theirs(const std::string& path, double* rtime) {
    const std::string log = gDir + "/ffmpeg.log";
    auto start = std::chrono::steady_clock::now();
    run("ffmpeg -nostdin -hide_banner -benchmark -i '" + path + "' -f null - > '" + log + "' 2>&1");
    const double wall = seconds(start);
    *rtime = -1;
    if (FILE* f = std::fopen(log.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f))
            if (const char* at = std::strstr(line, "rtime=")) *rtime = std::atof(at + 6);
        std::fclose(f);
    }
    return wall;
}

void BM_FlacDecodeVsFfmpeg(benchmark::State& state) {
    const std::string path = flacFile(state.range(0) != 0);
    constexpr int kRounds = 7;
    std::vector<double> our, their, theirRtime;
    int64_t frames = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double rtime = 0;
            if (round % 2) their.push_back(theirs(path, &rtime)), theirRtime.push_back(rtime);
            const double t = ours(path, &frames);
            if (t < 0) {
                state.SkipWithError("cannot open the FLAC file");
                return;
            }
            our.push_back(t);
            if (round % 2 == 0) their.push_back(theirs(path, &rtime)), theirRtime.push_back(rtime);
        }
        for (auto* v : {&our, &their, &theirRtime}) std::sort(v->begin(), v->end());
        state.SetIterationTime(our[kRounds / 2]);
    }
    state.counters["ours_s"] = our[kRounds / 2];
    state.counters["ffmpeg_s"] = their[kRounds / 2];
    state.counters["ffmpeg_rtime_s"] = theirRtime[kRounds / 2];
    state.counters["ratio"] = our[kRounds / 2] / their[kRounds / 2];
    state.counters["ratio_rtime"] = our[kRounds / 2] / theirRtime[kRounds / 2];
    state.counters["ratio_best"] = our[0] / their[0];
    state.counters["frames"] = double(frames);
}
BENCHMARK(BM_FlacDecodeVsFfmpeg)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/qv-flac-bench-XXXXXX";
    gDir = mkdtemp(tmpl);
    platform::AudioFileReader::preloadDecoders();
    {
        int64_t frames = 0;
        for (bool hiRes : {false, true}) ours(flacFile(hiRes), &frames);  // made and cached before any timing
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(gDir);
    return 0;
}
