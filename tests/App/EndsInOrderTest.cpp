// The built quorvane ended while it records a mix, other than by its time running out or its
// window closed: the status lines' reader gone, the terminal's hangup, a party that cannot start,
// a library missing at its first use (the service-discovery library, met when a party starts, in
// the headless run and in the window). Each way ends in order: the exit status says how, the
// sanitizers report nothing, the recording is a WAVE file that soxi reads and whose header counts
// exactly the data that follows it, and "playlists.bin" and "data.bin" read whole with plistutil.
// The missing library is a file of its name that is no library, found first through
// LD_LIBRARY_PATH.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foundation/Files.h"
#include "tests/support/TestSupport.h"

namespace {

std::string app() { return std::string(QV_BINARY_DIR) + "/quorvane"; }
std::string summaryCommand(const std::string& docs) {
    return qvtest::python() + " " + std::string(QV_SOURCE_DIR) + "/tests/tools/playlists_summary.py '" + docs +
           "/playlists.bin'";
}

// No sound device, no network checks, the one-machine service registry off unless a case sets it.
const std::string kEnv = "export QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline\nunset QV_SERVICE_REGISTRY\n";

// The recordings of a documents folder: each one's length in seconds (soxi), after checking that
// its RIFF and data sizes are the file's own.
std::vector<double> checkRecordings(const std::string& docs) {
    std::string list;
    EXPECT_EQ(qvtest::runCommand("ls '" + docs + "'/Quorvane.mix.*.wav", &list), 0) << list;
    std::vector<double> seconds;
    std::istringstream files(list);
    for (std::string wav; std::getline(files, wav);) {
        SCOPED_TRACE(wav);
        std::ifstream in(wav, std::ios::binary | std::ios::ate);
        uint64_t size = uint64_t(in.tellg());
        in.seekg(0);
        unsigned char header[44] = {};
        in.read(reinterpret_cast<char*>(header), sizeof header);
        EXPECT_TRUE(in.good());
        auto le32 = [&](int at) {
            return uint32_t(header[at]) | uint32_t(header[at + 1]) << 8 | uint32_t(header[at + 2]) << 16 |
                   uint32_t(header[at + 3]) << 24;
        };
        EXPECT_EQ(std::memcmp(header + 36, "data", 4), 0);
        EXPECT_EQ(le32(4), size - 8) << "the RIFF size";
        EXPECT_EQ(le32(40), size - 44) << "the data size";
        std::string out;
        EXPECT_EQ(qvtest::runCommand("soxi -D '" + wav + "'", &out), 0) << out;
        seconds.push_back(std::atof(out.c_str()));
    }
    EXPECT_FALSE(seconds.empty()) << list;
    return seconds;
}

void expectNoReport(const std::string& log) {
    for (const char* report : {"runtime error", "Sanitizer", "Uncaught"})
        EXPECT_EQ(log.find(report), std::string::npos) << report << "\n" << log;
}

void expectSettingsRead(const std::string& docs) {
    std::string out;
    EXPECT_EQ(qvtest::runCommand("plistutil -i '" + docs + "/data.bin' -o /dev/null", &out), 0) << out;
}

class EndsInOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"plistutil", "sox", "soxi"})
            if (!qvtest::haveProgram(program)) GTEST_SKIP() << program << " missing";
        // The library that is no library.
        std::filesystem::create_directories(dir.file("lib"));
        ASSERT_TRUE(platform::files::writeAtomically(dir.file("lib/libavahi-client.so.3"), std::string("not a library\n")));
    }
    // A documents folder with a 30-second tone to import.
    std::string documents(const std::string& name) {
        std::string docs = dir.file(name), out;
        std::filesystem::create_directories(docs);
        EXPECT_EQ(qvtest::runCommand("sox -n -r 44100 -c 2 -b 16 '" + docs + "/tone.wav' synth 30 sine 440 vol 0.3", &out),
                  0)
            << out;
        return docs;
    }
    qvtest::TempDir dir;
};

}  // namespace

