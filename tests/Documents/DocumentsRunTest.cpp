// The built application (headless, null audio backend) on documents folders in the states a
// careful user can put them in: imports killed at any moment, two instances at once, folders of
// every mode, a file where the folder should be, read-only settings and library, a file-size
// limit, file names with control characters. Whatever happens, the user's library and files
// are neither lost nor duplicated.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Files.h"
#include "tests/support/CodecTable.h"
#include "tests/support/TestSupport.h"

namespace {

namespace files = platform::files;

std::string quorvane() { return std::string(QV_BINARY_DIR) + "/quorvane"; }

// A started application whose standard output and error go to one log file.
struct Instance {
    pid_t pid = -1;
    std::string logPath;

    std::string log() const { return qvtest::readFile(logPath); }
    // The exit status, or -1 when a signal ended it.
    int wait() {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -2;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void kill() {
        ::kill(pid, SIGKILL);
        wait();
    }
    // Sends SIGTERM and waits for the end: the exit status (as wait() answers it), or -3 for a
    // run still going a minute after the signal, which is then killed. How soon a run ends
    // depends on the machine's load; only a run that does not end at all takes a minute.
    int terminate() {
        ::kill(pid, SIGTERM);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = 0;
        for (pid_t ended; (ended = ::waitpid(pid, &status, WNOHANG)) != pid;) {
            if (ended < 0) return -2;
            if (std::chrono::steady_clock::now() > end) {
                kill();
                return -3;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Waits (up to timeoutSec) until the log holds the text.
    bool waitForLog(const std::string& text, double timeoutSec = 60) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSec);
        while (log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

// The headless run, unless other options are given (then those, without --headless).
Instance start(const std::string& documents, int seconds, const std::string& logPath,
               const std::vector<std::string>& options = {"--headless"}) {
    Instance run;
    run.logPath = logPath;
    std::vector<std::string> args = {"quorvane"};
    args.insert(args.end(), options.begin(), options.end());
    for (std::string a : {std::string("--documents"), documents, std::string("--seconds"), std::to_string(seconds)})
        args.push_back(a);
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::setenv("DISPLAY", "", 1);
        ::setenv("QUORVANE_NULL_AUDIO", "1", 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(quorvane().c_str(), argv.data());
        ::_exit(127);
    }
    run.pid = pid;
    return run;
}

// Runs to its end; answers the exit status and the log.
int runToEnd(const std::string& documents, int seconds, std::string* log, const std::string& shellPrefix = "") {
    return qvtest::runCommand(shellPrefix + "DISPLAY= QUORVANE_NULL_AUDIO=1 '" + quorvane() + "' --headless --documents '" +
                                  documents + "' --seconds " + std::to_string(seconds),
                              log);
}

void makeTone(const std::string& path, int hz, int seconds) {
    std::string out;
    ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=" + std::to_string(hz) +
                                     ":duration=" + std::to_string(seconds) + "' -ac 2 -ar 44100 '" + path + "'",
                                 &out),
              0)
        << out;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The stored library as a standard reader sees it.
struct StoredTrack {
    std::string title, audioFile;
    bool analysed = false;
    std::string hash;
    long playCount = 0;
    std::string userFields;  // what the user gave the track: title, tempo, cue points
};
struct StoredLibrary {
    std::vector<StoredTrack> tracks;
    std::map<std::string, size_t> playlistSizes;
};

StoredLibrary readLibrary(const std::string& documents) {
    StoredLibrary lib;
    std::string out;
    // plistutil reads the distant-past dates that python's plistlib cannot; they are blanked.
    int rc = qvtest::runCommand(
        "plistutil -i '" + documents + "/playlists.bin' -f xml | python3 -c '\n"
        "import sys, re, plistlib\n"
        "d = plistlib.loads(re.sub(r\"<date>[^<]*</date>\", \"<string>d</string>\", sys.stdin.read()).encode())\n"
        "for t in d.get(\"mediaItems\", []):\n"
        "    print(\"track\\t%s\\t%s.%s\\t%d\\t%s\\t%d\\t%s\" % (t.get(\"title\"), t.get(\"fileName\"), t.get(\"fileSuffix\"),\n"
        "          int(bool(t.get(\"hasSpectralImage\")) and bool(t.get(\"hasLoudnessImage\"))), t.get(\"fileHash\"),\n"
        "          t.get(\"playCount\", 0), \" \".join(\"%s=%r\" % (k, t.get(k)) for k in (\"title\", \"artist\", \"bpm\",\n"
        "          \"inCuePoint\", \"outCuePoint\", \"userCuePointPosition\"))))\n"
        "for p in d.get(\"items\", []):\n"
        "    print(\"playlist\\t%s\\t%d\" % (p.get(\"name\"), len(p.get(\"items\", []))))\n'",
        &out);
    EXPECT_EQ(rc, 0) << out;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string x;
        while (std::getline(fields, x, '\t')) f.push_back(x);
        if (f.size() == 7 && f[0] == "track") lib.tracks.push_back({f[1], f[2], f[3] == "1", f[4], std::stol(f[5]), f[6]});
        if (f.size() == 3 && f[0] == "playlist") lib.playlistSizes[f[1]] = std::stoul(f[2]);
    }
    return lib;
}

std::vector<std::string> namesIn(const std::string& folder) { return files::list(folder).value_or(std::vector<std::string>{}); }

bool haveTools() {
    return qvtest::haveProgram("ffmpeg") && qvtest::haveProgram("plistutil") && qvtest::haveProgram("python3");
}

// Every song exactly once, analysed, with its one audio file in tracks/; nothing imported left in
// the documents folder; no file in tracks/ that no track uses.
void expectEachSongOnce(const std::string& documents, const std::vector<std::string>& songs, const std::string& context) {
    StoredLibrary lib = readLibrary(documents);
    std::multiset<std::string> titles;
    std::set<std::string> bases;
    for (const auto& t : lib.tracks) {
        titles.insert(t.title);
        EXPECT_TRUE(t.analysed) << t.title << "\n" << context;
        EXPECT_TRUE(files::isRegularFile(documents + "/tracks/" + t.audioFile)) << t.audioFile << "\n" << context;
        bases.insert(t.audioFile.substr(0, t.audioFile.find('.')));
    }
    for (const auto& song : songs) EXPECT_EQ(titles.count(song), 1u) << song << "\n" << context;
    EXPECT_EQ(lib.tracks.size(), songs.size()) << context;
    EXPECT_EQ(lib.playlistSizes["All Songs"], songs.size()) << context;
    for (const auto& song : songs) EXPECT_FALSE(files::exists(documents + "/" + song + ".mp3")) << song << "\n" << context;
    for (const auto& name : namesIn(documents + "/tracks")) {
        std::string base = name.substr(0, name.find('.'));
        if (base == "DummyMediaItem") continue;  // the placeholder's label images, shared by all
        EXPECT_TRUE(bases.count(base)) << "orphaned: " << name << "\n" << context;
    }
}

}  // namespace

TEST(DocumentsRun, ImportsKilledAtAnyMomentEndWithEachSongOnce) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs;
    std::vector<std::string> songs = {"song1", "song2", "song3", "song4"};
    for (size_t i = 0; i < songs.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(makeTone(docs.file(songs[i] + ".mp3"), 300 + 110 * int(i), 45));
    std::string history;

    // Killed the moment the first song is stored, while the others are still being analysed.
    Instance first = start(docs.path(), 30, docs.file("run.log"));
    bool stored = first.waitForLog("imported \"");
    first.kill();
    history += first.log();
    ASSERT_TRUE(stored) << history;

    // Killed after a range of delays: before, during and after the remaining imports.
    for (int delayMs : {50, 150, 300, 500, 800, 1200, 1800}) {
        Instance run = start(docs.path(), 30, docs.file("run.log"));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        run.kill();
        history += "--- killed after " + std::to_string(delayMs) + " ms\n" + run.log();
    }
    std::string last;
    ASSERT_EQ(runToEnd(docs.path(), 2, &last), 0) << history << last;
    history += "--- last run\n" + last;
    expectEachSongOnce(docs.path(), songs, history);

    // A file whose bytes the library already holds is not imported again, whatever its name.
    std::string storedAudio = docs.path() + "/tracks/" + readLibrary(docs.path()).tracks.at(0).audioFile;
    ASSERT_TRUE(files::copy(storedAudio, docs.file("copy of a song.mp3")));
    ASSERT_EQ(runToEnd(docs.path(), 1, &last), 0) << last;
    EXPECT_NE(last.find("already in the library"), std::string::npos) << last;
    EXPECT_FALSE(files::exists(docs.file("copy of a song.mp3"))) << last;
    expectEachSongOnce(docs.path(), songs, last);
}

TEST(DocumentsRun, TheNextStartRemovesWhatAKilledImportLeftAndSaysSo) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs;
    ASSERT_NO_FATAL_FAILURE(makeTone(docs.file("kept.mp3"), 440, 5));
    std::string out;
    ASSERT_EQ(runToEnd(docs.path(), 1, &out), 0) << out;
    StoredLibrary before = readLibrary(docs.path());
    ASSERT_EQ(before.tracks.size(), 1u) << out;

    // What a killed import and a killed save leave: the files of a name the import marked as its
    // work in progress, and the temporary files of writes that never finished. A file of the
    // user's own is not touched, nor audio that no record lists but no import marked (a library
    // restored from an older copy would list it).
    std::string tracks = docs.path() + "/tracks/";
    for (const char* name : {"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.staging", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.mp3",
                             "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.l.png", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.si.dat"})
        ASSERT_TRUE(files::writeAtomically(tracks + name, std::string_view("left over")));
    ASSERT_TRUE(files::writeAtomically(docs.file("playlists.bin.tmp-0a1b2c3d"), std::string_view("half")));
    ASSERT_TRUE(files::writeAtomically(tracks + "my notes.txt", std::string_view("mine")));
    std::string unlisted = "11111111-2222-3333-4444-555555555555.mp3";
    ASSERT_TRUE(files::writeAtomically(tracks + unlisted, std::string_view("a song")));
    // The mark of a stored track is stale: only the mark goes.
    std::string storedBase = before.tracks[0].audioFile.substr(0, before.tracks[0].audioFile.find('.'));
    ASSERT_TRUE(files::writeAtomically(tracks + storedBase + ".staging", std::string_view()));

    ASSERT_EQ(runToEnd(docs.path(), 1, &out), 0) << out;
    EXPECT_NE(out.find("removed 6 files that an interrupted import or save left behind"), std::string::npos) << out;
    EXPECT_FALSE(files::exists(tracks + "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.mp3"));
    EXPECT_FALSE(files::exists(tracks + "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.staging"));
    EXPECT_FALSE(files::exists(tracks + storedBase + ".staging"));
    EXPECT_FALSE(files::exists(docs.file("playlists.bin.tmp-0a1b2c3d")));
    EXPECT_TRUE(files::exists(tracks + "my notes.txt"));
    EXPECT_EQ(qvtest::readFile(tracks + unlisted), "a song") << out;
    EXPECT_NE(out.find("1 audio file in the tracks folder is listed by no track; kept: " + unlisted), std::string::npos)
        << out;
    files::remove(tracks + "my notes.txt");
    files::remove(tracks + unlisted);
    expectEachSongOnce(docs.path(), {"kept"}, out);

    // A track whose audio file is gone stays in the library, and that is reported.
    ASSERT_TRUE(files::remove(tracks + before.tracks[0].audioFile));
    ASSERT_EQ(runToEnd(docs.path(), 1, &out), 0) << out;
    EXPECT_NE(out.find("1 track has no audio file in the tracks folder; kept, to play once it is back: \"kept\" (" +
                       before.tracks[0].audioFile + ")"),
              std::string::npos)
        << out;
    StoredLibrary after = readLibrary(docs.path());
    ASSERT_EQ(after.tracks.size(), 1u) << out;
    EXPECT_EQ(after.tracks[0].title, "kept") << out;
}

TEST(DocumentsRun, ASecondInstanceOnTheSameFolderSaysWhoHoldsItAndTouchesNothing) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs;
    std::vector<std::string> songs = {"one", "two"};
    for (size_t i = 0; i < songs.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(makeTone(docs.file(songs[i] + ".mp3"), 500 + 100 * int(i), 10));
    // Started at once: one runs, the other stops at the lock.
    Instance a = start(docs.path(), 3, docs.file("a.log"));
    Instance b = start(docs.path(), 3, docs.file("b.log"));
    pid_t pidA = a.pid, pidB = b.pid;
    int statusA = a.wait(), statusB = b.wait();
    std::string logs = "A:\n" + a.log() + "B:\n" + b.log();
    ASSERT_TRUE((statusA == 0 && statusB == 1) || (statusA == 1 && statusB == 0)) << logs;
    const Instance& refused = statusA == 1 ? a : b;
    pid_t holder = statusA == 1 ? pidB : pidA;
    EXPECT_NE(refused.log().find("is in use by process " + std::to_string(holder)), std::string::npos) << logs;
    EXPECT_EQ(refused.log().find("import"), std::string::npos) << logs;
    expectEachSongOnce(docs.path(), songs, logs);
    size_t mixes = 0;
    for (const auto& name : namesIn(docs.path())) mixes += name.find(".mix.") != std::string::npos;
    EXPECT_EQ(mixes, 1u) << "only the running instance records\n" << logs;

    // A lock left by a killed holder does not block the next start.
    Instance killed = start(docs.path(), 30, docs.file("k.log"));
    ASSERT_TRUE(killed.waitForLog("audio output")) << killed.log();
    killed.kill();
    std::string out;
    EXPECT_EQ(runToEnd(docs.path(), 1, &out), 0) << out;
}

// Settings in "data.bin" that no control offers (an auto-mix of -5 s, a tempo range of -150 %, a
// spring-back of 1e300 s) are each reported at the start and set to their defaults, which the
// file then holds (read back with plistutil); a value within its control's range stays.
TEST(DocumentsRun, SettingsOutsideTheirControlsRangeAreReportedAndSetToTheirDefaults) {
    if (!haveTools()) GTEST_SKIP() << "plistutil and python3 are needed";
    struct Case {
        std::string key;
        double stored;
        std::string said, readBack;
    } cases[] = {
        {"autoMixDur", -5, "\"autoMixDur\" is -5, outside the auto mix duration's choices (1 to 30); the default 7 is used", "7"},
        {"tempoFaderValue", -150, "\"tempoFaderValue\" is -150, outside the tempo fader's range (above 0 to 8); the default 8 is used", "8"},
        {"scratchSpringBackUnitPeriod", 1e300,
         "\"scratchSpringBackUnitPeriod\" is 1e+300, outside the scratch spring-back duration's choices (0.1 to 10); the default 0.1 "
         "is used",
         "0.1"},
        {"autoMixDur", 12, "", "12"},
        {"tempoFaderValue", 0, "\"tempoFaderValue\" is 0, outside the tempo fader's range (above 0 to 8); the default 8 is used", "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + std::to_string(c.stored));
        qvtest::TempDir docs;
        std::string out;
        ASSERT_EQ(qvtest::runCommand("python3 -c \"import plistlib, sys; plistlib.dump({'autoMixOn': True, sys.argv[2]: float(sys.argv[3])}, "
                                     "open(sys.argv[1], 'wb'), fmt=plistlib.FMT_BINARY)\" '" + docs.file("data.bin") + "' " + c.key + " " +
                                         std::to_string(c.stored),
                                     &out),
                  0)
            << out;
        ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
        if (c.said.empty()) {
            EXPECT_EQ(out.find("outside"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find(c.said), std::string::npos) << out;
        }
        std::string value;
        ASSERT_EQ(qvtest::runCommand("plistutil -i '" + docs.file("data.bin") + "' -f xml | python3 -c \"import plistlib, sys; "
                                     "print('%g' % plistlib.loads(sys.stdin.buffer.read())[sys.argv[1]])\" " + c.key,
                                     &value),
                  0)
            << value;
        EXPECT_EQ(value, c.readBack + "\n");
    }
}

TEST(DocumentsRun, TheFoldersModeIsKeptAndWhatIsNotAFolderIsRefused) {
    struct Case {
        const char* what;
        mode_t existingMode;  // 0: nothing there yet
    } cases[] = {{"0755 folder", 0755}, {"1777 folder", 01777}, {"2775 folder", 02775}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::TempDir parent;
        std::string folder = parent.file("docs");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.existingMode), 0);
        std::string out;
        EXPECT_EQ(runToEnd(folder, 1, &out), 0) << out;
        EXPECT_EQ(modeOf(folder), c.existingMode) << out;
        EXPECT_TRUE(files::exists(folder + "/data.bin")) << out;
    }
    {
        SCOPED_TRACE("a new nested path");
        qvtest::TempDir parent;
        std::string folder = parent.file("a/b/Documents");
        std::string out;
        EXPECT_EQ(runToEnd(folder, 1, &out), 0) << out;
        EXPECT_EQ(modeOf(folder), 0700u) << out;
        EXPECT_EQ(modeOf(parent.file("a")), 0700u) << out;
        EXPECT_TRUE(files::exists(folder + "/playlists.bin")) << out;
    }
    {
        SCOPED_TRACE("a regular file");
        qvtest::TempDir parent;
        std::string notAFolder = parent.file("notes.txt");
        ASSERT_TRUE(files::writeAtomically(notAFolder, std::string_view("my notes"), 0644));
        std::string out;
        EXPECT_EQ(runToEnd(notAFolder, 1, &out), 1) << out;
        EXPECT_NE(out.find("\"" + notAFolder + "\" is not a folder"), std::string::npos) << out;
        EXPECT_EQ(modeOf(notAFolder), 0644u) << "no execute bit, no other change";
        EXPECT_EQ(qvtest::readFile(notAFolder), "my notes");
        EXPECT_EQ(namesIn(parent.path()), std::vector<std::string>{"notes.txt"}) << out;
    }
}

TEST(DocumentsRun, ReadOnlySettingsAndLibraryAreLeftAsTheyAre) {
    qvtest::TempDir docs;
    std::string out;
    ASSERT_EQ(runToEnd(docs.path(), 1, &out), 0) << out;
    std::string settings = docs.file("data.bin"), library = docs.file("playlists.bin");
    ASSERT_EQ(::chmod(settings.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(library.c_str(), 0444), 0);
    auto settingsBefore = files::read(settings), libraryBefore = files::read(library);

    ASSERT_EQ(runToEnd(docs.path(), 2, &out), 0) << out;
    EXPECT_EQ(files::read(settings), settingsBefore);
    EXPECT_EQ(files::read(library), libraryBefore);
    EXPECT_EQ(modeOf(settings), 0444u);
    auto count = [&out](const std::string& text) {
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("the settings cannot be saved: " + settings + " is read-only"), 1u) << out;
    EXPECT_EQ(count("the library cannot be saved to " + library + ": the file is read-only"), 1u) << out;
    EXPECT_NE(out.find("] A: \""), std::string::npos) << "the run goes on\n" << out;
}

TEST(DocumentsRun, AFileSizeLimitStopsTheRecordingAndTheRunGoesOn) {
    qvtest::TempDir docs;
    std::string out;
    // 256 blocks of 512 bytes (sh): the recording (176 KB a second) reaches it in its first second.
    int status = runToEnd(docs.path(), 4, &out, "ulimit -f 256; ");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("stopped (write error)"), std::string::npos) << out;
    EXPECT_NE(out.find("quorvane[info] stopped"), std::string::npos) << "a clean stop\n" << out;
    // Status lines go on after the recording stopped.
    EXPECT_NE(out.find("[0:03."), std::string::npos) << out;
}

// A recording that meets a write error (a file-size limit, a full disk) ends as a WAVE whose header
// describes exactly the frames on the disk, as python's wave module and soxi read it. The full disk
// is a small tmpfs in a mount namespace of the run's own (left out where namespaces are not allowed).
TEST(DocumentsRun, AfterAWriteErrorTheMixHeaderMatchesTheDataOnTheDisk) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP() << "python3 is needed";
    struct Case {
        const char* what;
        std::string (*command)(const std::string& docs, const std::string& kept);
    } cases[] = {
        {"a file-size limit",
         [](const std::string& docs, const std::string& kept) {
             return "(ulimit -f 256; DISPLAY= QUORVANE_NULL_AUDIO=1 '" + quorvane() + "' --headless --documents '" + docs +
                    "' --seconds 4 2>&1) && cp '" + docs + "'/*.mix.*.wav '" + kept + "/'";
         }},
        {"a full disk",
         [](const std::string& docs, const std::string& kept) {
             // The folder's mount lives as long as the namespace: the recording is copied out.
             return "unshare -rm sh -c \"mount -t tmpfs -o size=512k tmpfs '" + docs +
                    "' && DISPLAY= QUORVANE_NULL_AUDIO=1 '" + quorvane() + "' --headless --documents '" + docs +
                    "' --seconds 4 2>&1 && cp '" + docs + "'/*.mix.*.wav '" + kept + "/'\"";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "a full disk" && qvtest::runCommand("unshare -rm true 2>/dev/null") != 0) {
            std::printf("no mount namespace here: the full disk is left out\n");
            continue;
        }
        qvtest::TempDir docs, kept;
        std::string out;
        ASSERT_EQ(qvtest::runCommand(c.command(docs.path(), kept.path()), &out), 0) << out;
        EXPECT_NE(out.find("stopped (write error)"), std::string::npos) << out;
        std::vector<std::string> names = namesIn(kept.path());
        ASSERT_EQ(names.size(), 1u) << out;
        std::string wav = kept.file(names[0]);
        std::string read;
        ASSERT_EQ(qvtest::runCommand(qvtest::python() +
                                         " -c \"import wave, os, struct, sys; p = sys.argv[1]; w = wave.open(p); "
                                         "h = open(p, 'rb').read(44); "
                                         "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), "
                                         "os.path.getsize(p), *struct.unpack('<I', h[4:8]), *struct.unpack('<I', h[40:44]))\" '" +
                                         wav + "'",
                                     &read),
                  0)
            << read;
        std::istringstream in(read);
        uint64_t channels = 0, width = 0, rate = 0, frames = 0, size = 0, riff = 0, data = 0;
        in >> channels >> width >> rate >> frames >> size >> riff >> data;
        EXPECT_EQ(channels, 2u) << read;
        EXPECT_EQ(width, 2u) << read;
        EXPECT_EQ(rate, 44100u) << read;
        EXPECT_GT(frames, 44100u / 2) << "at least half a second was recorded\n" << read;
        EXPECT_EQ(size, 44 + frames * 4) << read;
        EXPECT_EQ(data, frames * 4) << read;
        EXPECT_EQ(riff, size - 8) << read;
        if (qvtest::haveProgram("soxi")) {
            std::string samples;
            ASSERT_EQ(qvtest::runCommand("soxi -s '" + wav + "'", &samples), 0) << samples;
            EXPECT_EQ(std::strtoull(samples.c_str(), nullptr, 10), frames) << samples;
        }
    }
}

TEST(DocumentsRun, AKilledRecordingsHeaderTrailsItsDataByAtMostHalfASecond) {
    qvtest::TempDir docs;
    Instance run = start(docs.path(), 30, docs.file("run.log"));
    ASSERT_TRUE(run.waitForLog("[0:03.")) << run.log();
    run.kill();
    std::string wav;
    for (const auto& name : namesIn(docs.path()))
        if (name.find(".mix.") != std::string::npos) wav = docs.file(name);
    ASSERT_FALSE(wav.empty()) << run.log();
    std::string bytes = qvtest::readFile(wav);
    ASSERT_GT(bytes.size(), 44u);
    auto le32 = [&bytes](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
               uint32_t(uint8_t(bytes[at + 3])) << 24;
    };
    uint64_t written = bytes.size() - 44, inHeader = le32(40);
    EXPECT_GT(inHeader, 0u);
    EXPECT_LE(inHeader, written);
    EXPECT_LE(written - inHeader, 44100u * 4u / 2u) << "header " << inHeader << " bytes, data " << written;
    EXPECT_EQ(le32(4), inHeader + 36);
}

TEST(DocumentsRun, ControlCharactersInFileNamesReachNeitherLogNorStatusLinesRaw) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs;
    // Would retitle the terminal, then start a forged log line.
    std::string name = "tune\x1b]0;owned\x07\n12:00:00.000 quorvane[error] forged";
    ASSERT_NO_FATAL_FAILURE(makeTone(docs.file("plain.mp3"), 440, 5));
    ASSERT_TRUE(files::move(docs.file("plain.mp3"), docs.file(name + ".mp3")));
    std::string out;
    ASSERT_EQ(runToEnd(docs.path(), 2, &out), 0) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    EXPECT_EQ(out.find("\n12:00:00.000 quorvane[error] forged"), std::string::npos) << out;
    std::string escaped = "tune\\x1b]0;owned\\x07\\n12:00:00.000 quorvane[error] forged";
    EXPECT_NE(out.find("imported \"" + escaped + ".mp3\""), std::string::npos) << out;
    EXPECT_NE(out.find("A: \"" + escaped + "\""), std::string::npos) << "the status line\n" << out;
}

namespace {

// Writes a damaged copy of the library file "good" to "out" with python: cut to a share of its
// length, bytes overwritten at a fixed seed, a field of the wrong type, or file names no record
// may hold (through plistutil's XML, whose distant-past dates plistlib cannot read and which are
// moved to 2001 first; a name with a control character is written in the binary form, which
// XML cannot hold).
std::string damageScript() {
    return "import sys, random, re, plistlib, subprocess\n"
           "kind, arg, good, out = sys.argv[1:5]\n"
           "data = open(good, 'rb').read()\n"
           "if kind == 'cut':\n"
           "    n = max(1, min(len(data) - 1, int(len(data) * float(arg)))) if arg != 'last' else len(data) - 1\n"
           "    open(out, 'wb').write(data[:n]); sys.exit(0)\n"
           "if kind == 'random':\n"
           "    r = random.Random(int(arg)); b = bytearray(data)\n"
           "    for _ in range(8): b[r.randrange(8, len(b))] = r.randrange(256)\n"
           "    open(out, 'wb').write(bytes(b)); sys.exit(0)\n"
           "xml = subprocess.run(['plistutil', '-i', good, '-f', 'xml'], capture_output=True, check=True).stdout.decode()\n"
           "d = plistlib.loads(re.sub(r'<date>[^<]*</date>', '<date>2001-01-01T00:00:00Z</date>', xml).encode())\n"
           "if arg == 'mediaItems-dict': d['mediaItems'] = {'a': 1}\n"
           "if arg == 'mediaItems-text': d['mediaItems'] = 'tracks'\n"
           "if arg == 'fileName-number': d['mediaItems'][0]['fileName'] = 7\n"
           "if arg == 'fileName-impossible':\n"
           "    m = d['mediaItems']; m[0]['fileName'] = '../' + m[0]['fileName']; m[1]['fileName'] = '/etc/passwd'\n"
           "    n = m[2]['fileName']; m[2]['fileName'] = chr(ord(n[0]) ^ (0x20 if n[0].isdigit() else 0x40)) + n[1:]\n"
           "    open(out, 'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY)); sys.exit(0)\n"
           "if arg == 'nested-lists':\n"
           "    for p in d['items']: p['items'] = [p.get('items', []), [p.get('items', [])]]\n"
           "open(out + '.xml', 'wb').write(plistlib.dumps(d))\n"
           "subprocess.run(['plistutil', '-i', out + '.xml', '-o', out, '-f', 'bin'], check=True)\n";
}

}  // namespace

// However "playlists.bin" is damaged, the start that finds it, and the start after that, delete no
// track's audio: a library not read whole removes nothing from the tracks folder, a record that
// cannot name its audio is kept with its files, and audio that no record lists stays
// (reported) so that the library restored from its ".corrupt" copy finds every song again.
TEST(DocumentsRun, ADamagedLibraryNeverCostsATracksAudio) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs;
    std::vector<std::string> songs = {"alpha", "beta", "gamma"};
    for (size_t i = 0; i < songs.size(); ++i) ASSERT_NO_FATAL_FAILURE(makeTone(docs.file(songs[i] + ".mp3"), 330 + 110 * int(i), 3));
    std::string out;
    ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
    expectEachSongOnce(docs.path(), songs, out);
    std::string library = docs.file("playlists.bin");
    qvtest::TempDir keep;
    ASSERT_TRUE(files::copy(library, keep.file("good.bin")));
    ASSERT_TRUE(files::writeAtomically(keep.file("damage.py"), damageScript()));
    std::map<std::string, std::optional<platform::Data>> audio;
    for (const auto& t : readLibrary(docs.path()).tracks) audio[t.audioFile] = files::read(docs.path() + "/tracks/" + t.audioFile);
    ASSERT_EQ(audio.size(), songs.size());

    struct Case {
        std::string kind, arg;
    };
    std::vector<Case> cases;
    for (const char* at : {"0.05", "0.5", "last"}) cases.push_back({"cut", at});
    for (const char* seed : {"1", "2", "3"}) cases.push_back({"random", seed});
    for (const char* field : {"mediaItems-dict", "mediaItems-text", "fileName-number", "fileName-impossible", "nested-lists"})
        cases.push_back({"type", field});
    cases.push_back({"directory", ""});
    cases.push_back({"dangling link", ""});

    auto removeLibraryFiles = [&] {
        for (const auto& name : namesIn(docs.path()))
            if (name.rfind("playlists.bin", 0) == 0) {
                ASSERT_TRUE(files::remove(docs.file(name))) << name;
            }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.arg);
        ASSERT_NO_FATAL_FAILURE(removeLibraryFiles());
        std::optional<platform::Data> damaged;
        if (c.kind == "directory") {
            ASSERT_EQ(::mkdir(library.c_str(), 0700), 0);
        } else if (c.kind == "dangling link") {
            ASSERT_EQ(::symlink(docs.file("gone/playlists.bin").c_str(), library.c_str()), 0);
        } else {
            ASSERT_EQ(qvtest::runCommand("python3 '" + keep.file("damage.py") + "' " + c.kind + " '" + c.arg + "' '" +
                                             keep.file("good.bin") + "' '" + library + "'",
                                         &out),
                      0)
                << out;
            files::remove(library + ".xml");
            damaged = files::read(library);
        }
        // The start after the damaged one, for a few cases (each start takes seconds).
        bool again = c.arg == "0.5" || c.arg == "mediaItems-dict" || c.arg == "fileName-number" || c.arg == "fileName-impossible";
        std::string first, second;
        ASSERT_EQ(runToEnd(docs.path(), 0, &first), 0) << first;
        if (again) {
            ASSERT_EQ(runToEnd(docs.path(), 0, &second), 0) << second;
        }
        std::string logs = "first start:\n" + first + "second start:\n" + second;
        for (const auto& [name, bytes] : audio)
            EXPECT_EQ(files::read(docs.path() + "/tracks/" + name), bytes) << name << "\n" << logs;
        // A deck fails to open only the track whose file name the damage took away (it is kept
        // without audio and passed over); every other track's audio opens.
        {
            std::istringstream lines(first);
            std::string line;
            while (std::getline(lines, line))
                if (line.find("cannot open the audio of") != std::string::npos) {
                    EXPECT_TRUE(c.arg == "fileName-impossible" ||
                                (c.arg == "fileName-number" && line.find("(): status") != std::string::npos))
                        << logs;
                }
        }
        if (damaged) {
            // Some random damages leave a file that reads whole (a changed letter of a title).
            bool readWhole = first.find("playlists.bin.corrupt") == std::string::npos;
            if (c.kind != "random") {
                EXPECT_FALSE(readWhole) << logs;
            }
            if (!readWhole) {
                EXPECT_EQ(files::read(library + ".corrupt"), damaged) << "the kept copy is byte-equal\n" << logs;
                EXPECT_NE(first.find("was not read whole; nothing is removed"), std::string::npos) << logs;
            }
            // The next start reads the library that the first one saved: the songs it no longer
            // lists are kept and said to be so.
            if (again && readLibrary(docs.path()).tracks.size() < songs.size()) {
                EXPECT_NE(second.find("listed by no track; kept"), std::string::npos) << logs;
            }
        }
        if (c.arg == "fileName-number") {
            EXPECT_NE(first.find("\"fileName\" is an integer, not a text; the track is kept"),
                      std::string::npos)
                << logs;
        }
        if (c.arg == "fileName-impossible") {
            // Said for each, kept once: the library saved holds the names the tracks were read with.
            EXPECT_NE(first.find("\"fileName\" \"../"), std::string::npos) << logs;
            EXPECT_NE(first.find("is not a plain file name; its files are looked for as \""), std::string::npos) << logs;
            EXPECT_NE(first.find("\"fileName\" \"/etc/passwd\" is not a plain file name; its files are looked for as \"passwd\"; "
                                 "the track is kept"),
                      std::string::npos)
                << logs;
            EXPECT_NE(first.find("\" is not a plain file name; it names no file; the track is kept"), std::string::npos) << logs;
            EXPECT_EQ(second.find("not a plain file name"), std::string::npos) << logs;
            EXPECT_FALSE(files::exists(library + ".corrupt.2")) << logs;
        }
    }
    // The library put back from its kept copy finds every song with its audio.
    ASSERT_NO_FATAL_FAILURE(removeLibraryFiles());
    ASSERT_TRUE(files::copy(keep.file("good.bin"), library));
    ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
    expectEachSongOnce(docs.path(), songs, out);
}

// The window (drawn off screen here: the same start as with a display), the headless run and the
// party guest share one lock on the documents folder: the second start exits 1 naming the holder
// and changes nothing, whichever came first.
TEST(DocumentsRun, TheWindowAndTheHeadlessRunLockTheFolderBothWays) {
    qvtest::TempDir docs;
    std::string out;
    ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
    std::vector<std::string> window = {"--screenshot", docs.file("shot.png"), "--screenshot-delay", "60"};
    struct Order {
        const char* what;
        std::vector<std::string> first, second;
        const char* firstReady;
    } orders[] = {
        {"window first, then headless", window, {"--headless"}, "launched"},
        {"headless first, then window", {"--headless"}, window, "audio output"},
        {"window first, then the party guest", window, {"--party-guest", "Guest"}, "launched"},
    };
    for (const Order& o : orders) {
        SCOPED_TRACE(o.what);
        Instance holder = start(docs.path(), 60, docs.file("holder.log"), o.first);
        ASSERT_TRUE(holder.waitForLog(o.firstReady)) << holder.log();
        Instance second = start(docs.path(), 5, docs.file("second.log"), o.second);
        int status = second.wait();
        std::string logs = "holder:\n" + holder.log() + "second:\n" + second.log();
        EXPECT_EQ(status, 1) << logs;
        EXPECT_NE(second.log().find("is in use by process " + std::to_string(holder.pid)), std::string::npos) << logs;
        // Refused before it read or wrote anything.
        EXPECT_EQ(second.log().find("started"), std::string::npos) << logs;
        EXPECT_EQ(second.log().find("documents:"), std::string::npos) << logs;
        ::kill(holder.pid, SIGTERM);
        holder.wait();
    }
}

// Special files under audio names, or as the library or the settings: only regular files are read,
// so start-up ends (each is reported and left alone) and SIGTERM ends the run with status 0; so
// does a SIGTERM while a long import is under way, without waiting for the import to finish.
TEST(DocumentsRun, SpecialFilesNeverHangTheStartAndSigtermEndsTheRun) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    struct Case {
        const char* what;
        std::function<void(const std::string& docs)> make;
        const char* ready;  // the log line after which the signal is sent
    } cases[] = {
        {"FIFOs and device links under audio names",
         [](const std::string& d) {
             ASSERT_EQ(::mkfifo((d + "/pipe.mp3").c_str(), 0600), 0);
             ASSERT_EQ(::symlink("/dev/zero", (d + "/zero.wav").c_str()), 0);
             ASSERT_EQ(::symlink("/dev/urandom", (d + "/noise.m4a").c_str()), 0);
         },
         "audio output"},
        {"a FIFO as the library and /dev/zero as the settings",
         [](const std::string& d) {
             ASSERT_EQ(::mkfifo((d + "/playlists.bin").c_str(), 0600), 0);
             ASSERT_EQ(::symlink("/dev/zero", (d + "/data.bin").c_str()), 0);
         },
         "audio output"},
        {"a long import under way",
         [](const std::string& d) { makeTone(d + "/long.wav", 440, 600); },
         "importing 1 audio file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::TempDir docs;
        ASSERT_NO_FATAL_FAILURE(c.make(docs.path()));
        Instance run = start(docs.path(), 120, docs.file("run.log"));
        ASSERT_TRUE(run.waitForLog(c.ready)) << run.log();
        int status = run.terminate();
        std::string log = run.log();
        EXPECT_EQ(status, 0) << log;
        if (std::string(c.what).rfind("FIFOs", 0) == 0) {
            for (const char* name : {"pipe.mp3", "zero.wav", "noise.m4a"}) {
                EXPECT_NE(log.find("could not import \"" + std::string(name) + "\" (Failed to import track: it is not a regular file)"),
                          std::string::npos)
                    << name << "\n" << log;
            }
            struct stat st {};
            EXPECT_EQ(::lstat(docs.file("pipe.mp3").c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        // The run ended before the import did, and the song waits where it was for the next.
        if (std::string(c.what) == "a long import under way") {
            EXPECT_EQ(log.find("imported \"long.wav\""), std::string::npos) << log;
            EXPECT_TRUE(files::isRegularFile(docs.file("long.wav"))) << log;
        }
    }
}

// A WAVE whose header says 1 Hz is refused with its reason (each second of it would be hours of
// audio), so the run ends when --seconds says.
// A library the user keeps in another folder, behind a symbolic link (relative, here) named
// "playlists.bin": the start reads it through the link, and the save after an import writes the
// kept file, which then holds the new song; the link stays a link, and neither folder keeps a
// temporary file.
TEST(DocumentsRun, ALibraryBehindASymbolicLinkIsSavedThroughIt) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir root;
    const std::string docs = root.file("docs"), kept = root.file("kept");
    ASSERT_TRUE(files::createDirectory(docs) && files::createDirectory(kept));
    ASSERT_NO_FATAL_FAILURE(makeTone(docs + "/alpha.mp3", 440, 2));
    std::string out;
    ASSERT_EQ(runToEnd(docs, 0, &out), 0) << out;
    ASSERT_TRUE(files::move(docs + "/playlists.bin", kept + "/library.bin"));
    ASSERT_EQ(::symlink("../kept/library.bin", (docs + "/playlists.bin").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(makeTone(docs + "/beta.mp3", 550, 2));
    ASSERT_EQ(runToEnd(docs, 0, &out), 0) << out;
    ASSERT_NE(out.find("imported \"beta.mp3\""), std::string::npos) << out;
    struct stat st;
    ASSERT_EQ(::lstat((docs + "/playlists.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file\n" << out;
    EXPECT_EQ(namesIn(kept), std::vector<std::string>{"library.bin"});
    // The kept file itself, read where a reader looks for a library.
    qvtest::TempDir copy;
    ASSERT_TRUE(files::copy(kept + "/library.bin", copy.file("playlists.bin")));
    std::set<std::string> titles;
    for (const auto& t : readLibrary(copy.path()).tracks) titles.insert(t.title);
    EXPECT_EQ(titles, (std::set<std::string>{"alpha", "beta"})) << out;
    for (const auto& name : namesIn(docs)) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

// A WAVE's title and artist in its RIFF INFO list (as ffmpeg, sox and the desktop's editors write
// them) or in its "id3 " chunk, and a CAF's in its "info" chunk, name the song its import makes,
// as an MP3's or an M4A's tags do: with a music folder set (read as the music library's songs
// are) and without one.
TEST(DocumentsRun, AWavesAndACafsTagsNameTheirSongsWithOrWithoutAMusicFolder) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    for (bool musicFolder : {false, true}) {
        SCOPED_TRACE(musicFolder ? "with a music folder" : "without a music folder");
        qvtest::TempDir docs, music;
        std::string out;
        const std::string tone = "ffmpeg -nostdin -loglevel error -f lavfi -i 'sine=frequency=440:duration=2' -ac 2 -ar 44100 ";
        ASSERT_EQ(qvtest::runCommand(tone + "-metadata title='Nuit Blanche' -metadata artist='\xc3\x89lodie Quartet' '" +
                                         docs.file("take 3.wav") + "' && " + tone + "-metadata title='Click 126' " +
                                         "-metadata artist='Metronome Crew' '" + docs.file("click126_tag.caf") + "' && " +
                                         tone + "'" + docs.file("chunk.wav") + "' 2>&1 && /usr/bin/python3 -c '\n"
                                         "import sys\n"
                                         "from mutagen.wave import WAVE\n"
                                         "from mutagen.id3 import TIT2, TPE1\n"
                                         "f = WAVE(sys.argv[1]); f.add_tags()\n"
                                         "f.tags.add(TIT2(encoding=3, text=\"Chunk Title\")); f.tags.add(TPE1(encoding=3, text=\"Chunk Artist\"))\n"
                                         "f.save()' '" + docs.file("chunk.wav") + "' 2>&1",
                                     &out),
                  0)
            << out;
        ASSERT_EQ(runToEnd(docs.path(), 0, &out, musicFolder ? "QUORVANE_MUSIC_FOLDER='" + music.path() + "' " : ""), 0) << out;
        std::map<std::string, std::string> stored;  // title: the stored fields
        for (const auto& t : readLibrary(docs.path()).tracks) stored[t.title] = t.userFields;
        ASSERT_EQ(stored.size(), 3u) << out;
        const std::pair<const char*, const char*> songs[] = {
            {"Nuit Blanche", "\xc3\x89lodie Quartet"}, {"Click 126", "Metronome Crew"}, {"Chunk Title", "Chunk Artist"}};
        for (const auto& [title, artist] : songs) {
            ASSERT_TRUE(stored.count(title)) << title << "\n" << out;
            EXPECT_NE(stored[title].find("artist='" + std::string(artist) + "'"), std::string::npos) << stored[title];
        }
    }
}

// Runs tests/tools/damaged_id3.py: its options, the path of an untagged two-second MP3 made in
// `scratch`, then `after`; *out is what it printed.
static void runDamagedID3(const qvtest::TempDir& scratch, const std::string& options, const std::string& after, std::string* out) {
    const std::string plain = scratch.file("plain.mp3");
    ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -loglevel error -f lavfi -i 'sine=frequency=440:duration=2' -ac 2 -ar 44100 "
                                 "-id3v2_version 0 '" + plain + "' 2>&1 && python3 '" QV_SOURCE_DIR "/tests/tools/damaged_id3.py' " +
                                     options + " '" + plain + "' " + after,
                                 out),
              0)
        << *out;
}

// MP3s whose ID3 tags are damaged (frames that do not inflate or state a false size, encrypted
// ones, a group byte missing, a frame past the tag's end, a picture that does not inflate) are
// imported as any other song: each becomes a track named from its file (its damaged title frame
// is passed over; the one whose compressed title inflates whatever size it states is named by it).
TEST(DocumentsRun, DamagedID3TagsAreImportedWithoutHarm) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs, plain;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(runDamagedID3(plain, "", "'" + docs.path() + "'", &out));
    std::vector<std::string> names;
    std::istringstream listed(out);
    for (std::string name; std::getline(listed, name);)
        if (!name.empty()) names.push_back(name);
    ASSERT_EQ(names.size(), 7u) << out;
    std::string log;
    ASSERT_EQ(runToEnd(docs.path(), 0, &log), 0) << log;
    EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
    std::set<std::string> stored;
    for (const auto& t : readLibrary(docs.path()).tracks) stored.insert(t.title);
    EXPECT_EQ(stored.size(), names.size()) << log;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string title = name == "lying_size.mp3" ? "Liar" : name.substr(0, name.size() - 4);
        EXPECT_NE(log.find("imported \"" + name + "\""), std::string::npos) << log;
        EXPECT_TRUE(stored.count(title)) << log;
        EXPECT_FALSE(files::exists(docs.file(name)));
    }
}

// An MP3 whose tag floods it with 100,000 frames (2 MB): the start serves the signals while it is
// imported, so SIGTERM a few seconds in ends the run with status 0, the file left where it was;
// left to run, the import reads the tag's title after the flood.
TEST(DocumentsRun, AFloodOfTagFramesNeitherHoldsTheStartNorOutlastsSigterm) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs, plain;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(runDamagedID3(plain, "--flood 100000", "'" + docs.file("flood.mp3") + "'", &out));
    ASSERT_GT(files::size(docs.file("flood.mp3")).value_or(0), 1'800'000u);
    std::string termLog;
    {
        SCOPED_TRACE("SIGTERM three seconds after the import began");
        Instance run = start(docs.path(), 120, docs.file("term.log"));
        ASSERT_TRUE(run.waitForLog("importing 1 audio file")) << run.log();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        int status = run.terminate();
        std::string log = run.log();
        termLog = log;
        EXPECT_EQ(status, 0) << log;
        if (log.find("imported \"flood.mp3\"") == std::string::npos) {
            EXPECT_TRUE(files::isRegularFile(docs.file("flood.mp3"))) << log;
        }
    }
    {
        SCOPED_TRACE("left to run");
        std::string log;
        ASSERT_EQ(runToEnd(docs.path(), 0, &log), 0) << log;
        std::set<std::string> titles;
        for (const auto& t : readLibrary(docs.path()).tracks) titles.insert(t.title);
        EXPECT_TRUE(titles.count("Flooded")) << log;
        // Read past the flood by the walk over its frames, not by TagLib's own reading (in either
        // run: the first may have imported it before its signal).
        EXPECT_NE((termLog + log).find("the ID3 tag of \"flood.mp3\" holds 100001 frames, more than 4096"), std::string::npos)
            << termLog << log;
    }
}

// Files that would hold a reader or swell its memory (tests/tools/hostile_audio.py), in one
// documents folder, in one headless run where no single allocation may pass 64 MB (a sanitizer
// build aborts on one): a gzip archive of game music under an audio name inflating to 100 MiB,
// an MP3 whose tag runs to its end, one whose tag claims 256 MiB, AIFF, MP4 and CAF files whose
// tags hold 5,000 entries, each refused with its reason and left where it is; a tag of a hundred
// titles, a compressed title inflating to 200 MiB, a WAVE title of 3,000 characters and a CAF
// title that is no UTF-8, each imported with what is kept of its tags, the log saying what was
// not, and the library as strict a reader as Python's takes it.
TEST(DocumentsRun, FilesOutOfProportionAreRefusedOrImportedWithinBounds) {
    if (!haveTools() || std::system("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0)
        GTEST_SKIP() << "ffmpeg, plistutil, python3 and its mutagen are needed";
    qvtest::TempDir docs, plain;
    std::string out;
    ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 "
                                 "-id3v2_version 0 '" + plain.file("plain.mp3") + "' && ffmpeg -nostdin -v error -f lavfi "
                                 "-i sine=frequency=440:duration=1 -ac 2 -ar 44100 -c:a aac -map_metadata -1 '" +
                                     plain.file("plain.m4a") + "' && /usr/bin/python3 '" QV_SOURCE_DIR
                                 "/tests/tools/hostile_audio.py' '" + plain.file("plain.mp3") + "' '" +
                                     plain.file("plain.m4a") + "' '" + docs.path() + "' game.m4a tag_to_end.mp3 "
                                 "claimed_size.mp3 title_repeats.mp3 zlib_title.mp3 long_title.wav bad_utf8.caf flood.aif "
                                 "flood.m4a flood.caf flood.flac flood.ogg",
                                 &out),
              0)
        << out;
    std::string log;
    ASSERT_EQ(runToEnd(docs.path(), 0, &log, "ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb=64\" "), 0) << log;
    EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
    const std::pair<const char*, const char*> refused[] = {
        {"game.m4a", "its audio cannot be decoded"},
        {"tag_to_end.mp3", "no audio follows the tag"},
        {"claimed_size.mp3", "no audio follows the tag"},
        {"flood.aif", "its AIFF's ID3 chunk holds more than 4096 entries"},
        {"flood.m4a", "its MP4 item list holds more than 4096 entries"},
        {"flood.caf", "its CAF's info chunk holds more than 4096 entries"},
    };
    for (const auto& [name, why] : refused) {
        SCOPED_TRACE(name);
        const size_t line = log.find(std::string("could not import \"") + name + "\"");
        ASSERT_NE(line, std::string::npos) << log;
        EXPECT_NE(log.substr(line, log.find('\n', line) - line).find(why), std::string::npos) << log;
        EXPECT_TRUE(files::isRegularFile(docs.file(name)));
    }
    for (const char* said : {"the ID3 tag of \"title_repeats.mp3\" repeats a title",
                             "the ID3 tag of \"zlib_title.mp3\": 1 of its frames are larger than 64 KB",
                             "the title of \"long_title.wav\" is 3000 bytes long: only its first 1024 characters are kept"})
        EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;
    std::set<std::string> titles;
    for (const auto& t : readLibrary(docs.path()).tracks) titles.insert(t.title);
    const std::string R = "\xEF\xBF\xBD";
    for (const std::string& title : {std::string("Repeat 15"), std::string("zlib_title"), "Long" + std::string(1020, 'x'),
                                     "Half" + R + R + R + "Moon" + R + R})
        EXPECT_TRUE(titles.count(title)) << title << "\n" << log;
    EXPECT_EQ(titles.size(), 4u) << log;
}

// A compressed ID3 title whose bytes are not UTF-8 whole, in the ID3 chunk of an AIFF and of a
// WAVE (where the tag library reading it drops the whole text, and the file's name stood for
// it): each song is imported under its title with U+FFFD for the bad bytes and a space for a
// control character, as the library's file says.
TEST(DocumentsRun, ACompressedTitleThatIsNotTextWholeIsMendedInTheLibrary) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs;
    std::string out;
    ASSERT_EQ(qvtest::runCommand("/usr/bin/python3 -c \"import sys; sys.path.insert(0, sys.argv[1]); import hostile_audio as h\n"
                                 "tag = lambda t: h.id3(h.compressed(b'TIT2', b'\\x03' + t + b'Bad\\xff\\xfe\\x1bTitle'))\n"
                                 "open(sys.argv[2] + '/packed.aif', 'wb').write(h.aiff(tag(b'Aiff ')))\n"
                                 "open(sys.argv[2] + '/packed.wav', 'wb').write(h.wave_id3(tag(b'Wave ')))\" '" QV_SOURCE_DIR
                                 "/tests/tools' '" + docs.path() + "'",
                                 &out),
              0)
        << out;
    std::string log;
    ASSERT_EQ(runToEnd(docs.path(), 0, &log), 0) << log;
    std::set<std::string> titles;
    for (const auto& t : readLibrary(docs.path()).tracks) titles.insert(t.title);
    const std::string mended = "Bad\xEF\xBF\xBD\xEF\xBF\xBD Title";
    EXPECT_EQ(titles, (std::set<std::string>{"Aiff " + mended, "Wave " + mended})) << log;
}

TEST(DocumentsRun, AWaveOfOneHertzIsRefusedAndTheRunEndsOnTime) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs;
    std::string out;
    ASSERT_EQ(qvtest::runCommand("python3 -c \"import wave,sys; w=wave.open(sys.argv[1],'wb'); w.setnchannels(2); "
                                 "w.setsampwidth(2); w.setframerate(1); w.writeframes(bytes(882000)); w.close()\" '" +
                                     docs.file("slow.wav") + "'",
                                 &out),
              0)
        << out;
    auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(runToEnd(docs.path(), 3, &out), 0) << out;
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_NE(out.find("could not import \"slow.wav\" (Failed to import track: its audio is refused: a sample rate of 1 Hz"),
              std::string::npos)
        << out;
    EXPECT_TRUE(files::exists(docs.file("slow.wav")));
    EXPECT_LT(took, 60.0) << out;
}

// A WAVE of fewer frames than its loudness picture has columns (the headless run's iPad picture:
// 475 at scale 1) cannot be analysed: it is refused as too short, saying how short, and stays in
// the documents folder; one of 475 frames is imported.
TEST(DocumentsRun, AWaveTooShortToAnalyseIsRefusedAsTooShort) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs;
    const int frames[] = {1, 41, 474, 475};
    for (int n : frames) {
        std::string out;
        ASSERT_EQ(qvtest::runCommand("python3 -c \"import wave, sys, math, struct; n = int(sys.argv[2]); "
                                     "w = wave.open(sys.argv[1], 'wb'); w.setnchannels(2); w.setsampwidth(2); "
                                     "w.setframerate(44100); w.writeframes(b''.join(struct.pack('<hh', s, s) for s in "
                                     "(int(8000 * math.sin(i / 10)) for i in range(n)))); w.close()\" '" +
                                         docs.file("f" + std::to_string(n) + ".wav") + "' " + std::to_string(n),
                                     &out),
                  0)
            << out;
    }
    std::string out;
    ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
    for (int n : {1, 41, 474}) {
        std::string name = "f" + std::to_string(n) + ".wav";
        EXPECT_NE(out.find("could not import \"" + name + "\" (Failed to import track: it is too short: " + std::to_string(n) +
                           " frames of audio, where a track needs at least 475)"),
                  std::string::npos)
            << out;
        EXPECT_TRUE(files::exists(docs.file(name))) << name;
    }
    EXPECT_NE(out.find("imported \"f475.wav\""), std::string::npos) << out;
}

