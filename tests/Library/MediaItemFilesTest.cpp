/*
 * Checks which paths a MediaItem gives for its files and what moving, deleting and loading do with
 * them on disk. The tests work in the real documents, tracks and resources folders of the test
 * run, so each uses a file name of its own and removes what it created. Most follow the same path:
 * make a record with trackNamed, put files in place with touch, call the record, then look at the
 * folder. Process-wide settings such as the screen scale and the service base are reset
 * afterwards, because later tests would see them.
 */
#include <gtest/gtest.h>

#include "Library/MediaItem.h"
#include "Support/AsyncWebImage.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/graphics/Image.h"
#include "platform/foundation/Files.h"
#include "tests/Library/TrackFiles.h"
#include "tests/support/TestSupport.h"

using platform::files::exists;
using platform::paths::append;
using tracktest::touch;
using tracktest::tracks;

namespace {

// A path in the older layout, where files lay directly in the documents folder instead of its
// tracks subfolder.
std::string docs(const std::string& name) { return append(MediaItem::oldDocumentsPath(), name); }

// With no type given, the audio file takes the ending wav, which the path checks below count on.
MediaItemPtr trackNamed(const std::string& fileName, std::optional<std::string> type = std::nullopt) {
    auto item = MediaItem::init();
    item->setFileName(fileName);
    item->setFileType(std::move(type));
    return item;
}

}  // namespace

TEST(MediaItemFiles, FoldersAndPathTable) {
    EXPECT_EQ(MediaItem::oldDocumentsPath(), platform::paths::documentsFolder());
    EXPECT_EQ(MediaItem::documentsPath(), platform::paths::documentsFolder() + "/tracks");

    auto item = trackNamed("A1B2");
    EXPECT_EQ(item->filePath(), tracks("A1B2.wav"));
    EXPECT_EQ(item->audioFileName(), "A1B2.wav");
    // The scale is cut down to a whole number for the name: 2.5 gives "@2x" and 0.5 gives "@0x". A
    // scale of 1.0 has no mark at all.
    struct {
        double scale;
        const char* name;
    } loudness[] = {{1.0, "A1B2.l.png"}, {2.0, "A1B2.l@2x.png"}, {2.5, "A1B2.l@2x.png"}, {0.5, "A1B2.l@0x.png"}};
    for (auto c : loudness) EXPECT_EQ(item->getLoudnessImageFilePathForScale(c.scale), tracks(c.name)) << c.scale;
    EXPECT_EQ(item->getSpectralPngImageFilePath(), tracks("A1B2.si.png"));
    EXPECT_EQ(item->getCoverImageFilePath(), tracks("A1B2.cover.png"));
    EXPECT_EQ(item->getSquareCoverImageFilePath(), tracks("A1B2.sq.cover.png"));
    EXPECT_EQ(item->getDownloadCoverImageFilePath(), tracks("A1B2.og.cover.png"));
    EXPECT_EQ(item->xmlFilePath(), tracks("A1B2.xml"));
    EXPECT_EQ(item->zipFilePath(), tracks("A1B2.zip"));

    // The flag-gated paths stay none while their flags are NO, even when the file exists.
    touch(tracks("A1B2.si.dat"));
    touch(tracks("A1B2.html"));
    EXPECT_EQ(item->getSpectralBpmImageFilePath(), "");
    EXPECT_EQ(item->getBeatsFilePath(), "");
    item->setHasSpectralImage(true);
    item->setHasBeatsFile(true);
    EXPECT_EQ(item->getSpectralBpmImageFilePath(), tracks("A1B2.si.dat"));
    EXPECT_EQ(item->getBeatsFilePath(), tracks("A1B2.html"));

    // It starts as true so that the first check proves the call writes false, and does not merely
    // leave the variable alone.
    bool found = true;
    item->getLoudnessResolutionIndependentImageFilePathAndTestExistence(&found);
    EXPECT_FALSE(found);
    touch(tracks("A1B2.l.png"));
    item->getLoudnessResolutionIndependentImageFilePathAndTestExistence(&found);
    EXPECT_TRUE(found);
    item->deleteFiles();
}

TEST(MediaItemFiles, NamesFromOutsideStayInTheTracksFolder) {
    // Name and type are each reduced to their last component, with slash and backslash both taken
    // as separators: the type "a/b\c" gives the ending "c". If the name is then empty or made of
    // dots, there is no path. An empty type falls back to wav, but a type that comes down to dots
    // gives no path instead of the fallback.
    struct {
        const char* fileName;
        std::optional<std::string> type;
        const char* path;  // "" = no path at all
    } cases[] = {
        {"../x", std::nullopt, "x.wav"},
        {"../../etc/passwd", "mp3", "passwd.mp3"},
        {"..\\..\\win", "mp3", "win.mp3"},
        {"song", std::string("../../x"), "song.x"},
        {"song", std::string("a/b\\c"), "song.c"},
        {"..", "mp3", ""},
        {".", "mp3", ""},
        {"dir/", "mp3", ""},
        {"", "mp3", ""},
        {"song", std::string(".."), ""},
        {"song", std::string("x/."), ""},
        {"song", std::string(""), "song.wav"},
    };
    for (auto& c : cases) {
        auto item = trackNamed(c.fileName, c.type);
        std::string expected = *c.path ? tracks(c.path) : "";
        EXPECT_EQ(item->filePath(), expected) << c.fileName << " / " << c.type.value_or("(none)");
        if (*c.path) {
            // The image beside the audio must stay in the tracks folder too, so its parent folder
            // is compared.
            EXPECT_EQ(platform::paths::deletingLastComponent(item->getSpectralPngImageFilePath()),
                      MediaItem::documentsPath());
        } else if (std::string(c.fileName) == "..") {
            // Only the ".." row gets these further checks; the other rows without a path are
            // checked for the audio path alone.
            EXPECT_EQ(item->getSpectralPngImageFilePath(), "");
            EXPECT_EQ(item->zipFilePath(), "");
            EXPECT_TRUE(item->deleteFiles());  // deletes nothing
        }
    }
}

