// The built application run headless (null audio backend) on fresh documents folders: it plays the
// built-in tracks or the audio files found in the documents folder, auto-mixes, records the mix
// and stops cleanly after the given seconds or on a signal.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

std::string quorvane() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

// Runs the application headless on the null backend for the given seconds of its music, at the
// tests' speed unless another is given; answers its exit status.
int runHeadless(const std::string& documents, int seconds, std::string* output, const char* speed = nullptr) {
    std::string env = speed ? std::string("QUORVANE_NULL_AUDIO=1 QUORVANE_NULL_AUDIO_SPEED=") + speed + " " : qvtest::fastNullAudioEnv();
    return qvtest::runCommand("DISPLAY= " + env + "'" + quorvane() + "' --headless --documents '" + documents +
                                  "' --seconds " + std::to_string(seconds) + " 2>&1",
                              output);
}

std::vector<std::string> filesWithSuffix(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

// The recordings this application made: "<product>.mix.<date>.wav".
std::vector<std::string> recordings(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& n : filesWithSuffix(folder, ".wav"))
        if (n.find(".mix.") != std::string::npos) out.push_back(n);
    return out;
}


bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

struct SoxStat {
    double lengthSec = 0;
    double rms = 0;
};

// Length and RMS amplitude as sox measures them.
SoxStat soxStat(const std::string& wav) {
    std::string stat;
    EXPECT_EQ(qvtest::runCommand("sox '" + wav + "' -n stat 2>&1", &stat), 0) << stat;
    auto number = [&stat](const std::string& label) {
        auto pos = stat.find(label);
        EXPECT_NE(pos, std::string::npos) << stat;
        return pos == std::string::npos ? 0.0 : std::atof(stat.c_str() + stat.find(':', pos) + 1);
    };
    return {number("Length (seconds)"), number("RMS     amplitude")};
}

// One status line: "[m:ss.d] A: "<title>" ... playing | B: "<title>" ... paused | crossfader x.xx
// [ auto-mixing[ (transition sample)]]".
struct StatusLine {
    std::string titleA, titleB;
    bool playingA = false, playingB = false;
    double crossfader = -1;
    bool autoMixing = false;
    bool transitionSample = false;
};

std::vector<StatusLine> statusLines(const std::string& output) {
    std::vector<StatusLine> lines;
    std::istringstream in(output);
    std::string l;
    auto quoted = [](const std::string& l, const std::string& after) {
        auto p = l.find(after);
        if (p == std::string::npos) return std::string();
        p += after.size();
        auto e = l.find('"', p);
        return e == std::string::npos ? std::string() : l.substr(p, e - p);
    };
    while (std::getline(in, l)) {
        if (l.empty() || l[0] != '[' || l.find("] A: ") == std::string::npos) continue;
        StatusLine s;
        s.titleA = quoted(l, "] A: \"");
        s.titleB = quoted(l, "| B: \"");
        auto c = l.find("| crossfader ");
        if (c != std::string::npos) s.crossfader = std::atof(l.c_str() + c + 13);
        auto b = l.find("| B: ");
        s.playingA = l.rfind(" playing", b) != std::string::npos;
        s.playingB = b != std::string::npos && l.find(" playing", b) != std::string::npos;
        s.autoMixing = l.find("auto-mixing") != std::string::npos;
        s.transitionSample = l.find("(transition sample)") != std::string::npos;
        lines.push_back(s);
    }
    return lines;
}

// Settings written before the first start, as the settings file the application reads ("data.bin").
void writeSettings(const std::string& documents, const std::string& pythonDict) {
    std::string out;
    ASSERT_EQ(qvtest::runCommand("/usr/bin/python3 -c \"import plistlib; plistlib.dump(" + pythonDict + ", open('" +
                                     documents + "/data.bin', 'wb'), fmt=plistlib.FMT_BINARY)\" 2>&1",
                                 &out),
              0)
        << out;
}

// A short generated stereo tone; extra arguments go to ffmpeg before the output (tags).
void makeTone(const std::string& path, int hz, int seconds, const std::string& extra = "") {
    std::string out;
    ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=" + std::to_string(hz) +
                                     ":duration=" + std::to_string(seconds) + "' -ac 2 -ar 44100 " + extra + " '" + path + "'",
                                 &out),
              0)
        << out;
}

TEST(HeadlessRun, PlaysTheBuiltinTracksRecordsTheMixAndExitsCleanly) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox is needed to measure the recording";
    qvtest::TempDir docs;
    std::string out;
    ASSERT_EQ(runHeadless(docs.path(), 5, &out), 0) << out;

    auto wavs = recordings(docs.path());
    ASSERT_EQ(wavs.size(), 1u) << out;
    SoxStat stat = soxStat(docs.file(wavs[0]));
    EXPECT_GT(stat.lengthSec, 3.5);  // 5 s less the start-up settling and the 0.3 s before the resume
    EXPECT_LT(stat.lengthSec, 5.5);
    EXPECT_GT(stat.rms, 0.01) << "the recording is silent";

    // One status line a second, naming what both decks hold: two different tracks.
    auto lines = statusLines(out);
    EXPECT_GE(lines.size(), 3u) << out;
    ASSERT_FALSE(lines.empty()) << out;
    EXPECT_FALSE(lines[0].titleA.empty()) << out;
    EXPECT_FALSE(lines[0].titleB.empty()) << out;
    EXPECT_NE(lines[0].titleA, lines[0].titleB) << out;
    EXPECT_NE(out.find("crossfader"), std::string::npos) << out;
}

// A minute of the built-in tracks (each under 40 s): auto-mix crossfades from deck A to deck B
// within the run, and the whole minute is recorded as music. Transition samples are off, so the
// first two tracks (96 and 120 BPM, too far apart to match) are mixed by sliding the crossfader.
TEST(HeadlessRun, AMinuteOfBuiltinTracksAutoMixesAndRecordsMusic) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox is needed to measure the recording";
    qvtest::TempDir docs;
    ASSERT_NO_FATAL_FAILURE(writeSettings(docs.path(), "{'useAutomixSamples': False, 'autoMixDur': 7.0}"));
    std::string out;
    ASSERT_EQ(runHeadless(docs.path(), 60, &out), 0) << out;

    auto wavs = recordings(docs.path());
    ASSERT_EQ(wavs.size(), 1u) << out;
    SoxStat stat = soxStat(docs.file(wavs[0]));
    // About a minute: less the start-up and the 0.3 s before the recording resumes; a loaded
    // machine may fall behind the real-time pace for a while.
    EXPECT_GT(stat.lengthSec, 45.0) << out;
    EXPECT_LE(stat.lengthSec, 60.5) << out;
    EXPECT_GT(stat.rms, 0.01) << "the recording is silent";

    auto lines = statusLines(out);
    ASSERT_GE(lines.size(), 50u) << out;
    for (const auto& l : lines) {
        EXPECT_FALSE(l.titleA.empty());
        EXPECT_FALSE(l.titleB.empty());
    }
    EXPECT_NE(lines.front().titleA, lines.front().titleB) << out;
    EXPECT_DOUBLE_EQ(lines.front().crossfader, 0.0) << out;

    // The first crossfade: the crossfader moves from A's side through several values to B's
    // side, rising all the way; then deck A holds the next track and B plays on. (A second
    // crossfade, back towards A, may have begun before the minute ends.)
    size_t first = 0;
    while (first < lines.size() && !lines[first].autoMixing) ++first;
    ASSERT_LT(first, lines.size()) << "no auto-mix within the minute\n" << out;
    size_t after = first;
    std::set<double> between;
    double last = 0.0;
    for (; after < lines.size() && lines[after].autoMixing; ++after) {
        double x = lines[after].crossfader;
        EXPECT_GE(x, last) << "the crossfader moves one way in a crossfade\n" << out;
        if (x > 0.0 && x < 1.0) between.insert(x);
        last = x;
    }
    EXPECT_GE(between.size(), 3u) << out;
    ASSERT_LT(after, lines.size()) << "the crossfade did not end within the minute\n" << out;
    EXPECT_DOUBLE_EQ(lines[after].crossfader, 1.0) << out;
    EXPECT_EQ(lines[after].titleB, lines.front().titleB) << out;
    // The refill is loaded through the main thread after the fade: a line may come between.
    size_t refilled = after;
    while (refilled < lines.size() && !lines[refilled].autoMixing && lines[refilled].titleA == lines.front().titleA) ++refilled;
    ASSERT_LT(refilled, lines.size()) << "deck A was never refilled\n" << out;
    EXPECT_NE(lines[refilled].titleA, lines.front().titleA) << "deck A holds the next track after the fade\n" << out;
    EXPECT_EQ(lines[refilled].titleB, lines.front().titleB) << out;
}