// A recorded set takes its import a long time to analyse: with a library that has tracks to
// play, the mix starts at once and the long file's import goes on beside it. SIGTERM while it is
// under way ends the run with status 0 and leaves the file where it was; left to run, the import ends
// during the mix and the set joins the library.
TEST(DocumentsRun, ALongFileBeingImportedDoesNotHoldBackTheMixOfTheLibrary) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs;
    makeTone(docs.file("tune.wav"), 330, 10);
    std::string out;
    ASSERT_EQ(runToEnd(docs.path(), 1, &out), 0) << out;
    ASSERT_NE(out.find("imported \"tune.wav\""), std::string::npos) << out;
    // Twenty-five minutes (past the twenty the mix waits for, and as short as that allows: its import
    // is the test's cost), small on disk (8 kbit/s).
    ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                 "'sine=frequency=440:sample_rate=8000:duration=1500' -ac 1 -b:a 8k '" +
                                     docs.file("set.mp3") + "'",
                                 &out),
              0)
        << out;
    const std::string playing = "] A: \"tune\" ";
    auto firstPlayingLine = [&playing](const std::string& log) {
        for (size_t at = log.find(playing); at != std::string::npos; at = log.find(playing, at + 1)) {
            size_t end = log.find('\n', at);
            if (log.substr(at, end - at).find(" playing |") != std::string::npos) return at;
        }
        return std::string::npos;
    };
    {
        SCOPED_TRACE("SIGTERM while the set is being imported");
        Instance run = start(docs.path(), 600, docs.file("term.log"));
        ASSERT_TRUE(run.waitForLog("[0:02.")) << run.log();
        int status = run.terminate();
        std::string log = run.log();
        EXPECT_EQ(status, 0) << log;
        EXPECT_NE(log.find("\"set.mp3\" is long: the mix does not wait for its analysis"), std::string::npos) << log;
        EXPECT_NE(firstPlayingLine(log), std::string::npos) << log;
        EXPECT_EQ(log.find("imported \"set.mp3\""), std::string::npos) << log;
        EXPECT_TRUE(files::isRegularFile(docs.file("set.mp3"))) << log;
        expectEachSongOnce(docs.path(), {"tune"}, log);
    }
    {
        SCOPED_TRACE("the set's import ends during the mix");
        Instance run = start(docs.path(), 600, docs.file("run.log"));
        // The import took about 20 s on two busy cores; the bound leaves CTest's 300 s for the
        // first run and the log, so a give-up shows what the run did.
        bool imported = run.waitForLog("imported \"set.mp3\"", 180);
        ::kill(run.pid, SIGTERM);
        EXPECT_EQ(run.wait(), 0);
        std::string log = run.log();
        ASSERT_TRUE(imported) << log;
        size_t firstPlaying = firstPlayingLine(log);
        ASSERT_NE(firstPlaying, std::string::npos) << log;
        EXPECT_LT(firstPlaying, log.find("imported \"set.mp3\"")) << log;
        expectEachSongOnce(docs.path(), {"tune", "set"}, log);
    }
}