TEST(MediaItemFiles, BundleTracksUseResources) {
    std::string res = platform::paths::resourcesFolder();
    touch(append(res, "BundleDemoTrack.m4a"));
    touch(append(res, "BundleDemoTrack.si.png"));
    touch(append(res, "BundleDemoTrack.l@2x.png"));
    auto item = trackNamed("BundleDemoTrack", "m4a");
    item->setFileInResourceBundle(true);
    item->setHasBeatsFile(true);
    EXPECT_EQ(item->filePath(), platform::paths::resourcePath("BundleDemoTrack.m4a"));
    // The comparison above would also hold if both sides were empty, so this rules that out.
    EXPECT_FALSE(item->filePath().empty());
    EXPECT_EQ(item->getSpectralPngImageFilePath(), platform::paths::resourcePath("BundleDemoTrack.si.png"));
    EXPECT_EQ(item->getLoudnessImageFilePathForScale(2.0), platform::paths::resourcePath("BundleDemoTrack.l@2x.png"));
    // Paths of bundle tracks depend on the resource being there, whereas paths in the tracks
    // folder are built from the name whether or not the file exists.
    EXPECT_EQ(item->getLoudnessImageFilePathForScale(1.0), "");  // missing resource: no path
    // The flag is set, but no beats resource was put in place, and the path stays empty.
    EXPECT_EQ(item->getBeatsFilePath(), "");
    // The package path lies in the tracks folder even for a bundle track, unlike the resource
    // paths above.
    EXPECT_EQ(item->zipFilePath(), tracks("BundleDemoTrack.zip"));
    EXPECT_TRUE(item->deleteFiles());
    EXPECT_TRUE(exists(append(res, "BundleDemoTrack.m4a")));  // bundle files are never deleted
    for (auto n : {"BundleDemoTrack.m4a", "BundleDemoTrack.si.png", "BundleDemoTrack.l@2x.png"})
        platform::files::remove(append(res, n));
}

TEST(MediaItemFiles, MoveFromTheOlderLayout) {
    auto item = trackNamed("OLD1", "mp3");
    const char* names[] = {"OLD1.mp3", "OLD1.l.png", "OLD1.l@2x.png", "OLD1.xml", "OLD1.html", "OLD1.si.dat",
                           "OLD1.si.png", "OLD1.cover.png", "OLD1.sq.cover.png", "OLD1.og.cover.png"};
    // Each file holds its own name as text, so the check after the move can tell that the right
    // content arrived under the right name.
    for (auto n : names) touch(docs(n), n);
    touch(tracks("OLD1.cover.png"), "newer");  // already in place: the old one stays behind
    touch(docs("OLD1.unrelated"));
    EXPECT_TRUE(item->savedInOldLocation());

    // The destination comes first and the source second; swapping them would ask for a move back
    // to the old layout.
    item->moveFiles(MediaItem::documentsPath(), MediaItem::oldDocumentsPath());
    for (auto n : names) {
        if (std::string(n) == "OLD1.cover.png") continue;
        EXPECT_FALSE(exists(docs(n))) << n;
        EXPECT_EQ(platform::files::readText(tracks(n)), n);
    }
    EXPECT_EQ(platform::files::readText(tracks("OLD1.cover.png")), "newer");
    EXPECT_TRUE(exists(docs("OLD1.cover.png")));
    EXPECT_TRUE(exists(docs("OLD1.unrelated")));
    // The cover that stayed behind does not count as being saved in the old location, so a skipped
    // file does not keep this answer true.
    EXPECT_FALSE(item->savedInOldLocation());

    // moveFile answers: missing source NO; destination present YES; a real move NO.
    EXPECT_FALSE(MediaItem::moveFile(MediaItem::documentsPath(), MediaItem::oldDocumentsPath(), "OLD1.absent"));
    // The answer says whether a file was already in the way, not whether anything was moved. False
    // covers both a missing source and a real move, so a caller who must tell them apart has to
    // look for the file.
    EXPECT_TRUE(MediaItem::moveFile(MediaItem::documentsPath(), MediaItem::oldDocumentsPath(), "OLD1.cover.png"));
    EXPECT_FALSE(MediaItem::moveFile(MediaItem::documentsPath(), MediaItem::oldDocumentsPath(), "OLD1.unrelated"));
    EXPECT_TRUE(exists(tracks("OLD1.unrelated")));

    item->deleteFiles();
    // The record deletes only its own names in the tracks folder, so the leftovers in the old
    // folder and the unrelated file are removed by hand.
    for (auto n : {"OLD1.cover.png", "OLD1.unrelated"}) platform::files::remove(docs(n));
    platform::files::remove(tracks("OLD1.unrelated"));
}

