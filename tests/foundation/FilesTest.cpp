#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <set>

#include "platform/foundation/Files.h"
#include "tests/support/TestSupport.h"

using namespace platform;

TEST(Paths, ComponentHelpers) {
    EXPECT_EQ(paths::append("/a/", "b"), "/a/b");
    EXPECT_EQ(paths::lastComponent("/a/b.mp3"), "b.mp3");
    EXPECT_EQ(paths::extension("/a/b.MP3"), "MP3");
    EXPECT_EQ(paths::extension("/a.b/c"), "");
    EXPECT_EQ(paths::deletingExtension("/a/b.mp3"), "/a/b");
    for (auto bad : {"", ".", "..", "a/b", "a\\b"}) EXPECT_FALSE(paths::isSafeComponent(bad)) << bad;
    EXPECT_TRUE(paths::isSafeComponent("song.mp3"));
}

TEST(Paths, TempBaseIsPrivate) {
    std::string base = paths::tempBase();
    ASSERT_FALSE(base.empty());
    struct stat st;
    ASSERT_EQ(stat(base.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporaries) {
    qvtest::TempDir dir;
    std::string p = dir.file("x.txt");
    ASSERT_TRUE(files::writeAtomically(p, std::string_view("one"), 0600));
    ASSERT_TRUE(files::writeAtomically(p, std::string_view("two"), 0600));
    EXPECT_EQ(*files::readText(p), "two");
    EXPECT_EQ(files::list(dir.path())->size(), 1u);
    struct stat st;
    stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(files::writeAtomically(dir.file("missing/x"), std::string_view("y")));
}

TEST(Uuid, UpperCaseAndUnique) {
    auto wellFormed = [](const std::string& u) {
        if (u.size() != 36 || u[14] != '4' || !strchr("89AB", u[19])) return false;
        for (size_t i = 0; i < u.size(); ++i) {
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? u[i] != '-' : !strchr("0123456789ABCDEF", u[i])) return false;
        }
        return true;
    };
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        auto u = newUuid();
        EXPECT_TRUE(wellFormed(u)) << u;
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 1000u);
}