namespace {

// Changes "playlists.bin" as a user's own tool would (plistutil and python's plistlib), its
// dates kept: `code` is python acting on the root dictionary `d`; record(title) finds a track.
void editLibrary(const std::string& documents, const std::string& code) {
    qvtest::TempDir work;
    std::string script =
        "import sys, re, copy, datetime, plistlib, subprocess\n"
        "path = sys.argv[1]\n"
        "xml = subprocess.run(['plistutil', '-i', path, '-f', 'xml'], capture_output=True, check=True).stdout.decode()\n"
        "dates = re.findall(r'<date>[^<]*</date>', xml)\n"
        "n = iter(range(len(dates)))\n"
        "d = plistlib.loads(re.sub(r'<date>[^<]*</date>', lambda m: '<string>@date%d</string>' % next(n), xml).encode())\n"
        "def record(title): return next(t for t in d['mediaItems'] if t.get('title') == title)\n" +
        code +
        "\n"
        "out = re.sub(r'<string>@date(\\d+)</string>', lambda m: dates[int(m.group(1))], plistlib.dumps(d).decode())\n"
        "open(sys.argv[2], 'w').write(out)\n"
        "subprocess.run(['plistutil', '-i', sys.argv[2], '-o', path, '-f', 'bin'], check=True)\n";
    ASSERT_TRUE(files::writeAtomically(work.file("edit.py"), script));
    std::string out;
    ASSERT_EQ(qvtest::runCommand("python3 '" + work.file("edit.py") + "' '" + documents + "/playlists.bin' '" +
                                     work.file("library.xml") + "' 2>&1",
                                 &out),
              0)
        << out << "\n" << code;
}

// The titles that status lines show playing at two different positions, on deck A or on deck B.
std::set<std::string> titlesPlaying(const std::string& log) {
    std::map<std::string, std::set<std::string>> positions;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '[') continue;
        for (const char* deck : {"] A: \"", "| B: \""}) {
            size_t at = line.find(deck);
            if (at == std::string::npos) continue;
            at += std::string(deck).size();
            size_t titleEnd = line.find("\" ", at);
            size_t deckEnd = line.find(" | ", at);
            if (titleEnd == std::string::npos || deckEnd == std::string::npos) continue;
            if (line.substr(titleEnd, deckEnd - titleEnd).find(" playing") == std::string::npos) continue;
            size_t slash = line.find('/', titleEnd);
            if (slash == std::string::npos || slash > deckEnd) continue;
            positions[line.substr(at, titleEnd - at)].insert(line.substr(titleEnd + 2, slash - titleEnd - 2));
        }
    }
    std::set<std::string> out;
    for (const auto& [title, seen] : positions)
        if (seen.size() >= 2) out.insert(title);
    return out;
}

