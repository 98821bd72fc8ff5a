// Start-up of the built application (headless, null audio backend) as a user feels it, whole
// process, on libraries of different sizes:
// - "audio_output_s": from launch until it logs "audio output" (library loaded, start-up clean-up
//   done, decks' buffer pools made, the mixer running);
// - "first_status_s": until its first status line (printed a second after the mixer starts);
// - "rss_mb": its resident memory when that first status line arrives (/proc/<pid>/status);
// - "whole_run_s": the whole process for --seconds 2 (start, two seconds of mixing, the exit with
//   its saves).
// With a display ($DISPLAY set: run the bench under tests/tools/with_xvfb.sh), each case also
// starts the application's window (iPad screen, null audio, --run-for 1) on a library of its own
// made the same way:
// - "first_screen_s": from launch until the window's first frame is on the screen (the host logs
//   "host: first frame shown"); "screen_vs_empty" = its median / the empty library's median;
// - "window_run_s": that whole window process (start, a second of the frame loop, the exit).
// The library: N tracks (each with its own audio file in the tracks folder, hard links to a
// generated 20-second tone, so that the start-up check for missing audio finds them all), all in
// "All Songs", ten in "My Playlist" (the current one); optionally P user playlists of five
// entries each. N = 0 is a fresh documents folder (the application adds its built-in tracks).
// Each case runs kRuns times (the cases take turns run by run); reported: the median and the
// spread (min..max) of each figure, and "vs_empty" = median first status line / the empty
// library's median. The machine's load is part of every figure: note `uptime` with them.
// Run: build with -DQV_BENCH=ON (Release), then build/<dir>/bench/startup/startup_bench.
// QV_STARTUP_RUNS sets the runs per case (default 5); QV_STARTUP_APP runs another build of the
// application instead of this tree's; QV_STARTUP_CASES="10000,100000" measures only those track
// counts beside the empty library; QV_STARTUP_WINDOW=0 leaves the window runs out.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Value.h"
#include "bench/support/LargeLibrary.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::Value;

std::string gBase;  // every fixture lies under it; removed at exit

struct Figures {
    double audioOutput = -1, firstStatus = -1, rssMb = -1, wholeRun = -1;
};

struct WindowFigures {
    double firstScreen = -1, wholeRun = -1;
};

double rssMb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

// One headless run of --seconds 2 on the documents folder, timed from fork to each mark.
Figures runOnce(const std::string& documents) {
    Figures f;
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return f;
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], 1);
        dup2(pipeFd[1], 2);
        close(pipeFd[0]);
        close(pipeFd[1]);
        setenv("QUORVANE_NULL_AUDIO", "1", 1);
        setenv("QUORVANE_NETWORK", "offline", 1);
        setenv("DISPLAY", "", 1);
        const char* other = std::getenv("QV_STARTUP_APP");  // another build of the application
        std::string app = other && *other ? other : QV_BINARY_DIR "/quorvane";
        execl(app.c_str(), app.c_str(), "--headless", "--documents", documents.c_str(), "--seconds", "2",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFd[1]);
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    std::string pending;
    char buf[4096];
    for (;;) {
        ssize_t n = read(pipeFd[0], buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            std::string line = pending.substr(0, nl);
            if (f.audioOutput < 0 && line.find("audio output") != std::string::npos) f.audioOutput = since();
            if (f.firstStatus < 0 && line.rfind("[", 0) == 0 && line.find("] A: ") != std::string::npos) {
                f.firstStatus = since();
                f.rssMb = rssMb(pid);
            }
        }
    }
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    f.wholeRun = since();
    return f;
}