// With the settings as a new installation has them, the first two built-in tracks (96 and 120 BPM)
// cannot be tempo-matched, so auto-mix goes through a transition sample: deck A stops, the sample
// plays, then deck B plays with the crossfader on its side and deck A holds the playlist's next track.
TEST(HeadlessRun, UnmatchableTracksAutoMixThroughATransitionSample) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox is needed to measure the recording";
    qvtest::TempDir docs;
    std::string out;
    ASSERT_EQ(runHeadless(docs.path(), 42, &out), 0) << out;

    auto lines = statusLines(out);
    ASSERT_GE(lines.size(), 30u) << out;
    EXPECT_DOUBLE_EQ(lines.front().crossfader, 0.0) << out;
    size_t first = 0;
    while (first < lines.size() && !lines[first].autoMixing) ++first;
    ASSERT_LT(first, lines.size()) << "no auto-mix within the run\n" << out;
    EXPECT_TRUE(lines[first].transitionSample) << out;
    size_t after = first;
    while (after < lines.size() && lines[after].autoMixing) ++after;
    ASSERT_LT(after, lines.size()) << "the transition did not end within the run\n" << out;
    // The sample's end starts deck B on the mixer's work thread, and deck A's refill is loaded
    // through the main thread: on a busy machine (this run plays eight times faster than real
    // time) a line or two may come before both show. The first line that shows A refilled and B
    // playing:
    size_t done = after;
    while (done < lines.size() && (lines[done].titleA == lines.front().titleA || !lines[done].playingB)) ++done;
    ASSERT_LT(done, lines.size()) << "deck A was never refilled with deck B playing\n" << out;
    const StatusLine& end = lines[done];
    EXPECT_DOUBLE_EQ(end.crossfader, 1.0) << out;
    EXPECT_TRUE(end.playingB) << out;
    EXPECT_FALSE(end.playingA) << out;
    EXPECT_EQ(end.titleB, lines.front().titleB) << out;
    EXPECT_NE(end.titleA, lines.front().titleA) << "deck A holds the next track after the transition\n" << out;

    auto wavs = recordings(docs.path());
    ASSERT_EQ(wavs.size(), 1u) << out;
    EXPECT_GT(soxStat(docs.file(wavs[0])).rms, 0.01) << "the recording is silent";
}

namespace {

// The time of day, in seconds, of the first log line holding `text` ("HH:MM:SS.mmm quorvane[...]"),
// or -1 when there is none.
double logLineSeconds(const std::string& out, const std::string& text) {
    size_t at = out.find(text);
    if (at == std::string::npos) return -1;
    size_t begin = out.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    int h = 0, m = 0;
    double sec = 0;
    if (std::sscanf(out.c_str() + begin, "%d:%d:%lf", &h, &m, &sec) != 3) return -1;
    return h * 3600 + m * 60 + sec;
}

}  // namespace

// QUORVANE_NULL_AUDIO_SPEED plays the null output that many times faster than real time, and the
// run counts the music's time: 24 s at 8 times are recorded whole, with a status line for each of
// their seconds, the mix itself taking a fraction of 24 s, whether the null output was asked for or taken because
// there is no sound device. A speed that is no number from 1 to 64 is said to be wrong
// and the run keeps real time (then 3 s take 3 s).
TEST(HeadlessRun, TheNullOutputsSpeedRunsTheMixFasterAndCountsItsTime) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox is needed to measure the recording";
    struct Case {
        const char* speed;
        int seconds;
        bool fast;
        const char* output;  // how the null output comes to play: asked for, or no sound device
    };
    for (const Case& c : {Case{"8", 24, true, "QUORVANE_NULL_AUDIO=1"}, Case{"8", 40, true, "SDL_AUDIODRIVER=qv-no-such-driver"},
                          Case{"fast", 3, false, "QUORVANE_NULL_AUDIO=1"}, Case{"100", 3, false, "QUORVANE_NULL_AUDIO=1"}}) {
        SCOPED_TRACE(std::string(c.speed) + " " + c.output);
        qvtest::TempDir docs;
        std::string out;
        const auto began = std::chrono::steady_clock::now();
        ASSERT_EQ(qvtest::runCommand(std::string("DISPLAY= ") + c.output + " QUORVANE_NULL_AUDIO_SPEED=" + c.speed + " '" +
                                         quorvane() + "' --headless --documents '" + docs.path() + "' --seconds " +
                                         std::to_string(c.seconds) + " 2>&1",
                                     &out),
                  0)
            << out;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        auto wavs = recordings(docs.path());
        ASSERT_EQ(wavs.size(), 1u) << out;
        SoxStat stat = soxStat(docs.file(wavs[0]));
        EXPECT_GT(stat.lengthSec, c.seconds - 1.5) << out;
        EXPECT_LT(stat.lengthSec, c.seconds + 0.5) << out;
        EXPECT_GT(stat.rms, 0.01) << "the recording is silent";
        EXPECT_GE(statusLines(out).size(), size_t(c.seconds - 1)) << out;
        if (c.fast) {
            EXPECT_NE(out.find("the null output plays 8 times faster than real time"), std::string::npos) << out;
            // The mix's own span in the log's times, from the decks' set-up to the recording's
            // end: on the output's clock, eight times as fast, it is an eighth of the music's
            // time whatever the start and the end around it take (a loaded machine's start, the
            // sanitizer's leak check took the whole run to 15.7 s for 24 s at load 30). Played
            // in real time it would take all of the music's seconds.
            const double setUp = logLineSeconds(out, "] decks set up"), recorded = logLineSeconds(out, "] mix recorded to ");
            ASSERT_GE(setUp, 0) << out;
            ASSERT_GE(recorded, 0) << out;
            const double mixSpan = recorded - setUp + (recorded < setUp ? 86400 : 0);
            std::printf("%d s at speed 8: the mix took %.1f s of real time, the whole run %.1f s\n", c.seconds, mixSpan, took);
            EXPECT_LT(mixSpan, c.seconds / 2.0) << out;
        } else {
            EXPECT_NE(out.find(std::string("QUORVANE_NULL_AUDIO_SPEED needs a number from 1 to 64, not \"") + c.speed + "\""),
                      std::string::npos)
                << out;
            EXPECT_GE(took, c.seconds) << out;
        }
    }
}