std::map<std::string, StoredTrack> tracksByTitle(const StoredLibrary& lib) {
    std::map<std::string, StoredTrack> out;
    for (const auto& t : lib.tracks) out[t.title] = t;
    return out;
}

// Every file in the tracks folder with its bytes.
std::map<std::string, std::optional<platform::Data>> tracksFolderFiles(const std::string& documents) {
    std::map<std::string, std::optional<platform::Data>> out;
    for (const auto& name : namesIn(documents + "/tracks")) out[name] = files::read(documents + "/tracks/" + name);
    return out;
}

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A library of three imported songs, each played once and given cue points as a user would.
void makePlayedLibrary(const std::string& documents, const std::vector<std::string>& songs) {
    for (size_t i = 0; i < songs.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(makeTone(documents + "/" + songs[i] + ".mp3", 330 + 110 * int(i), 8));
    std::string out;
    ASSERT_EQ(runToEnd(documents, 1, &out), 0) << out;
    expectEachSongOnce(documents, songs, out);
    ASSERT_NO_FATAL_FAILURE(editLibrary(documents,
                                        "for i, t in enumerate(d['mediaItems']):\n"
                                        "    t['userCuePointPosition'] = 1.5 + i\n"
                                        "    t['inCuePoint'] = 0.25 * (i + 1)\n"
                                        "    t['outCuePoint'] = 7.0 - i\n"
                                        "    t['playCount'] = 10 + i\n"));
}

}  // namespace

