// The cost of a large library, whole process against whole process: `quorvane --headless
// --seconds 0` on an empty documents folder and on a library of N tracks (each a hard link to one
// generated tone, bench/support/LargeLibrary.h), and python3's plistlib reading that library's
// "playlists.bin" and writing it again (binary), the three taking turns run by run.
// Figures per case (median and min..max over the runs):
// - "wall_s", "cpu_s": the process's wall time and CPU time (user + system, its threads included);
// - "peak_rss_mb": its peak resident memory (getrusage of the child);
// - "end_s" (application only): from its log line "no mix recorded" (the run's end begins) until
//   the process has exited: the end's saves and the teardown.
// The comparison (on the N-track case): "vs_plistlib_wall" = (median wall of N - median wall of
// the empty run) / plistlib's median wall, the same for "vs_plistlib_cpu"; "rss_vs_plistlib" =
// peak RSS of N / plistlib's; "end_minus_empty_s" = median end of N - median end of the empty run;
// "process_vs_plistlib_wall" = median wall of N / plistlib's median wall (whole process against
// whole process, the application's fixed start included: the figure a user compares), and the
// same for "process_vs_plistlib_cpu"; "file_mb" and "file_objects": the stored file's size and its
// count of objects (what the application wrote at its last run: shared values are one object).
// Every application run starts from the same stored file (put back before each run: a run that
// played a track saves it). The machine's load is part of every figure: note `uptime` with them.
// Run: build with -DQV_BENCH=ON (Release), then build/<dir>/bench/libraryscale/library_scale_bench.
// QV_SCALE_RUNS sets the runs (default 5), QV_SCALE_TRACKS the library's size (default 100000),
// QV_SCALE_APP another build of the application; QV_SCALE_KEEP=1 leaves the folders (their place
// is printed) for a profiler's runs.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/LargeLibrary.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double wall = -1, cpu = -1, rssMb = -1, end = -1;
};

std::string gBase;

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Runs argv with stdout and stderr read line by line; marks the first line holding `mark`.
Run runProcess(const std::vector<std::string>& argv, const char* mark, const std::vector<std::string>& env = {}) {
    Run r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string pending, last;
    double marked = -1;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            last += pending.substr(0, nl + 1);
            if (last.size() > 4000) last.erase(0, last.size() - 4000);
            if (mark && marked < 0 && last.find(mark) != std::string::npos)
                marked = std::chrono::duration<double>(Clock::now() - t0).count();
        }
    }
    close(fds[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d: %s\n", argv[0].c_str(), status, (last + pending).c_str());
        return Run{};
    }
    r.cpu = seconds(ru.ru_utime) + seconds(ru.ru_stime);
    r.rssMb = double(ru.ru_maxrss) / 1024.0;
    if (marked >= 0) r.end = r.wall - marked;
    return r;
}

std::string app() {
    const char* other = std::getenv("QV_SCALE_APP");
    return other && *other ? other : QV_BINARY_DIR "/quorvane";
}

Run runApp(const std::string& docs) {
    return runProcess({app(), "--headless", "--documents", docs, "--seconds", "0"}, "no mix recorded",
                      {"QUORVANE_NULL_AUDIO=1", "QUORVANE_NETWORK=offline", "DISPLAY="});
}

Run runPlistlib(const std::string& file, const std::string& out) {
    return runProcess({"python3", "-c",
                       "import plistlib, sys\n"
                       "with open(sys.argv[1], 'rb') as f: d = plistlib.load(f)\n"
                       "with open(sys.argv[2], 'wb') as f: plistlib.dump(d, f, fmt=plistlib.FMT_BINARY)\n",
                       file, out},
                      nullptr);
}

struct Series {
    std::vector<Run> runs;
};

Series gEmpty, gLarge, gPython;
int gTracks = 100000;
double gFileMb = -1, gFileObjects = -1;

