// A worker thread that catches per slice keeps serving after an exception; one that does not ends.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/foundation/Thread.h"

using namespace platform;

TEST(WorkerThread, AnExceptionOfASliceIsDroppedWhenAskedAndEndsTheThreadOtherwise) {
    for (bool catches : {true, false}) {
        WorkerThread t;
        t.setCatchesExceptionsPerSlice(catches);
        t.start("slices");
        t.perform([] { throw std::runtime_error("boom"); }, false);
        // Waiting on a thread that has ended would never return: ask without waiting, then look.
        std::atomic<bool> ran{false};
        for (int i = 0; i < 200 && !ran; ++i) {
            t.perform([&] { ran = true; }, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(ran.load(), catches);
        t.stop();
    }
}