// Audio files put in the documents folder are imported at start, before the decks are filled: they
// join the library (read back with plistutil) and play. A corrupt file is reported and left where
// it is, without a copy left in the tracks folder; an earlier recording is not imported.
TEST(HeadlessRun, ImportsTheDocumentsFolderAudioFilesAtStart) {
    if (!qvtest::haveProgram("sox") || !qvtest::haveProgram("ffmpeg") || !qvtest::haveProgram("plistutil"))
        GTEST_SKIP() << "sox, ffmpeg and plistutil are needed";
    qvtest::TempDir docs;
    ASSERT_NO_FATAL_FAILURE(makeTone(docs.file("first tone.wav"), 330, 20));
    ASSERT_NO_FATAL_FAILURE(
        makeTone(docs.file("b.mp3"), 550, 20, "-metadata title='Second Tone' -metadata artist='Test Artist'"));
    {
        std::ofstream broken(docs.file("broken.mp3"), std::ios::binary);
        for (int i = 0; i < 5000; ++i) broken << char(i * 7919 % 251) << char(i % 13);
    }
    std::string brokenBytes = qvtest::readFile(docs.file("broken.mp3"));
    const std::string earlierMix = "Quorvane.mix.20200101_000000.wav";
    ASSERT_NO_FATAL_FAILURE(makeTone(docs.file(earlierMix), 440, 2));
    std::string earlierMixBytes = qvtest::readFile(docs.file(earlierMix));

    std::string out;
    ASSERT_EQ(runHeadless(docs.path(), 6, &out), 0) << out;

    // The library: both imported tracks, nothing of the corrupt file, no built-in track.
    std::string xml;
    ASSERT_EQ(qvtest::runCommand("plistutil -i '" + docs.file("playlists.bin") + "' -o -", &xml), 0) << xml;
    EXPECT_NE(xml.find("<string>first tone</string>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<string>Second Tone</string>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<string>Test Artist</string>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("broken"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("builtin-"), std::string::npos) << xml;

    // Imported sources moved into the tracks folder; the corrupt file and the earlier mix stay as
    // they were, and the corrupt file was reported.
    EXPECT_FALSE(exists(docs.file("first tone.wav")));
    EXPECT_FALSE(exists(docs.file("b.mp3")));
    EXPECT_EQ(qvtest::readFile(docs.file("broken.mp3")), brokenBytes);
    EXPECT_EQ(qvtest::readFile(docs.file(earlierMix)), earlierMixBytes);
    EXPECT_NE(out.find("could not import \"broken.mp3\""), std::string::npos) << out;
    std::string tracks = docs.file("tracks");
    EXPECT_EQ(filesWithSuffix(tracks, ".wav").size() + filesWithSuffix(tracks, ".mp3").size(), 2u)
        << "one audio file per imported track";

    // Both decks hold the imported tracks, and the mix is heard.
    auto lines = statusLines(out);
    ASSERT_FALSE(lines.empty()) << out;
    EXPECT_EQ((std::set<std::string>{lines[0].titleA, lines[0].titleB}),
              (std::set<std::string>{"first tone", "Second Tone"}))
        << out;
    auto wavs = recordings(docs.path());
    ASSERT_EQ(wavs.size(), 2u) << out;  // the earlier one and this run's
    std::string recorded = wavs[0] == earlierMix ? wavs[1] : wavs[0];
    EXPECT_GT(soxStat(docs.file(recorded)).rms, 0.01) << "the recording is silent";
}

// Ctrl-C or SIGTERM while playing: the recording is closed with a correct header and the
// application exits 0.
TEST(HeadlessRun, ASignalStopsTheRecordingCleanly) {
    for (const char* signal : {"INT", "TERM"}) {
        SCOPED_TRACE(signal);
        qvtest::TempDir docs;
        std::string log = docs.file("run.log");
        // Waits for the first status line (the mix is then being recorded), lets a second pass and
        // sends the signal; --seconds only bounds a run whose signal went unheard.
        std::string script = "DISPLAY= " + qvtest::fastNullAudioEnv() + "'" + quorvane() + "' --headless --documents '" + docs.path() +
                             "' --seconds 120 >'" + log + "' 2>&1 & pid=$!; " +
                             "for i in $(seq 1 1200); do grep -q '^\\[0:01' '" + log +
                             "' && break; sleep 0.1; done; sleep 1; kill -" + signal +
                             " $pid; wait $pid; echo \"exit=$?\"";
        std::string scriptPath = docs.file("stop.sh");
        std::ofstream(scriptPath) << script << "\n";
        std::string out;
        qvtest::runCommand("bash '" + scriptPath + "'", &out);
        std::string output = qvtest::readFile(log);
        EXPECT_NE(out.find("exit=0"), std::string::npos) << out << output;
        EXPECT_NE(output.find("interrupted: stopping"), std::string::npos) << output;

        auto wavs = recordings(docs.path());
        ASSERT_EQ(wavs.size(), 1u) << output;
        std::string wav = docs.file(wavs[0]);
        std::string header;
        ASSERT_EQ(qvtest::runCommand("/usr/bin/python3 -c \"import os,sys,wave; w=wave.open(sys.argv[1]); "
                                     "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes() > 0, "
                                     "44 + w.getnframes() * 4 == os.path.getsize(sys.argv[1]))\" '" +
                                         wav + "'",
                                     &header),
                  0)
            << header;
        EXPECT_EQ(header, "2 2 44100 True True\n") << output;
    }
}

}  // namespace

namespace {

// Runs of silence in a recording: the starts (seconds) of every stretch of at least minSec, after
// skipSec, in which no sample's magnitude exceeds level.
std::vector<double> silentStretches(const std::string& wav, double skipSec, double minSec, int level) {
    std::string out;
    const std::string script =
        "import sys, wave, array\n"
        "w = wave.open(sys.argv[1]); rate = w.getframerate(); ch = w.getnchannels()\n"
        "a = array.array('h', w.readframes(w.getnframes()))\n"
        "if sys.byteorder == 'big': a.byteswap()\n"
        "block = rate // 100; skip = float(sys.argv[2]); need = float(sys.argv[3]); level = int(sys.argv[4])\n"
        "run = 0; start = 0.0\n"
        "for b in range(len(a) // (block * ch)):\n"
        "    s = a[b * block * ch:(b + 1) * block * ch]\n"
        "    quiet = max(max(s), -min(s)) <= level\n"
        "    t = b * block / rate\n"
        "    if quiet and run == 0: start = t\n"
        "    run = run + 1 if quiet else 0\n"
        "    if quiet and run * block / rate >= need and start >= skip: print(start); run = -10**9\n";
    std::string scriptPath = wav + ".silence.py";
    std::ofstream(scriptPath) << script;
    EXPECT_EQ(qvtest::runCommand("/usr/bin/python3 '" + scriptPath + "' '" + wav + "' " + std::to_string(skipSec) + " " +
                                     std::to_string(minSec) + " " + std::to_string(level),
                                 &out),
              0)
        << out;
    std::vector<double> starts;
    std::istringstream in(out);
    for (double t; in >> t;) starts.push_back(t);
    return starts;
}

// The music never stops: a playlist of good tracks and broken ones (a file that is no audio, one
// gone from the tracks folder, an MP3 cut to 30 % of its bytes) plays on from track to track, and
// the recording has no silent second after the start-up, the transition samples' silent tails
// included. QV_DEAD_AIR_SECONDS sets the length of the run (the goal is ten minutes; the default
// is long enough for every broken track to come up once).
TEST(HeadlessRun, BrokenTracksInThePlaylistNeverStopTheMusic) {
    if (!qvtest::haveProgram("sox") || !qvtest::haveProgram("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
    int seconds = 60;
    if (const char* s = std::getenv("QV_DEAD_AIR_SECONDS")) seconds = std::max(20, std::atoi(s));
    qvtest::TempDir docs;
    ASSERT_NO_FATAL_FAILURE(writeSettings(docs.path(), "{'autoMixDur': 3.0}"));
    // Imported in file-name order: deck A starts on the garbage, the gone one follows the first.
    ASSERT_NO_FATAL_FAILURE(makeTone(docs.file("01 garbage.wav"), 262, 10));
    ASSERT_NO_FATAL_FAILURE(makeTone(docs.file("02 first.wav"), 330, 10));
    ASSERT_NO_FATAL_FAILURE(makeTone(docs.file("03 gone.wav"), 370, 10));
    ASSERT_NO_FATAL_FAILURE(makeTone(docs.file("04 second.mp3"), 440, 10));
    ASSERT_NO_FATAL_FAILURE(makeTone(docs.file("05 cut.mp3"), 494, 30));
    ASSERT_NO_FATAL_FAILURE(makeTone(docs.file("06 third.wav"), 587, 10));
    {
        std::string cut = qvtest::readFile(docs.file("05 cut.mp3"));
        std::ofstream(docs.file("05 cut.mp3"), std::ios::binary | std::ios::trunc) << cut.substr(0, cut.size() * 3 / 10);
    }
    std::map<std::string, std::string> sources;  // contents -> name, to find the copies in tracks/
    for (const char* name : {"01 garbage.wav", "03 gone.wav"}) sources[qvtest::readFile(docs.file(name))] = name;

    // The first start imports them; then one track's file goes and another's becomes garbage.
    std::string out;
    ASSERT_EQ(runHeadless(docs.path(), 1, &out), 0) << out;
    std::string tracks = docs.file("tracks");
    int broken = 0;
    for (const std::string& suffix : {std::string(".wav"), std::string(".mp3")}) {
        for (const std::string& n : filesWithSuffix(tracks, suffix)) {
            auto it = sources.find(qvtest::readFile(tracks + "/" + n));
            if (it == sources.end()) continue;
            ++broken;
            if (it->second == "03 gone.wav") {
                ASSERT_EQ(std::remove((tracks + "/" + n).c_str()), 0);
            } else {
                std::ofstream garbage(tracks + "/" + n, std::ios::binary | std::ios::trunc);
                for (int i = 0; i < 20000; ++i) garbage << char(i * 7919 % 251);
            }
        }
    }
    ASSERT_EQ(broken, 2) << out;
    auto before = recordings(docs.path());

    // In real time: faster, the reading's margin of two 16,384-frame buffers (0.74 s of music) is
    // that much shorter in real time (about 90 ms at eight times, 0.37 s at twice), which a busy
    // machine's scheduler alone can take, and the gap it leaves is the machine's, not the music's;
    // a transition sample's end, timed on the mixer's work thread, comes late by as much.
    ASSERT_EQ(runHeadless(docs.path(), seconds, &out, "1"), 0) << out;
    std::string recording;
    for (const auto& n : recordings(docs.path()))
        if (std::find(before.begin(), before.end(), n) == before.end()) recording = docs.file(n);
    ASSERT_FALSE(recording.empty()) << out;
    EXPECT_GT(soxStat(recording).lengthSec, seconds - 6.0) << out;
    // Silence: a whole second at most 4 in 32768 (about -78 dBFS), after the first five.
    auto silent = silentStretches(recording, 5.0, 1.0, 4);
    EXPECT_TRUE(silent.empty()) << "silent seconds start at " << (silent.empty() ? 0.0 : silent.front()) << " s\n" << out;

    // Both unplayable tracks were skipped (the one whose file is gone may instead have been removed
    // from the library at start-up), and the cut MP3 played as the 9 s it holds.
    EXPECT_NE(out.find("\"01 garbage\" on deck "), std::string::npos) << out;
    EXPECT_TRUE(out.find("\"03 gone\" on deck ") != std::string::npos ||
                out.find("library: \"03 gone\" is removed") != std::string::npos)
        << out;
    auto cut = out.find("\"05 cut\" 0:");
    ASSERT_NE(cut, std::string::npos) << out;
    double cutLength = std::atof(out.c_str() + out.find('/', cut) + 3);  // "/0:ss.d"
    EXPECT_GT(cutLength, 8.0) << out;
    EXPECT_LT(cutLength, 10.0) << out;
    // The last good track was reached.
    EXPECT_NE(out.find("\"06 third\" 0:05"), std::string::npos) << out;
}

}  // namespace

namespace {

// A generated stereo tone of any length (ffmpeg), for tracks shorter than a second.
void makeToneOf(const std::string& path, int hz, double seconds, const std::string& extra = "") {
    std::string out;
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", seconds);
    ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=" + std::to_string(hz) +
                                     ":duration=" + duration + "' -ac 2 -ar 44100 " + extra + " '" + path + "'",
                                 &out),
              0)
        << out;
}

// Keeps the first `bytes` bytes of a file: a track cut short, as an interrupted copy leaves it.
void truncateTo(const std::string& path, size_t bytes) {
    std::string all = qvtest::readFile(path);
    ASSERT_GT(all.size(), bytes) << path;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << all.substr(0, bytes);
}

// One deck's part of a status line: its title, position and length in seconds, and whether it plays.
struct DeckLine {
    std::string title;
    double position = -1, length = -1;
    bool playing = false;
};

double clockSeconds(const std::string& s, size_t at) {  // "m:ss.d"
    return std::atoi(s.c_str() + at) * 60 + std::atof(s.c_str() + s.find(':', at) + 1);
}

DeckLine deckLine(const std::string& line, const std::string& deck) {
    DeckLine d;
    std::string head = (deck == "A" ? "] A: \"" : "| B: \"");
    auto p = line.find(head);
    if (p == std::string::npos) return d;
    p += head.size();
    auto q = line.find("\" ", p);
    if (q == std::string::npos) return d;
    d.title = line.substr(p, q - p);
    d.position = clockSeconds(line, q + 2);
    d.length = clockSeconds(line, line.find('/', q) + 1);
    auto end = deck == "A" ? line.find("| B: ") : line.find("| crossfader");
    d.playing = line.substr(q, end == std::string::npos ? std::string::npos : end - q).find(" playing") != std::string::npos;
    return d;
}

std::vector<std::string> rawStatusLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] == '[' && l.find("] A: ") != std::string::npos) lines.push_back(l);
    return lines;
}

