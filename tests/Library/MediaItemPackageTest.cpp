/*
 * Checks the zip package made from a track and the way such a package is installed on the
 * receiving side. createZipFile packs the images and the record's XML; the audio is not in the
 * package and is handed to installFromTemporarayFolder as a separate path beside the unpacked
 * folder. A successful install places the record's own files in the tracks folder, sets the flags
 * to match, and removes the temporary folder. Outside programs build or inspect the packages
 * independently of our own zip code, and a test is skipped when its program is missing.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Library/MediaItem.h"
#include "Library/ZipArchive.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "tests/Library/TrackFiles.h"
#include "tests/support/TestSupport.h"

using platform::files::exists;
using platform::paths::append;
using tracktest::touch;
using tracktest::tracks;

namespace {

// Changes the process-wide screen scale for the length of a scope. The destructor puts the saved
// facts back even when a failed ASSERT leaves the test early. The other facts are copied over
// unchanged.
struct ScreenScale {
    explicit ScreenScale(double scale) : saved(Utils::deviceFacts()) {
        DeviceFacts f = saved;
        f.screenScale = scale;
        Utils::setDeviceFacts(f);
    }
    ~ScreenScale() { Utils::setDeviceFacts(saved); }
    DeviceFacts saved;
};

// The hash follows from the base name, so two tracks made with the same base also count as equal.
MediaItemPtr guestTrack(const std::string& base) {
    auto item = MediaItem::init();
    item->setFileName(base);
    item->setFileType("m4a");
    item->setFileHash("hash-" + base);
    item->setTitle("Song " + base);
    item->setDuration(200.0);
    return item;
}

// Splits at newlines and drops whatever follows the last one, which suits program output where
// each line is ended: "a\nb\n" gives a and b, while "a\nb" gives only a. Empty lines are kept as
// empty texts.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

// A folder that cannot be listed counts as empty, so a listing can be compared without a separate
// failure case.
std::vector<std::string> listing(const std::string& folder) {
    auto l = platform::files::list(folder);
    return l ? *l : std::vector<std::string>{};
}

}  // namespace

TEST(MediaItemPackage, PackageHasTheEntriesInOrderAndPassesUnzip) {
    if (!qvtest::haveProgram("unzip") || !qvtest::haveProgram("zipinfo")) GTEST_SKIP() << "unzip missing";
    auto item = guestTrack("PKG1");
    touch(tracks("PKG1.si.png"), "spectral");
    touch(tracks("PKG1.l.png"), "loud1");
    touch(tracks("PKG1.l@2x.png"), "loud2");
    touch(tracks("PKG1.sq.cover.png"), "cover");
    // The audio is on disk but must not end up in the package, and the listing expected below has
    // no entry for it.
    touch(tracks("PKG1.m4a"), "audio");
    ASSERT_TRUE(item->createZipFile());
    std::string out;
    EXPECT_EQ(qvtest::runCommand("unzip -t " + item->zipFilePath(), &out), 0) << out;
    ASSERT_EQ(qvtest::runCommand("zipinfo -1 " + item->zipFilePath(), &out), 0) << out;
    // The record's XML has the fixed name mediaItem.xml inside the package, although on disk it is
    // named after the track. It comes last, after the images.
    EXPECT_EQ(lines(out), (std::vector<std::string>{"PKG1.si.png", "PKG1.l.png", "PKG1.l@2x.png",
                                                   "PKG1.sq.cover.png", "mediaItem.xml"}));
    EXPECT_TRUE(exists(item->xmlFilePath()));  // the XML stays beside the package
    ASSERT_EQ(qvtest::runCommand("unzip -p " + item->zipFilePath() + " mediaItem.xml", &out), 0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // check.
    EXPECT_EQ(out.rfind("<?xml version='1.0' encoding='UTF-8'?>\r\n<mediaItem>", 0), 0u) << out;
    EXPECT_TRUE(item->deleteFiles());
    EXPECT_FALSE(exists(item->zipFilePath()));
    EXPECT_FALSE(exists(item->xmlFilePath()));
}

TEST(MediaItemPackage, LoudnessImageRules) {
    if (!qvtest::haveProgram("zipinfo")) GTEST_SKIP() << "zipinfo missing";
    // One loudness image of either size is enough, and only the one that exists is packed.
    auto onlyScale2 = guestTrack("PKG2");
    touch(tracks("PKG2.si.png"), "s");
    touch(tracks("PKG2.l@2x.png"), "l2");
    ASSERT_TRUE(onlyScale2->createZipFile());
    std::string out;
    ASSERT_EQ(qvtest::runCommand("zipinfo -1 " + onlyScale2->zipFilePath(), &out), 0);
    EXPECT_EQ(lines(out), (std::vector<std::string>{"PKG2.si.png", "PKG2.l@2x.png", "mediaItem.xml"}));

    // Without any loudness image packing fails and leaves no package, not even an older one.
    platform::files::remove(tracks("PKG2.l@2x.png"));
    // The package from the first half of the test is still on disk at this point, which makes this
    // a check on the older one as well.
    EXPECT_FALSE(onlyScale2->createZipFile());
    EXPECT_FALSE(exists(onlyScale2->zipFilePath()));

    // The opposite lack: a loudness image is there but the spectral one is not, and that also
    // stops the packing.
    auto noSpectral = guestTrack("PKG3");
    touch(tracks("PKG3.l.png"), "l");
    EXPECT_FALSE(noSpectral->createZipFile());
    EXPECT_FALSE(exists(noSpectral->zipFilePath()));

    // This name gives no zip path at all, so there is nowhere to write a package.
    auto badName = guestTrack("..");
    EXPECT_FALSE(badName->createZipFile());
    onlyScale2->deleteFiles();
    noSpectral->deleteFiles();
}

TEST(MediaItemPackage, InstallSetsFlagsForTheHostScale) {
    // The package holds only the @2x image. A host at scale 2.0 can use it and sets the flag; at
    // scale 1.0 the flag stays false, although the file is still installed.
    struct {
        double hostScale;
        bool loudness;
    } cases[] = {{2.0, true}, {1.0, false}};
    int n = 0;
    for (auto c : cases) {
        ScreenScale scale(c.hostScale);
        // Separate names keep one case's files from blocking the next, as an install is refused
        // when its audio name is taken.
        std::string base = "INS" + std::to_string(n++);
        std::string folder = Utils::getUniqueTempFolder();
        ASSERT_FALSE(folder.empty());
        touch(append(folder, base + ".si.png"), "s");
        touch(append(folder, base + ".l@2x.png"), "l2");
        touch(append(folder, "mediaItem.xml"), "<mediaItem/>");
        touch(append(folder, "audio.upload"), "audio");
        auto item = guestTrack(base);
        // The audio lies in the same folder under a name unrelated to the track; installing gives
        // it the record's own file name.
        ASSERT_TRUE(item->installFromTemporarayFolder(folder, append(folder, "audio.upload")));
        EXPECT_TRUE(item->shared());
        EXPECT_TRUE(item->hasSpectralImage());
        EXPECT_EQ(item->hasLoudnessImage(), c.loudness) << c.hostScale;
        EXPECT_EQ(platform::files::readText(item->filePath()), "audio");
        EXPECT_TRUE(exists(tracks(base + ".l@2x.png")));
        EXPECT_FALSE(exists(tracks("mediaItem.xml")));
        EXPECT_FALSE(exists(folder));  // the unpacked folder goes, with whatever it held
        item->deleteFiles();
    }
}

TEST(MediaItemPackage, InstallRefusesATakenAudioName) {
    auto first = guestTrack("TAKEN");
    touch(first->filePath(), "first audio");
    std::string folder = Utils::getUniqueTempFolder();
    touch(append(folder, "TAKEN.si.png"), "s");
    touch(append(folder, "upload"), "second audio");
    auto second = guestTrack("TAKEN");
    // The refusal has to leave no trace: the flags stay unset, the first track keeps its audio,
    // and the spectral image is not left in the tracks folder.
    EXPECT_FALSE(second->installFromTemporarayFolder(folder, append(folder, "upload")));
    EXPECT_FALSE(second->shared());
    EXPECT_FALSE(second->hasSpectralImage());
    EXPECT_EQ(platform::files::readText(first->filePath()), "first audio");
    EXPECT_FALSE(exists(tracks("TAKEN.si.png")));
    first->deleteFiles();
}

// A guest's package with a hostile entry, a hostile file type and extra planted names: the host
// unpacks, reads and installs it, and nothing lands outside the record's own files.
TEST(MediaItemPackage, HostilePackageWritesOnlyTheRecordsOwnFiles) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    // At this scale the plain EVIL.l.png is the image that sets the loudness flag.
    ScreenScale scale(1.0);
    qvtest::TempDir upload;
    // Two kinds of unwanted entry are built. Names that climb out of the folder must be skipped
    // while unpacking. Plain names such as OTHER.l.png unpack normally and must be left behind by
    // the install.
    std::string script = R"(import zipfile, sys
z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
z.writestr('../x', 'escaped')
z.writestr('../tracks/VICTIM.m4a', 'overwrite')
z.writestr('EVIL.si.png', 'spectral')
z.writestr('EVIL.l.png', 'loudness')
z.writestr('EVIL.html', 'planted beats')
z.writestr('OTHER.l.png', 'someone else')
z.writestr('.hidden', 'planted')
z.writestr('mediaItem.xml', '''<?xml version='1.0' encoding='UTF-8'?>
<mediaItem><title>T</title><fileName>../../EVIL</fileName><fileSuffix>../../x</fileSuffix>
<fileHash>HOSTILE</fileHash><duration>10.0</duration></mediaItem>''')
z.close()
)";
    ASSERT_TRUE(platform::files::writeAtomically(upload.file("make.py"), std::string_view(script)));
    std::string out;
    ASSERT_EQ(qvtest::runCommand("python3 " + upload.file("make.py") + " " + upload.file("song.zip"), &out), 0) << out;
    touch(upload.file("audio"), "audio bytes");
    touch(tracks("VICTIM.m4a"), "victim");
    // Taken after the setup, so that a difference at the end can only come from unpacking, reading
    // or installing.
    auto docsBefore = listing(MediaItem::oldDocumentsPath());

    std::string folder = Utils::getUniqueTempFolder();
    ASSERT_FALSE(folder.empty());
    auto r = ZipArchive::extractFlat(upload.file("song.zip"), folder);
    ASSERT_EQ(r.status, ZipArchive::ExtractStatus::Ok) << r.error;
    // Skipping an entry does not fail the extraction: the status is still Ok, and the names left
    // out are reported in order.
    EXPECT_EQ(r.skipped, (std::vector<std::string>{"../x", "../tracks/VICTIM.m4a"}));
    std::string error;
    auto item = MediaItem::readMediaItemXmlFile(append(folder, "mediaItem.xml"), &error);
    ASSERT_TRUE(item) << error;
    ASSERT_TRUE(item->installFromTemporarayFolder(folder, upload.file("audio")));

    // The stored name "../../EVIL" comes down to EVIL and the suffix "../../x" to x, which gives
    // EVIL.x.
    EXPECT_EQ(item->filePath(), tracks("EVIL.x"));
    EXPECT_EQ(platform::files::readText(tracks("EVIL.x")), "audio bytes");
    EXPECT_EQ(platform::files::readText(tracks("EVIL.si.png")), "spectral");
    EXPECT_EQ(platform::files::readText(tracks("EVIL.l.png")), "loudness");
    EXPECT_EQ(platform::files::readText(tracks("VICTIM.m4a")), "victim");
    for (auto planted : {"EVIL.html", "OTHER.l.png", ".hidden", "mediaItem.xml", "x"})
        EXPECT_FALSE(exists(tracks(planted))) << planted;
    EXPECT_TRUE(item->hasSpectralImage());
    EXPECT_TRUE(item->hasLoudnessImage());
    // EVIL.html carries the record's own base name, yet a beats file is not accepted from a
    // package, so neither the file nor the flag appears.
    EXPECT_FALSE(item->hasBeatsFile());
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(listing(MediaItem::oldDocumentsPath()), docsBefore);
    // Where the escaping entries would have landed (other test programs share the temporary
    // base, so look for those names rather than comparing whole listings).
    EXPECT_FALSE(exists(append(Utils::getTempDirPath(), "x")));
    EXPECT_FALSE(exists(append(Utils::getTempDirPath(), "tracks")));
    EXPECT_FALSE(exists(append(platform::paths::tempBase(), "x")));

    item->deleteFiles();
    // VICTIM is not one of the record's files, so deleteFiles leaves it and it is removed by hand.
    platform::files::remove(tracks("VICTIM.m4a"));
}