// A tracks folder away for one start (an unmounted disk, a sync tool, a user tidying up) costs
// nothing: that start keeps every track and leaves "playlists.bin" exactly as it is (neither
// written nor kept aside), and once the folder is back every record is there with its play count
// and cue points, and the tracks play.
TEST(DocumentsRun, ATracksFolderAwayForOneStartCostsNoTrack) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs, elsewhere;
    const std::vector<std::string> songs = {"alpha", "beta", "gamma"};
    ASSERT_NO_FATAL_FAILURE(makePlayedLibrary(docs.path(), songs));
    const std::string library = docs.file("playlists.bin");
    const auto before = tracksByTitle(readLibrary(docs.path()));
    const auto filesBefore = tracksFolderFiles(docs.path());
    struct Case {
        const char* what;
        std::function<void()> away, back;
    } cases[] = {
        {"moved away", [&] { ASSERT_TRUE(files::move(docs.file("tracks"), elsewhere.file("tracks"))); },
         [&] { ASSERT_TRUE(files::move(elsewhere.file("tracks"), docs.file("tracks"))); }},
        {"a link to an unmounted disk",
         [&] {
             ASSERT_TRUE(files::move(docs.file("tracks"), elsewhere.file("tracks")));
             ASSERT_EQ(::symlink(elsewhere.file("disk/tracks").c_str(), docs.file("tracks").c_str()), 0);
         },
         [&] {
             ASSERT_EQ(::mkdir(elsewhere.file("disk").c_str(), 0700), 0);
             ASSERT_TRUE(files::move(elsewhere.file("tracks"), elsewhere.file("disk/tracks")));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytesBefore = files::read(library);
        ASSERT_NO_FATAL_FAILURE(c.away());
        std::string away;
        ASSERT_EQ(runToEnd(docs.path(), 2, &away), 0) << away;
        EXPECT_EQ(files::read(library), bytesBefore) << away;
        for (const auto& name : namesIn(docs.path())) EXPECT_EQ(name.find(".corrupt"), std::string::npos) << name;
        EXPECT_EQ(occurrences(away, "its 3 tracks are kept without audio, and playlists.bin is left as it is (not saved) "
                                    "until the folder is back"),
                  1u)
            << away;
        EXPECT_EQ(away.find("is removed"), std::string::npos) << away;

        ASSERT_NO_FATAL_FAILURE(c.back());
        std::string back;
        ASSERT_EQ(runToEnd(docs.path(), 4, &back), 0) << back;
        auto after = tracksByTitle(readLibrary(docs.path()));
        ASSERT_EQ(after.size(), before.size()) << away << back;
        for (const auto& [title, was] : before) {
            SCOPED_TRACE(title);
            ASSERT_TRUE(after.count(title)) << back;
            EXPECT_EQ(after[title].hash, was.hash);
            EXPECT_EQ(after[title].audioFile, was.audioFile);
            EXPECT_EQ(after[title].userFields, was.userFields);
            EXPECT_GE(after[title].playCount, was.playCount);
        }
        std::set<std::string> playing = titlesPlaying(back);
        EXPECT_FALSE(playing.empty()) << back;
        for (const std::string& title : playing) EXPECT_TRUE(before.count(title)) << title;
        for (const auto& [name, bytes] : filesBefore)
            if (name.find(".cached.") == std::string::npos) {
                EXPECT_EQ(files::read(docs.path() + "/tracks/" + name), bytes) << name;
            }
        // The link goes back to a plain folder for the next case.
        if (files::isDirectory(elsewhere.file("disk/tracks"))) {
            ASSERT_TRUE(files::remove(docs.file("tracks")));
            ASSERT_TRUE(files::move(elsewhere.file("disk/tracks"), docs.file("tracks")));
        }
    }
}

// One record's file name damaged (a letter changed, a separator, a byte that is no ASCII) names no
// audio: the song stays with all its user gave it, said once, and every file stays (where the
// damage shows, the library as it was is also kept aside); the name mended, it plays again. A
// letter changed where the tracks folder holds the one file of a name a byte apart that no track
// names is mended by the start itself: the track takes that file and the save holds its name.
TEST(DocumentsRun, ARecordWhoseFileNameIsDamagedKeepsItsSong) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs, keep;
    const std::vector<std::string> songs = {"alpha", "beta", "gamma"};
    ASSERT_NO_FATAL_FAILURE(makePlayedLibrary(docs.path(), songs));
    const std::string library = docs.file("playlists.bin");
    ASSERT_TRUE(files::copy(library, keep.file("good.bin")));
    const auto before = tracksByTitle(readLibrary(docs.path()));
    const auto filesBefore = tracksFolderFiles(docs.path());
    // The library as it was is kept for the user to put the name right where the damage shows:
    // a separator, which no name has by itself, and a letter changed where the tracks folder holds
    // an imported file, listed by no track, a byte away from the name. A byte beyond ASCII
    // written as proper text names no file a byte away.
    struct Case {
        const char* what;
        const char* flip;  // python: the name from n
        bool keptAside, mended;
    } cases[] = {
        {"a letter changed", "n[:3] + chr(ord(n[3]) ^ 1) + n[4:]", true, true},
        {"a separator", "n[:3] + '/' + n[4:]", true, false},
        {"a byte beyond ASCII", "n[:3] + chr(ord(n[3]) ^ 0x80) + n[4:]", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(files::remove(library));
        ASSERT_TRUE(files::copy(keep.file("good.bin"), library));
        ASSERT_NO_FATAL_FAILURE(editLibrary(docs.path(), std::string("t = record('beta'); n = t['fileName']; t['fileName'] = ") + c.flip));
        std::string out;
        ASSERT_EQ(runToEnd(docs.path(), 3, &out), 0) << out;
        auto after = tracksByTitle(readLibrary(docs.path()));
        ASSERT_EQ(after.size(), before.size()) << out;
        ASSERT_TRUE(after.count("beta")) << out;
        std::set<std::string> playing = titlesPlaying(out);
        EXPECT_FALSE(playing.empty()) << "the decks pass over it\n" << out;
        EXPECT_EQ(after["beta"].hash, before.at("beta").hash);
        EXPECT_EQ(after["beta"].userFields, before.at("beta").userFields) << out;
        EXPECT_GE(after["beta"].playCount, before.at("beta").playCount) << out;
        if (c.mended) {
            EXPECT_NE(out.find("the track's files are read under that name"), std::string::npos) << out;
            EXPECT_EQ(after["beta"].audioFile, before.at("beta").audioFile) << out;
            EXPECT_EQ(out.find("has no audio file"), std::string::npos) << out;
        } else {
            EXPECT_FALSE(playing.count("beta")) << out;
            EXPECT_EQ(occurrences(out, "1 track has no audio file in the tracks folder; kept, to play once it is back: \"beta\""),
                      1u)
                << out;
        }
        // The file it named stays: said to be listed by no track, or, when the library was not
        // read whole, kept with the rest of the folder.
        EXPECT_TRUE(out.find("audio file in the tracks folder is listed by no track; kept") != std::string::npos ||
                    out.find("was not read whole; nothing is removed from the tracks folder") != std::string::npos)
            << out;
        EXPECT_EQ(files::exists(library + ".corrupt"), c.keptAside) << out;
        files::remove(library + ".corrupt");
        for (const auto& [name, bytes] : filesBefore)
            if (name.find(".cached.") == std::string::npos) {
                EXPECT_EQ(files::read(docs.path() + "/tracks/" + name), bytes) << name;
            }
    }
    // Mended: the song plays again.
    ASSERT_NO_FATAL_FAILURE(editLibrary(docs.path(), "record('beta')['fileName'] = '" +
                                                         before.at("beta").audioFile.substr(0, before.at("beta").audioFile.find('.')) +
                                                         "'\nfor p in d['items']:\n    p['channel1TrackIdx'] = p['items'].index(record('beta')['fileHash']) if record('beta')['fileHash'] in p.get('items', []) else -1\n"));
    std::string out;
    ASSERT_EQ(runToEnd(docs.path(), 3, &out), 0) << out;
    EXPECT_EQ(titlesPlaying(out), std::set<std::string>{"beta"}) << out;
}

// Two records naming one file: a party guest's song of an earlier party (dropped by the load with
// its files) carrying another track's file name, with the same or another audio type, or a record
// without audio of the other track's name. Not one file of the other track goes; a file that only
// the dropped record named does.
TEST(DocumentsRun, ARecordNeverTakesAnotherTracksFiles) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs, keep;
    const std::vector<std::string> songs = {"alpha", "beta"};
    ASSERT_NO_FATAL_FAILURE(makePlayedLibrary(docs.path(), songs));
    const std::string library = docs.file("playlists.bin");
    const auto before = tracksByTitle(readLibrary(docs.path()));
    const std::string alphaFile = before.at("alpha").audioFile;
    const std::string base = alphaFile.substr(0, alphaFile.find('.'));
    // Alpha's beats file, as a download brings it.
    ASSERT_TRUE(files::writeAtomically(docs.path() + "/tracks/" + base + ".html", std::string_view("<beats/>")));
    ASSERT_NO_FATAL_FAILURE(editLibrary(docs.path(), "record('alpha')['hasBeatsFile'] = True"));
    ASSERT_TRUE(files::copy(library, keep.file("good.bin")));
    const auto filesBefore = tracksFolderFiles(docs.path());
    const std::string party =
        "t = copy.deepcopy(record('alpha'))\n"
        "t.update(title='old party song', fileHash='0F1E2D3C-0000-0000-0000-00000000AAAA', shared=True,\n"
        "         dateCreated=datetime.datetime(2020, 5, 1), hasBeatsFile=True, userId='GUEST-DEVICE')\n"
        "w = [p for p in d['items'] if p.get('name') == 'WiFi Party']\n"
        "if not w: d['items'].append({'name': 'WiFi Party'}); w = d['items'][-1:]\n"
        "w[0].setdefault('items', []).append(t['fileHash'])\n";
    struct Case {
        const char* what;
        std::string record;      // python, the record t to add
        std::string ownFile;     // a file only the added record names ("" for none)
        bool recordStays;
    } cases[] = {
        {"an earlier party's song of the same name and type", party, "", false},
        {"an earlier party's song of the same name and another type", party + "t['fileSuffix'] = 'wav'\n", base + ".wav", false},
        {"a record without audio of the same name, another type",
         "t = copy.deepcopy(record('alpha'))\n"
         "t.update(title='no audio', fileHash='0F1E2D3C-0000-0000-0000-00000000BBBB', fileSuffix='aiff')\n",
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(files::remove(library));
        ASSERT_TRUE(files::copy(keep.file("good.bin"), library));
        ASSERT_NO_FATAL_FAILURE(editLibrary(docs.path(), c.record + "d['mediaItems'].insert(0, t)\n"
                                                                     "d['items'][0]['items'].insert(0, t['fileHash'])\n"));
        if (!c.ownFile.empty()) {
            ASSERT_TRUE(files::writeAtomically(docs.path() + "/tracks/" + c.ownFile, std::string_view("party audio")));
        }
        std::string out;
        ASSERT_EQ(runToEnd(docs.path(), 3, &out), 0) << out;
        auto after = tracksByTitle(readLibrary(docs.path()));
        EXPECT_EQ(after.size(), songs.size() + (c.recordStays ? 1 : 0)) << out;
        for (const auto& song : songs) EXPECT_TRUE(after.count(song)) << song << "\n" << out;
        for (const auto& [name, bytes] : filesBefore)
            if (name.find(".cached.") == std::string::npos) {
                EXPECT_EQ(files::read(docs.path() + "/tracks/" + name), bytes) << name << "\n" << out;
            }
        if (!c.ownFile.empty()) {
            EXPECT_FALSE(files::exists(docs.path() + "/tracks/" + c.ownFile)) << out;
        }
        EXPECT_FALSE(titlesPlaying(out).empty()) << out;
        EXPECT_EQ(out.find("cannot open the audio of \"alpha\""), std::string::npos) << out;
    }
}

// The documents folder removed while an import runs: the import's end must not make it anew with
// a "playlists.bin" listing tracks whose audio went with it. The saves refuse, as they do when
// the folder is removed at any other time after the start, and say so.
TEST(DocumentsRun, ADocumentsFolderRemovedDuringAnImportIsNotSavedInto) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs, logs;
    makeTone(docs.file("tune.wav"), 330, 10);
    std::string out;
    ASSERT_EQ(runToEnd(docs.path(), 1, &out), 0) << out;
    ASSERT_NE(out.find("imported \"tune.wav\""), std::string::npos) << out;
    // Twenty-five minutes, small on disk: its import goes on beside the mix for a while.
    ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                 "'sine=frequency=440:sample_rate=8000:duration=1500' -ac 1 -b:a 8k '" +
                                     docs.file("set.mp3") + "'",
                                 &out),
              0)
        << out;
    Instance run = start(docs.path(), 600, logs.file("run.log"));
    ASSERT_TRUE(run.waitForLog("\"set.mp3\" is long: the mix does not wait for its analysis")) << run.log();
    ASSERT_TRUE(run.waitForLog("[0:01.")) << run.log();
    ASSERT_TRUE(files::remove(docs.path()));
    // The import ends, one way or the other.
    auto importEnded = [&run] {
        std::string log = run.log();
        return log.find("imported \"set.mp3\"") != std::string::npos ||
               log.find("could not import \"set.mp3\"") != std::string::npos;
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (!importEnded() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool ended = importEnded();
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(run.wait(), 0);
    std::string log = run.log();
    ASSERT_TRUE(ended) << log;
    EXPECT_FALSE(files::exists(docs.file("playlists.bin"))) << log;
    EXPECT_FALSE(files::exists(docs.file("data.bin"))) << log;
    EXPECT_NE(log.find("the documents folder " + docs.path() + " was removed while the application ran; the settings are "
                       "not saved"),
              std::string::npos)
        << log;
    EXPECT_EQ(occurrences(log, "the library cannot be saved to " + docs.file("playlists.bin") +
                                   ": the documents folder was removed while the application ran"),
              1u)
        << log;
}

namespace {

// A folder of its own that another user may enter (the per-user temporary base may not be).
struct OpenTempDir {
    std::string path;
    OpenTempDir() {
        char name[] = "/tmp/qv-test-XXXXXX";
        if (::mkdtemp(name)) path = name;
        ::chmod(path.c_str(), 0755);
    }
    ~OpenTempDir() {
        if (!path.empty()) files::remove(path);
    }
};

}  // namespace

// A library or settings file the user made unreadable (mode 000) is the user's: it is neither
// kept aside as ".corrupt" nor written over, and the run goes on with defaults it does not save.
// Root reads any file, so as root the runs are made as another user (setpriv).
TEST(DocumentsRun, AFileTheUserMadeUnreadableIsLeftAsItIs) {
    std::string asUser;
    OpenTempDir base;
    ASSERT_FALSE(base.path.empty());
    const std::string docs = base.path + "/docs", home = base.path + "/home", tmp = base.path + "/tmp";
    for (const std::string& dir : {docs, home, tmp}) ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << dir;
    if (::geteuid() == 0) {
        if (!qvtest::haveProgram("setpriv")) GTEST_SKIP() << "as root, setpriv is needed to run as another user";
        for (const std::string& dir : {base.path, docs, home, tmp}) ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0) << dir;
        asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME='" + home + "' TMPDIR='" + tmp + "' ";
    }
    std::string out;
    ASSERT_EQ(runToEnd(docs, 0, &out, asUser), 0) << out;
    for (const char* name : {"playlists.bin", "data.bin"}) {
        SCOPED_TRACE(name);
        const std::string path = docs + "/" + name;
        auto bytes = files::read(path);
        ASSERT_TRUE(bytes) << out;
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
        ASSERT_EQ(runToEnd(docs, 2, &out, asUser), 0) << out;
        EXPECT_EQ(modeOf(path), 0u) << out;
        EXPECT_EQ(files::read(path), bytes) << out;
        for (const auto& entry : namesIn(docs)) EXPECT_EQ(entry.find(".corrupt"), std::string::npos) << entry << "\n" << out;
        EXPECT_NE(out.find(path + " cannot be read"), std::string::npos) << out;
        EXPECT_NE(out.find("it is left as it is"), std::string::npos) << out;
        EXPECT_NE(out.find("] A: \""), std::string::npos) << "the run goes on\n" << out;
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }
}

namespace {

// Gives one track of a stored library (by title) a play count, a BPM and cue points the user
// would have set, and puts it into a playlist of its own, through the standard reader and
// writer (plistutil) of the file.
std::string userDataScript() {
    return "import subprocess, sys, xml.etree.ElementTree as ET\n"
           "path, title, playlist = sys.argv[1:4]\n"
           "root = ET.fromstring(subprocess.run(['plistutil', '-i', path, '-f', 'xml'], check=True,\n"
           "                                    capture_output=True).stdout)\n"
           "top = root.find('dict')\n"
           "def get(d, key):\n"
           "    c = list(d)\n"
           "    for i in range(0, len(c), 2):\n"
           "        if c[i].text == key:\n"
           "            return c[i + 1]\n"
           "def put(d, key, tag, text):\n"
           "    node = get(d, key)\n"
           "    if node is None:\n"
           "        ET.SubElement(d, 'key').text = key\n"
           "        node = ET.SubElement(d, tag)\n"
           "    node.tag, node.text = tag, text\n"
           "for track in get(top, 'mediaItems'):\n"
           "    if get(track, 'title').text == title:\n"
           "        put(track, 'playCount', 'integer', '7')\n"
           "        put(track, 'bpm', 'real', '123.5')\n"
           "        put(track, 'inCuePoint', 'real', '0.125')\n"
           "        put(track, 'userCuePointPosition', 'real', '0.25')\n"
           "        own = ET.SubElement(get(top, 'items'), 'dict')\n"
           "        put(own, 'name', 'string', playlist)\n"
           "        put(own, 'items', 'array', None)\n"
           "        ET.SubElement(get(own, 'items'), 'string').text = get(track, 'fileHash').text\n"
           "        put(own, 'channel1TrackIdx', 'integer', '-1')\n"
           "        put(own, 'channel2TrackIdx', 'integer', '-1')\n"
           "open(path + '.xml', 'wb').write(ET.tostring(root))\n"
           "subprocess.run(['plistutil', '-i', path + '.xml', '-f', 'bin', '-o', path], check=True)\n";
}

// One track's stored fields as texts, and each playlist's track hashes (standard reader).
std::map<std::string, std::string> storedTrack(const std::string& documents, const std::string& title) {
    std::string out;
    EXPECT_EQ(qvtest::runCommand("python3 -c 'import sys; sys.path.insert(0, \"" + std::string(QV_SOURCE_DIR) +
                                     "/tests/tools\"); import stored_library\n"
                                     "root = stored_library.read(sys.argv[1])\n"
                                     "for t in root.get(\"mediaItems\", []):\n"
                                     "    if t.get(\"title\") == sys.argv[2]:\n"
                                     "        for k, v in sorted(t.items()): print(\"%s\\t%s\" % (k, v))\n"
                                     "for p in root.get(\"items\", []): print(\"playlist %s\\t%s\" % (p.get(\"name\"), "
                                     "\",\".join(p.get(\"items\", []))))' '" +
                                     documents + "/playlists.bin' '" + title + "'",
                                 &out),
              0)
        << out;
    std::map<std::string, std::string> fields;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        auto tab = line.find('\t');
        if (tab != std::string::npos) fields[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return fields;
}

}  // namespace

// The library's copy of a song cut in half (a disk that lost the end of it), and the song's
// original put back into the documents folder: the import does not take the original for a
// duplicate of the damaged copy and delete it. The original's bytes become the track's audio
// again (cmp), the original leaves the documents folder only then, and the track's record keeps
// what the user gave it: title, BPM, cue points, play count and its playlist (plistutil). The
// same whether another track has the original's length (the library is asked before the copy)
// or none has (asked once the import's analysis is done).
TEST(DocumentsRun, AnOriginalPutBackMakesTheLibrarysDamagedCopyWholeAndTheRecordKeepsItsData) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    struct Case {
        const char* name;
        int otherSeconds;  // the other song's length
        const char* line;  // what the import says of the original in the end
    };
    for (const Case& c : {Case{"another track has the original's length", 8, "is already in the library as \"Song00 120bpm\"; removed"},
                          Case{"no other track has its length", 5, "is already in the library; removed"}}) {
        SCOPED_TRACE(c.name);
        qvtest::TempDir docs, keep;
        const std::string song = "Song00 120bpm";
        ASSERT_NO_FATAL_FAILURE(makeTone(keep.file("original.wav"), 440, 8));
        ASSERT_TRUE(files::copy(keep.file("original.wav"), docs.file(song + ".wav")));
        ASSERT_NO_FATAL_FAILURE(makeTone(docs.file("Song01 120bpm.wav"), 660, c.otherSeconds));
        std::string first, second, out;
        ASSERT_EQ(runToEnd(docs.path(), 0, &first), 0) << first;
        ASSERT_FALSE(files::exists(docs.file(song + ".wav"))) << first;

        // What the user gave the track, written the way the application stores it.
        ASSERT_TRUE(files::writeAtomically(keep.file("user.py"), userDataScript()));
        ASSERT_EQ(qvtest::runCommand("python3 '" + keep.file("user.py") + "' '" + docs.file("playlists.bin") + "' '" + song +
                                         "' 'Friday set' 2>&1",
                                     &out),
                  0)
            << out;
        std::map<std::string, std::string> before = storedTrack(docs.path(), song);
        ASSERT_EQ(before["playCount"], "7") << out;
        const std::string audio = docs.path() + "/tracks/" + before["fileName"] + "." + before["fileSuffix"];
        ASSERT_EQ(qvtest::runCommand("cmp '" + audio + "' '" + keep.file("original.wav") + "'"), 0);

        // Cut in half; then the original is put back.
        ASSERT_EQ(::truncate(audio.c_str(), off_t(files::size(audio).value_or(0) / 2)), 0);
        ASSERT_TRUE(files::copy(keep.file("original.wav"), docs.file(song + ".wav")));
        ASSERT_EQ(runToEnd(docs.path(), 0, &second), 0) << second;
        const std::string logs = "first run:\n" + first + "second run:\n" + second;

        EXPECT_EQ(qvtest::runCommand("cmp '" + audio + "' '" + keep.file("original.wav") + "' 2>&1", &out), 0) << out << logs;
        EXPECT_FALSE(files::exists(docs.file(song + ".wav"))) << logs;
        EXPECT_NE(second.find("the audio of \"" + song + "\" is whole again"), std::string::npos) << logs;
        EXPECT_NE(second.find(c.line), std::string::npos) << logs;
        std::map<std::string, std::string> after = storedTrack(docs.path(), song);
        for (const char* field : {"title", "fileName", "fileSuffix", "fileHash", "contentHash", "bpm", "inCuePoint",
                                  "userCuePointPosition", "playlist Friday set"})
            EXPECT_EQ(after[field], before[field]) << field << "\n" << logs;
        // Kept, and one more when this run loaded it onto a deck.
        EXPECT_TRUE(after["playCount"] == "7" || after["playCount"] == "8") << after["playCount"] << "\n" << logs;
        StoredLibrary lib = readLibrary(docs.path());
        EXPECT_EQ(lib.tracks.size(), 2u) << logs;
        for (const auto& name : namesIn(docs.path() + "/tracks"))
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
}

namespace {

// Whether a status line shows deck A playing the title past its start, with that length
// ("/m:ss.d ") when one is given.
bool deckAPlayedPastItsStart(const std::string& log, const std::string& title, const std::string& length = "") {
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        auto a = line.find("] A: \"" + title + "\" ");
        if (a == std::string::npos) continue;
        size_t at = a + 8 + title.size();
        std::string position = line.substr(at, line.find('/', at) - at);
        size_t b = line.find("| B: ");
        if (position != "0:00.0" && (length.empty() || line.find(length, at) < b) &&
            line.rfind(" playing", b) != std::string::npos && line.rfind(" playing", b) > at)
            return true;
    }
    return false;
}

}  // namespace

