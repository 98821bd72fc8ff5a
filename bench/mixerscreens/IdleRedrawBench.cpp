// The built application in a real window (Xvfb): how many frames a second the pro DJ screen draws
// and what share of a core its main thread (and the whole process) spends, while nothing moves
// (both decks paused, no touch) and while both decks play. A still screen should draw next to
// nothing; a playing one only what turns and scrolls.
//
// Each scenario launches `quorvane` (this tree's) with QUORVANE_FRAME_STATS=1 (the host logs the
// frames it drew every second) on a library of the built-in tracks, waits until both decks hold a
// track (and, for Playing, until the status line shows both playing after taps on their play
// buttons), lets it settle for 2 s and measures QV_IDLE_SECONDS (default 10) of real time.
// Counters: frames_per_second, main_thread_core_share, process_core_share.
//
// Run: build with -DQV_BENCH=ON (Release), then build/<dir>/bench/mixerscreens/idle_redraw_bench.
// Needs xvfb-run and xdotool.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

int measureSeconds() {
    const char* v = std::getenv("QV_IDLE_SECONDS");
    int s = v ? std::atoi(v) : 10;
    return s < 3 ? 3 : s > 600 ? 600 : s;
}

void Screen(benchmark::State& state, bool playing) {
    char tmpl[] = "/tmp/qv-idle-redraw-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::string dir = tmpl, app = std::string(QV_BENCH_APP);
    std::string env = "QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline QUORVANE_FRAME_STATS=1 ";
    run(env + app + " --headless --seconds 0 --documents " + dir + "/docs > /dev/null 2>&1");
    std::ofstream(dir + "/run.sh")
        << "LOG=" << dir << "/app.log\n"
        << "waitlog() { for i in $(seq 1200); do grep -q \"$1\" $LOG && return 0; sleep 0.1; done; echo FAIL \"$1\"; exit 1; }\n"
        << "tap() { xdotool mousemove --window $W $1 $2; sleep 0.1; xdotool mousedown 1; sleep 0.1; xdotool mouseup 1; sleep 0.5; }\n"
        << "cpu() { awk '{print $14 + $15}' $1; }\n"
        << env << app << " --documents " << dir << "/docs > $LOG 2>&1 &\npid=$!\n"
        << "waitlog launched\n"
        << "for i in $(seq 600); do W=$(xdotool search --onlyvisible --name Quorvane 2>/dev/null | head -1); [ -n \"$W\" ] && break; sleep 0.1; done\n"
        << "waitlog 'A: \"[^\"]*\" .* | B: \"'\n"
        << (playing ? "for k in 1 2 3 4 5; do grep -q 'A: .* playing | B: .* playing' $LOG && break; "
                      "grep -q 'A: [^|]* playing' $LOG || tap 160 578; grep -q 'B: [^|]* playing' $LOG || tap 864 578; sleep 1.5; done\n"
                      "waitlog 'A: .* playing | B: .* playing'\n"
                    : "")
        << "sleep 2\nn0=$(wc -l < $LOG)\nm0=$(cpu /proc/$pid/task/$pid/stat)\np0=$(cpu /proc/$pid/stat)\nt0=$(date +%s.%N)\n"
        << "sleep " << measureSeconds() << "\n"
        << "m1=$(cpu /proc/$pid/task/$pid/stat)\np1=$(cpu /proc/$pid/stat)\nt1=$(date +%s.%N)\n"
        << "kill $pid; wait $pid\n"
        << "frames=$(tail -n +$((n0 + 1)) $LOG | grep -o 'host: [0-9]* frames in [0-9.]* s' | awk '{f += $2; s += $5} END {if (s > 0) print f / s; else print 0}')\n"
        << "echo RESULT $frames $(awk -v a=$m0 -v b=$m1 -v c=$p0 -v d=$p1 -v s=$t0 -v e=$t1 -v hz=$(getconf CLK_TCK) "
           "'BEGIN {print (b - a) / hz / (e - s), (d - c) / hz / (e - s)}')\n";
    for (auto _ : state) {
        std::string out = run("xvfb-run -a -s '-screen 0 1280x1024x24' bash " + dir + "/run.sh 2>&1");
        std::istringstream in(out.substr(out.find("RESULT") == std::string::npos ? out.size() : out.find("RESULT") + 6));
        double fps = -1, mainShare = -1, processShare = -1;
        if (!(in >> fps >> mainShare >> processShare)) {
            state.SkipWithError(("the run did not report: " + out).c_str());
            break;
        }
        state.counters["frames_per_second"] = fps;
        state.counters["main_thread_core_share"] = mainShare;
        state.counters["process_core_share"] = processShare;
    }
    run("rm -rf " + dir);
}

void Idle(benchmark::State& state) { Screen(state, false); }
void Playing(benchmark::State& state) { Screen(state, true); }

}  // namespace

BENCHMARK(Idle)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Playing)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
