// Importing songs, whole process against whole process, beside `soundstretch <song> -bpm`
// (which reads the file and detects its tempo) on the same WAVE. The bench makes six songs of
// 2:10 to 4:50 with sox, each the same on every run (sox -R), at 92 to 174 BPM and of different
// timbres: kick, snare, hat and click patterns over bass tones, chords and noise, and the pulsed
// bass-and-noise song of 3:17 at 128 BPM that earlier figures of this bench were taken on.
// For each song:
// - "ours_process_s": the built application run headless with --seconds 0 on a documents folder
//   that holds only the song: start-up, the import (copy, analysis, images, beat data, the
//   record saved), the decks loaded, the exit;
// - "ours_import_s": within that run, from its "importing" log line to its "imported" one (the
//   file found to its record saved), as the lines arrive on the pipe;
// - "soundstretch_s": the whole soundstretch process, tempo detection alone (no output file);
// - "soundstretch_out_s": the whole `soundstretch <song> <out> -bpm` process, which detects the
//   tempo and then writes the song through its (unchanged) stretch to a WAVE;
// - "ours_cpu_s", "soundstretch_cpu_s", "soundstretch_out_cpu_s": user plus system time of each
//   process.
// They take turns, kRounds times, each on a fresh copy of the song, the one that goes first
// alternating; reported are the medians, their spread (min..max), "process_vs_soundstretch"
// (median whole process against median whole process), "import_vs_soundstretch" (median import
// span against the soundstretch process: the user's case of a song dropped on a running
// application) and "cpu_vs_soundstretch", all against tempo detection alone, and
// "process_vs_soundstretch_out" and "cpu_vs_soundstretch_out" against the run with an output file. The label carries the song's name, a digest
// of its WAVE and a digest of the analysis files the import wrote (identical on every run;
// compare it across builds to see outputs unchanged). The last benchmark, BM_ImportGeometricMean, gives the
// geometric means of the ratios over the songs that ran and the lowest and highest
// per-song "process_vs_soundstretch".
// Run: build with -DQV_BENCH=ON (Release), then build/<dir>/bench/analysis/import_bench. Needs
// sox, soundstretch, plistutil and python3 with PIL. QV_IMPORT_ROUNDS sets the rounds per song (default 9);
// QV_IMPORT_SECONDS, when set, gives every song that length instead of its own (short runs);
// QV_IMPORT_APP runs another build of the application (an earlier one, for before/after figures
// on the same songs and machine); --benchmark_filter=<song> runs some of the songs.
// QV_IMPORT_MP3=1 imports each song as a user's MP3 instead: 192 kbit/s, ID3v2 tags (title,
// artist, album) and a 600 x 600 front-cover picture, made with ffmpeg from the WAVE; soundstretch
// is then given that MP3 decoded back to a WAVE (the same audio the import analyses, and no
// decoding of its own).
// To compare like with like on a shared machine, pin the whole bench (both sides) to the same
// cores: taskset -c 6,7 build/release/bench/analysis/import_bench.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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

struct Song {
    const char* name;
    int bpm;
    int seconds;
    // Half-beat slots of one bar, repeated: K kick, S snare, H hat, C click, . nothing. Empty for
    // a song that is its bed alone.
    const char* pattern;
    // sox effects that make the bed under the pattern ("%s" is the length in seconds).
    const char* bed;
};

// Different tempi, lengths and timbres, so that no one song's luck (a tempo the detector settles
// on quickly, a short file) decides the figure.
const Song kSongs[] = {
    {"hiphop_092", 92, 150, "K.H.S.H.K.K.S.H.", "synth %s sine 55 synth %s brownnoise mix vol 0.4"},
    {"clicks_105", 105, 245, "C.C.C.C.", "synth %s triangle 98 synth %s sine mix 147 synth %s pinknoise mix vol 0.25"},
    {"house_118", 118, 220, "K.HHK.HH", "synth %s sawtooth 73 synth %s whitenoise mix lowpass 3000 vol 0.3"},
    {"pulse_128", 128, 197, "", "synth %s sine 55 synth %s pinknoise mix tremolo 2.1333 80 vol 0.5"},
    {"techno_140", 140, 290, "KHKHKHKH", "synth %s square 65 synth %s pinknoise mix lowpass 1500 vol 0.3"},
    {"dnb_174", 174, 130, "K.S.KKS.", "synth %s sine 82 synth %s sine mix 123 synth %s pinknoise mix vol 0.4"},
};