// The headless run (imports the tone, plays it on deck A, records), ended four ways.
TEST_F(EndsInOrderTest, TheHeadlessRunEndsInOrderWhateverEndsIt) {
    const std::string missing = "export LD_LIBRARY_PATH=" + dir.file("lib") + "\n";
    struct Case {
        const char* name;
        std::string script;  // after $APP and $DOCS are set; echoes "exit N"
        int exitCode;
        const char* says;
        double recordedAtLeast;  // seconds; 0: the run ends before the recording's first frame
    };
    const std::string run = "$APP --headless --documents \"$DOCS\" --seconds 120";
    const Case cases[] = {
        // Piped into a program that reads one byte and ends: the next status line finds no reader.
        {"the status lines' reader gone", run + " 2> \"$LOG\" | head -c 1 > /dev/null\necho \"exit ${PIPESTATUS[0]}\"\n", 0,
         "the status lines' reader is gone: stopping", 0.5},
        // The terminal's window closed.
        {"hangup", run + " > \"$LOG\" 2>&1 &\npid=$!\nwaitlog '^\\[0:02'\nkill -HUP $pid\nwait $pid\necho \"exit $?\"\n", 0,
         "interrupted: stopping", 0.5},
        // The party's address is no address of this machine (a documentation address).
        {"a party that cannot start",
         "export QV_SERVICE_REGISTRY=" + dir.file("registry") + "\nmkdir -p \"$QV_SERVICE_REGISTRY\"\n" + run +
             " --party Night --party-address 203.0.113.5 > \"$LOG\" 2>&1\necho \"exit $?\"\n",
         1, "the party could not be started", 0},
        // The party is published through the service-discovery library, which is missing.
        {"a library missing at the party's start",
         missing + run + " --party Night --party-address 127.0.0.1 > \"$LOG\" 2>&1\necho \"exit $?\"\n", 1,
         "libavahi-client could not be loaded", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string docs = documents("docs" + std::to_string(++n)), log = dir.file("app" + std::to_string(n) + ".log");
        std::string out;
        ASSERT_EQ(qvtest::runWindowSession(kEnv + "APP=" + app() + "\nDOCS=" + docs + "\nLOG=" + log + "\n" + c.script,
                                           dir.file("session" + std::to_string(n) + ".sh"), &out, false),
                  0)
            << out << qvtest::readFile(log);
        std::string text = qvtest::readFile(log);
        EXPECT_NE(out.find("exit " + std::to_string(c.exitCode) + "\n"), std::string::npos) << out << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        // The in-order end ("stopped"), or the last saves of a process that must end at once.
        EXPECT_TRUE(text.find("stopped") != std::string::npos ||
                    text.find("the settings and the library are saved") != std::string::npos)
            << text;
        expectNoReport(text);
        if (c.recordedAtLeast > 0) {
            EXPECT_NE(text.find("mix recorded to"), std::string::npos) << text;
            std::vector<double> seconds = checkRecordings(docs);
            ASSERT_EQ(seconds.size(), 1u);
            EXPECT_GE(seconds[0], c.recordedAtLeast) << text;
        } else {
            // Nothing was recorded, and no empty file is left.
            EXPECT_NE(text.find("no mix recorded"), std::string::npos) << text;
            std::string list;
            EXPECT_NE(qvtest::runCommand("ls '" + docs + "'/Quorvane.mix.*.wav 2>/dev/null", &list), 0) << list;
        }
        // The imported tone is in the stored library, on its own in "All Songs".
        std::string summary;
        ASSERT_EQ(qvtest::runCommand(summaryCommand(docs), &summary), 0) << summary;
        size_t all = summary.find("All Songs|");
        ASSERT_NE(all, std::string::npos) << summary;
        std::string songs = summary.substr(all + 10, summary.find('\n', all) - all - 10);
        EXPECT_FALSE(songs.empty()) << summary;
        EXPECT_EQ(songs.find(','), std::string::npos) << summary;
        expectSettingsRead(docs);
    }
}

// The window (iPad, pro DJ screen) records deck A; a party started from the main menu meets the
// missing service-discovery library: the process ends with status 1 after closing the recording
// (a second of it at least) and saving the library as it was.
TEST_F(EndsInOrderTest, AMissingLibraryMetInTheWindowEndsInOrder) {
    for (const char* program : {"Xvfb", "xdotool"})
        if (!qvtest::haveProgram(program)) GTEST_SKIP() << program << " missing";
    std::string docs = documents("docs"), out;
    ASSERT_EQ(qvtest::runCommand("QUORVANE_NULL_AUDIO=1 QUORVANE_NETWORK=offline DISPLAY= " + app() +
                                     " --headless --seconds 0 --documents '" + docs + "' && rm -f '" + docs + "'/*.wav",
                                 &out),
              0)
        << out;
    std::string before;
    ASSERT_EQ(qvtest::runCommand(summaryCommand(docs), &before), 0) << before;
    // Points of the iPad: deck A's play and the record button, the Main Menu, the menu's Start WiFi
    // Party, the party popover's Get Started and Start accepting songs.
    const std::string log = dir.file("window.log");
    const std::string script = kEnv + "export ASAN_OPTIONS=detect_leaks=0 QUORVANE_NETWORK=lan LD_LIBRARY_PATH=" +
                               dir.file("lib") + "\nLOG=" + log + "\nDOCS=" + docs + "\nlaunch " + app() +
                               " --documents \"$DOCS\" --seconds 280\n"
                               "waitscreen ProDJViewController\ntap 160 578\ntap 190 745\n"
                               "waitbytes \"$DOCS/Quorvane.mix.*.wav\" " + std::to_string(44 + 44100 * 4) + "\n"
                               "tap 46 745\nwaitscreen MainMenuViewController\ntap 760 579\nwaitscreen PartyIntro\n"
                               "tap 377 554\nwaitscreen StartPartyInfo\ntap 377 544\n"
                               "for j in $(seq 600); do _running || break; sleep 0.1; done\n"
                               "wait $pid\necho \"exit $?\"\n";
    ASSERT_EQ(qvtest::runWindowSession(script, dir.file("window.sh"), &out), 0) << out;
    std::string text = qvtest::readFile(log);
    EXPECT_NE(out.find("exit 1\n"), std::string::npos) << out << text;
    EXPECT_NE(text.find("libavahi-client could not be loaded"), std::string::npos) << text;
    EXPECT_NE(text.find("mix recorded to"), std::string::npos) << text;
    EXPECT_NE(text.find("the settings and the library are saved"), std::string::npos) << text;
    expectNoReport(text);
    std::vector<double> seconds = checkRecordings(docs);
    ASSERT_EQ(seconds.size(), 1u);
    EXPECT_GT(seconds[0], 0.9) << text;
    std::string after;
    ASSERT_EQ(qvtest::runCommand(summaryCommand(docs), &after), 0) << after;
    EXPECT_EQ(after, before);
    expectSettingsRead(docs);
}
