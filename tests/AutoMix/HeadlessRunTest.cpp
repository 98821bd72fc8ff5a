// The built application run headless on a fresh documents folder: it plays the built-in tracks,
// records the mix and stops cleanly after the given seconds.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

std::vector<std::string> wavFiles(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".wav") == 0) names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

TEST(HeadlessRun, PlaysTheBuiltinTracksRecordsTheMixAndExitsCleanly) {
    if (!qvtest::haveProgram("sox")) GTEST_SKIP() << "sox is needed to measure the recording";
    qvtest::TempDir docs;
    std::string exe = std::string(QV_BINARY_DIR) + "/quorvane";
    std::string out;
    int status = qvtest::runCommand("DISPLAY= QUORVANE_NULL_AUDIO=1 '" + exe + "' --headless --documents '" + docs.path() +
                                        "' --seconds 5 2>&1",
                                    &out);
    ASSERT_EQ(status, 0) << out;

    auto wavs = wavFiles(docs.path());
    ASSERT_EQ(wavs.size(), 1u) << out;
    std::string wav = docs.file(wavs[0]);
    std::string stat;
    ASSERT_EQ(qvtest::runCommand("sox '" + wav + "' -n stat 2>&1", &stat), 0) << stat;
    auto number = [&stat](const std::string& label) {
        auto pos = stat.find(label);
        EXPECT_NE(pos, std::string::npos) << stat;
        return pos == std::string::npos ? 0.0 : std::atof(stat.c_str() + stat.find(':', pos) + 1);
    };
    double length = number("Length (seconds)");
    EXPECT_GT(length, 3.5);  // 5 s less the start-up settling and the 0.3 s before the resume
    EXPECT_LT(length, 5.5);
    EXPECT_GT(number("RMS     amplitude"), 0.01) << "the recording is silent";

    // One status line a second, naming what both decks hold.
    size_t lines = 0;
    for (size_t p = out.find("] A: \""); p != std::string::npos; p = out.find("] A: \"", p + 1)) ++lines;
    EXPECT_GE(lines, 3u) << out;
    EXPECT_NE(out.find("| B: \""), std::string::npos) << out;
    EXPECT_NE(out.find("crossfader"), std::string::npos) << out;
}

}  // namespace