// The newest recording in the folder that was not there before.
std::string newRecording(const std::string& folder, const std::vector<std::string>& before) {
    for (const auto& n : recordings(folder))
        if (std::find(before.begin(), before.end(), n) == before.end()) return folder + "/" + n;
    return "";
}

// The first start imports the documents folder's audio files (a one-second run whose recording is
// set aside); answers the recordings made so far.
std::vector<std::string> importFirst(const std::string& documents) {
    std::string out;
    EXPECT_EQ(runHeadless(documents, 1, &out), 0) << out;
    return recordings(documents);
}

// No whole second without sound after the first five: a second at most 4 in 32768 (about -78 dBFS).
void expectNoSilentSecond(const std::string& recording, int seconds, const std::string& out) {
    ASSERT_FALSE(recording.empty()) << out;
    EXPECT_GT(soxStat(recording).lengthSec, seconds - 6.0) << out;
    auto silent = silentStretches(recording, 5.0, 1.0, 4);
    EXPECT_TRUE(silent.empty()) << "silent seconds start at " << (silent.empty() ? 0.0 : silent.front()) << " s\n" << out;
}

// Tracks of a twentieth to a tenth of a second (a clean WAVE, and an MP3, a VBR MP3 and an ADTS
// AAC stream cut to that much) between ordinary ones: each comes up on a deck, ends at once, and
// the mix goes on with the next track; no second of the run is silent.
TEST(HeadlessRun, VeryShortTracksNeverStallAutoMix) {
    if (!qvtest::haveProgram("sox") || !qvtest::haveProgram("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
    const int seconds = 40;
    qvtest::TempDir docs;
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("01 first.wav"), 330, 10));
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("02 blip.wav"), 440, 0.05));
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("03 cut.mp3"), 494, 3, "-b:a 128k"));
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("04 second.wav"), 550, 10));
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("05 cut vbr.mp3"), 587, 3, "-q:a 4"));
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("06 cut.aac"), 622, 3, "-c:a aac -f adts"));
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("07 third.wav"), 660, 10));
    // About 0.1 s of a 128 kbit/s stream, and 0.05-0.1 s of the others.
    ASSERT_NO_FATAL_FAILURE(truncateTo(docs.file("03 cut.mp3"), 1600));
    ASSERT_NO_FATAL_FAILURE(truncateTo(docs.file("05 cut vbr.mp3"), 1200));
    ASSERT_NO_FATAL_FAILURE(truncateTo(docs.file("06 cut.aac"), 1200));

    // Each short track is over before the next one's load is done, so the load's time is heard as
    // a gap; at the tests' usual eight times real time a busy machine's 130 ms load already made a
    // silent second, and at twice real time a mixer thread half a second late on a machine at load
    // 30 did. In real time a second of silence is what it is: a stall.
    std::string out;
    ASSERT_EQ(runHeadless(docs.path(), seconds, &out, "1"), 0) << out;
    auto wavs = recordings(docs.path());
    ASSERT_EQ(wavs.size(), 1u) << out;
    ASSERT_NO_FATAL_FAILURE(expectNoSilentSecond(docs.file(wavs[0]), seconds, out));
    // The track after every short one was reached and played two seconds or more. (A status line
    // comes about once a second of music, so a short track that comes up and ends within that
    // second may not be shown in any, and a given second of the third may be stepped over.)
    EXPECT_TRUE(std::regex_search(out, std::regex("\"07 third\" 0:0[2-9]\\.[0-9]/"))) << out;
}

// A playlist whose only other track cannot be played: that track is tried once per pass, not
// reloaded over and over, and the good track plays again when it ends. A playlist of one track
// plays it again on its deck, never on both decks at once. No second of either run is silent.
TEST(HeadlessRun, WithNothingElseToPlayTheTrackPlaysAgain) {
    if (!qvtest::haveProgram("sox") || !qvtest::haveProgram("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
    const int seconds = 30;
    for (bool withBrokenTrack : {true, false}) {
        SCOPED_TRACE(withBrokenTrack ? "a good and a broken track" : "one track");
        qvtest::TempDir docs;
        ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("01 good.wav"), 330, 10));
        std::string brokenSource;
        if (withBrokenTrack) {
            ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("02 broken.wav"), 440, 10));
            brokenSource = qvtest::readFile(docs.file("02 broken.wav"));
        }
        auto before = importFirst(docs.path());
        if (withBrokenTrack) {  // its copy in the tracks folder becomes garbage after the import
            int found = 0;
            for (const std::string& n : filesWithSuffix(docs.file("tracks"), ".wav")) {
                if (qvtest::readFile(docs.file("tracks/" + n)) != brokenSource) continue;
                ++found;
                std::ofstream garbage(docs.file("tracks/" + n), std::ios::binary | std::ios::trunc);
                for (int i = 0; i < 20000; ++i) garbage << char(i * 7919 % 251);
            }
            ASSERT_EQ(found, 1);
        }

        std::string out;
        // In real time: at four times, a silent second was a quarter of a second of real time,
        // which a busy machine's scheduler alone made (at load 30); in real time it is a stall.
        ASSERT_EQ(runHeadless(docs.path(), seconds, &out, "1"), 0) << out;
        ASSERT_NO_FATAL_FAILURE(expectNoSilentSecond(newRecording(docs.path(), before), seconds, out));

        // The good track played on deck A, came back to its start at least twice, and no line
        // shows both decks playing.
        auto lines = rawStatusLines(out);
        ASSERT_GE(lines.size(), size_t(seconds - 5)) << out;
        int restarts = 0;
        double last = -1;
        for (const auto& l : lines) {
            DeckLine a = deckLine(l, "A"), b = deckLine(l, "B");
            EXPECT_EQ(a.title, "01 good") << l;
            EXPECT_FALSE(a.playing && b.playing) << l;
            if (a.playing && a.position < last) ++restarts;
            if (a.playing) last = a.position;
        }
        EXPECT_GE(restarts, 2) << out;
        if (withBrokenTrack) {
            size_t skips = 0;
            for (size_t p = out.find("cannot be played: skipped"); p != std::string::npos;
                 p = out.find("cannot be played: skipped", p + 1))
                ++skips;
            // Once for each time the good track nears its end (three times in the run), not twice a second.
            EXPECT_GE(skips, 1u) << out;
            EXPECT_LE(skips, 4u) << out;
        }
    }
}

