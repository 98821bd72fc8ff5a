// The ledger of bytes promised to uploads under way: what one promise takes from the next, how it
// shrinks as bytes arrive, and that it is given back whole however the upload ends.
#include <gtest/gtest.h>

#include <limits>
#include <utility>

#include "Support/UploadSpace.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr uint64_t MB = 1000 * 1000;

TEST(UploadSpace, PromisesShareTheFreeSpaceAboveTheReserve) {
    qvtest::TempDir disk;
    const std::string d = disk.path();
    ASSERT_EQ(UploadSpace::promisedBytes(d), 0u);
    struct Case {
        const char* what;
        uint64_t free, bytes, reserve;
        bool fits;
    } alone[] = {
        {"room to spare", 100 * MB, 20 * MB, 30 * MB, true},
        {"one byte above the reserve", 100 * MB, 70 * MB - 1, 30 * MB, true},
        {"exactly the reserve left", 100 * MB, 70 * MB, 30 * MB, false},
        {"less free than the reserve", 20 * MB, 1, 30 * MB, false},
        {"a body larger than the disk", 100 * MB, std::numeric_limits<uint64_t>::max(), 30 * MB, false},
        {"nothing free", 0, 0, 0, false},
    };
    for (const auto& c : alone) {
        auto p = UploadSpace::promise(d, c.free, c.bytes, c.reserve);
        EXPECT_EQ(bool(p), c.fits) << c.what;
        EXPECT_EQ(UploadSpace::promisedBytes(d), c.fits ? c.bytes : 0u) << c.what;
    }
    EXPECT_EQ(UploadSpace::promisedBytes(d), 0u) << "each promise went with its upload";

    // Two at once: the second is reckoned without what the first may still write.
    auto first = UploadSpace::promise(d, 100 * MB, 40 * MB, 30 * MB);
    ASSERT_TRUE(first);
    EXPECT_FALSE(UploadSpace::promise(d, 100 * MB, 40 * MB, 30 * MB)) << "100 - 40 - 40 leaves less than the reserve";
    EXPECT_EQ(UploadSpace::unpromisedSpace(d, 100 * MB), 60 * MB);
    EXPECT_EQ(UploadSpace::unpromisedSpace(d, 100 * MB, 40 * MB), 100 * MB) << "the asker's own share left out";
    EXPECT_EQ(UploadSpace::unpromisedSpace(d, 10 * MB), 0u);
    // As the first one's bytes arrive (on the disk now, so the free space shows them), it holds less.
    first.consume(35 * MB);
    EXPECT_EQ(first.bytes(), 5 * MB);
    EXPECT_EQ(UploadSpace::promisedBytes(d), 5 * MB);
    auto second = UploadSpace::promise(d, 65 * MB, 25 * MB, 30 * MB);
    EXPECT_TRUE(second) << "65 - 5 - 25 is above the reserve";
    first.consume(50 * MB);  // more than was promised (a body longer than declared)
    EXPECT_EQ(first.bytes(), 0u);
    EXPECT_EQ(UploadSpace::promisedBytes(d), 25 * MB);
    first.release();
    second.release();
    second.release();  // once is enough
    EXPECT_EQ(UploadSpace::promisedBytes(d), 0u);
}

TEST(UploadSpace, APromiseMovesWithItsUploadAndIsGivenBackOnce) {
    qvtest::TempDir disk;
    const std::string d = disk.path();
    {
        UploadSpace::Promise held;
        EXPECT_FALSE(held);
        held = UploadSpace::promise(d, 100 * MB, 10 * MB, 0);
        UploadSpace::Promise moved(std::move(held));
        EXPECT_FALSE(held);
        EXPECT_TRUE(moved);
        EXPECT_EQ(UploadSpace::promisedBytes(d), 10 * MB);
        moved = UploadSpace::promise(d, 100 * MB, 4 * MB, 0);  // the old one is given back first
        EXPECT_EQ(UploadSpace::promisedBytes(d), 4 * MB);
    }
    EXPECT_EQ(UploadSpace::promisedBytes(d), 0u) << "given back when its upload went";
}

}  // namespace