TEST(MediaItemFiles, DeleteFilesRemovesEveryFileOfTheTrackAndNothingElse) {
    auto item = trackNamed("DEL1", "m4a");
    item->setHasSpectralImage(true);
    item->setHasBeatsFile(true);
    // The cached images have a varying middle part, so they cannot be listed by fixed names;
    // anything from "DEL1.cached." to ".png" belongs to the track.
    const char* own[] = {"DEL1.m4a", "DEL1.si.png", "DEL1.si.dat", "DEL1.l.png", "DEL1.l@2x.png", "DEL1.html",
                         "DEL1.cover.png", "DEL1.sq.cover.png", "DEL1.og.cover.png", "DEL1.cached.1.300.0.2.0.png",
                         "DEL1.cached.2.x.png", "DEL1.zip", "DEL1.xml"};
    // Near misses: a match on the bare prefix DEL1 would wrongly take three of these four, and the
    // fourth is a cached image under another name.
    const char* others[] = {"DEL10.m4a", "DEL1X.cached.1.png", "DummyMediaItem.cached.1.300.0.1.0.png",
                            "DEL1.cached.1.jpg"};
    for (auto n : own) touch(tracks(n));
    for (auto n : others) touch(tracks(n));
    EXPECT_TRUE(item->deleteFiles());
    for (auto n : own) EXPECT_FALSE(exists(tracks(n))) << n;
    for (auto n : others) {
        EXPECT_TRUE(exists(tracks(n))) << n;
        platform::files::remove(tracks(n));
    }
    // A file that is not there counts as deleted, and so does an empty path, so missing files do
    // not turn cleaning up into a failure.
    EXPECT_TRUE(MediaItem::deleteFile(tracks("nothing-here")));
    EXPECT_TRUE(MediaItem::deleteFile(""));
}

TEST(MediaItemFiles, LoudnessImageLoadsOnceAndPrefersTheScale2FileOnAScale2Screen) {
    auto item = trackNamed("LOUD1");
    // A miss is not remembered: the same record finds its image further down, once the files
    // exist.
    EXPECT_EQ(item->getLoudnessImage(), nullptr);  // no file yet
    platform::files::createDirectory(MediaItem::documentsPath());
    // The two images differ in width, 40 against 80 pixels, so the width tells which file was
    // loaded.
    ASSERT_TRUE(platform::Image::createTransparent(40, 10)->writePNG(item->getLoudnessImageFilePathForScale(1.0)));
    ASSERT_TRUE(platform::Image::createTransparent(80, 20)->writePNG(item->getLoudnessImageFilePathForScale(2.0)));

    DeviceFacts saved = Utils::deviceFacts();
    DeviceFacts facts = saved;
    facts.screenScale = 2.0;
    Utils::setDeviceFacts(facts);
    auto image = item->getLoudnessImage();
    // Restored before the first assertion that could leave the test early, since the device facts
    // are shared by the whole process.
    Utils::setDeviceFacts(saved);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 80);
    EXPECT_DOUBLE_EQ(image->scale(), 2.0);
    // The scale is already back to its old value, yet the same object is returned, so the choice
    // of file is not made again.
    EXPECT_EQ(item->getLoudnessImage(), image);  // kept

    // Another record with the same file name has no image yet and chooses afresh at the restored
    // scale. Expecting 40 pixels assumes that the test run's own scale does not call for the
    // larger file.
    auto scale1 = trackNamed("LOUD1");
    auto small = scale1->getLoudnessImage();
    ASSERT_TRUE(small);
    EXPECT_EQ(small->pixelWidth(), 40);

    item->deleteFiles();
    EXPECT_EQ(item->loudnessImage(), nullptr);  // released with the files
}

TEST(MediaItemFiles, WebImageComesFromTheServiceBaseAndTheCoverAddress) {
    // Nothing has to answer at this base; the test looks only at how the image object is set up.
    UserData::setWebServiceBaseUrl("http://127.0.0.1:9/");
    auto item = trackNamed("WEB1");
    EXPECT_EQ(item->webImage(), nullptr);  // no cover address
    item->setCoverImageUrl("covers/web1.png");
    auto image = item->webImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->key(), item->fileHash());
    // The base ends in a slash and the cover address starts without one, so the joined address has
    // exactly one between them.
    EXPECT_EQ(image->imageUrl(), "http://127.0.0.1:9/covers/web1.png");
    EXPECT_EQ(image->image(), nullptr);  // nothing loaded, no default
    EXPECT_EQ(item->webImage(), image);
    UserData::setWebServiceBaseUrl("");
}
