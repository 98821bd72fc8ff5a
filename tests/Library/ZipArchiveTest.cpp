#include <gtest/gtest.h>

#include <algorithm>

#include "Library/ZipArchive.h"
#include "platform/foundation/Files.h"
#include "tests/support/TestSupport.h"

using platform::files::exists;

namespace {

// Writes a zip with python3's zipfile from a short script body that has `z` open for writing.
bool pythonZip(const std::string& path, const std::string& body) {
    std::string script = "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n" + body +
                         "\nz.close()\n";
    qvtest::TempDir dir;
    if (!platform::files::writeAtomically(dir.file("make.py"), std::string_view(script))) return false;
    std::string out;
    int rc = qvtest::runCommand("python3 " + dir.file("make.py") + " " + path, &out);
    if (rc != 0) ADD_FAILURE() << out;
    return rc == 0;
}

}  // namespace

TEST(ZipArchive, WrittenArchivePassesUnzipAndKeepsOrder) {
    if (!qvtest::haveProgram("unzip") || !qvtest::haveProgram("zipinfo")) GTEST_SKIP() << "unzip missing";
    qvtest::TempDir dir;
    std::string big(300000, 'a');
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("b.bin"), std::string_view(big)));
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("a.txt"), std::string_view("hello")));
    auto zip = ZipArchive::create(dir.file("out.zip"));
    ASSERT_TRUE(zip);
    EXPECT_TRUE(zip->addFile(dir.file("b.bin"), "b.bin"));
    EXPECT_TRUE(zip->addFile(dir.file("a.txt"), "first.txt"));
    EXPECT_FALSE(zip->addFile(dir.file("missing"), "m"));
    EXPECT_FALSE(zip->addFile(dir.file("a.txt"), "../a.txt"));
    EXPECT_FALSE(zip->addFile(dir.file("a.txt"), "sub/a.txt"));
    EXPECT_FALSE(zip->addFile(dir.path(), "folder"));
    ASSERT_TRUE(zip->close());
    std::string out;
    EXPECT_EQ(qvtest::runCommand("unzip -t " + dir.file("out.zip"), &out), 0) << out;
    ASSERT_EQ(qvtest::runCommand("zipinfo -1 " + dir.file("out.zip"), &out), 0) << out;
    EXPECT_EQ(out, "b.bin\nfirst.txt\n");
    ASSERT_EQ(qvtest::runCommand("zipinfo " + dir.file("out.zip"), &out), 0) << out;
    EXPECT_NE(out.find("defN"), std::string::npos) << out;
    EXPECT_LT(*platform::files::size(dir.file("out.zip")), 10000u);  // deflated
}

TEST(ZipArchive, DroppedWithoutCloseRemovesTheFile) {
    qvtest::TempDir dir;
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("a.txt"), std::string_view("hello")));
    {
        auto zip = ZipArchive::create(dir.file("half.zip"));
        ASSERT_TRUE(zip);
        ASSERT_TRUE(zip->addFile(dir.file("a.txt"), "a.txt"));
        EXPECT_TRUE(exists(dir.file("half.zip")));
    }
    EXPECT_FALSE(exists(dir.file("half.zip")));
}

TEST(ZipArchive, EntryNameTable) {
    struct {
        const char* entry;
        const char* flat;
    } cases[] = {{"a.png", "a.png"},   {"../x", ""},        {"a/../../x", ""},  {"/etc/passwd", ""},
                 {"\\x", ""},          {"C:x", ""},         {"dir/", ""},       {"dir/a.png", "a.png"},
                 {"dir\\a.png", "a.png"}, {"..", ""},       {".", ""},          {"", ""},
                 {"a/..", ""},         {"..x", "..x"}};
    for (auto c : cases) EXPECT_EQ(ZipArchive::flatNameForEntry(c.entry), c.flat) << c.entry;
}

TEST(ZipArchive, HostileArchiveWritesNothingOutsideTheFolder) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    qvtest::TempDir dir;
    std::string folder = dir.file("unpack");
    ASSERT_TRUE(platform::files::createDirectory(folder));
    ASSERT_TRUE(pythonZip(dir.file("evil.zip"), R"(
z.writestr('../x', 'escaped')
z.writestr('../../y', 'escaped')
z.writestr('/tmp/abs-quorvane-test', 'abs')
z.writestr('sub/', '')
z.writestr('sub/inner.png', 'inner')
link = zipfile.ZipInfo('link')
link.create_system = 3
link.external_attr = (0o120777 << 16)
z.writestr(link, '/etc/passwd')
z.writestr('ok.png', 'fine')
z.writestr('ok.png', 'second wins')
)"));
    auto r = ZipArchive::extractFlat(dir.file("evil.zip"), folder);
    EXPECT_EQ(r.status, ZipArchive::ExtractStatus::Ok) << r.error;
    EXPECT_EQ(r.written, (std::vector<std::string>{"inner.png", "ok.png", "ok.png"}));
    EXPECT_EQ(r.skipped, (std::vector<std::string>{"../x", "../../y", "/tmp/abs-quorvane-test", "sub/", "link"}));
    EXPECT_FALSE(exists(dir.file("x")));
    EXPECT_FALSE(exists("/tmp/abs-quorvane-test"));
    EXPECT_EQ(*platform::files::list(folder), (std::vector<std::string>{"inner.png", "ok.png"}));
    EXPECT_EQ(platform::files::readText(folder + "/ok.png"), "second wins");
}

