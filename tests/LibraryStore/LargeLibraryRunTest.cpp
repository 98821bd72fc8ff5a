// The built application, headless on the null backend, with a large library: auto-mix fades from
// deck to deck and refills the deck it left, which records the deck's entry and saves the library.
// The save is made off the mixer's threads, so the decks never miss audio while a large library is
// written, and the library file read back afterwards holds the new entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

std::string quorvane() { return std::string(QV_BINARY_DIR) + "/quorvane"; }
std::string growTool() { return std::string(QV_SOURCE_DIR) + "/tests/LibraryStore/grow_library.py"; }

int runHeadless(const std::string& documents, int seconds, std::string* output) {
    return qvtest::runCommand("DISPLAY= QUORVANE_NULL_AUDIO=1 ASAN_OPTIONS=detect_leaks=0 '" + quorvane() +
                                  "' --headless --documents '" + documents + "' --seconds " + std::to_string(seconds) +
                                  " 2>&1",
                              output);
}

int run(const std::string& cmd) {
    std::string out;
    int rc = qvtest::runCommand(cmd + " 2>&1", &out);
    EXPECT_EQ(rc, 0) << cmd << "\n" << out;
    return rc;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(LargeLibraryRun, AutoMixRefillsWithoutTheDecksMissingAudio) {
    for (const char* p : {"ffmpeg", "plistutil"})
        if (!qvtest::haveProgram(p)) GTEST_SKIP() << p << " is needed";
    const int kCopies = std::getenv("QV_LARGE_LIBRARY_COPIES") ? std::atoi(std::getenv("QV_LARGE_LIBRARY_COPIES")) : 10000;
    qvtest::TempDir docs, work;
    // Settings as the first start reads them: short fades, no transition samples.
    run("/usr/bin/python3 -c \"import plistlib; plistlib.dump({'useAutomixSamples': False, 'autoMixDur': 3.0}, "
        "open('" + docs.file("data.bin") + "', 'wb'), fmt=plistlib.FMT_BINARY)\"");
    // Two short tones become the library's tracks (imported by a first run).
    run("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=330:duration=10' -ac 2 -ar 44100 '" +
        docs.file("one.wav") + "'");
    run("ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=550:duration=40' -ac 2 -ar 44100 '" +
        docs.file("two.wav") + "'");
    std::string out;
    ASSERT_EQ(runHeadless(docs.path(), 0, &out), 0) << out;
    // Then many more records (copies of the first track, its audio file shared) in "All Songs";
    // the current playlist stays the two tones.
    ASSERT_EQ(run("plistutil -i '" + docs.file("playlists.bin") + "' -o '" + work.file("small.xml") + "'"), 0);
    ASSERT_EQ(run("/usr/bin/python3 '" + growTool() + "' '" + work.file("small.xml") + "' '" + work.file("large.xml") +
                  "' " + std::to_string(kCopies)),
              0);
    ASSERT_EQ(run("plistutil -i '" + work.file("large.xml") + "' -f bin -o '" + docs.file("playlists.bin") + "'"), 0);

    // The first track (10 s) fades into the second (40 s), and its deck is refilled with the
    // next entry: a save of the whole library while deck B plays on.
    ASSERT_EQ(runHeadless(docs.path(), 18, &out), 0) << out;

    // Auto-mix faded across, then deck A was refilled (its position back at the start), and the
    // decks' short-read count did not grow from the refill on, while the whole library was saved.
    // (The incoming deck's synced start jumps onto its beat, and on a loaded machine the reader
    // may be a cycle late there: that start is not what this run looks at.)
    std::regex status(R"re(^\[.*\] A: "[^"]*" ([0-9]+):([0-9.]+)/.*short-read cycles A ([0-9]+) B ([0-9]+))re");
    long long shortReads = -1, beforeRefill = -1;
    size_t statusLines = 0;
    bool mixed = false, refilled = false;
    for (const auto& l : lines(out)) {
        std::smatch m;
        if (!std::regex_search(l, m, status)) continue;
        ++statusLines;
        double positionA = std::stod(m[1]) * 60 + std::stod(m[2]);
        if (l.find("auto-mixing") != std::string::npos) mixed = true;
        if (mixed && positionA < 1.0 && !refilled) {
            refilled = true;
            beforeRefill = shortReads;
        }
        shortReads = std::stoll(m[3]) + std::stoll(m[4]);
    }
    ASSERT_GE(statusLines, 12u) << out;
    EXPECT_TRUE(mixed) << "no auto-mix within the run\n" << out;
    ASSERT_TRUE(refilled) << "deck A was not refilled after the fade\n" << out;
    EXPECT_EQ(shortReads, beforeRefill) << "the decks missed audio while the library was saved\n" << out;

    // The library read back with plistutil: every record is still there.
    std::string xml;
    ASSERT_EQ(qvtest::runCommand("plistutil -i '" + docs.file("playlists.bin") + "' -o -", &xml), 0);
    EXPECT_EQ(occurrences(xml, "<key>fileHash</key>"), size_t(kCopies) + 2) << "records lost";
    EXPECT_NE(out.find("stopped"), std::string::npos) << out;
}