std::string gDir;

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// Makes the song's WAVE in gDir (once) and returns its path, empty when sox failed.
std::string makeSong(const Song& song, int seconds) {
    const std::string dir = gDir + "/" + song.name;
    const std::string wav = dir + "/song.wav";
    if (access(wav.c_str(), R_OK) == 0) return wav;
    const std::string len = std::to_string(seconds);
    if (!run("mkdir -p '" + dir + "'")) return {};
    const std::string bed = replaceAll(song.bed, "%s", len);
    // The song without a pattern is made as this bench made its one song before, sample for sample.
    if (!*song.pattern)
        return run("sox -R -n -r 44100 -c 2 -b 16 '" + wav + "' " + bed + " 2>/dev/null") ? wav : std::string();
    // Made at the song's rate, so that lengths in samples are the song's samples.
    const std::string sox = "sox -R -r 44100 -c 2 -n -b 16 ";
    // Each slot is exactly half a beat in samples, so the tempo holds over the whole song.
    const long slot = std::lround(44100.0 * 30.0 / song.bpm);
    const std::map<char, std::string> hits = {
        {'K', "synth 0.16 sine 130:45 fade q 0.002 0.16 0.13 vol 0.9"},
        {'S', "synth 0.14 whitenoise synth 0.14 sine mix 190 bandpass 1800 1.5q fade q 0.001 0.14 0.12 vol 0.7"},
        {'H', "synth 0.04 whitenoise highpass 7000 fade q 0.001 0.04 0.035 vol 0.5"},
        {'C', "synth 0.05 sine 800 fade q 0.001 0.05 0.045 vol 0.9"},
        {'.', "synth 1s sine 0 vol 0"},
    };
    std::string bar;
    for (const char c : std::string(song.pattern)) {
        const std::string slotWav = dir + "/slot_" + (c == '.' ? std::string("rest") : std::string(1, c)) + ".wav";
        if (access(slotWav.c_str(), R_OK) != 0 &&
            !run(sox + "'" + slotWav + "' " + hits.at(c) + " pad 0 " + std::to_string(slot) + "s trim 0 " +
                 std::to_string(slot) + "s 2>/dev/null"))
            return {};
        bar += " '" + slotWav + "'";
    }
    const long barSamples = slot * long(std::string(song.pattern).size());
    const long repeats = (long(seconds) * 44100 + barSamples - 1) / barSamples;
    const std::string rhythm = dir + "/rhythm.wav", bedWav = dir + "/bed.wav";
    bool ok = run("sox -R" + bar + " '" + dir + "/bar.wav' 2>/dev/null") &&
              run("sox -R '" + dir + "/bar.wav' '" + rhythm + "' repeat " + std::to_string(repeats - 1) + " trim 0 " + len +
                  " 2>/dev/null") &&
              run(sox + "'" + bedWav + "' " + bed + " 2>/dev/null") &&
              run("sox -R -m '" + rhythm + "' '" + bedWav + "' -b 16 '" + wav + "' gain -n -1 2>/dev/null");
    run("rm -f '" + dir + "'/slot_*.wav '" + dir + "/bar.wav' '" + rhythm + "' '" + bedWav + "'");
    return ok ? wav : std::string();
}

bool mp3Mode() {
    const char* v = std::getenv("QV_IMPORT_MP3");
    return v && *v && std::string(v) != "0";
}

// The song the application imports, and the WAVE soundstretch reads: the song's WAVE for both,
// or (QV_IMPORT_MP3) its MP3 and that MP3 decoded. Empty when ffmpeg failed.
std::pair<std::string, std::string> songFiles(const std::string& wav) {
    if (!mp3Mode()) return {wav, wav};
    const std::string dir = wav.substr(0, wav.rfind('/'));
    const std::string mp3 = dir + "/song.mp3", decoded = dir + "/decoded.wav";
    if (access(decoded.c_str(), R_OK) == 0) return {mp3, decoded};
    const std::string cover = dir + "/cover.jpg";
    const bool ok =
        run("ffmpeg -nostdin -y -loglevel error -f lavfi -i 'testsrc=size=600x600:rate=1' -frames:v 1 '" + cover + "'") &&
        run("ffmpeg -nostdin -y -loglevel error -i '" + wav + "' -i '" + cover + "' "
            "-map 0:a -map 1:v -c:a libmp3lame -b:a 192k -c:v copy -id3v2_version 3 -metadata title='Bench Song' "
            "-metadata artist='Bench Artist' -metadata album='Bench Album' -metadata:s:v title='Album cover' "
            "-metadata:s:v comment='Cover (front)' '" + mp3 + "'") &&
        run("ffmpeg -nostdin -y -loglevel error -i '" + mp3 + "' -map 0:a -c:a pcm_s16le '" + decoded + "'");
    return ok ? std::pair<std::string, std::string>{mp3, decoded} : std::pair<std::string, std::string>{};
}

