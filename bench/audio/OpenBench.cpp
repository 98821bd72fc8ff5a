// Opening long MP3 and raw AAC (ADTS) files, as a deck does when a track is loaded (on the main
// thread).
//
// Tracks of 5 and 30 minutes (128 kbit/s stereo, made at start-up with ffmpeg) are opened through
// the track provider (what a deck load runs: the reader's open, its length, the provider's test of
// the end) and through the reader alone; a last case opens the 30-minute track and then seeks to
// 90 % and reads a second there, as a tap near the end of the waveform does. The same tracks as
// raw AAC (ADTS, 128 kbit/s) are opened through the provider and opened and sought near the end.
// The counters give the file's size and the bytes the demuxer itself read while opening
// ("demuxed_MB").
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AudioUtils/ExtendedAudioFileProvider.h"
#include "platform/audio/AudioFileReader.h"

namespace {

std::string gDir;

bool run(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

std::string track(int minutes, const std::string& kind = "mp3") {
    std::string path = gDir + "/" + std::to_string(minutes) + "-minutes." + kind;
    const std::string codec = kind == "aac" ? "aac" : "libmp3lame";
    if (!std::filesystem::exists(path))
        run("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=440:duration=" + std::to_string(minutes * 60) +
            "' -ac 2 -ar 44100 -c:a " + codec + " -b:a 128k " + path);
    return path;
}

void fileCounters(benchmark::State& state, const std::string& path, int64_t demuxed) {
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
    if (demuxed >= 0) state.counters["demuxed_MB"] = double(demuxed) / 1e6;
}

// The deck's open (the provider), for a track of state.range(0) minutes of the given kind.
void BM_ProviderOpen(benchmark::State& state, const char* kind) {
    const std::string path = track(int(state.range(0)), kind);
    for (auto _ : state) {
        ExtendedAudioFileProvider p;
        if (p.openFile(path) != 0) {
            state.SkipWithError("cannot open the track");
            return;
        }
        benchmark::DoNotOptimize(p.totalFrameCount());
    }
    platform::AudioFileReader r;
    r.open(path);
    fileCounters(state, path, r.demuxedBytes());
}
BENCHMARK_CAPTURE(BM_ProviderOpen, mp3, "mp3")->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_ProviderOpen, aac, "aac")->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReaderOpenMp3(benchmark::State& state) {
    const std::string path = track(int(state.range(0)));
    int64_t demuxed = -1;
    for (auto _ : state) {
        platform::AudioFileReader r;
        if (r.open(path) != 0) {
            state.SkipWithError("cannot open the MP3");
            return;
        }
        demuxed = r.demuxedBytes();
        benchmark::DoNotOptimize(r.lengthFrames());
    }
    fileCounters(state, path, demuxed);
}
BENCHMARK(BM_ReaderOpenMp3)->Arg(5)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Open, seek to 90 % and read one second.
void BM_ReaderOpenAndSeekNearTheEnd(benchmark::State& state, const char* kind) {
    const std::string path = track(int(state.range(0)), kind);
    std::vector<int16_t> buf(44100 * 2);
    for (auto _ : state) {
        platform::AudioFileReader r;
        if (r.open(path) != 0) {
            state.SkipWithError("cannot open the track");
            return;
        }
        r.seek(r.lengthFrames() / 10 * 9);
        uint32_t n = 44100;
        r.read(&n, buf.data());
        benchmark::DoNotOptimize(buf.data());
    }
    fileCounters(state, path, -1);
}
BENCHMARK_CAPTURE(BM_ReaderOpenAndSeekNearTheEnd, mp3, "mp3")->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReaderOpenAndSeekNearTheEnd, aac, "aac")->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/qv-open-bench-XXXXXX";
    gDir = mkdtemp(tmpl);
    // Made before any timing, and each opened once, so every case starts from the page cache.
    for (int minutes : {5, 30}) {
        for (const char* kind : {"mp3", "aac"}) {
            platform::AudioFileReader r;
            r.open(track(minutes, kind));
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(gDir);
    return 0;
}