// Audio files cut off before the end their header states: a WAVE one byte short, a WAVE, an AIFF
// and a CAF cut in half. Each is imported with the frames it holds (its stored duration is what
// FFmpeg's own command decodes of it) and plays: a status line shows it on deck A, playing, its
// position past the start, with that length.
TEST(DocumentsRun, AudioCutOffBeforeItsStatedEndIsImportedWithWhatItHoldsAndPlays) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    struct Case {
        const char* file;
        std::string codec;  // ffmpeg's output options for the whole file
        double keep;            // of its bytes; 0: all but the last one
    };
    const Case cases[] = {
        {"one byte short.wav", "-c:a pcm_s16le", 0},
        {"cut in half.wav", "-c:a pcm_s16le", 0.5},
        {"cut in half.aiff", "-c:a pcm_s16be", 0.5},
        {"cut in half.caf", "-c:a pcm_s16be", 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        qvtest::TempDir docs;
        const std::string path = docs.file(c.file);
        std::string out;
        ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=440:duration=8' -ac 2 "
                                     "-ar 44100 " + c.codec + " '" + path + "' 2>&1",
                                     &out),
                  0)
            << out;
        const uint64_t bytes = files::size(path).value_or(0);
        ASSERT_EQ(::truncate(path.c_str(), off_t(c.keep > 0 ? uint64_t(double(bytes) * c.keep) : bytes - 1)), 0);
        // What decodes of it, by FFmpeg's own command (it stops at the cut).
        ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -loglevel quiet -i '" + path + "' -f s16le -ac 2 -ar 44100 - | wc -c", &out),
                  0);
        const double decodedSec = double(std::stoull(out) / 4) / 44100.0;
        ASSERT_GT(decodedSec, 3.0);

        std::string run;
        ASSERT_EQ(runToEnd(docs.path(), 3, &run), 0) << run;
        EXPECT_EQ(run.find("could not import"), std::string::npos) << run;
        EXPECT_FALSE(files::exists(path)) << run;
        const std::string title = platform::paths::deletingExtension(c.file);
        std::map<std::string, std::string> stored = storedTrack(docs.path(), title);
        ASSERT_FALSE(stored["duration"].empty()) << run;
        EXPECT_NEAR(std::stod(stored["duration"]), decodedSec, 1.0 / 44100) << run;
        StoredLibrary lib = readLibrary(docs.path());
        ASSERT_EQ(lib.tracks.size(), 1u) << run;
        EXPECT_TRUE(lib.tracks[0].analysed) << run;
        // Deck A plays it: a line with it playing past the start, and its length as stored.
        char length[32];
        std::snprintf(length, sizeof length, "/%d:%02d.%d ", int(decodedSec) / 60, int(decodedSec) % 60,
                      int((decodedSec - int(decodedSec)) * 10));
        EXPECT_TRUE(deckAPlayedPastItsStart(run, title, length))
            << "no status line with deck A playing \"" << title << "\" past its start, " << length << "\n" << run;
    }
}

// Each file, made by make(folder, index, output) alone in a documents folder of its own, as a user
// brings it: the run ends cleanly, the file is imported, a status line shows deck A playing it past
// its start, and the run's recording ends on its tone of 440 Hz. A few runs at a time.
void expectEachImportedAndHeard(const std::vector<std::string>& names,
                                const std::function<int(const std::string&, size_t, std::string*)>& make) {
    constexpr size_t kRunsAtOnce = 4;
    for (size_t from = 0; from < names.size(); from += kRunsAtOnce) {
        const size_t to = std::min(names.size(), from + kRunsAtOnce);
        std::vector<std::unique_ptr<qvtest::TempDir>> folders;
        std::vector<Instance> runs;
        for (size_t i = from; i < to; ++i) {
            auto& docs = *folders.emplace_back(std::make_unique<qvtest::TempDir>());
            std::string out;
            ASSERT_EQ(make(docs.path(), i, &out), 0) << names[i] << "\n" << out;
            runs.push_back(start(docs.path(), 2, docs.file("run.log")));
        }
        for (size_t i = from; i < to; ++i) {
            const std::string file = names[i], title = platform::paths::deletingExtension(file);
            const qvtest::TempDir& docs = *folders[i - from];
            Instance& run = runs[i - from];
            SCOPED_TRACE(file);
            EXPECT_EQ(run.wait(), 0) << run.log();
            const std::string log = run.log();
            EXPECT_NE(log.find("imported \"" + file + "\""), std::string::npos) << log;
            EXPECT_EQ(log.find("could not import"), std::string::npos) << log;
            EXPECT_TRUE(deckAPlayedPastItsStart(log, title)) << log;
            std::string wav;
            for (const auto& name : namesIn(docs.path()))
                if (name.find(".mix.") != std::string::npos) wav = docs.file(name);
            ASSERT_FALSE(wav.empty()) << log;
            std::string tone;
            EXPECT_EQ(qvtest::runCommand(qvtest::python() + " " + QV_SOURCE_DIR "/tests/tools/tone_in_wav.py '" + wav +
                                             "' 440 0.5",
                                         &tone),
                      0)
                << tone << "\n" << log;
        }
    }
}

// Each codec, container and layout of the table (tests/support/CodecTable.h). Stereo ALAC once
// crashed the release build at every start.
TEST(DocumentsRun, EveryCodecOfTheTableIsImportedAndPlayed) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    const auto& table = qvtest::codecTable();
    std::vector<std::string> names;
    for (const auto& f : table) names.push_back(f.file);
    expectEachImportedAndHeard(names, [&](const std::string& folder, size_t i, std::string* out) {
        return qvtest::makeCodecFixture(folder, table[i], 440, 4, out);
    });
}

// WAVE files of more channels than any standard layout has (a tone in each channel) were refused
// as "its audio cannot be decoded" while 3, 8 and 16 channels were mixed down: they are mixed down
// to two as well, and heard.
TEST(DocumentsRun, WavesOfManyChannelsAreMixedDownAndHeard) {
    if (!haveTools() || !qvtest::haveProgram("sox")) GTEST_SKIP() << "sox, ffmpeg, plistutil and python3 are needed";
    const std::vector<int> counts = {9, 64};
    std::vector<std::string> names;
    for (int n : counts) names.push_back("channels-" + std::to_string(n) + ".wav");
    expectEachImportedAndHeard(names, [&](const std::string& folder, size_t i, std::string* out) {
        return qvtest::runCommand("sox -n -r 44100 -b 16 -c " + std::to_string(counts[i]) + " '" + folder + "/" +
                                      names[i] + "' synth 4 sine 440 vol 0.5 2>&1",
                                  out);
    });
}

// The documents folder removed, or moved, while the mix is recorded. Removed, the recording went
// with it, and the run's end says it is lost (not that it was recorded there); moved, the end says
// where it is now, and it is there, a complete WAVE file as long as the line says.
TEST(DocumentsRun, ARecordingWhoseFolderWasRemovedOrMovedIsSaidLostOrWhereItIsNow) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP() << "python3 is needed";
    for (bool move : {false, true}) {
        SCOPED_TRACE(move ? "moved" : "removed");
        qvtest::TempDir parent;
        const std::string docs = parent.file("Documents"), moved = parent.file("Moved");
        ASSERT_TRUE(files::createDirectory(docs));
        Instance run = start(docs, 3, parent.file("run.log"));
        ASSERT_TRUE(run.waitForLog("[0:01.")) << run.log();
        if (move)
            ASSERT_EQ(::rename(docs.c_str(), moved.c_str()), 0);
        else
            ASSERT_TRUE(files::remove(docs));
        EXPECT_EQ(run.wait(), 0) << run.log();
        const std::string log = run.log();
        if (!move) {
            EXPECT_NE(log.find("the mix recording " + docs + "/Quorvane.mix."), std::string::npos) << log;
            EXPECT_NE(log.find("is lost: the documents folder was removed while it was recorded"), std::string::npos) << log;
            EXPECT_EQ(log.find("mix recorded to"), std::string::npos) << log;
            continue;
        }
        std::vector<std::string> mixes;
        for (const auto& name : namesIn(moved))
            if (name.find(".mix.") != std::string::npos) mixes.push_back(name);
        ASSERT_EQ(mixes.size(), 1u) << log;
        const std::string now = std::filesystem::canonical(moved).string() + "/" + mixes[0];
        std::string read;
        ASSERT_EQ(qvtest::runCommand(qvtest::python() +
                                         " -c \"import wave, os, sys; w = wave.open(sys.argv[1]); "
                                         "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), "
                                         "os.path.getsize(sys.argv[1]))\" '" + now + "'",
                                     &read),
                  0)
            << read;
        std::istringstream in(read);
        uint64_t channels = 0, width = 0, rate = 0, frames = 0, size = 0;
        in >> channels >> width >> rate >> frames >> size;
        EXPECT_EQ(channels, 2u) << read;
        EXPECT_EQ(width, 2u) << read;
        EXPECT_EQ(rate, 44100u) << read;
        EXPECT_GT(frames, 44100u) << read;
        EXPECT_EQ(size, 44 + frames * 4) << read;
        char said[64];
        std::snprintf(said, sizeof said, " (%.1f s), moved there while it was recorded from ", double(frames) / 44100);
        EXPECT_NE(log.find("mix recorded to " + now + said + docs + "/" + mixes[0]), std::string::npos) << now << "\n" << log;
    }
}

// A run that records nothing (it ends before the recording's first frame) leaves no recording,
// however many such runs there are, and the next start has none to list.
TEST(DocumentsRun, ARunThatRecordsNothingLeavesNoRecording) {
    qvtest::TempDir docs;
    for (int run = 0; run < 2; ++run) {
        std::string out;
        ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
        EXPECT_NE(out.find("no mix recorded"), std::string::npos) << out;
        EXPECT_EQ(out.find("mix recorded to"), std::string::npos) << out;
        EXPECT_EQ(out.find("is a mix recorded here"), std::string::npos) << out;
        for (const auto& name : namesIn(docs.path())) EXPECT_EQ(name.find(".mix."), std::string::npos) << name;
    }
}

// What the desktop transfer leaves in the tracks folder's ".incoming" when its run ends (killed)
// before a song's import has: the next start, headless too, imports each song it parked whole
// ("<pid>-<n>.song/<name>", of any process id) as it would have been, once; drops the bytes of
// uploads never received whole ("<pid>-<n>.part") and the folders whose import had ended; and
// leaves alone, and says so, whatever it did not park: a link (never followed), a folder of two
// files, a file that is not audio, names of another form.
TEST(DocumentsRun, TheNextStartImportsTheSongsTheDesktopTransferParkedAndTouchesNothingElse) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs, elsewhere;
    ASSERT_NO_FATAL_FAILURE(makeTone(docs.file("stored.mp3"), 440, 5));
    std::string out;
    ASSERT_EQ(runToEnd(docs.path(), 1, &out), 0) << out;
    StoredLibrary before = readLibrary(docs.path());
    ASSERT_EQ(before.tracks.size(), 1u) << out;

    const std::string incoming = docs.path() + "/tracks/.incoming/";
    ASSERT_NO_FATAL_FAILURE(makeTone(elsewhere.file("Parked Song.mp3"), 550, 5));
    ASSERT_NO_FATAL_FAILURE(makeTone(elsewhere.file("Linked.mp3"), 660, 5));
    struct Entry {
        std::string path;    // under ".incoming"; a trailing '/' makes a folder
        std::string source;  // the file copied there; "link:" a symbolic link to it; else the text written
        bool stays;
    };
    const Entry entries[] = {
        {"4000001-1.song/Parked Song.mp3", elsewhere.file("Parked Song.mp3"), false},
        // Killed once the record was saved, before the song left: the library holds its bytes.
        {"4000001-2.song/Again.mp3", docs.path() + "/tracks/" + before.tracks[0].audioFile, false},
        {"4000001-3.song/", "", false},
        {"4000001-4.part", "the first half of a song", false},
        {"4000001-5.song/Linked.mp3", "link:" + elsewhere.file("Linked.mp3"), true},
        {"4000001-6.song/One.mp3", elsewhere.file("Parked Song.mp3"), true},
        {"4000001-6.song/Two.mp3", elsewhere.file("Linked.mp3"), true},
        {"4000001-7.song/notes.txt", "words", true},
        {"4000001-8.part/inside", "words", true},
        {"my notes.txt", "mine", true},
    };
    for (const Entry& e : entries) {
        const std::string path = incoming + e.path;
        ASSERT_TRUE(files::createDirectory(platform::paths::deletingLastComponent(path), true, 0700)) << e.path;
        if (e.path.back() == '/') continue;
        if (e.source.rfind("link:", 0) == 0)
            ASSERT_EQ(::symlink(e.source.substr(5).c_str(), path.c_str()), 0) << e.path;
        else if (e.source.rfind("/", 0) == 0)
            ASSERT_TRUE(files::copy(e.source, path)) << e.path;
        else
            ASSERT_TRUE(files::writeAtomically(path, std::string_view(e.source))) << e.path;
    }

    ASSERT_EQ(runToEnd(docs.path(), 1, &out), 0) << out;
    for (const Entry& e : entries) EXPECT_EQ(files::exists(incoming + e.path), e.stays) << e.path << "\n" << out;
    for (const char* gone : {"4000001-1.song", "4000001-2.song", "4000001-3.song"}) EXPECT_FALSE(files::exists(incoming + gone)) << gone;
    EXPECT_TRUE(files::isRegularFile(elsewhere.file("Linked.mp3"))) << "a link's target is not touched";
    std::map<std::string, int> titles;
    for (const StoredTrack& t : readLibrary(docs.path()).tracks) ++titles[t.title];
    EXPECT_EQ(titles, (std::map<std::string, int>{{"stored", 1}, {"Parked Song", 1}})) << out;
    std::map<std::string, std::string> parked = storedTrack(docs.path(), "Parked Song");
    EXPECT_EQ(qvtest::runCommand("cmp '" + elsewhere.file("Parked Song.mp3") + "' '" + docs.path() + "/tracks/" + parked["fileName"] +
                                 ".mp3'"),
              0)
        << out;
    auto said = [&out](const std::string& name) {
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.find("\"" + name + "\" in ") != std::string::npos && line.find("not an upload this application parked; left alone") != std::string::npos)
                return true;
        return false;
    };
    for (const char* left : {"4000001-5.song", "4000001-6.song", "4000001-7.song", "4000001-8.part", "my notes.txt"})
        EXPECT_TRUE(said(left)) << left << "\n" << out;
}