struct Process {
    double wall = -1, cpu = -1;
};

// Runs argv with stdout and stderr on a pipe; each complete line goes to onLine with the time
// since the start. Wall time to the process's end and its user plus system time.
template <typename OnLine>
Process spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
              OnLine onLine) {
    Process r;
    int fd[2];
    if (pipe(fd) != 0) return r;
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd[1], 1);
        dup2(fd[1], 2);
        close(fd[0]);
        close(fd[1]);
        for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fd[1]);
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    std::string pending;
    char buf[4096];
    for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) {
        pending.append(buf, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            onLine(pending.substr(0, nl), since());
    }
    if (!pending.empty()) onLine(pending, since());
    close(fd[0]);
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    r.wall = since();
    r.cpu = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    return r;
}

// The whole soundstretch process, with an output file when `out` is not empty; *bpm gets its tempo.
Process soundstretch(const std::string& wav, const std::string& out, double* bpm) {
    std::vector<std::string> argv{"soundstretch", wav};
    if (!out.empty()) argv.push_back(out);
    argv.push_back("-bpm");
    return spawn(argv, {}, [&](const std::string& line, double) {
        auto at = line.find("Detected BPM rate ");
        if (at != std::string::npos) *bpm = std::atof(line.c_str() + at + 18);
    });
}

struct OurRun {
    Process process;
    double import = -1;
};

// The application on a fresh documents folder holding only the song.
OurRun ours(const std::string& wav, const std::string& docs) {
    OurRun r;
    const std::string name = wav.substr(wav.rfind('.'));
    run("rm -rf '" + docs + "' && mkdir -p '" + docs + "' && cp '" + wav + "' '" + docs + "/song" + name + "'");
    const char* other = std::getenv("QV_IMPORT_APP");
    const std::string app = other && *other ? other : QV_BINARY_DIR "/quorvane";
    double importing = -1;
    r.process = spawn({app, "--headless", "--documents", docs, "--seconds", "0"},
                      {{"QUORVANE_NULL_AUDIO", "1"}, {"QUORVANE_NETWORK", "offline"}, {"DISPLAY", ""}},
                      [&](const std::string& line, double at) {
                          if (importing < 0 && line.find("] importing ") != std::string::npos) importing = at;
                          if (r.import < 0 && importing >= 0 && line.find("] imported \"") != std::string::npos)
                              r.import = at - importing;
                      });
    return r;
}