// The size and the object count (from the trailer) of a binary property list.
void measureFile(const std::string& path) {
    auto bytes = platform::files::read(path);
    if (!bytes || bytes->size() < 40) return;
    gFileMb = double(bytes->size()) / 1e6;
    uint64_t count = 0;
    for (int k = 0; k < 8; ++k) count = (count << 8) | (*bytes)[bytes->size() - 24 + size_t(k)];
    gFileObjects = double(count);
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::vector<double> field(const Series& s, double Run::*f) {
    std::vector<double> v;
    for (const Run& r : s.runs)
        if (r.*f >= 0) v.push_back(r.*f);
    return v;
}

void measureAll() {
    static bool done = false;
    if (done) return;
    done = true;
    if (const char* n = std::getenv("QV_SCALE_TRACKS")) gTracks = std::max(1, std::atoi(n));
    int runs = std::getenv("QV_SCALE_RUNS") ? std::max(1, std::atoi(std::getenv("QV_SCALE_RUNS"))) : 5;
    char tmpl[] = "/tmp/qv-library-scale-bench-XXXXXX";
    gBase = mkdtemp(tmpl);
    std::system(("sox -n -r 44100 -c 2 -b 16 '" + gBase + "/tone.wav' synth 20 sine 440 vol 0.3 2>/dev/null").c_str());
    const std::string empty = gBase + "/empty", large = gBase + "/large";
    platform::files::createDirectory(empty, true, 0700);
    platform::files::createDirectory(large, true, 0700);
    // Made in a child of its own: a child's peak memory as the system counts it starts from this
    // process's at the fork, and the library's values, let go and trimmed, still left this one at
    // a hundred megabytes and more (above the application's own peak once that was lower).
    pid_t maker = fork();
    if (maker == 0) {
        qvbench::writeLargeLibrary(large, gTracks, [](const std::string& path) { platform::files::copy(gBase + "/tone.wav", path); });
        // "Never played" is stored as the platform's distant past, two days before the first date
        // python's datetime holds: the records take its first day instead, so that plistlib reads
        // the same file (the load's and the save's work are the same).
        auto root = platform::plist::readFile(large + "/playlists.bin");
        if (root)
            if (auto list = root->get("mediaItems"); list && list->asArray())
                for (platform::Value& record : *list->asArray()) record.set("dateLastPlayed", platform::Date{-63113904000.0});
        bool written = root && platform::plist::writeBinaryFile(large + "/playlists.bin", *root, 0600);
        _exit(written ? 0 : 1);
    }
    int made = -1;
    if (maker < 0 || waitpid(maker, &made, 0) != maker || !WIFEXITED(made) || WEXITSTATUS(made) != 0) {
        std::fprintf(stderr, "the library could not be made\n");
        std::exit(1);
    }
    const std::string stored = large + "/playlists.bin", pristine = gBase + "/playlists.bin.pristine";
    platform::files::copy(stored, pristine);
    // A first run of each makes the settings file, so every measured run is a second start.
    runApp(empty);
    runApp(large);
    for (int r = 0; r < runs; ++r) {
        gEmpty.runs.push_back(runApp(empty));
        platform::files::remove(stored);
        platform::files::copy(pristine, stored);
        gLarge.runs.push_back(runApp(large));
        gPython.runs.push_back(runPlistlib(pristine, gBase + "/written.bin"));
    }
    measureFile(stored);
    if (const char* keep = std::getenv("QV_SCALE_KEEP"); keep && *keep == '1')
        std::fprintf(stderr, "folders kept in %s (the stored library: playlists.bin.pristine)\n", gBase.c_str());
    else
        std::system(("rm -rf '" + gBase + "'").c_str());
}

void put(benchmark::State& state, const std::string& name, const std::vector<double>& v) {
    if (v.empty()) return;
    state.counters[name] = median(v);
    state.counters[name + "_min"] = *std::min_element(v.begin(), v.end());
    state.counters[name + "_max"] = *std::max_element(v.begin(), v.end());
}

void report(benchmark::State& state, const Series& s) {
    put(state, "wall_s", field(s, &Run::wall));
    put(state, "cpu_s", field(s, &Run::cpu));
    put(state, "peak_rss_mb", field(s, &Run::rssMb));
    put(state, "end_s", field(s, &Run::end));
    for (auto _ : state) state.SetIterationTime(std::max(0.0, median(field(s, &Run::wall))));
}

void BM_EmptyLibrary(benchmark::State& state) {
    measureAll();
    report(state, gEmpty);
}

void BM_LargeLibrary(benchmark::State& state) {
    measureAll();
    report(state, gLarge);
    double py = median(field(gPython, &Run::wall)), pyCpu = median(field(gPython, &Run::cpu));
    double pyRss = median(field(gPython, &Run::rssMb));
    state.counters["tracks"] = gTracks;
    if (py > 0) state.counters["vs_plistlib_wall"] = (median(field(gLarge, &Run::wall)) - median(field(gEmpty, &Run::wall))) / py;
    if (pyCpu > 0)
        state.counters["vs_plistlib_cpu"] = (median(field(gLarge, &Run::cpu)) - median(field(gEmpty, &Run::cpu))) / pyCpu;
    if (py > 0) state.counters["process_vs_plistlib_wall"] = median(field(gLarge, &Run::wall)) / py;
    if (pyCpu > 0) state.counters["process_vs_plistlib_cpu"] = median(field(gLarge, &Run::cpu)) / pyCpu;
    state.counters["file_mb"] = gFileMb;
    state.counters["file_objects"] = gFileObjects;
    if (pyRss > 0) state.counters["rss_vs_plistlib"] = median(field(gLarge, &Run::rssMb)) / pyRss;
    state.counters["end_minus_empty_s"] = median(field(gLarge, &Run::end)) - median(field(gEmpty, &Run::end));
}

void BM_PlistlibReadWrite(benchmark::State& state) {
    measureAll();
    report(state, gPython);
}

}  // namespace

BENCHMARK(BM_EmptyLibrary)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeLibrary)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlistlibReadWrite)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
