/*
 * Checks zip writing and unpacking against outside tools: archives made by ZipArchive are judged
 * by unzip and zipinfo, and archives to unpack are mostly made by python3's zipfile. An extraction
 * test lays out an archive, runs extractFlat or a Reader over it, then compares the reported
 * written and skipped lists with what is on disk. A refused entry leaves the status at Ok and
 * lands in skipped, while a broken limit or damaged data gives Failed and an unreadable archive
 * OpenFailed. Tests that touch the disk work in a TempDir of their own, so they share no files.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Library/ZipArchive.h"
#include "platform/foundation/Files.h"
#include "tests/support/TestSupport.h"

using platform::files::exists;

namespace {

// Writes a zip with python3's zipfile from a short script body that has `z` open for writing.
bool pythonZip(const std::string& path, const std::string& body) {
    // The body is pasted between opening and closing the archive, so its lines must start at
    // column 0. Entries are deflated unless a writestr call names another method.
    std::string script = "import zipfile, sys\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n" + body +
                         "\nz.close()\n";
    // The script gets a folder of its own, not the caller's, so tests that list or count the files
    // of their folder don't find make.py there.
    qvtest::TempDir dir;
    if (!platform::files::writeAtomically(dir.file("make.py"), std::string_view(script))) return false;
    std::string out;
    int rc = qvtest::runCommand("python3 " + dir.file("make.py") + " " + path, &out);
    // Python's output is reported here, because the caller only sees false and its ASSERT would
    // not say why the script failed.
    if (rc != 0) ADD_FAILURE() << out;
    return rc == 0;
}

}  // namespace

// Two good files go in around four refused additions. A refusal must neither stop the archive from
// closing nor leave a trace in it, which is why the listing is compared as a whole.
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
    // Refused in turn: a source that does not exist, an entry name that climbs out, an entry name
    // with a folder, and a folder given as the source.
    EXPECT_FALSE(zip->addFile(dir.file("missing"), "m"));
    EXPECT_FALSE(zip->addFile(dir.file("a.txt"), "../a.txt"));
    EXPECT_FALSE(zip->addFile(dir.file("a.txt"), "sub/a.txt"));
    EXPECT_FALSE(zip->addFile(dir.path(), "folder"));
    ASSERT_TRUE(zip->close());
    std::string out;
    EXPECT_EQ(qvtest::runCommand("unzip -t " + dir.file("out.zip"), &out), 0) << out;
    ASSERT_EQ(qvtest::runCommand("zipinfo -1 " + dir.file("out.zip"), &out), 0) << out;
    // Entries are listed in the order they were added, not by name, and under the entry name given
    // to addFile: a.txt shows up as first.txt.
    EXPECT_EQ(out, "b.bin\nfirst.txt\n");
    ASSERT_EQ(qvtest::runCommand("zipinfo " + dir.file("out.zip"), &out), 0) << out;
    EXPECT_NE(out.find("defN"), std::string::npos) << out;
    // The 300000 equal bytes of b.bin would break this bound if they were merely stored, so it
    // holds only when the data was really compressed.
    EXPECT_LT(*platform::files::size(dir.file("out.zip")), 10000u);  // deflated
}

TEST(ZipArchive, DroppedWithoutCloseRemovesTheFile) {
    qvtest::TempDir dir;
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("a.txt"), std::string_view("hello")));
    {
        // The inner scope destroys the archive without close(). The file is already on disk while
        // entries are added, so it is the destruction that has to remove it.
        auto zip = ZipArchive::create(dir.file("half.zip"));
        ASSERT_TRUE(zip);
        ASSERT_TRUE(zip->addFile(dir.file("a.txt"), "a.txt"));
        EXPECT_TRUE(exists(dir.file("half.zip")));
    }
    EXPECT_FALSE(exists(dir.file("half.zip")));
}

// An empty flat name means the entry is refused. Folders are dropped from a good name, with slash
// and backslash both counting as separators, but a ".." part refuses the whole entry even when a
// usable name follows it, as in "a/../../x". Only a part that is exactly ".." counts, so "..x"
// stays a plain file name.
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
    // The target is a subfolder of the temporary one, so an entry named ../x would land in dir,
    // where the test can look for it.
    std::string folder = dir.file("unpack");
    ASSERT_TRUE(platform::files::createDirectory(folder));
    // The link entry is marked as made on Unix, with the symbolic link mode in the upper 16 bits
    // of its attributes; its content would be the link's target. The two ok.png entries share a
    // name on purpose.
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
    // Names are reported flattened and in archive order, one per entry written, so the repeated
    // ok.png appears twice here although the folder holds one file with the later content.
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
    // Seventy entries are more than the default limits take, and the refusal leaves the folder
    // empty rather than holding the first few files.
    auto many = ZipArchive::extractFlat(dir.file("many.zip"), dir.file("a"));
    EXPECT_EQ(many.status, ZipArchive::ExtractStatus::Failed);
    EXPECT_TRUE(platform::files::list(dir.file("a"))->empty());

    ZipArchive::Limits small;
    // The entry inflates to 3 * 512 * 1024 = 1572864 bytes, above this limit of 1048576, although
    // its packed form is tiny. The limit therefore has to count unpacked bytes.
    small.maxTotalBytes = 1024 * 1024;
    auto bomb = ZipArchive::extractFlat(dir.file("bomb.zip"), dir.file("a"), small);
    EXPECT_EQ(bomb.status, ZipArchive::ExtractStatus::Failed);
    EXPECT_FALSE(exists(dir.file("a/zeros")));
    // The same archive passes under the default limits, which shows that the failure above came
    // from the lowered total. This call writes a/zeros, so the check for its absence must come
    // first.
    EXPECT_EQ(ZipArchive::extractFlat(dir.file("bomb.zip"), dir.file("a")).status, ZipArchive::ExtractStatus::Ok);

    // A file that is no zip and a file that is absent both give OpenFailed, kept apart from the
    // Failed of an archive that opens but can't be unpacked.
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("not.zip"), std::string_view("not a zip at all")));
    EXPECT_EQ(ZipArchive::extractFlat(dir.file("not.zip"), dir.file("a")).status, ZipArchive::ExtractStatus::OpenFailed);
    EXPECT_EQ(ZipArchive::extractFlat(dir.file("absent.zip"), dir.file("a")).status,
              ZipArchive::ExtractStatus::OpenFailed);

    // A flipped byte inside the deflated data fails the CRC (or the inflate) and leaves no file.
    auto bytes = *platform::files::read(dir.file("crc.zip"));
    // The local header takes 30 bytes and the name "data" 4, so packed data starts at offset 34
    // and offset 60 lies inside it. The headers stay intact and the archive still opens.
    bytes[60] ^= 0xff;
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("crc.zip"), bytes));
    // A fresh folder is needed, since a now holds the zeros file and could not be checked for
    // being empty.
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
    // The limit of 255 bytes applies to the last part of the name alone: 255 E's pass and 256 C's
    // don't, while 1100 F's as a folder do no harm because only short.png is kept.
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
    // Expected lists are built in table order, which is also archive order. A refused entry is
    // expected under its full original name, a written one under its flat name.
    for (const auto& c : cases) {
        EXPECT_EQ(ZipArchive::flatNameForEntry(c.entry), c.written) << c.entry.size();
        (c.written.empty() ? skipped : written).push_back(c.written.empty() ? c.entry : c.written);
    }
    written.push_back("after.png");
    EXPECT_EQ(r.written, written);
    EXPECT_EQ(r.skipped, skipped);
    // Reasons run parallel to the skipped names, so the sizes must match before indexing. Index 2
    // is the name of 1100 A's plus the 7 bytes of ".si.png", hence 1107.
    ASSERT_EQ(r.skippedWhy.size(), skipped.size());
    EXPECT_EQ(r.skippedWhy[0], "a file name of 1024 bytes (at most 255)");
    EXPECT_EQ(r.skippedWhy[2], "a file name of 1107 bytes (at most 255)");
    std::vector<std::string> listed = written;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(*platform::files::list(folder), listed);
    EXPECT_EQ(platform::files::readText(folder + "/after.png"), "after");
}

// An entry packed with bzip2 (or any method but store and deflate) was handed out as its packed
// bytes, written as if they were the file: it is refused, named with its method, beside the
// stored and deflated entries that are read.
TEST(ZipArchive, EntriesOfOtherMethodsAreRefusedNotWrittenPacked) {
    qvtest::TempDir dir;
    ASSERT_TRUE(pythonZip(dir.file("mixed.zip"),
                          "z.writestr('bz.txt', 'B' * 5000, compress_type=zipfile.ZIP_BZIP2)\n"
                          "z.writestr('lz.txt', 'L' * 5000, compress_type=zipfile.ZIP_LZMA)\n"
                          "z.writestr('st.txt', 'S' * 5000, compress_type=zipfile.ZIP_STORED)\n"
                          "z.writestr('df.txt', 'D' * 5000)"));
    ASSERT_TRUE(platform::files::createDirectory(dir.file("out")));
    auto r = ZipArchive::extractFlat(dir.file("mixed.zip"), dir.file("out"));
    ASSERT_EQ(r.status, ZipArchive::ExtractStatus::Ok) << r.error;
    EXPECT_EQ(r.written, (std::vector<std::string>{"st.txt", "df.txt"}));
    // Both refused entries keep archive order, so the reasons below can be matched by index: 12 is
    // the zip format's number for bzip2 and 14 the one for LZMA.
    ASSERT_EQ(r.skipped, (std::vector<std::string>{"bz.txt", "lz.txt"}));
    EXPECT_NE(r.skippedWhy[0].find("method 12"), std::string::npos) << r.skippedWhy[0];
    EXPECT_NE(r.skippedWhy[1].find("method 14"), std::string::npos) << r.skippedWhy[1];
    EXPECT_FALSE(exists(dir.file("out/bz.txt")));
    EXPECT_EQ(qvtest::readFile(dir.file("out/st.txt")), std::string(5000, 'S'));
    EXPECT_EQ(qvtest::readFile(dir.file("out/df.txt")), std::string(5000, 'D'));

    ZipArchive::ExtractStatus status{};
    std::string why;
    auto reader = ZipArchive::Reader::open(dir.file("mixed.zip"), 16, &status, &why);
    ASSERT_TRUE(reader) << why;
    // A Reader must refuse the same entries as extractFlat, and find() must not hand out a refused
    // one.
    EXPECT_EQ(reader->skipped(), r.skipped);
    EXPECT_FALSE(reader->find("bz.txt"));
}

// Entry by entry: the sizes are known before anything is written, a head is read alone, only the
// entries asked for are written, and an entry that inflates past the size it declares fails
// its checksum rather than writing on.
TEST(ZipArchive, AReaderWritesOnlyTheEntriesAskedForAndNoMoreThanTheyDeclare) {
    qvtest::TempDir dir;
    ASSERT_TRUE(pythonZip(dir.file("r.zip"),
                          "z.writestr('big.bin', b'\\0' * 50000000)\n"
                          "z.writestr('a/small.txt', 'hello world')\n"
                          "z.writestr('../evil', 'x')\n"
                          "z.writestr('small.txt', 'second of the name')"));
    ZipArchive::ExtractStatus status{};
    std::string why;
    auto reader = ZipArchive::Reader::open(dir.file("r.zip"), 16, &status, &why);
    ASSERT_TRUE(reader) << why;
    // Four entries become two: ../evil is skipped, and a/small.txt flattens to the same name as
    // the later small.txt, which replaces it. The size of 18 below is that of "second of the
    // name", not the 11 of "hello world".
    ASSERT_EQ(reader->entries().size(), 2u);
    const auto* big = reader->find("big.bin");
    const auto* small = reader->find("small.txt");
    ASSERT_TRUE(big && small);
    EXPECT_EQ(big->size, 50000000u);
    EXPECT_EQ(small->size, 18u);  // the last entry of the name
    EXPECT_EQ(reader->skipped(), std::vector<std::string>{"../evil"});
    EXPECT_EQ(reader->head(*small, 6), std::optional<std::string>("second"));
    EXPECT_EQ(reader->head(*big, 4), std::optional<std::string>(std::string(4, '\0')));
    // The entry goes to the path given by the caller, not to one made from its own name.
    ASSERT_TRUE(reader->extract(*small, dir.file("s"), &why)) << why;
    EXPECT_EQ(qvtest::readFile(dir.file("s")), "second of the name");
    EXPECT_EQ(platform::files::list(dir.path()).value_or(std::vector<std::string>{}).size(), 2u);  // r.zip, s

    // A size declared short of what the entry inflates to: the central directory's size is patched.
    ASSERT_TRUE(pythonZip(dir.file("liar.zip"), "z.writestr('liar.bin', b'\\0' * 1000000)"));
    std::string bytes = qvtest::readFile(dir.file("liar.zip"));
    size_t central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    // The size is a little-endian field of four bytes at offset 24 of the central directory
    // record, so 100, 0, 0, 0 reads as 100. The local header and the checksum still describe the
    // full 1000000 bytes.
    bytes[central + 24] = 100;  // uncompressed size: 100 bytes
    bytes[central + 25] = bytes[central + 26] = bytes[central + 27] = 0;
    ASSERT_TRUE(platform::files::writeAtomically(dir.file("liar.zip"), std::string_view(bytes)));
    auto liar = ZipArchive::Reader::open(dir.file("liar.zip"), 16, &status, &why);
    ASSERT_TRUE(liar) << why;
    ASSERT_TRUE(liar->find("liar.bin"));
    EXPECT_EQ(liar->find("liar.bin")->size, 100u);
    // Stopping at the declared 100 bytes can't match the checksum of the whole content, so extract
    // fails and must not leave the partial file behind.
    EXPECT_FALSE(liar->extract(*liar->find("liar.bin"), dir.file("l"), &why));
    EXPECT_FALSE(exists(dir.file("l")));
}