// One window run (--run-for 1) on the documents folder, timed from fork to its first frame.
WindowFigures runWindowOnce(const std::string& documents) {
    WindowFigures f;
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return f;
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFd[1], 1);
        dup2(pipeFd[1], 2);
        close(pipeFd[0]);
        close(pipeFd[1]);
        setenv("QUORVANE_NULL_AUDIO", "1", 1);
        setenv("QUORVANE_NETWORK", "offline", 1);
        const char* other = std::getenv("QV_STARTUP_APP");
        std::string app = other && *other ? other : QV_BINARY_DIR "/quorvane";
        execl(app.c_str(), app.c_str(), "--documents", documents.c_str(), "--run-for", "1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFd[1]);
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    std::string pending;
    char buf[4096];
    for (;;) {
        ssize_t n = read(pipeFd[0], buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            if (f.firstScreen < 0 && pending.substr(0, nl).find("host: first frame shown") != std::string::npos)
                f.firstScreen = since();
    }
    close(pipeFd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    f.wholeRun = since();
    return f;
}

bool windowWanted() {
    const char* display = std::getenv("DISPLAY");
    const char* window = std::getenv("QV_STARTUP_WINDOW");
    return display && *display && !(window && std::string(window) == "0");
}

// A documents folder with the library described above.
std::string makeLibrary(int tracks, int playlists, const std::string& suffix = "") {
    std::string docs = gBase + "/lib-" + std::to_string(tracks) + "-" + std::to_string(playlists) + suffix;
    platform::files::createDirectory(docs, true, 0700);
    if (tracks == 0) return docs;
    qvbench::writeLargeLibrary(
        docs, tracks, [](const std::string& path) { platform::files::copy(gBase + "/tone.wav", path); },
        [&](Value& lists, const Value& all) {
            for (int p = 0; p < playlists; ++p) {
                Value entries = Value::array();
                for (int k = 0; k < 5; ++k) entries.push(*all[size_t((p * 7 + k * 13) % tracks)].asString());
                lists.push(qvbench::storedPlaylist("Playlist " + std::to_string(p), std::move(entries)));
            }
        });
    return docs;
}

struct Case {
    int tracks, playlists;
    std::string docs, windowDocs;
    std::vector<Figures> runs;
    std::vector<WindowFigures> windowRuns;
};

std::vector<Case>& cases() {
    static std::vector<Case> all = [] {
        std::vector<Case> c{{0, 0, "", "", {}, {}},     {200, 0, "", "", {}, {}},
                            {2000, 0, "", "", {}, {}},  {10000, 0, "", "", {}, {}},
                            {100000, 0, "", "", {}, {}}, {2000, 20000, "", "", {}, {}}};
        return c;
    }();
    return all;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Every case, run by run in turns, once for the whole process: the figures are then read by
// each benchmark.
void measureAll() {
    static bool done = false;
    if (done) return;
    done = true;
    char tmpl[] = "/tmp/qv-startup-bench-XXXXXX";
    gBase = mkdtemp(tmpl);
    std::system(("sox -n -r 44100 -c 2 -b 16 '" + gBase + "/tone.wav' synth 20 sine 440 vol 0.3 2>/dev/null").c_str());
    // QV_STARTUP_CASES="0,10000" measures only the libraries of those track counts (the empty
    // one always: the ratios need it).
    const char* only = std::getenv("QV_STARTUP_CASES");
    auto wanted = [&](const Case& c) {
        if (!only || !*only || c.tracks == 0) return true;
        std::string list = std::string(",") + only + ",";
        return list.find("," + std::to_string(c.tracks) + ",") != std::string::npos;
    };
    bool window = windowWanted();
    for (Case& c : cases()) {
        if (!wanted(c)) continue;
        c.docs = makeLibrary(c.tracks, c.playlists);
        if (window) c.windowDocs = makeLibrary(c.tracks, c.playlists, "-window");
    }
    int runs = std::getenv("QV_STARTUP_RUNS") ? std::max(1, std::atoi(std::getenv("QV_STARTUP_RUNS"))) : 5;
    for (int r = 0; r < runs; ++r)
        for (Case& c : cases()) {
            if (!c.docs.empty()) c.runs.push_back(runOnce(c.docs));
            if (!c.windowDocs.empty()) c.windowRuns.push_back(runWindowOnce(c.windowDocs));
        }
    std::system(("rm -rf '" + gBase + "'").c_str());
}

void report(benchmark::State& state, const Case& c, double emptyMedian, double emptyScreenMedian) {
    auto put = [&](const std::string& name, const std::vector<double>& v) {
        state.counters[name] = median(v);
        state.counters[name + "_min"] = *std::min_element(v.begin(), v.end());
        state.counters[name + "_max"] = *std::max_element(v.begin(), v.end());
        return median(v);
    };
    auto figure = [&](const char* name, double Figures::*field) {
        std::vector<double> v;
        for (const Figures& f : c.runs) v.push_back(f.*field);
        return put(name, v);
    };
    figure("audio_output_s", &Figures::audioOutput);
    double first = figure("first_status_s", &Figures::firstStatus);
    figure("rss_mb", &Figures::rssMb);
    figure("whole_run_s", &Figures::wholeRun);
    if (emptyMedian > 0) state.counters["vs_empty"] = first / emptyMedian;
    if (c.windowRuns.empty()) return;
    std::vector<double> screen, whole;
    for (const WindowFigures& f : c.windowRuns) {
        screen.push_back(f.firstScreen);
        whole.push_back(f.wholeRun);
    }
    double firstScreen = put("first_screen_s", screen);
    put("window_run_s", whole);
    if (emptyScreenMedian > 0) state.counters["screen_vs_empty"] = firstScreen / emptyScreenMedian;
}

void BM_Startup(benchmark::State& state) {
    measureAll();
    const Case* found = nullptr;
    for (const Case& c : cases())
        if (c.tracks == state.range(0) && c.playlists == state.range(1)) found = &c;
    if (!found || found->runs.empty()) {
        state.SkipWithError(found ? "not measured (QV_STARTUP_CASES)" : "no such case");
        return;
    }
    std::vector<double> empty, emptyScreen;
    for (const Figures& f : cases()[0].runs) empty.push_back(f.firstStatus);
    for (const WindowFigures& f : cases()[0].windowRuns) emptyScreen.push_back(f.firstScreen);
    for (auto _ : state) {
        std::vector<double> v;
        for (const Figures& f : found->runs) v.push_back(f.firstStatus);
        state.SetIterationTime(median(v));
    }
    report(state, *found, median(empty), median(emptyScreen));
}
BENCHMARK(BM_Startup)
    ->ArgNames({"tracks", "playlists"})
    ->Args({0, 0})
    ->Args({200, 0})
    ->Args({2000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({2000, 20000})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