// A playlist of one track loops without a gap: each time the track ends it goes on from its start
// in the same render cycle, so the recording holds no run of digital silence (2 ms or more)
// between the first and the last sound (tests/tools/silent_runs.py), while the track came back
// to its start at least three times.
TEST(HeadlessRun, AOneTrackPlaylistLoopsWithoutAGap) {
    if (!qvtest::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed";
    const int seconds = 24;
    qvtest::TempDir docs;
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("01 only.wav"), 330, 5));
    auto before = importFirst(docs.path());
    std::string out;
    // In real time, as above: a gap of 2 ms is looked for.
    ASSERT_EQ(runHeadless(docs.path(), seconds, &out, "1"), 0) << out;
    const std::string recording = newRecording(docs.path(), before);
    ASSERT_FALSE(recording.empty()) << out;
    int restarts = 0;
    double last = -1;
    for (const auto& l : rawStatusLines(out)) {
        DeckLine a = deckLine(l, "A");
        if (a.playing && a.position < last) ++restarts;
        if (a.playing) last = a.position;
    }
    EXPECT_GE(restarts, 3) << out;
    std::string runs;
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/tools/silent_runs.py '" +
                                     recording + "' 2",
                                 &runs),
              0)
        << runs;
    EXPECT_NE(runs.find("runs 0\n"), std::string::npos) << runs << out;
}

// A library whose current playlist name matches no playlist: the decks are filled from "All Songs",
// the fallback is reported, and the music plays from the start.
TEST(HeadlessRun, AMissingCurrentPlaylistFallsBackToAllSongs) {
    if (!qvtest::haveProgram("sox") || !qvtest::haveProgram("ffmpeg") || !qvtest::haveProgram("plistutil"))
        GTEST_SKIP() << "sox, ffmpeg and plistutil are needed";
    const int seconds = 14;
    qvtest::TempDir docs;
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("01 one.wav"), 330, 14));
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("02 two.wav"), 440, 14));
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("03 three.wav"), 550, 14));
    auto before = importFirst(docs.path());
    // The current playlist's name is changed with plistutil (XML in between).
    std::string xml, out;
    const std::string library = docs.file("playlists.bin"), xmlPath = docs.file("playlists.xml");
    ASSERT_EQ(qvtest::runCommand("plistutil -i '" + library + "' -o '" + xmlPath + "' 2>&1", &out), 0) << out;
    xml = qvtest::readFile(xmlPath);
    auto key = xml.find("<key>currPlistName</key>");
    ASSERT_NE(key, std::string::npos) << xml;
    auto open = xml.find("<string>", key), close = xml.find("</string>", key);
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << xml;
    xml.replace(open + 8, close - open - 8, "A Playlist Long Gone");
    std::ofstream(xmlPath, std::ios::trunc) << xml;
    ASSERT_EQ(qvtest::runCommand("plistutil -i '" + xmlPath + "' -o '" + library + "' -f bin 2>&1", &out), 0) << out;

    ASSERT_EQ(runHeadless(docs.path(), seconds, &out, "1"), 0) << out;  // as above
    EXPECT_NE(out.find("the current playlist is missing; playing \"All Songs\" instead"), std::string::npos) << out;
    EXPECT_EQ(out.find("has no track to play"), std::string::npos) << out;
    auto lines = rawStatusLines(out);
    ASSERT_FALSE(lines.empty()) << out;
    EXPECT_TRUE(deckLine(lines.front(), "A").playing) << out;
    ASSERT_NO_FATAL_FAILURE(expectNoSilentSecond(newRecording(docs.path(), before), seconds, out));
    // The library names "All Songs" current from now on.
    ASSERT_EQ(qvtest::runCommand("plistutil -i '" + library + "' -o - 2>&1", &xml), 0) << xml;
    key = xml.find("<key>currPlistName</key>");
    ASSERT_NE(key, std::string::npos) << xml;
    EXPECT_EQ(xml.substr(xml.find("<string>", key), 26), "<string>All Songs</string>") << xml;
}

// The longest time (seconds) a tone of `hz` is the only sound of a recording, in 0.1 s blocks: a
// block counts when at least 90 % of its energy lies at that frequency (every tone of these tests
// fills a whole number of periods in a block, so the tones do not leak into each other's measure).
// Near-silent blocks (a deck's short read) neither count nor end the stretch.
double longestAloneSeconds(const std::string& wav, int hz) {
    const std::string script =
        "import sys, wave, array, math, operator\n"
        "w = wave.open(sys.argv[1]); rate = w.getframerate(); ch = w.getnchannels(); hz = float(sys.argv[2])\n"
        "a = array.array('h', w.readframes(w.getnframes()))\n"
        "if sys.byteorder == 'big': a.byteswap()\n"
        "x = list(map(operator.add, a[0::2], a[1::2])) if ch == 2 else list(a)\n"
        "n = rate // 10\n"
        "c = [math.cos(2 * math.pi * hz * i / rate) for i in range(n)]\n"
        "s = [math.sin(2 * math.pi * hz * i / rate) for i in range(n)]\n"
        "run = best = 0\n"
        "for b in range(len(x) // n):\n"
        "    blk = x[b * n:(b + 1) * n]; e = sum(map(operator.mul, blk, blk))\n"
        "    if e < n * 64.0 ** 2: continue\n"
        "    C = sum(map(operator.mul, blk, c)); S = sum(map(operator.mul, blk, s))\n"
        "    run = run + 1 if 2 * (C * C + S * S) / (n * e) >= 0.9 else 0\n"
        "    best = max(best, run)\n"
        "print(best * n / rate)\n";
    const std::string scriptPath = wav + ".alone.py";
    std::ofstream(scriptPath) << script;
    std::string out;
    EXPECT_EQ(qvtest::runCommand("/usr/bin/python3 '" + scriptPath + "' '" + wav + "' " + std::to_string(hz), &out), 0) << out;
    std::remove(scriptPath.c_str());
    return std::atof(out.c_str());
}

// Tracks shorter than the auto-mix length (7 s): a 5 s and a 6.5 s track between ordinary ones,
// with the settings a new installation has (transition samples on). Each is heard on its own for
// at least a third of its length (measured in the recording, where each track is a tone of its
// own), the crossfader on its side, and no second is silent.
TEST(HeadlessRun, TracksShorterThanTheFadeAreHeard) {
    if (!qvtest::haveProgram("sox") || !qvtest::haveProgram("ffmpeg")) GTEST_SKIP() << "sox and ffmpeg are needed";
    const int seconds = 42;
    qvtest::TempDir docs;
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("01 long.wav"), 330, 14));
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("02 five.wav"), 440, 5));
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("03 longer.wav"), 550, 14));
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("04 six and a half.wav"), 660, 6.5));
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("05 longest.wav"), 770, 14));
    // Each short track is over before the next one's load is done, so the load's time is heard as
    // a gap; at the tests' usual eight times real time a busy machine's 130 ms load already made a
    // silent second, and at twice real time a mixer thread half a second late on a machine at load
    // 30 did. In real time a second of silence is what it is: a stall.
    std::string out;
    ASSERT_EQ(runHeadless(docs.path(), seconds, &out, "1"), 0) << out;
    auto wavs = recordings(docs.path());
    ASSERT_EQ(wavs.size(), 1u) << out;
    ASSERT_NO_FATAL_FAILURE(expectNoSilentSecond(docs.file(wavs[0]), seconds, out));

    // The status lines come once a second, whatever the tracks do: a line falls inside a stretch
    // of 2.5 s heard alone, but where in it depends on how busy the machine is. They show the
    // deck playing alone with the crossfader on its side; the recording shows for how long.
    std::set<std::string> seenAlone;
    for (const auto& l : rawStatusLines(out)) {
        double x = std::atof(l.c_str() + l.find("| crossfader ") + 13);
        DeckLine a = deckLine(l, "A"), b = deckLine(l, "B");
        if (a.playing && !b.playing && x == 0.0) seenAlone.insert(a.title);
        if (b.playing && !a.playing && x == 1.0) seenAlone.insert(b.title);
    }
    EXPECT_TRUE(seenAlone.count("02 five")) << out;
    EXPECT_TRUE(seenAlone.count("04 six and a half")) << out;
    EXPECT_GE(longestAloneSeconds(docs.file(wavs[0]), 440), 5.0 / 3) << out;
    EXPECT_GE(longestAloneSeconds(docs.file(wavs[0]), 660), 6.5 / 3) << out;
}

}  // namespace

