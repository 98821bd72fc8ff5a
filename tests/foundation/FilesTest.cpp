#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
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
    struct {
        const char* name;
        const char* plain;
    } plain[] = {{"song", "song"}, {"../x", "x"}, {"/etc/passwd", "passwd"}, {"a\\b", "b"},
                 {"a/", ""},       {"..", ""},   {"", ""},                   {"a\tb", ""}, {"a\x7f", ""}};
    for (const auto& c : plain) EXPECT_EQ(paths::plainFileName(c.name), c.plain) << c.name;
}

// A write's target through symbolic links: the name itself when it is no link (missing too), the
// last link's target (relative to its own folder) through a chain, where it need not exist yet;
// nothing for a loop.
TEST(Files, AWritesTargetFollowsLinksToTheirEnd) {
    qvtest::TempDir dir;
    ASSERT_TRUE(files::createDirectory(dir.file("sub")));
    ASSERT_EQ(::symlink("sub/middle", dir.file("first").c_str()), 0);
    ASSERT_EQ(::symlink("../end.bin", dir.file("sub/middle").c_str()), 0);
    ASSERT_EQ(::symlink("loop-b", dir.file("loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", dir.file("loop-b").c_str()), 0);
    EXPECT_EQ(files::writeTarget(dir.file("plain")), dir.file("plain"));
    EXPECT_EQ(files::writeTarget(dir.file("first")), dir.file("sub/../end.bin"));
    std::string error;
    EXPECT_EQ(files::writeTarget(dir.file("loop-a"), &error), "");
    EXPECT_EQ(error, std::strerror(ELOOP));
    // Written there, the chain stays and leads to the bytes.
    ASSERT_TRUE(files::writeAtomically(files::writeTarget(dir.file("first")), std::string_view("through")));
    struct stat st;
    ASSERT_EQ(::lstat(dir.file("first").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(files::readText(dir.file("first")), "through");
}

TEST(Paths, TempBaseIsPrivate) {
    std::string base = paths::tempBase();
    ASSERT_FALSE(base.empty());
    struct stat st {};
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
    struct stat st {};
    stat(p.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(files::writeAtomically(dir.file("missing/x"), std::string_view("y")));
}

// A file written in pieces holds them in order; a fill that gives up, or a piece that cannot be
// written, leaves the file as it was and no temporary beside it.
TEST(Files, AWriteInPiecesHoldsThemInOrderOrLeavesTheFileAsItWas) {
    qvtest::TempDir dir;
    std::string p = dir.file("x.dat");
    ASSERT_TRUE(files::writeAtomically(p, std::string_view("old")));
    ASSERT_TRUE(files::writeReplacingInPieces(p, [](const files::PieceSink& put) {
        return put("ab", 2) && put("", 0) && put("cde", 3);
    }));
    EXPECT_EQ(*files::readText(p), "abcde");
    std::string why;
    EXPECT_FALSE(files::writeReplacingInPieces(p, [](const files::PieceSink& put) { return put("zz", 2) && false; },
                                               0644, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(*files::readText(p), "abcde");
    EXPECT_EQ(files::list(dir.path())->size(), 1u);
    EXPECT_FALSE(files::writeReplacingInPieces(dir.file("missing/x"), [](const files::PieceSink& put) { return put("y", 1); }));
}

// A copy replaces its target whole (more than one read's worth of bytes); a source that cannot be
// read as a file (missing, a folder, a FIFO: refused without blocking) leaves the target as it
// was, says why, and leaves no temporary beside it.
TEST(Files, AnAtomicCopyReplacesItsTargetWholeOrNotAtAll) {
    qvtest::TempDir dir;
    std::string source = dir.file("source.wav"), target = dir.file("target.wav");
    std::string bytes(3 * 1024 * 1024 + 7, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7919 % 251);
    ASSERT_TRUE(files::writeAtomically(source, std::string_view(bytes)));
    ASSERT_TRUE(files::writeAtomically(target, std::string_view("half")));
    ASSERT_TRUE(files::copyAtomically(source, target));
    EXPECT_EQ(*files::readText(target), bytes);
    ASSERT_TRUE(files::writeAtomically(target, std::string_view("kept")));
    ASSERT_EQ(::mkfifo(dir.file("fifo.wav").c_str(), 0600), 0);
    ASSERT_TRUE(files::createDirectory(dir.file("folder.wav")));
    for (const char* name : {"missing.wav", "folder.wav", "fifo.wav"}) {
        std::string why;
        EXPECT_FALSE(files::copyAtomically(dir.file(name), target, 0644, &why)) << name;
        EXPECT_FALSE(why.empty()) << name;
        EXPECT_EQ(*files::readText(target), "kept") << name;
    }
    EXPECT_EQ(files::list(dir.path())->size(), 4u);  // source, target, fifo, folder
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

TEST(Files, CopiesKeptAsideNeverReplaceAnEarlierOne) {
    qvtest::TempDir dir;
    std::string path = dir.file("playlists.bin");
    for (int n = 1; n <= 3; ++n) {
        std::string bytes = "take " + std::to_string(n) + std::string("\0\xff", 2);
        ASSERT_TRUE(platform::files::writeAtomically(path, std::string_view(bytes)));
        std::string expected = path + ".corrupt" + (n == 1 ? "" : "." + std::to_string(n));
        EXPECT_EQ(platform::files::keepCopyAside(path), expected);
        EXPECT_EQ(platform::files::readText(expected).value_or(""), bytes) << "byte-equal";
        EXPECT_TRUE(platform::files::exists(path)) << "a copy leaves the file in place";
    }
    EXPECT_EQ(platform::files::moveAside(path), path + ".corrupt.4");
    EXPECT_FALSE(platform::files::exists(path));
    EXPECT_EQ(platform::files::readText(path + ".corrupt").value_or(""), std::string("take 1\0\xff", 8));
    EXPECT_EQ(platform::files::keepCopyAside(dir.file("missing")), "");
}

TEST(Files, WriteProtectionIsTheUsersChoiceEvenForRoot) {
    qvtest::TempDir dir;
    std::string path = dir.file("data.bin");
    EXPECT_FALSE(platform::files::isWriteProtected(path)) << "nothing there";
    ASSERT_TRUE(platform::files::writeAtomically(path, std::string_view("x"), 0600));
    EXPECT_FALSE(platform::files::isWriteProtected(path));
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_TRUE(platform::files::isWriteProtected(path));
}

TEST(Files, AFailedAtomicWriteSaysWhy) {
    qvtest::TempDir dir;
    std::string error;
    EXPECT_FALSE(platform::files::writeAtomically(dir.file("no/such/folder/file"), std::string_view("x"), 0644, &error));
    EXPECT_EQ(error, "No such file or directory");
}

// Files others may leave in a folder we scan: only regular files up to the limit, and nothing
// that could block the reader.
TEST(Files, ABoundedReadTakesOnlyRegularFilesUpToItsLimit) {
    qvtest::TempDir dir;
    ASSERT_TRUE(files::writeAtomically(dir.file("small"), std::string_view("0123456789")));
    ASSERT_TRUE(files::writeAtomically(dir.file("empty"), std::string_view("")));
    std::string big(200000, 'b');
    ASSERT_TRUE(files::writeAtomically(dir.file("big"), std::string_view(big)));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);  // no writer: a blocking open would hang
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    struct Case {
        const char* name;
        size_t maxBytes;
        std::optional<size_t> size;
    } cases[] = {
        {"small", 10, 10}, {"small", 9, std::nullopt}, {"empty", 0, 0}, {"big", 200000, 200000},
        {"big", 199999, std::nullopt}, {"fifo", 1000, std::nullopt}, {"folder", 1000, std::nullopt},
        {"missing", 1000, std::nullopt},
    };
    for (const auto& c : cases) {
        auto d = files::readBounded(dir.file(c.name), c.maxBytes);
        ASSERT_EQ(d.has_value(), c.size.has_value()) << c.name << " " << c.maxBytes;
        if (d) {
            EXPECT_EQ(d->size(), *c.size) << c.name;
        }
        // The same checks when read at once into memory of its own.
        auto b = files::readBoundedAtOnce(dir.file(c.name), c.maxBytes);
        ASSERT_EQ(b.has_value(), c.size.has_value()) << c.name << " " << c.maxBytes << " at once";
        if (b) {
            EXPECT_EQ(b->size, *c.size) << c.name;
        }
    }
    auto d = files::readBounded(dir.file("big"), 300000);
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(d->begin(), d->end()), big);
    auto b = files::readBoundedAtOnce(dir.file("big"), 300000);
    ASSERT_TRUE(b);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->bytes.get()), b->size), big);
}

// A file large enough to be read in pieces on several threads comes back byte for byte.
TEST(Files, ALargeFileReadAtOnceComesBackWhole) {
    qvtest::TempDir dir;
    std::string large(size_t(21) << 20, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = char((i * 2654435761u) >> 13);
    ASSERT_TRUE(files::writeAtomically(dir.file("large"), std::string_view(large)));
    auto b = files::readBoundedAtOnce(dir.file("large"), large.size());
    ASSERT_TRUE(b);
    ASSERT_EQ(b->size, large.size());
    EXPECT_EQ(std::memcmp(b->bytes.get(), large.data(), large.size()), 0);
    EXPECT_FALSE(files::readBoundedAtOnce(dir.file("large"), large.size() - 1)) << "past its limit";
}

TEST(Log, ControlCharactersAreEscaped) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain text", "plain text"},
        {"two\nlines\r\tend", "two\\nlines\\r\\tend"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"bell\x7f", "bell\\x7f"},
        {"caf\xc3\xa9 \xc5\x91 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xc5\x91 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
        {"c1 \xc2\x9b" "31m", "c1 \\xc2\\x9b31m"},
        {"stray \x9b" "2J", "stray \\x9b2J"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},  // a broken sequence: every byte of it is escaped
        {"bytes \xff\xfe \xa0 \xc0\xaf", "bytes \\xff\\xfe \\xa0 \\xc0\\xaf"},  // never text in UTF-8
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::escapeControlCharacters(c.in), c.out) << c.out;
}

// A message with a very long text from outside in its middle is one line that keeps its end (the
// outcome that follows the text), with the middle left out and said so.
TEST(Log, ALongTextInTheMiddleNeverCutsTheLineShort) {
    qvtest::TempDir dir;
    const std::string path = dir.file("stderr");
    std::fflush(stderr);
    int saved = ::dup(2);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, 2);
    std::string title;
    for (int i = 0; i < 200000; ++i) title += "\xc3\xa9";  // 400 KB of two-byte characters
    QV_LOG("received \"%s\" from %s: %s", title.c_str(), "guest", "installed");
    QV_LOG("received \"%s\": %s", std::string(3000, 't').c_str(), "short enough");
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    auto text = files::readText(path);
    ASSERT_TRUE(text);
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = text->find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text->substr(at, nl - at));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("quorvane[info] received \"\xc3\xa9"), std::string::npos);
    const std::string end = "\xc3\xa9\" from guest: installed";
    ASSERT_GT(lines[0].size(), end.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - end.size()), end);
    EXPECT_NE(lines[0].find(" bytes left out)..."), std::string::npos);
    EXPECT_LT(lines[0].size(), 12000u);
    // Cut between characters only: the line is valid UTF-8 throughout.
    for (size_t i = 0; i < lines[0].size(); ++i) {
        unsigned char c = static_cast<unsigned char>(lines[0][i]);
        if (c == 0xc3) {
            ASSERT_LT(i + 1, lines[0].size());
            EXPECT_EQ(static_cast<unsigned char>(lines[0][i + 1]), 0xa9u) << i;
        } else if (c == 0xa9) {
            EXPECT_EQ(static_cast<unsigned char>(lines[0][i - 1]), 0xc3u) << i;
        }
    }
    // A message longer than the old 2048-byte buffer but under the cap is whole.
    EXPECT_NE(lines[1].find(std::string(3000, 't') + "\": short enough"), std::string::npos);
}

// A write that fails half way (here the file size limit; a full disk fails the same way) fails the
// whole: the old file keeps its bytes, no temporary file is left and the error says why.
TEST(Files, AnAtomicWriteInPiecesThatFailsLeavesTheOldFile) {
    qvtest::TempDir dir;
    std::string path = dir.file("library.bin");
    ASSERT_TRUE(platform::files::writeAtomically(path, std::string_view("the old bytes"), 0600));
    std::string piece(64 * 1024, 'x');
    auto fill = [&](const platform::files::PieceSink& put) {
        for (int i = 0; i < 8; ++i)
            if (!put(piece.data(), piece.size())) return false;
        return true;
    };
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 100 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    bool written = platform::files::writeAtomicallyInPieces(path, fill, 0600, &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "File too large");
    EXPECT_EQ(platform::files::readText(path).value_or(""), "the old bytes");
    EXPECT_EQ(platform::files::list(dir.path())->size(), 1u) << "no temporary file left";

    ASSERT_TRUE(platform::files::writeAtomicallyInPieces(path, fill, 0600, &error)) << error;
    EXPECT_EQ(platform::files::read(path)->size(), 8 * piece.size());
}