TEST(ZipArchive, CapsAndDamage) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    qvtest::TempDir dir;
    // One interpreter run makes every fixture of this test.
    std::string script = R"(import zipfile, sys, os
d = sys.argv[1]
with zipfile.ZipFile(os.path.join(d, 'many.zip'), 'w') as z:
    for i in range(70): z.writestr('f%d' % i, 'x')
with zipfile.ZipFile(os.path.join(d, 'bomb.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('zeros', b'\0' * (3 * 512 * 1024))
with zipfile.ZipFile(os.path.join(d, 'crc.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('data', bytes(range(256)) * 64)
)";
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("make.py"), std::string_view(script)));
    std::string out;
    ASSERT_EQ(qvtest::runCommand("python3 " + dir.file("make.py") + " " + dir.path(), &out), 0) << out;

    platform::files::createDirectory(dir.file("a"));
    auto many = ZipArchive::extractFlat(dir.file("many.zip"), dir.file("a"));
    EXPECT_EQ(many.status, ZipArchive::ExtractStatus::Failed);
    EXPECT_TRUE(platform::files::list(dir.file("a"))->empty());

    ZipArchive::Limits small;
    small.maxTotalBytes = 1024 * 1024;
    auto bomb = ZipArchive::extractFlat(dir.file("bomb.zip"), dir.file("a"), small);
    EXPECT_EQ(bomb.status, ZipArchive::ExtractStatus::Failed);
    EXPECT_FALSE(exists(dir.file("a/zeros")));
    EXPECT_EQ(ZipArchive::extractFlat(dir.file("bomb.zip"), dir.file("a")).status, ZipArchive::ExtractStatus::Ok);

    ASSERT_TRUE(platform::files::writeAtomically(dir.file("not.zip"), std::string_view("not a zip at all")));
    EXPECT_EQ(ZipArchive::extractFlat(dir.file("not.zip"), dir.file("a")).status, ZipArchive::ExtractStatus::OpenFailed);
    EXPECT_EQ(ZipArchive::extractFlat(dir.file("absent.zip"), dir.file("a")).status,
              ZipArchive::ExtractStatus::OpenFailed);

    // A flipped byte inside the deflated data fails the CRC (or the inflate) and leaves no file.
    auto bytes = *platform::files::read(dir.file("crc.zip"));
    bytes[60] ^= 0xff;
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("crc.zip"), bytes));
    platform::files::createDirectory(dir.file("b"));
    auto crc = ZipArchive::extractFlat(dir.file("crc.zip"), dir.file("b"));
    EXPECT_EQ(crc.status, ZipArchive::ExtractStatus::Failed);
    EXPECT_TRUE(platform::files::list(dir.file("b"))->empty());
}

// Entry names as long as a zip allows used to be read into a fixed buffer (and past its end when
// they filled it). Each is read whole: a file name longer than a file system takes is refused
// with its reason, never cut into another name, and the entries beside it are written.
TEST(ZipArchive, LongEntryNamesAreRefusedWholeNotCut) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    struct {
        std::string entry;
        std::string written;  // "": refused
    } cases[] = {{std::string(1024, 'A'), ""},
                 {std::string(1024 - 7, 'A') + ".si.png", ""},
                 {std::string(1100, 'A') + ".si.png", ""},
                 {std::string(60000, 'B'), ""},
                 {std::string(256, 'C'), ""},
                 {"dir/" + std::string(300, 'D') + ".png", ""},
                 {std::string(255, 'E'), std::string(255, 'E')},
                 {std::string(1100, 'F') + "/short.png", "short.png"}};
    qvtest::TempDir dir;
    std::string folder = dir.file("unpack");
    ASSERT_TRUE(platform::files::createDirectory(folder));
    std::string body;
    for (const auto& c : cases) body += "z.writestr('" + c.entry + "', 'data')\n";
    body += "z.writestr('after.png', 'after')\n";
    ASSERT_TRUE(pythonZip(dir.file("long.zip"), body));

    auto r = ZipArchive::extractFlat(dir.file("long.zip"), folder);
    ASSERT_EQ(r.status, ZipArchive::ExtractStatus::Ok) << r.error;
    std::vector<std::string> written, skipped;
    for (const auto& c : cases) {
        EXPECT_EQ(ZipArchive::flatNameForEntry(c.entry), c.written) << c.entry.size();
        (c.written.empty() ? skipped : written).push_back(c.written.empty() ? c.entry : c.written);
    }
    written.push_back("after.png");
    EXPECT_EQ(r.written, written);
    EXPECT_EQ(r.skipped, skipped);
    ASSERT_EQ(r.skippedWhy.size(), skipped.size());
    EXPECT_EQ(r.skippedWhy[0], "a file name of 1024 bytes (at most 255)");
    EXPECT_EQ(r.skippedWhy[2], "a file name of 1107 bytes (at most 255)");
    std::vector<std::string> listed = written;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(*platform::files::list(folder), listed);
    EXPECT_EQ(platform::files::readText(folder + "/after.png"), "after");
}