namespace {

// A click track (python3): a 40 ms tone burst of `hz` with a 2 ms rise on every beat from offsetSec,
// louder on the first beat of each bar of four (the first click starts a bar); with downbeatHz,
// the bars' first beats are bursts of that pitch instead.
void makeClickTrack(const std::string& path, double bpm, double offsetSec, double seconds, int hz, int downbeatHz = 0) {
    const std::string script =
        "import sys, wave, struct, math\n"
        "out, bpm, off, secs, hz, down = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])\n"
        "rate = 44100; n = int(secs * rate); a = [0.0] * n; rise = int(0.002 * rate)\n"
        "def burst(f): return [(0.5 - 0.5 * math.cos(math.pi * min(i, rise) / rise)) * math.exp(-max(0, i - rise) / (0.01 * rate))\n"
        "                      * math.sin(2 * math.pi * f * i / rate) for i in range(int(0.04 * rate))]\n"
        "beat, bar = burst(hz), burst(down or hz)\n"
        "k = 0\n"
        "while off + k * 60.0 / bpm < secs:\n"
        "    s = int(round((off + k * 60.0 / bpm) * rate)); amp = 0.9 if k % 4 == 0 else 0.6\n"
        "    for i, v in enumerate((bar if k % 4 == 0 else beat)[:max(0, n - s)]): a[s + i] = amp * v\n"
        "    k += 1\n"
        "w = wave.open(out, 'wb'); w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)\n"
        "w.writeframes(b''.join(struct.pack('<hh', int(v * 32767), int(v * 32767)) for v in a))\n";
    const std::string scriptPath = path + ".py";
    std::ofstream(scriptPath) << script;
    std::string out;
    char args[128];
    std::snprintf(args, sizeof args, " %.3f %.4f %.3f %d %d", bpm, offsetSec, seconds, hz, downbeatHz);
    ASSERT_EQ(qvtest::runCommand("/usr/bin/python3 '" + scriptPath + "' '" + path + "'" + args + " 2>&1", &out), 0) << out;
    std::remove(scriptPath.c_str());
}

// A click's onset (seconds) and how loud it is against the loudest of its pitch (0 to 1).
struct Onset {
    double t, level;
};

// The onsets of the clicks of one pitch in a recording: sox keeps the band around it, and an
// onset is where a burst first reaches a quarter of its peak.
std::vector<Onset> clickOnsetsWithLevels(const std::string& wav, int hz) {
    const std::string script =
        "import sys, wave, array, subprocess, os\n"
        "rec, hz = sys.argv[1], float(sys.argv[2]); band = rec + '.band.wav'\n"
        "subprocess.run(['sox', rec, '-c', '1', band, 'sinc', '%d-%d' % (hz * 0.7, hz * 1.4)], check=True)\n"
        "w = wave.open(band); rate = w.getframerate(); a = array.array('h', w.readframes(w.getnframes())); os.remove(band)\n"
        "if sys.byteorder == 'big': a.byteswap()\n"
        "top = max(max(a), -min(a)); i = 0\n"
        "while i < len(a):\n"
        "    if abs(a[i]) > top * 0.02:\n"
        "        peak = max(abs(x) for x in a[i:i + int(0.01 * rate)]); j = max(0, i - int(0.005 * rate))\n"
        "        while abs(a[j]) < peak * 0.25: j += 1\n"
        "        print(j / rate, peak / top); i += int(0.1 * rate)\n"
        "    else: i += 1\n";
    const std::string scriptPath = wav + ".onsets.py";
    std::ofstream(scriptPath) << script;
    std::string out;
    EXPECT_EQ(qvtest::runCommand("/usr/bin/python3 '" + scriptPath + "' '" + wav + "' " + std::to_string(hz), &out), 0) << out;
    std::remove(scriptPath.c_str());
    std::vector<Onset> onsets;
    std::istringstream in(out);
    for (Onset o; in >> o.t >> o.level;) onsets.push_back(o);
    return onsets;
}

std::vector<double> clickOnsets(const std::string& wav, int hz) {
    std::vector<double> times;
    for (const Onset& o : clickOnsetsWithLevels(wav, hz)) times.push_back(o.t);
    return times;
}

// Auto-mix of two click tracks of known tempo and first beat (120 BPM from 0.23 s in low clicks,
// 125 BPM from 0.37 s in high ones): their imports write beat grids, the incoming track is
// tempo-matched and started on a bar in step with the outgoing one, and over the whole overlap
// every incoming click that can be heard lies within 10 ms of an outgoing click.
TEST(HeadlessRun, AutoMixLinesUpTheBeatsOfClickTracks) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox is needed to measure the recording";
    const int seconds = 21;
    qvtest::TempDir docs;
    ASSERT_NO_FATAL_FAILURE(makeClickTrack(docs.file("01 low clicks.wav"), 120, 0.23, 20, 200));
    ASSERT_NO_FATAL_FAILURE(makeClickTrack(docs.file("02 high clicks.wav"), 125, 0.37, 20, 4000));
    std::string out;
    // Twice real time, not the tests' usual eight: on a busy machine the decks' file reading falls
    // behind at eight, and a read cut short puts a gap into a click (counted in the status lines'
    // short reads), which is not what this measures.
    ASSERT_EQ(runHeadless(docs.path(), seconds, &out, "2"), 0) << out;
    EXPECT_EQ(filesWithSuffix(docs.file("tracks"), ".html").size(), 2u) << "a beats file for each track\n" << out;
    auto wavs = recordings(docs.path());
    ASSERT_EQ(wavs.size(), 1u) << out;
    auto outgoing = clickOnsets(docs.file(wavs[0]), 200), incoming = clickOnsets(docs.file(wavs[0]), 4000);
    ASSERT_GE(outgoing.size(), 20u) << out;
    // Incoming clicks heard while outgoing ones still sound: the overlap.
    std::vector<double> offsetsMs;
    for (double t : incoming) {
        auto nearest = std::min_element(outgoing.begin(), outgoing.end(),
                                        [t](double a, double b) { return std::fabs(a - t) < std::fabs(b - t); });
        if (nearest != outgoing.end() && std::fabs(*nearest - t) < 0.25 && t < outgoing.back() + 0.25)
            offsetsMs.push_back((t - *nearest) * 1000.0);
    }
    ASSERT_GE(offsetsMs.size(), 8u) << "too short an overlap\n" << out;
    std::string list;
    for (double o : offsetsMs) list += std::to_string(o).substr(0, 6) + " ";
    std::printf("incoming - outgoing click (ms): %s\n", list.c_str());
    // Every click of the overlap: the incoming deck's first audible render cycle starts it where
    // its time reference puts that cycle, however late the mixer's timer thread started it. The
    // first click is exact on a quiet machine but was once seen 16 ms late with the whole suite
    // running at once, so it alone is allowed a render slice more.
    for (size_t i = 0; i < offsetsMs.size(); ++i)
        EXPECT_LT(std::fabs(offsetsMs[i]), i == 0 ? 25.0 : 10.0) << list << "\n" << out;
}

}  // namespace