namespace {

// Replaces the one occurrence of `from` in the file by `to` (bytes of the same length), as one
// damaged byte does. Fails the test when it is not there exactly once.
void replaceOnce(const std::string& path, const std::string& from, const std::string& to) {
    std::string out;
    ASSERT_EQ(qvtest::runCommand("python3 -c '\n"
                                 "import sys\n"
                                 "b = open(sys.argv[1], \"rb\").read()\n"
                                 "f, t = sys.argv[2].encode(), sys.argv[3].encode()\n"
                                 "assert b.count(f) == 1, b.count(f)\n"
                                 "open(sys.argv[1], \"wb\").write(b.replace(f, t))\n' '" +
                                     path + "' '" + from + "' '" + to + "' 2>&1",
                                 &out),
              0)
        << from << " -> " << to << ": " << out;
}

// The value under `key` of each stored record, in the records' order, as plistutil reads them.
std::vector<std::string> storedValues(const std::string& documents, const std::string& key) {
    std::string out;
    EXPECT_EQ(qvtest::runCommand("plistutil -i '" + documents + "/playlists.bin' -f xml | python3 -c '\n"
                                 "import sys, re, plistlib\n"
                                 "d = plistlib.loads(re.sub(r\"<date>[^<]*</date>\", \"<string>d</string>\", sys.stdin.read()).encode())\n"
                                 "for t in d.get(\"mediaItems\", []): print(t.get(sys.argv[1]))\n' '" +
                                     key + "'",
                                 &out),
              0)
        << out;
    std::vector<std::string> values;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) values.push_back(line);
    return values;
}

}  // namespace

// The library's file keeps each key once for all records: one damaged byte there renames it for
// every track ("title" -> "titme"). The start reads each record's value from the renamed entry,
// says so and keeps the file as it was aside; its save writes the key as it should be, so the
// next start reads the library whole and keeps no second copy.
TEST(DocumentsRun, AKeyDamagedForEveryRecordLosesNoTracksField) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs, keep;
    const std::vector<std::string> songs = {"alpha", "beta", "gamma"};
    for (size_t i = 0; i < songs.size(); ++i) ASSERT_NO_FATAL_FAILURE(makeTone(docs.file(songs[i] + ".mp3"), 330 + 110 * int(i), 3));
    std::string out;
    ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
    expectEachSongOnce(docs.path(), songs, out);
    const std::string library = docs.file("playlists.bin");
    ASSERT_TRUE(files::copy(library, keep.file("good.bin")));
    struct Case {
        std::string key, damaged;  // as the binary file writes them: a one-byte length marker first
    } cases[] = {{"title", "titme"}, {"fileName", "fileNamx"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        for (const auto& name : namesIn(docs.path()))
            if (name.rfind("playlists.bin", 0) == 0) {
                ASSERT_TRUE(files::remove(docs.file(name)));
            }
        ASSERT_TRUE(files::copy(keep.file("good.bin"), library));
        const std::vector<std::string> values = storedValues(docs.path(), c.key);
        const std::string marker(1, char(0x50 + c.key.size()));
        ASSERT_NO_FATAL_FAILURE(replaceOnce(library, marker + c.key, marker + c.damaged));
        const auto damaged = files::read(library);

        std::string first, second;
        ASSERT_EQ(runToEnd(docs.path(), 0, &first), 0) << first;
        ASSERT_EQ(runToEnd(docs.path(), 0, &second), 0) << second;
        const std::string logs = "first start:\n" + first + "second start:\n" + second;
        EXPECT_NE(first.find("\"" + c.key + "\" is missing from 3 tracks; the entry under \"" + c.damaged +
                             "\", a damaged form of it, is read in its place"),
                  std::string::npos)
            << logs;
        EXPECT_NE(first.find("as it was is kept as playlists.bin.corrupt"), std::string::npos) << logs;
        EXPECT_EQ(files::read(library + ".corrupt"), damaged) << logs;
        EXPECT_EQ(second.find("could not be read whole"), std::string::npos) << logs;
        EXPECT_EQ(second.find("was not read whole"), std::string::npos) << logs;
        EXPECT_FALSE(files::exists(library + ".corrupt.2")) << logs;
        // Saved with what each record held under the damaged key, under the key itself.
        EXPECT_EQ(storedValues(docs.path(), c.key), values) << logs;
        EXPECT_EQ(storedValues(docs.path(), c.damaged), std::vector<std::string>(values.size(), "None")) << logs;
        expectEachSongOnce(docs.path(), songs, logs);
    }
}

// While the tracks folder is away (moved, an unmounted disk), an import neither makes it anew nor
// takes its file: the song waits in the documents folder, the start says why, and "playlists.bin"
// stays as it is through any number of starts. The folder back, the song is imported.
TEST(DocumentsRun, AnImportWaitsWhileTheTracksFolderIsAway) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs, elsewhere;
    ASSERT_NO_FATAL_FAILURE(makeTone(docs.file("alpha.mp3"), 440, 3));
    std::string out;
    ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
    expectEachSongOnce(docs.path(), {"alpha"}, out);
    const auto library = files::read(docs.file("playlists.bin"));
    ASSERT_TRUE(files::move(docs.file("tracks"), elsewhere.file("tracks")));
    ASSERT_NO_FATAL_FAILURE(makeTone(docs.file("beta.mp3"), 550, 3));
    const auto song = files::read(docs.file("beta.mp3"));
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        ASSERT_EQ(runToEnd(docs.path(), 1, &out), 0) << out;
        EXPECT_FALSE(files::exists(docs.file("tracks"))) << out;
        EXPECT_EQ(files::read(docs.file("playlists.bin")), library) << out;
        EXPECT_EQ(files::read(docs.file("beta.mp3")), song) << out;
        EXPECT_NE(out.find("the tracks folder " + docs.file("tracks") +
                           " is missing while the library's tracks lie in it; nothing is written there until it is back"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("imported \"beta.mp3\""), std::string::npos) << out;
    }
    ASSERT_TRUE(files::move(elsewhere.file("tracks"), docs.file("tracks")));
    ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
    expectEachSongOnce(docs.path(), {"alpha", "beta"}, out);
}

// "data.bin" behind a symbolic link: a link to a file the user keeps elsewhere is read and written
// through, and stays a link; a link that leads to no file (a loop, a link to itself) is said, is
// no first run, and is left as it is with nothing saved in its place.
TEST(DocumentsRun, SettingsBehindASymbolicLinkAreSavedThroughItOrLeftAsTheyAre) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    struct Case {
        const char* what;
        const char* link;  // where "data.bin" points
        const char* other;  // a second link, "other.bin", and where it points
        bool follows;
    } cases[] = {
        {"a link to a file kept elsewhere", "../kept/settings.bin", nullptr, true},
        {"a link to itself", "data.bin", nullptr, false},
        {"a loop of two links", "other.bin", "data.bin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::TempDir root;
        const std::string docs = root.file("docs"), kept = root.file("kept");
        ASSERT_TRUE(files::createDirectory(docs) && files::createDirectory(kept));
        // Written by another tool, in the XML form: a save writes the binary form.
        std::string out;
        ASSERT_EQ(qvtest::runCommand("python3 -c 'import plistlib, sys; open(sys.argv[1], \"wb\").write(plistlib.dumps("
                                     "{\"appId\": \"KEPT-ID\", \"autoMixOn\": True, \"autoMixDur\": 7.0}))' '" +
                                         kept + "/settings.bin' 2>&1",
                                     &out),
                  0)
            << out;
        ASSERT_EQ(::symlink(c.link, (docs + "/data.bin").c_str()), 0);
        if (c.other) {
            ASSERT_EQ(::symlink(c.other, (docs + "/other.bin").c_str()), 0);
        }
        ASSERT_EQ(runToEnd(docs, 0, &out), 0) << out;
        char target[256] = {};
        ASSERT_GT(::readlink((docs + "/data.bin").c_str(), target, sizeof target - 1), 0) << "no longer a link\n" << out;
        EXPECT_EQ(std::string(target), c.link) << out;
        EXPECT_EQ(out.find("first run"), std::string::npos) << out;
        EXPECT_FALSE(files::exists(docs + "/data.bin.corrupt")) << out;
        if (c.follows) {
            EXPECT_NE(out.find("started, application id KEPT-ID"), std::string::npos) << out;
            EXPECT_EQ(qvtest::readFile(kept + "/settings.bin").rfind("bplist00", 0), 0u) << "saved through the link\n" << out;
            std::string id;
            EXPECT_EQ(qvtest::runCommand("python3 -c 'import plistlib, sys; print(plistlib.load(open(sys.argv[1], \"rb\"))"
                                         "[\"appId\"], end=\"\")' '" + kept + "/settings.bin'",
                                         &id),
                      0);
            EXPECT_EQ(id, "KEPT-ID");
            EXPECT_EQ(namesIn(kept), std::vector<std::string>{"settings.bin"});
        } else {
            EXPECT_NE(out.find("the settings file " + docs + "/data.bin is a symbolic link that cannot be followed"),
                      std::string::npos)
                << out;
        }
    }
}

// What a killed run leaves of its recording: the header's sizes of its last patch (here those of
// a run killed before its first), or, killed before any audio, the header alone. The next start
// sets the sizes to the whole frames the file holds and removes the one without audio, and says
// so; files that are not the application's recordings stay as they are.
TEST(DocumentsRun, TheNextStartRepairsAKilledRecordingAndRemovesOneWithoutAudio) {
    if (!qvtest::haveProgram("soxi") || !qvtest::haveProgram("python3")) GTEST_SKIP() << "soxi and python3 are needed";
    qvtest::TempDir docs;
    Instance run = start(docs.path(), 30, docs.file("run.log"));
    ASSERT_TRUE(run.waitForLog("[0:02.")) << run.log();
    run.kill();
    std::string killed;
    for (const auto& name : namesIn(docs.path()))
        if (name.find(".mix.") != std::string::npos) killed = name;
    ASSERT_FALSE(killed.empty()) << run.log();
    std::string out;
    // The header as its creation wrote it, a stray byte of a frame after the last whole one; an
    // empty recording of the same form; and files of other names or forms, each as it would be left.
    const std::string product = killed.substr(0, killed.find(".mix."));
    const std::string empty = product + ".mix.20200101_000000.wav", notOurs = product + ".mix.20200101_000001.wav";
    ASSERT_EQ(qvtest::runCommand("python3 -c '\n"
                                 "import sys, struct\n"
                                 "d = sys.argv[1]\n"
                                 "f = open(d + \"/\" + sys.argv[2], \"r+b\"); f.seek(4); f.write(struct.pack(\"<I\", 36)); f.seek(40)\n"
                                 "f.write(struct.pack(\"<I\", 0)); f.seek(0, 2); f.write(b\"\\x01\"); f.close()\n"
                                 "h = open(d + \"/\" + sys.argv[2], \"rb\").read(44)\n"
                                 "open(d + \"/\" + sys.argv[3], \"wb\").write(h)\n"
                                 "open(d + \"/mine.mix.wav\", \"wb\").write(h)\n"
                                 "open(d + \"/\" + sys.argv[4], \"wb\").write(h[:22] + struct.pack(\"<H\", 1) + h[24:] + b\"\\0\" * 400)\n' '" +
                                     docs.path() + "' '" + killed + "' '" + empty + "' '" + notOurs + "' 2>&1",
                                 &out),
              0)
        << out;
    const uint64_t frames = (qvtest::readFile(docs.file(killed)).size() - 44) / 4;
    ASSERT_GT(frames, 44100u);
    const auto mine = files::read(docs.file("mine.mix.wav")), other = files::read(docs.file(notOurs));

    ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
    EXPECT_NE(out.find("mix recording " + docs.file(killed) + " was left unfinished by a run that ended without closing it"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("mix recording " + docs.file(empty) + " holds no audio (its run ended before any); removed"),
              std::string::npos)
        << out;
    EXPECT_FALSE(files::exists(docs.file(empty))) << out;
    EXPECT_EQ(files::read(docs.file("mine.mix.wav")), mine);
    EXPECT_EQ(files::read(docs.file(notOurs)), other);
    std::string soxi;
    ASSERT_EQ(qvtest::runCommand("soxi -s '" + docs.file(killed) + "' 2>&1", &soxi), 0) << soxi;
    EXPECT_EQ(std::stoull(soxi), frames) << soxi;
    EXPECT_EQ(qvtest::readFile(docs.file(killed)).size(), 44 + frames * 4);
    // Whole now: the start after says nothing of it.
    ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
    EXPECT_EQ(out.find("mix recording " + docs.file(killed)), std::string::npos) << out;
}

// Tags past a bound in every container (made by tests/tools/hostile_audio.py), in one documents
// folder, in one headless run where no single allocation may pass 64 MB:
// MP4 atoms nested 60,000 deep and ID3 chapters nested 20,000 deep (in an AIFF's and a WAVE's ID3
// chunk) are refused before any library recurses into them, as are a compressed title in those
// chunks inflating to 200 MiB, floods split over three chunks, an MP4 flood without a leading file
// type, a flood behind 70,000 empty chunks and an Ogg vendor text of 70,000 bytes, each with its
// reason: a file of them is left where it is, a plain WAVE imported without its tags; an MP3 with
// those chapters, or a compressed TXXX, COMM or four PRIV frames inflating to 200 MiB, are read
// with their titles; an M4A whose cover is a grey PNG of 16,000 pixels
// square (a 256 MB picture in 250 KB) is imported without its cover being decoded.
TEST(DocumentsRun, TagsPastABoundInAnyContainerAreRefusedOrReadWithinIt) {
    if (!haveTools() || std::system("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") != 0)
        GTEST_SKIP() << "ffmpeg, plistutil, python3 and its mutagen are needed";
    qvtest::TempDir docs, plain;
    std::string out;
    auto hostile = [&](const std::string& folder, const std::string& names) {
        return "/usr/bin/python3 '" QV_SOURCE_DIR "/tests/tools/hostile_audio.py' '" + plain.file("plain.mp3") + "' '" +
               plain.file("plain.m4a") + "' '" + folder + "' " + names;
    };
    ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=1 -ac 2 -ar 44100 "
                                 "-id3v2_version 0 '" + plain.file("plain.mp3") + "' && ffmpeg -nostdin -v error -f lavfi "
                                 "-i sine=frequency=440:duration=1 -ac 2 -ar 44100 -c:a aac -map_metadata -1 '" +
                                     plain.file("plain.m4a") + "' && " +
                                     hostile(docs.path(), "deep.m4a flood_noftyp.m4a chapters.mp3 chapters.aif chapters.wav "
                                                          "ztxxx.mp3 zcomm.mp3 zpriv.mp3 ztit2.aif ztit2.wav split.aif "
                                                          "split.wav split.caf after_empty.aif") +
                                     " && /usr/bin/python3 '" QV_SOURCE_DIR "/tests/tools/huge_png.py' 16000 16000 '" +
                                     plain.file("cover.png") + "' 8 && cp '" + plain.file("plain.m4a") + "' '" +
                                     docs.file("cover.m4a") + "' && /usr/bin/python3 -c \"import sys; from mutagen.mp4 import "
                                 "MP4, MP4Cover; s = MP4(sys.argv[1]); s['covr'] = [MP4Cover(open(sys.argv[2], 'rb').read(), "
                                 "imageformat=MP4Cover.FORMAT_PNG)]; s['\\xa9nam'] = 'Covered'; s.save()\" '" +
                                     docs.file("cover.m4a") + "' '" + plain.file("cover.png") + "'",
                                 &out),
              0)
        << out;
    std::string log;
    ASSERT_EQ(runToEnd(docs.path(), 0, &log, "timeout 300 env ASAN_OPTIONS=\"$ASAN_OPTIONS:max_allocation_size_mb=64\" "), 0)
        << log;
    EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
    auto lineOf = [&log](const std::string& start) {
        const size_t at = log.find(start);
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    struct Case {
        const char* file;
        const char* why;
        bool imported;  // a plain WAVE's audio is read without its tags
    };
    const Case refused[] = {
        {"deep.m4a", "its MP4 atoms nest more than 16 deep", false},
        {"flood_noftyp.m4a", "its MP4 item list holds more than 4096 entries", false},
        {"chapters.aif", "a CHAP frame of its AIFF's ID3 chunk is out of bounds: its chapter frames nest more than 4 deep", false},
        {"chapters.wav", "a CHAP frame of its WAVE's ID3 chunk is out of bounds: its chapter frames nest more than 4 deep", true},
        {"ztit2.aif", "a TIT2 frame of its AIFF's ID3 chunk is out of bounds: it inflates to more than 64 KB", false},
        {"ztit2.wav", "a TIT2 frame of its WAVE's ID3 chunk is out of bounds: it inflates to more than 64 KB", true},
        {"split.aif", "its AIFF's ID3 chunk holds more than 4096 entries", false},
        {"split.wav", "its WAVE's ID3 chunk holds more than 4096 entries", true},
        {"split.caf", "its CAF's info chunk holds more than 4096 entries", false},
        {"after_empty.aif", "it holds more than 65536 chunks", false},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        EXPECT_NE(lineOf(std::string("the tags of \"") + c.file + "\" are not read: ").find(c.why), std::string::npos) << log;
        EXPECT_EQ(log.find(std::string("imported \"") + c.file + "\"") != std::string::npos, c.imported) << log;
        if (!c.imported) {
            EXPECT_NE(lineOf(std::string("could not import \"") + c.file + "\"").find(c.why), std::string::npos) << log;
            EXPECT_TRUE(files::isRegularFile(docs.file(c.file)));
        }
    }
    for (const char* name : {"chapters.mp3", "ztxxx.mp3", "zcomm.mp3", "zpriv.mp3", "cover.m4a"})
        EXPECT_NE(log.find(std::string("imported \"") + name + "\""), std::string::npos) << name << "\n" << log;
    std::multiset<std::string> titles;
    for (const auto& t : readLibrary(docs.path()).tracks) titles.insert(t.title);
    EXPECT_EQ(titles.count("Chaptered"), 1u) << log;
    EXPECT_EQ(titles.count("Packed"), 3u) << log;
    EXPECT_EQ(titles.count("Covered"), 1u) << log;
}

