// The end of a process that must end at once: the installed last saves are made first (once, even
// when another thread asks for the end meanwhile), a save that never finishes does not hold the
// end back beyond its patience, and the process ends with the code asked for (or the abort's
// signal). Each end runs in a child process (gtest's death tests).
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <thread>

#include "platform/foundation/Files.h"
#include "platform/foundation/LastSaves.h"
#include "tests/support/TestSupport.h"

namespace {

class LastSavesTest : public ::testing::Test {
protected:
    // The child is forked from the test (gtest's "fast" style), so it writes into this folder.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
    void TearDown() override { platform::setLastSaves(nullptr); }
    std::string saved() { return platform::files::readText(dir.file("saved.txt")).value_or("(none)"); }
    // Saves that add a line to saved.txt.
    std::function<void()> appendLine(const std::string& line) {
        std::string path = dir.file("saved.txt");
        return [path, line] {
            std::string text = platform::files::readText(path).value_or("");
            platform::files::writeAtomically(path, text + line + "\n");
        };
    }
    qvtest::TempDir dir;
};

}  // namespace

TEST_F(LastSavesTest, TheSavesAreMadeBeforeTheProcessEndsWithItsCode) {
    EXPECT_EXIT(
        {
            platform::setLastSaves(appendLine("saved"));
            platform::endAfterLastSaves(3);
        },
        ::testing::ExitedWithCode(3), "");
    EXPECT_EQ(saved(), "saved\n");
}

TEST_F(LastSavesTest, RemovedSavesAreNotMade) {
    EXPECT_EXIT(
        {
            platform::setLastSaves(appendLine("saved"));
            platform::setLastSaves(nullptr);
            platform::endAfterLastSaves(4);
        },
        ::testing::ExitedWithCode(4), "");
    EXPECT_EQ(saved(), "(none)");
}

// A second end asked for while the first one's saves run (another thread meets the same missing
// library): the saves are made once and the first end's code stands.
TEST_F(LastSavesTest, ASecondEndWaitsForTheFirst) {
    auto line = appendLine("saved");
    EXPECT_EXIT(
        {
            platform::setLastSaves([line] {
                std::thread([] { platform::endAfterLastSaves(6); }).detach();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                line();
            });
            platform::endAfterLastSaves(5);
        },
        ::testing::ExitedWithCode(5), "");
    EXPECT_EQ(saved(), "saved\n");
}

// The thread that ends the process may hold what the saves need: the end comes all the same once
// the patience is over, and says so.
TEST_F(LastSavesTest, SavesThatNeverFinishDoNotHoldTheEnd) {
    EXPECT_EXIT(
        {
            platform::setLastSaves([] {
                for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
            });
            platform::endAfterLastSaves(7);
        },
        ::testing::ExitedWithCode(7), "the last saves did not end within");
}

// An exception nobody caught: saved, then the abort's signal as before.
TEST_F(LastSavesTest, TheAbortSavesFirst) {
    EXPECT_EXIT(
        {
            platform::setLastSaves(appendLine("saved"));
            platform::abortAfterLastSaves();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EQ(saved(), "saved\n");
}