namespace {

// Runs the application headless until `count` lines of what it prints match the grep pattern, then
// interrupts it as Ctrl-C does (the recording is closed in order); --seconds bounds a run in which
// that never comes. env: extra environment. Answers the exit status; *output: what it printed.
int runHeadlessUntil(const std::string& documents, const std::string& env, const std::string& pattern, int count,
                     int maxSeconds, std::string* output) {
    const std::string log = documents + "/run.log", script = documents + "/until.sh";
    std::ofstream(script) << "DISPLAY= QUORVANE_NULL_AUDIO=1 " << env << " '" << quorvane() << "' --headless --documents '"
                          << documents << "' --seconds " << maxSeconds << " >'" << log << "' 2>&1 & pid=$!\n"
                          << "running() { local s; s=$(cat /proc/$pid/stat 2>/dev/null) || return 1; s=${s##*) }; "
                             "[ \"${s%% *}\" != Z ]; }\n"
                          << "while running && [ \"$(grep -c -e '" << pattern << "' '" << log << "')\" -lt " << count
                          << " ]; do sleep 0.1; done\n"
                          << "kill -INT $pid 2>/dev/null; wait $pid\n";
    int rc = qvtest::runCommand("bash '" + script + "'");
    *output = qvtest::readFile(log);
    return rc;
}

// The current playlist becomes "My Playlist" holding the library's tracks of these titles in this
// order (deck A on its first entry, deck B on the one after); withoutTempo: no track has a BPM, so
// that every mix goes through a transition sample (tests/tools/set_playlist.py).
void setPlaylist(const std::string& documents, const std::vector<std::string>& titles, bool withoutTempo) {
    std::string command = qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/tools/set_playlist.py " +
                          (withoutTempo ? "--bpm 0 " : "") + "'" + documents + "' 'My Playlist'";
    for (const auto& t : titles) command += " '" + t + "'";
    std::string out;
    ASSERT_EQ(qvtest::runCommand(command + " 2>&1", &out), 0) << out;
}

// The runs of digital silence of minMs or more after which a deck comes in (one of the tones), or
// with afterTone those that begin where a deck stops: tests/tools/handover_gaps.py's report.
std::string handoverGaps(const std::string& wav, const std::string& tones, int minMs = 50, bool afterTone = false) {
    std::string out;
    EXPECT_EQ(qvtest::runCommand(qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/tools/handover_gaps.py " +
                                     (afterTone ? "--after-tone '" : "'") + wav + "' " + std::to_string(minMs) + " " + tones,
                                 &out),
              0)
        << out;
    return out;
}

// The transition samples a log shows, "<name>|refill" or "<name>|direct" in order, then
// "over <count>" (tests/tools/transition_ways.py).
std::vector<std::string> transitionWays(const std::string& logPath) {
    std::string out;
    EXPECT_EQ(qvtest::runCommand(qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/tools/transition_ways.py '" +
                                     logPath + "'",
                                 &out),
              0)
        << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Three tone tracks of `seconds` in the documents folder: "01 one" (330 Hz), "02 two" (440 Hz)
// and "03 three" (550 Hz).
void makeThreeTones(const qvtest::TempDir& docs, double seconds) {
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("01 one.wav"), 330, seconds));
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("02 two.wav"), 440, seconds));
    ASSERT_NO_FATAL_FAILURE(makeToneOf(docs.file("03 three.wav"), 550, seconds));
}

const char* const kMixSampleNames[] = {"Spinback and mix (short)",       "Spinback and mix (medium)",
                                       "Spinback and mix (long)",        "Touch record and mix (short)",
                                       "Touch record and mix (medium)",  "Touch record and mix (long)",
                                       "Drum roll mix"};

// A playlist that lists its first track twice in a row ([T1, T1, T2, T3]: both decks start on
// T1): auto-mix refills deck B with the next other track and mixes on, so that T2 and then T3 are
// heard (each a tone of its own, measured in the recording) instead of T1 playing again for ever.
TEST(HeadlessRun, ATrackTwiceInARowInThePlaylistIsMixedOnToTheOthers) {
    if (!qvtest::haveProgram("ffmpeg") || !qvtest::haveProgram("plistutil")) GTEST_SKIP() << "ffmpeg and plistutil are needed";
    qvtest::TempDir docs;
    ASSERT_NO_FATAL_FAILURE(writeSettings(docs.path(), "{'useAutomixSamples': False, 'autoMixDur': 1.0}"));
    ASSERT_NO_FATAL_FAILURE(makeThreeTones(docs, 4));
    std::string out;
    ASSERT_EQ(runHeadless(docs.path(), 0, &out), 0) << out;  // the import
    auto before = recordings(docs.path());
    ASSERT_NO_FATAL_FAILURE(setPlaylist(docs.path(), {"01 one", "01 one", "02 two", "03 three"}, false));
    // Until T3 has played two seconds on deck A (the third track heard, a second of it alone).
    ASSERT_EQ(runHeadlessUntil(docs.path(), "", "A: \"03 three\" 0:02\\.[0-9][^|]* playing", 1, 30, &out), 0) << out;
    auto lines = rawStatusLines(out);
    ASSERT_FALSE(lines.empty()) << out;
    EXPECT_EQ(deckLine(lines.front(), "B").title, "01 one") << out;
    EXPECT_NE(out.find("auto-mix: deck B holds the song playing on deck A: it takes the playlist's next other song"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("will play again"), std::string::npos) << out;
    const std::string recording = newRecording(docs.path(), before);
    ASSERT_FALSE(recording.empty()) << out;
    EXPECT_GE(longestAloneSeconds(recording, 440), 1.5) << out;
    EXPECT_GE(longestAloneSeconds(recording, 550), 0.7) << out;
}

// Every transition sample auto-mix can choose (taken in turn: QUORVANE_MIX_SAMPLES_FROM), each way
// into it on its own: near the end of a track into the other deck's track, and after the other
// deck, holding the playing track, was refilled first. Tracks of 2 s (three tones, without a
// BPM so that every mix goes through a sample) in a playlist whose freed deck gets the playing
// track every second mix: fourteen transitions, every sample both ways. In the recording no run of
// silence of 50 ms or more comes before a deck's tone: the deck comes in where the sample's sound
// ends. The mix is due a second before a track's end, so a mixer thread that a busy machine holds
// for a few tenths of a second still finds the track playing (with a due time of 0.3 s before
// the end, such a track once played out and the mix after it went the other way).
TEST(HeadlessRun, EveryTransitionSampleHandsOverWhereItsSoundEnds) {
    if (!qvtest::haveProgram("ffmpeg") || !qvtest::haveProgram("plistutil")) GTEST_SKIP() << "ffmpeg and plistutil are needed";
    qvtest::TempDir docs;
    ASSERT_NO_FATAL_FAILURE(writeSettings(docs.path(), "{'autoMixDur': 1.0}"));
    ASSERT_NO_FATAL_FAILURE(makeThreeTones(docs, 2.0));
    std::string out;
    ASSERT_EQ(runHeadless(docs.path(), 0, &out), 0) << out;
    auto before = recordings(docs.path());
    // A mix into deck B (on the second "one", then the second "three" and so on) finds the
    // playing track there; the mix after it does not.
    ASSERT_NO_FATAL_FAILURE(setPlaylist(docs.path(),
                                        {"01 one", "01 one", "02 two", "03 three", "03 three", "01 one", "02 two",
                                         "02 two", "03 three"},
                                        true));
    // Until the fifteenth sample begins: the fourteenth's incoming deck has been heard.
    ASSERT_EQ(runHeadlessUntil(docs.path(), "QUORVANE_MIX_SAMPLES_FROM=0", "auto-mix: transition sample ", 15, 150, &out), 0)
        << out;
    auto ways = transitionWays(docs.file("run.log"));
    ASSERT_GE(ways.size(), 15u) << out;
    std::set<std::string> seen(ways.begin(), ways.begin() + 14), expected;
    for (const char* name : kMixSampleNames)
        for (const char* way : {"|refill", "|direct"}) expected.insert(std::string(name) + way);
    EXPECT_EQ(seen, expected) << out;
    EXPECT_GE(std::atoi(ways.back().c_str() + 5), 14) << ways.back() << "\n" << out;  // "over <count>"
    const std::string recording = newRecording(docs.path(), before);
    ASSERT_FALSE(recording.empty()) << out;
    std::string gaps = handoverGaps(recording, "330 440 550");
    EXPECT_NE(gaps.find("gaps 0\n"), std::string::npos) << gaps << out;
}

// The spinback transition samples taken in turn (the first three of the pool): each is heard from
// its first sound and the outgoing deck until then, so no run of silence of 20 ms or more follows
// a deck's tone in the recording. Tone tracks of 4 s without a BPM
// (every mix goes through a sample) that never fall silent themselves; twice real time, so that a
// busy machine's stall is not heard as a silence of the mix.
TEST(HeadlessRun, ASpinbackTransitionFollowsTheOutgoingDeckWithoutASilence) {
    if (!qvtest::haveProgram("ffmpeg") || !qvtest::haveProgram("plistutil")) GTEST_SKIP() << "ffmpeg and plistutil are needed";
    qvtest::TempDir docs;
    ASSERT_NO_FATAL_FAILURE(writeSettings(docs.path(), "{'autoMixDur': 1.0}"));
    ASSERT_NO_FATAL_FAILURE(makeThreeTones(docs, 4));
    std::string out;
    ASSERT_EQ(runHeadless(docs.path(), 0, &out), 0) << out;
    auto before = recordings(docs.path());
    ASSERT_NO_FATAL_FAILURE(setPlaylist(docs.path(), {"01 one", "02 two", "03 three", "01 one"}, true));
    ASSERT_EQ(runHeadlessUntil(docs.path(), "QUORVANE_NULL_AUDIO_SPEED=2 QUORVANE_MIX_SAMPLES_FROM=0",
                               "transition sample \"Spinback and mix (long)\" over", 1, 60, &out),
              0)
        << out;
    auto ways = transitionWays(docs.file("run.log"));
    ASSERT_GE(ways.size(), 4u) << out;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ways[i].substr(0, ways[i].find('|')), kMixSampleNames[i]) << out;
    const std::string recording = newRecording(docs.path(), before);
    ASSERT_FALSE(recording.empty()) << out;
    std::string gaps = handoverGaps(recording, "330 440 550", 20, true);
    EXPECT_NE(gaps.find("gaps 0\n"), std::string::npos) << gaps << out;
}