// A track's files in tracks/ that are no pictures to read: its labels a FIFO and a link to
// /dev/zero, its loudness image a FIFO, its strip a link to /dev/zero, its covers PNGs of 11585
// pixels square (16 KB of interlaced 1-bit pixels, 134 million of them). The start neither waits
// nor reads without end nor decodes them: a run of --seconds 0 ends by itself, and SIGTERM after
// the start ends the run with status 0.
TEST(DocumentsRun, FilesInTheTracksFolderThatAreNoPicturesNeitherHoldNorSwellTheStart) {
    if (!haveTools() || std::system("/usr/bin/python3 -c 'import mutagen, PIL' 2>/dev/null") != 0)
        GTEST_SKIP() << "ffmpeg, plistutil, python3, its mutagen and PIL are needed";
    qvtest::TempDir docs;
    std::string out;
    makeTone(docs.file("art.mp3"), 440, 2);
    ASSERT_EQ(qvtest::runCommand("/usr/bin/python3 -c \"import io, sys; from PIL import Image; from mutagen.id3 import ID3, "
                                 "TIT2, APIC; b = io.BytesIO(); Image.new('RGB', (300, 300), (200, 30, 30)).save(b, 'PNG'); "
                                 "t = ID3(); t.add(TIT2(encoding=3, text='Art')); t.add(APIC(encoding=0, mime='image/png', "
                                 "type=3, desc='', data=b.getvalue())); t.save(sys.argv[1])\" '" +
                                     docs.file("art.mp3") + "'",
                                 &out),
              0)
        << out;
    ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
    const std::string tracks = docs.file("tracks");
    auto hostile = [&] {
        std::map<std::string, std::string> made;  // by what a name ends in: what it becomes
        for (const std::string& name : namesIn(tracks)) {
            const std::string path = tracks + "/" + name;
            auto ends = [&](const std::string& tail) { return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0; };
            const bool label1 = name.find(".cached.1.") != std::string::npos, label2 = name.find(".cached.2.") != std::string::npos;
            std::string kind = label1 || ends(".l.png") ? "fifo" : label2 || ends(".si.png") ? "zero"
                               : ends(".cover.png") && !ends(".og.cover.png")            ? "huge"
                                                                                         : "";
            if (kind.empty()) continue;
            ASSERT_EQ(::unlink(path.c_str()), 0) << path;
            if (kind == "fifo") { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }
            if (kind == "zero") { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }
            if (kind == "huge") {
                ASSERT_EQ(qvtest::runCommand("/usr/bin/python3 '" QV_SOURCE_DIR "/tests/tools/huge_png.py' 11585 11585 '" + path + "'", &out), 0) << out;
            }
            made[name] = kind;
        }
        ASSERT_EQ(made.size(), 6u) << "tracks/ holds: " << out;
    };
    {
        SCOPED_TRACE("SIGTERM after the start");
        ASSERT_NO_FATAL_FAILURE(hostile());
        Instance run = start(docs.path(), 120, docs.file("term.log"));
        if (!run.waitForLog("audio output", 120)) {
            run.kill();
            FAIL() << "the start is held: " << run.log();
        }
        int status = run.terminate();
        EXPECT_EQ(status, 0) << run.log();
        EXPECT_EQ(run.log().find("AddressSanitizer"), std::string::npos) << run.log();
    }
    {
        SCOPED_TRACE("--seconds 0");
        ASSERT_NO_FATAL_FAILURE(hostile());
        std::string log;
        EXPECT_EQ(runToEnd(docs.path(), 0, &log, "timeout 120 env "), 0) << log;
        EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log;
    }
}

namespace {

// Damages the record of `title` in "playlists.bin" in place (tests/tools/bplist_record_damage.py).
void damageRecord(const std::string& documents, const std::string& title, const std::string& kind) {
    std::string out;
    ASSERT_EQ(qvtest::runCommand("python3 '" QV_SOURCE_DIR "/tests/tools/bplist_record_damage.py' '" + documents +
                                     "/playlists.bin' '" + title + "' " + kind + " 2>&1",
                                 &out),
              0)
        << kind << ": " << out;
}

// The place of the record of `title` among the stored records.
size_t recordIndex(const std::string& documents, const std::string& title) {
    const auto titles = storedValues(documents, "title");
    return size_t(std::find(titles.begin(), titles.end(), title) - titles.begin());
}

}  // namespace

// A party guest's song of an earlier party that the party's playlist lists goes with its files,
// said by name. Then three starts on a library damaged as single bytes damage it: a `shared` flag
// turned on for the user's own old song (it stays, with every file); one record whose title refers
// past the file's objects (left out, said; the rest and the playlists load); two keys renamed for
// every record (each record's value is read from the renamed entry); a track's file name a byte
// off (it takes its audio again). One copy of the file as read is kept, the next start reads the
// library whole (and tidies the tracks folder again), and the copy put back is read as the first
// time, making no second copy.
TEST(DocumentsRun, ADamagedLibraryLosesOnlyWhatTheDamageTookAcrossThreeStarts) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs;
    const std::vector<std::string> songs = {"alpha", "beta", "gamma", "delta", "omega"};
    ASSERT_NO_FATAL_FAILURE(makePlayedLibrary(docs.path(), songs));
    const std::string library = docs.file("playlists.bin");
    const auto before = tracksByTitle(readLibrary(docs.path()));
    ASSERT_EQ(before.size(), songs.size());
    auto audioOf = [&](const std::string& title) { return docs.path() + "/tracks/" + before.at(title).audioFile; };
    auto filesOf = [&](const std::string& title) {
        std::vector<std::string> out;
        const std::string base = before.at(title).audioFile.substr(0, before.at(title).audioFile.find('.'));
        for (const auto& name : namesIn(docs.path() + "/tracks"))
            if (name.rfind(base, 0) == 0) out.push_back(name);
        return out;
    };
    const auto alphaFiles = filesOf("alpha"), betaFiles = filesOf("beta");
    ASSERT_GE(alphaFiles.size(), 2u);
    ASSERT_GE(betaFiles.size(), 2u);
    const auto alphaAudio = files::read(audioOf("alpha")), gammaAudio = files::read(audioOf("gamma"));

    // The guest's song: shared, sent by a guest's device, listed by "WiFi Party", a day old.
    ASSERT_NO_FATAL_FAILURE(editLibrary(
        docs.path(),
        "import datetime\n"
        "b = record('beta'); b['shared'] = True; b['dateCreated'] = datetime.datetime(2020, 1, 1)\n"
        "b['userId'] = 'GUEST-DEVICE'; b['userName'] = 'Guest'\n"
        "party = [p for p in d['items'] if p.get('name') == 'WiFi Party']\n"
        "if not party: d['items'].append({'name': 'WiFi Party'}); party = d['items'][-1:]\n"
        "party[0].setdefault('items', []).append(b['fileHash'])\n"));
    std::string out;
    ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
    EXPECT_EQ(occurrences(out, "1 party song of an earlier party left the library with its files: \"beta\""), 1u) << out;
    EXPECT_FALSE(tracksByTitle(readLibrary(docs.path())).count("beta")) << out;
    for (const auto& name : betaFiles) EXPECT_FALSE(files::exists(docs.path() + "/tracks/" + name)) << name << "\n" << out;
    for (const auto& name : alphaFiles) EXPECT_TRUE(files::exists(docs.path() + "/tracks/" + name)) << name << "\n" << out;
    EXPECT_FALSE(files::exists(library + ".corrupt")) << out;

    const std::string omegaCue = storedValues(docs.path(), "userCuePointPosition")[recordIndex(docs.path(), "omega")];
    const size_t gammaAt = recordIndex(docs.path(), "gamma");
    // Keys renamed where the file keeps them once for every record.
    ASSERT_NO_FATAL_FAILURE(replaceOnce(library, "\x59playCount", "\x59plQyCount"));
    ASSERT_NO_FATAL_FAILURE(replaceOnce(library, "userCuePointPosition", "userCuePointPosi0ion"));
    ASSERT_NO_FATAL_FAILURE(editLibrary(
        docs.path(),
        "import datetime\n"
        "a = record('alpha'); a['shared'] = True; a['dateCreated'] = datetime.datetime(2020, 1, 1)\n"
        "record('gamma')['dateCreated'] = datetime.datetime(2024, 5, 5)\n"
        "t = record('delta'); n = t['fileName']; t['fileName'] = n[:3] + chr(ord(n[3]) ^ 1) + n[4:]\n"));
    ASSERT_NO_FATAL_FAILURE(damageRecord(docs.path(), "gamma", "reference"));
    const auto damaged = files::read(library);

    std::string logs;
    for (int start = 1; start <= 3; ++start) {
        ASSERT_EQ(runToEnd(docs.path(), 1, &out), 0) << logs << out;
        logs += "start " + std::to_string(start) + ":\n" + out;
        SCOPED_TRACE("start " + std::to_string(start));
        auto after = tracksByTitle(readLibrary(docs.path()));
        // The user's song stays with its files and what the user gave it.
        ASSERT_TRUE(after.count("alpha")) << logs;
        EXPECT_EQ(after["alpha"].userFields, before.at("alpha").userFields) << logs;
        EXPECT_EQ(storedValues(docs.path(), "shared")[recordIndex(docs.path(), "alpha")], "False") << logs;
        for (const auto& name : alphaFiles) EXPECT_TRUE(files::exists(docs.path() + "/tracks/" + name)) << name << "\n" << logs;
        EXPECT_EQ(files::read(audioOf("alpha")), alphaAudio);
        // The damaged record is left out; its audio stays; every other track and playlist is read.
        EXPECT_FALSE(after.count("gamma")) << logs;
        EXPECT_EQ(files::read(audioOf("gamma")), gammaAudio) << logs;
        ASSERT_TRUE(after.count("delta") && after.count("omega")) << logs;
        EXPECT_EQ(after["delta"].audioFile, before.at("delta").audioFile) << logs;
        EXPECT_EQ(after["omega"].userFields, before.at("omega").userFields) << logs;
        EXPECT_GE(after["delta"].playCount, before.at("delta").playCount) << logs;
        EXPECT_GE(before.at("delta").playCount, 10) << logs;
        EXPECT_EQ(readLibrary(docs.path()).playlistSizes["All Songs"], 3u) << logs;
        // Each value stored under the renamed key is under its own key again.
        for (const char* key : {"plQyCount", "userCuePointPosi0ion"})
            EXPECT_EQ(storedValues(docs.path(), key), std::vector<std::string>(3, "None")) << key << "\n" << logs;
        EXPECT_EQ(storedValues(docs.path(), "userCuePointPosition")[recordIndex(docs.path(), "omega")], omegaCue) << logs;
        // One copy of the file as it was.
        EXPECT_EQ(files::read(library + ".corrupt"), damaged) << logs;
        EXPECT_FALSE(files::exists(library + ".corrupt.2")) << logs;
        if (start == 1) {
            EXPECT_NE(out.find("(\"alpha\") is marked as a party guest's song of an earlier party, but \"WiFi Party\" does "
                               "not list it; the mark is taken for damage and the track is kept"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("track " + std::to_string(gammaAt) + " cannot be read (bad object reference); it is left out"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("\"playCount\" is missing from 3 tracks; the entry under \"plQyCount\", a damaged form of "
                               "it, is read in its place"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("(\"delta\"): its audio file"), std::string::npos) << out;
            EXPECT_NE(out.find("; the track's files are read under that name"), std::string::npos) << out;
            EXPECT_NE(out.find("as it was is kept as playlists.bin.corrupt"), std::string::npos) << out;
            EXPECT_EQ(out.find("default library"), std::string::npos) << out;
        } else {
            // Whole: nothing said again, and the tracks folder is tidied again.
            EXPECT_EQ(out.find("could not be read whole"), std::string::npos) << out;
            EXPECT_EQ(out.find("was not read whole"), std::string::npos) << out;
            EXPECT_EQ(out.find("has no audio file"), std::string::npos) << out;
            EXPECT_NE(out.find("audio file in the tracks folder is listed by no track; kept: " + before.at("gamma").audioFile),
                      std::string::npos)
                << out;
        }
    }
    // The copy put back is read as the first time, and no second copy is made of it.
    ASSERT_TRUE(files::remove(library));
    ASSERT_TRUE(files::copy(library + ".corrupt", library));
    ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
    EXPECT_NE(out.find("cannot be read (bad object reference); it is left out"), std::string::npos) << out;
    EXPECT_EQ(tracksByTitle(readLibrary(docs.path())).count("alpha"), 1u) << out;
    EXPECT_FALSE(files::exists(library + ".corrupt.2")) << out;
}

// Damage of any kind inside one record leaves that record out, said, and the rest of the library in.
TEST(DocumentsRun, DamageInsideOneRecordLeavesOutThatRecordAlone) {
    if (!haveTools()) GTEST_SKIP() << "ffmpeg, plistutil and python3 are needed";
    qvtest::TempDir docs, keep;
    const std::vector<std::string> songs = {"alpha", "beta", "gamma"};
    ASSERT_NO_FATAL_FAILURE(makePlayedLibrary(docs.path(), songs));
    const std::string library = docs.file("playlists.bin");
    ASSERT_NO_FATAL_FAILURE(editLibrary(docs.path(), "import datetime\nrecord('beta')['dateCreated'] = datetime.datetime(2024, 5, 5)\n"));
    ASSERT_TRUE(files::copy(library, keep.file("good.bin")));
    const size_t betaAt = recordIndex(docs.path(), "beta");
    const struct {
        const char* kind;
        const char* why;
    } cases[] = {{"reference", "bad object reference"}, {"nesting", "nested too deeply"},
                 {"key", "dictionary key is not a string"}, {"date", "bad date"},
                 {"real", "bad real"},                {"text", "bad string"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(files::remove(library));
        files::remove(library + ".corrupt");
        ASSERT_TRUE(files::copy(keep.file("good.bin"), library));
        ASSERT_NO_FATAL_FAILURE(damageRecord(docs.path(), "beta", c.kind));
        const auto damaged = files::read(library);
        std::string out;
        ASSERT_EQ(runToEnd(docs.path(), 0, &out), 0) << out;
        EXPECT_NE(out.find("track " + std::to_string(betaAt) + " cannot be read ("), std::string::npos) << out;
        EXPECT_NE(out.find(c.why), std::string::npos) << out;
        const auto after = tracksByTitle(readLibrary(docs.path()));
        EXPECT_EQ(after.size(), 2u) << out;
        EXPECT_TRUE(after.count("alpha") && after.count("gamma")) << out;
        EXPECT_EQ(files::read(library + ".corrupt"), damaged) << out;
    }
}
