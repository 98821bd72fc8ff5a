// Importing one song, whole process against whole process, beside `soundstretch <song> -bpm`
// (which reads the file and detects its tempo) on the same WAVE:
// - "ours_process_s": the built application run headless with --seconds 0 on a documents folder
//   that holds only the song: start-up, the import (copy, analysis, images, beat data, the
//   record saved), the decks loaded, the exit;
// - "ours_import_s": within that run, from its "importing" log line to its "imported" one (the
//   file found to its record saved), as the lines arrive on the pipe;
// - "soundstretch_s": the whole soundstretch process.
// The two take turns, kRounds times, each on a fresh copy of the song; reported are the medians,
// their spread (min..max), "import_vs_soundstretch" (median import span / median soundstretch
// process: our import inside a running process against a whole process, which is the user's
// case of a song dropped on a running application) and "process_vs_soundstretch" (whole process
// against whole process). The label carries both tempi and a digest of the analysis files the
// import wrote (identical on every run; compare it across builds to see outputs unchanged).
// Run: build with -DQV_BENCH=ON (Release), then build/<dir>/bench/analysis/import_bench. Needs
// sox, soundstretch and plistutil. QV_IMPORT_ROUNDS sets the rounds (default 9); QV_IMPORT_SECONDS
// the song's length (default 197, a 3:17 song); QV_IMPORT_APP runs another build of the
// application (an earlier one, for before/after figures on the same song and machine).
// To compare like with like on a shared machine, pin the whole bench (both sides) to the same
// cores: taskset -c 4-7 build/release/bench/analysis/import_bench.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string gDir;

bool run(const std::string& cmd) {
    int st = std::system(cmd.c_str());
    return st != -1 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

std::string output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The whole soundstretch process; *bpm gets its tempo.
double soundstretch(const std::string& wav, double* bpm) {
    auto t0 = Clock::now();
    std::string out = output("soundstretch '" + wav + "' -bpm 2>&1");
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    auto at = out.find("Detected BPM rate ");
    if (at != std::string::npos) *bpm = std::atof(out.c_str() + at + 18);
    return s;
}

struct OurRun {
    double process = -1, import = -1;
};

// The application on a fresh documents folder holding only the song.
OurRun ours(const std::string& wav, const std::string& docs) {
    OurRun r;
    run("rm -rf '" + docs + "' && mkdir -p '" + docs + "' && cp '" + wav + "' '" + docs + "/song.wav'");
    int fd[2];
    if (pipe(fd) != 0) return r;
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], 1);
        dup2(fd[1], 2);
        close(fd[0]);
        close(fd[1]);
        setenv("QUORVANE_NULL_AUDIO", "1", 1);
        setenv("QUORVANE_NETWORK", "offline", 1);
        setenv("DISPLAY", "", 1);
        const char* other = std::getenv("QV_IMPORT_APP");
        std::string app = other && *other ? other : QV_BINARY_DIR "/quorvane";
        execl(app.c_str(), app.c_str(), "--headless", "--documents", docs.c_str(), "--seconds", "0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fd[1]);
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    double importing = -1;
    std::string pending;
    char buf[4096];
    for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) {
        pending.append(buf, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            std::string line = pending.substr(0, nl);
            if (importing < 0 && line.find("] importing ") != std::string::npos) importing = since();
            if (r.import < 0 && importing >= 0 && line.find("] imported \"") != std::string::npos)
                r.import = since() - importing;
        }
    }
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.process = since();
    return r;
}

// A digest of the analysis files the import wrote (not the audio copy, whose name is new on each
// run), and the tempo in its record.
std::string analysisDigest(const std::string& docs, double* bpm) {
    std::string sums = output("cd '" + docs + "/tracks' && for f in *; do case \"$f\" in *.wav) ;; *) "
                              "printf '%s %s\\n' \"${f#*.}\" \"$(sha256sum < \"$f\" | cut -c1-16)\";; esac; done | sort");
    std::string xml = output("plistutil -i '" + docs + "/playlists.bin' -o - 2>/dev/null");
    auto at = xml.find("<key>bpm</key>");
    if (at != std::string::npos) {
        auto v = xml.find('>', xml.find('<', at + 14)) + 1;
        *bpm = std::atof(xml.c_str() + v);
    }
    std::string digest;
    std::istringstream in(sums);
    for (std::string l; std::getline(in, l);) digest += (digest.empty() ? "" : ",") + l;
    return digest;
}

void BM_ImportOneSongVsSoundstretch(benchmark::State& state) {
    const int rounds = std::getenv("QV_IMPORT_ROUNDS") ? std::max(1, std::atoi(std::getenv("QV_IMPORT_ROUNDS"))) : 9;
    const int seconds = std::getenv("QV_IMPORT_SECONDS") ? std::max(5, std::atoi(std::getenv("QV_IMPORT_SECONDS"))) : 197;
    char tmpl[] = "/tmp/qv-import-bench-XXXXXX";
    gDir = mkdtemp(tmpl);
    const std::string wav = gDir + "/song.wav";
    const std::string len = std::to_string(seconds);
    // Music-like and the same on every run (sox -R): a bass line, a pulse at 128 BPM, noise.
    if (!run("sox -R -n -r 44100 -c 2 -b 16 '" + wav + "' synth " + len + " sine 55 synth " + len +
             " pinknoise mix tremolo 2.1333 80 vol 0.5 2>/dev/null")) {
        state.SkipWithError("sox could not make the song");
        return;
    }
    std::vector<double> process, import, theirs;
    double theirBpm = 0, ourBpm = 0;
    std::map<std::string, int> digests;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            // Alternating which goes first, so that neither always meets a warmer cache.
            if (r % 2) theirs.push_back(soundstretch(wav, &theirBpm));
            OurRun o = ours(wav, gDir + "/docs");
            process.push_back(o.process);
            import.push_back(o.import);
            ++digests[analysisDigest(gDir + "/docs", &ourBpm)];
            if (r % 2 == 0) theirs.push_back(soundstretch(wav, &theirBpm));
        }
        state.SetIterationTime(median(import));
    }
    auto put = [&](const std::string& name, const std::vector<double>& v) {
        state.counters[name] = median(v);
        state.counters[name + "_min"] = *std::min_element(v.begin(), v.end());
        state.counters[name + "_max"] = *std::max_element(v.begin(), v.end());
    };
    put("ours_process_s", process);
    put("ours_import_s", import);
    put("soundstretch_s", theirs);
    state.counters["import_vs_soundstretch"] = median(import) / median(theirs);
    state.counters["process_vs_soundstretch"] = median(process) / median(theirs);
    state.counters["bpm"] = ourBpm;
    state.counters["soundstretch_bpm"] = theirBpm;
    state.counters["distinct_outputs"] = double(digests.size());
    std::string label = digests.empty() ? "" : digests.begin()->first;
    state.SetLabel(label);
    run("rm -rf '" + gDir + "'");
}
BENCHMARK(BM_ImportOneSongVsSoundstretch)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
