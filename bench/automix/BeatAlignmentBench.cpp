// Beat alignment of auto-mix on real-ish songs: six generated four-to-the-floor songs of 122 to
// 127 BPM (as WAVE files, mp3:0, and as MP3 files, mp3:1), each with its first beat somewhere in its first half second, imported by the built
// application in a headless run that auto-mixes them one after the other and records the mix.
// In the recording, aubioonset finds the kicks; beside each crossfade the outgoing song's beats
// (before it) and the incoming song's (after it) are fitted by regular grids, and the offset is
// the distance between the two grids in the middle of the fade (beat_alignment.py).
// Reported: the median and the largest offset (ms, absolute) and the number of crossfades measured.
//
// Run: build with -DQV_BENCH=ON, then build/<dir>/bench/automix/automix_beat_alignment_bench.
// QV_BEAT_ALIGNMENT_SECONDS sets the run's length (default 150: five crossfades);
// QV_BENCH_QUORVANE names another build of the application to measure (an earlier one, say).
// Needs /usr/bin/python3 with numpy, sox, ffmpeg and aubio-tools.
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool run(const std::string& cmd, std::string* output = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    int st = pclose(p);
    if (output) *output = out;
    return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// state.range(0): 0 the songs as WAVE files, 1 as MP3 files.
void BM_AutoMixBeatAlignment(benchmark::State& state) {
    const std::string kind = state.range(0) ? "mp3" : "wav";
    int seconds = 150;
    if (const char* s = std::getenv("QV_BEAT_ALIGNMENT_SECONDS")) seconds = std::clamp(std::atoi(s), 40, 3600);
    std::string app = std::string(QV_BINARY_DIR) + "/quorvane";
    if (const char* a = std::getenv("QV_BENCH_QUORVANE")) app = a;
    const std::string script = std::string(QV_SOURCE_DIR) + "/bench/automix/beat_alignment.py";
    std::string tmp;
    if (!run("mktemp -d \"${TMPDIR:-/tmp}/qv-beat-alignment.XXXXXX\"", &tmp) || tmp.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    tmp.erase(tmp.find_last_not_of("\n") + 1);
    std::vector<double> offsets;
    for (auto _ : state) {
        std::string out;
        if (!run("/usr/bin/python3 " + quote(script) + " songs " + quote(tmp) + " " + kind + " 2>&1", &out)) {
            state.SkipWithError(("songs not made: " + out).c_str());
            break;
        }
        const std::string log = tmp + "/run.log";
        if (!run("DISPLAY= QUORVANE_NULL_AUDIO=1 " + quote(app) + " --headless --documents " + quote(tmp) +
                 " --seconds " + std::to_string(seconds) + " >" + quote(log) + " 2>&1")) {
            state.SkipWithError("the application's run failed");
            break;
        }
        std::string wav;
        run("ls " + quote(tmp) + "/*.mix.*.wav | head -1", &wav);
        wav.erase(wav.find_last_not_of("\n") + 1);
        if (!run("/usr/bin/python3 " + quote(script) + " measure " + quote(wav) + " " + quote(log) + " 2>&1", &out)) {
            state.SkipWithError(("not measured: " + out).c_str());
            break;
        }
        std::istringstream in(out);
        for (std::string word; in >> word;) {
            double v;
            if (word == "offset" && in >> v) offsets.push_back(v);
        }
        std::printf("%s", out.c_str());
    }
    run("rm -rf " + quote(tmp));
    if (offsets.empty()) return;
    std::vector<double> magnitudes;
    for (double o : offsets) magnitudes.push_back(std::fabs(o));
    std::sort(magnitudes.begin(), magnitudes.end());
    size_t n = magnitudes.size();
    state.counters["median_offset_ms"] = n % 2 ? magnitudes[n / 2] : (magnitudes[n / 2 - 1] + magnitudes[n / 2]) / 2;
    state.counters["largest_offset_ms"] = magnitudes.back();
    state.counters["crossfades"] = double(n);
}
BENCHMARK(BM_AutoMixBeatAlignment)->ArgName("mp3")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