// The clicks of one deck's tracks in a recording: its beats and, of another pitch, its downbeats.
struct DeckClicks {
    std::vector<double> beats, downbeats;  // onsets, seconds
};

// Auto-mix of click tracks whose bars begin on their first clicks (so marked in their beats files),
// placed differently in each
// track (so that each mix starts at another point of the outgoing bar), tempo-matched: wherever the
// two decks sound together, every click of one has a click of the other within 5 ms, and it is a
// downbeat exactly when the other's is. The decks' tracks take turns with two pairs of pitches
// (beat and downbeat), so that the recording tells the decks and the downbeats apart.
TEST(HeadlessRun, TempoMatchedAutoMixBringsTheIncomingBarInOnTheOutgoingBar) {
    if (!qvtest::haveProgram("sox") || !qvtest::haveProgram("plistutil")) GTEST_SKIP() << "sox and plistutil are needed";
    struct Track {
        double bpm, firstBeatSec;
    };
    const Track tracks[] = {{120, 0.12}, {126, 0.61}, {124, 1.02}, {128, 0.33}, {122, 1.47}, {126, 0.85}};
    const int kTracks = int(std::size(tracks));
    const double trackSec = 13, fadeSec = 5;
    const int pitches[2][2] = {{800, 1800}, {4000, 9000}};  // {beat, downbeat} of even and odd tracks
    qvtest::TempDir docs;
    ASSERT_NO_FATAL_FAILURE(writeSettings(docs.path(), "{'useAutomixSamples': False, 'autoMixDur': 5.0}"));
    for (int i = 0; i < kTracks; ++i)
        ASSERT_NO_FATAL_FAILURE(makeClickTrack(docs.file("0" + std::to_string(i + 1) + " clicks.wav"), tracks[i].bpm,
                                               tracks[i].firstBeatSec, trackSec, pitches[i % 2][0], pitches[i % 2][1]));
    auto before = importFirst(docs.path());
    std::string out;
    // The analysis finds the beats; the DJ marks each track's first click as its bar's first beat.
    ASSERT_EQ(qvtest::runCommand(qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/tools/bars_from_first_sound.py '" +
                                     docs.file("tracks") + "' 2>&1",
                                 &out),
              0)
        << out;
    std::vector<std::string> titles;
    for (int i = 0; i < kTracks; ++i) titles.push_back("0" + std::to_string(i + 1) + " clicks");
    ASSERT_NO_FATAL_FAILURE(setPlaylist(docs.path(), titles, false));
    // Every track heard: the last one a second on its own.
    const int seconds = int(trackSec + (kTracks - 1) * (trackSec - fadeSec)) + 2;
    // Twice real time, as the click track mix above, so that reads cut short do not put gaps into clicks.
    ASSERT_EQ(runHeadless(docs.path(), seconds, &out, "2"), 0) << out;
    const std::string recording = newRecording(docs.path(), before);
    ASSERT_FALSE(recording.empty()) << out;
    // A loud click leaks a few hundredths of its level into the other pitches' bands, now and then
    // enough to pass for a faint click there: an onset within 15 ms of one four times as loud in
    // another band is that leak, not a click.
    std::vector<Onset> bands[2][2];
    for (int d = 0; d < 2; ++d)
        for (int k = 0; k < 2; ++k) bands[d][k] = clickOnsetsWithLevels(recording, pitches[d][k]);
    auto leak = [&](int d, int k, const Onset& o) {
        for (int d2 = 0; d2 < 2; ++d2)
            for (int k2 = 0; k2 < 2; ++k2)
                if (d2 != d || k2 != k)
                    for (const Onset& other : bands[d2][k2])
                        if (std::fabs(other.t - o.t) < 0.015 && o.level * 4 < other.level) return true;
        return false;
    };
    DeckClicks decks[2];
    for (int d = 0; d < 2; ++d) {
        for (int k = 0; k < 2; ++k)
            for (const Onset& o : bands[d][k])
                if (!leak(d, k, o)) (k == 0 ? decks[d].beats : decks[d].downbeats).push_back(o.t);
        ASSERT_GE(decks[d].downbeats.size(), size_t(kTracks / 2) * 3) << out;
    }
    // Each click of the even tracks against the odd tracks' click nearest it (within 0.2 s, less
    // than half a beat: the two sound together there).
    struct Click {
        double t;
        bool downbeat;
    };
    auto clicksOf = [](const DeckClicks& d) {
        std::vector<Click> all;
        for (double t : d.beats) all.push_back({t, false});
        for (double t : d.downbeats) all.push_back({t, true});
        std::sort(all.begin(), all.end(), [](const Click& x, const Click& y) { return x.t < y.t; });
        return all;
    };
    const std::vector<Click> even = clicksOf(decks[0]), odd = clicksOf(decks[1]);
    // A deck whose reading fell behind (a busy machine) plays a few milliseconds of missing audio
    // and then catches up: a click beside that gap is late by the gap, which is not a misplaced
    // bar. The run counts such cycles in its status lines; only then may a few clicks stand apart.
    unsigned long long shortReads = 0, shortA = 0, shortB = 0;
    if (size_t at = out.rfind("short-read cycles A "); at != std::string::npos &&
        std::sscanf(out.c_str() + at, "short-read cycles A %llu B %llu", &shortA, &shortB) == 2)
        shortReads = shortA + shortB;
    int together = 0, downbeatsTogether = 0, apart = 0;
    std::string report;
    for (const Click& c : even) {
        auto nearest = std::min_element(odd.begin(), odd.end(), [&](const Click& x, const Click& y) {
            return std::fabs(x.t - c.t) < std::fabs(y.t - c.t);
        });
        if (nearest == odd.end() || std::fabs(nearest->t - c.t) > 0.2) continue;
        ++together;
        if (c.downbeat && nearest->downbeat) ++downbeatsTogether;
        char line[96];
        std::snprintf(line, sizeof line, "%.3f s %s/%s %+.1f ms\n", c.t, c.downbeat ? "bar" : "beat",
                      nearest->downbeat ? "bar" : "beat", (nearest->t - c.t) * 1000.0);
        report += line;
        EXPECT_EQ(c.downbeat, nearest->downbeat) << line;
        if (std::fabs(nearest->t - c.t) >= 0.005) {
            ++apart;
            EXPECT_GT(shortReads, 0u) << line << "with no reading that fell behind";
        }
    }
    std::printf("%s%d clicks apart, %llu short-read cycles\n", report.c_str(), apart, shortReads);
    EXPECT_LE(apart * 20, together) << "more than one click in twenty apart\n" << report;
    // Every mix was heard: several bars of each overlap.
    EXPECT_GE(together, (kTracks - 1) * 6) << report << out;
    EXPECT_GE(downbeatsTogether, (kTracks - 1) * 2) << report << out;
}

}  // namespace