// A digest of the analysis files the import wrote (not the audio copy, whose name is new on each
// run), and the tempo in its record. A PNG counts by its pixels as python3's PIL decodes them (how
// it is compressed may change between builds), every other file by its bytes.
std::string analysisDigest(const std::string& docs, double* bpm) {
    std::string sums = output("cd '" + docs + "/tracks' && for f in *; do case \"$f\" in *.wav|*.mp3) ;; *.png) "
                              "printf '%s %s\\n' \"${f#*.}\" \"$(/usr/bin/python3 -c 'import hashlib, sys; from PIL import Image; "
                              "i = Image.open(sys.argv[1]); print(hashlib.sha256(i.mode.encode() + bytes(str(i.size), \"ascii\") + "
                              "i.tobytes()).hexdigest()[:16])' \"$f\")\";; *) "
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

struct Ratios {
    double process, import, cpu, processOut, cpuOut;
};
std::vector<Ratios> gRatios;

void BM_ImportVsSoundstretch(benchmark::State& state, const Song* song) {
    const int rounds = std::getenv("QV_IMPORT_ROUNDS") ? std::max(1, std::atoi(std::getenv("QV_IMPORT_ROUNDS"))) : 9;
    const int seconds =
        std::getenv("QV_IMPORT_SECONDS") ? std::max(5, std::atoi(std::getenv("QV_IMPORT_SECONDS"))) : song->seconds;
    const std::string made = makeSong(*song, seconds);
    if (made.empty()) {
        state.SkipWithError("sox could not make the song");
        return;
    }
    // What the application imports (`imported`) and what soundstretch reads (`wav`).
    const auto [imported, wav] = songFiles(made);
    if (imported.empty()) {
        state.SkipWithError("ffmpeg could not make the MP3");
        return;
    }
    const std::string docs = gDir + "/" + song->name + "/docs";
    std::vector<double> process, import, cpu, theirs, theirCpu, theirsOut, theirOutCpu;
    const std::string out = gDir + "/" + song->name + "/soundstretch-out.wav";
    double theirBpm = 0, ourBpm = 0;
    std::map<std::string, int> digests;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            auto theirTurn = [&] {
                Process p = soundstretch(wav, "", &theirBpm);
                theirs.push_back(p.wall);
                theirCpu.push_back(p.cpu);
                p = soundstretch(wav, out, &theirBpm);
                theirsOut.push_back(p.wall);
                theirOutCpu.push_back(p.cpu);
                run("rm -f '" + out + "'");
            };
            // Alternating which goes first, so that neither always meets a warmer cache.
            if (r % 2) theirTurn();
            OurRun o = ours(imported, docs);
            process.push_back(o.process.wall);
            cpu.push_back(o.process.cpu);
            import.push_back(o.import);
            ++digests[analysisDigest(docs, &ourBpm)];
            if (r % 2 == 0) theirTurn();
        }
        state.SetIterationTime(median(process));
    }
    auto put = [&](const std::string& name, const std::vector<double>& v) {
        state.counters[name] = median(v);
        state.counters[name + "_min"] = *std::min_element(v.begin(), v.end());
        state.counters[name + "_max"] = *std::max_element(v.begin(), v.end());
    };
    put("ours_process_s", process);
    put("ours_import_s", import);
    put("ours_cpu_s", cpu);
    put("soundstretch_s", theirs);
    put("soundstretch_cpu_s", theirCpu);
    put("soundstretch_out_s", theirsOut);
    put("soundstretch_out_cpu_s", theirOutCpu);
    const Ratios ratios{median(process) / median(theirs), median(import) / median(theirs),
                        median(cpu) / median(theirCpu), median(process) / median(theirsOut),
                        median(cpu) / median(theirOutCpu)};
    gRatios.push_back(ratios);
    state.counters["process_vs_soundstretch"] = ratios.process;
    state.counters["import_vs_soundstretch"] = ratios.import;
    state.counters["cpu_vs_soundstretch"] = ratios.cpu;
    state.counters["process_vs_soundstretch_out"] = ratios.processOut;
    state.counters["cpu_vs_soundstretch_out"] = ratios.cpuOut;
    state.counters["song_s"] = seconds;
    state.counters["bpm"] = ourBpm;
    state.counters["soundstretch_bpm"] = theirBpm;
    state.counters["distinct_outputs"] = double(digests.size());
    std::string songDigest = output("sha256sum < '" + imported + "' | cut -c1-16");
    if (!songDigest.empty() && songDigest.back() == '\n') songDigest.pop_back();
    state.SetLabel(std::string(song->name) + " song " + songDigest + " " + (digests.empty() ? "" : digests.begin()->first));
    run("rm -rf '" + docs + "'");
}

// Over the songs that ran before it.
void BM_ImportGeometricMean(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(0);
    if (gRatios.empty()) {
        state.SkipWithError("no song ran");
        return;
    }
    auto geomean = [](double Ratios::*field) {
        double logs = 0;
        for (const Ratios& r : gRatios) {
            if (!(r.*field > 0)) return -1.0;  // a run without its figure (no import line seen)
            logs += std::log(r.*field);
        }
        return std::exp(logs / double(gRatios.size()));
    };
    state.counters["songs"] = double(gRatios.size());
    state.counters["process_vs_soundstretch"] = geomean(&Ratios::process);
    state.counters["import_vs_soundstretch"] = geomean(&Ratios::import);
    state.counters["cpu_vs_soundstretch"] = geomean(&Ratios::cpu);
    state.counters["process_vs_soundstretch_out"] = geomean(&Ratios::processOut);
    state.counters["cpu_vs_soundstretch_out"] = geomean(&Ratios::cpuOut);
    auto [lo, hi] = std::minmax_element(gRatios.begin(), gRatios.end(),
                                        [](const Ratios& a, const Ratios& b) { return a.process < b.process; });
    state.counters["process_vs_soundstretch_min"] = lo->process;
    state.counters["process_vs_soundstretch_max"] = hi->process;
}

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/qv-import-bench-XXXXXX";
    gDir = mkdtemp(tmpl);
    for (const Song& song : kSongs)
        benchmark::RegisterBenchmark((std::string("BM_ImportVsSoundstretch/") + song.name).c_str(), BM_ImportVsSoundstretch,
                                     &song)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ImportGeometricMean", BM_ImportGeometricMean)->UseManualTime()->Iterations(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    run("rm -rf '" + gDir + "'");
    return 0;
}
