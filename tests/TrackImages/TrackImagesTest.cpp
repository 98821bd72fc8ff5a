// Track images: the covers made from a picture, the placeholder, the turntable label images with
// their file names, their files read back by PIL, and the deletion of a track's label files.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Library/MediaItem.h"
#include "Library/Playlist.h"
#include "Library/TurntableLabelImages.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/graphics/Context.h"
#include "tests/support/TestSupport.h"

using namespace qvtest;

namespace {

// Runs the screen at a scale for one test.
class ScreenScale {
public:
    // Keeps a copy of all the device facts and changes only the scale, so the destructor can put
    // back the exact state found. Tests that draw at another scale depend on this, since the facts
    // are shared by the whole process.
    explicit ScreenScale(double scale) : saved_(Utils::deviceFacts()) {
        DeviceFacts f = saved_;
        f.screenScale = scale;
        Utils::setDeviceFacts(f);
    }
    ~ScreenScale() { Utils::setDeviceFacts(saved_); }

private:
    DeviceFacts saved_;
};

// Makes the documents folder first, because the tests write cover and label files into it straight
// away. Each call gives a separate record, but two records with the same name share the same file
// paths, which the tests use to read a label back from disk.
MediaItemPtr trackNamed(const std::string& name) {
    platform::files::createDirectory(MediaItem::documentsPath());
    auto item = MediaItem::init();
    item->setFileName(name);
    item->setFileType("mp3");
    return item;
}

// Colour components run from 0 to 1. The rectangle covers the whole bitmap, so with an alpha of 1
// each pixel is opaque and the corners have the same colour as the centre.
platform::ImagePtr solidImage(int w, int h, platform::Color color) {
    auto c = platform::Context::createBitmap(w, h);
    c->setFillColor(color);
    c->fillRect({0, 0, double(w), double(h)});
    return c->makeImage();
}

std::string lastComponent(const std::string& path) { return platform::paths::lastComponent(path); }

// PIL's reading of a PNG: "W H" then the alpha at each (x, y) asked, all on one line.
std::string pilAlphas(const std::string& path, const std::vector<std::pair<int, int>>& points) {
    std::string list;
    // Builds the body of a Python list, for example "(90,90),(120,90),". Python accepts the
    // trailing comma, so the last point needs no special case.
    for (auto [x, y] : points) list += "(" + std::to_string(x) + "," + std::to_string(y) + "),";
    std::string out;
    // Converting to RGBA gives a fourth channel even to a PNG stored without alpha, so index 3 can
    // be read in any case. The stars spread the size and the alphas into separate arguments, which
    // print joins with single spaces, as in "180 180 0 255".
    int rc = runCommand("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + path +
                            "').convert('RGBA'); print(*im.size, *[im.getpixel(p)[3] for p in [" + list + "]])\"",
                        &out);
    // An ASSERT macro returns without a value and so cannot be used in a function that returns a
    // string. On failure the command's output is shown, and the caller's comparison then works on
    // whatever text came back.
    EXPECT_EQ(rc, 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

TEST(TrackImages, LabelFileNamesForScaleAndCover) {
    auto bare = trackNamed("bare-track");
    auto covered = trackNamed("covered-track");
    // Only this track gets a square cover file. That file decides the name: with it the label path
    // starts with the track's own name, without it with DummyMediaItem.
    ASSERT_TRUE(solidImage(8, 8, {0, 1, 0, 1})->writePNG(covered->getSquareCoverImageFilePath()));
    struct Case {
        MediaItemPtr item;
        uint32_t kind;
        platform::Size size;
        double scale;
        std::string name;
    };
    const Case cases[] = {
        {bare, 1, {180, 180}, 1.0, "DummyMediaItem.cached.1.180.0.180.0..png"},
        {bare, 1, {180, 180}, 2.0, "DummyMediaItem.cached.1.180.0.180.0.@2x.png"},
        {covered, 1, {180, 180}, 1.0, "covered-track.cached.1.180.0.180.0..png"},
        {covered, 1, {180, 180}, 2.0, "covered-track.cached.1.180.0.180.0.@2x.png"},
        {covered, 2, {97, 97}, 2.0, "covered-track.cached.2.97.0.97.0.@2x.png"},
        {bare, 2, {48.5, 48}, 1.0, "DummyMediaItem.cached.2.48.5.48.0..png"},
    };
    for (const auto& c : cases) {
        // Asks for the path alone. No label is drawn in this test, so the name must follow from
        // the arguments and the cover file.
        std::string path = c.item->cachedTrackImagePath(c.kind, c.size, c.scale);
        EXPECT_EQ(lastComponent(path), c.name);
        EXPECT_EQ(platform::paths::deletingLastComponent(path), MediaItem::documentsPath());
    }
}

TEST(TrackImages, VinylLabelReadByPilHasItsHoleAndRing) {
    for (double scale : {1.0, 2.0}) {
        ScreenScale screen(scale);
        // Each scale uses its own track name, so the second pass cannot pick up the cover or label
        // file of the first.
        auto item = trackNamed(scale == 1.0 ? "label-one" : "label-two");
        ASSERT_TRUE(solidImage(16, 16, {0, 0, 1, 1})->writePNG(item->getSquareCoverImageFilePath()));
        platform::Size record = TurntableLabelImages::vinylImageSize();
        // This call takes no scale, while the path below needs one. The file is found only because
        // the screen was set to the same scale beforehand.
        auto label = item->getCachedTrackImage(MediaItem::kVinylLabel, record);
        ASSERT_TRUE(label);
        std::string path = item->cachedTrackImagePath(MediaItem::kVinylLabel, record, scale);
        ASSERT_TRUE(platform::files::exists(path)) << path;
        // A bitmap has whole pixels, so a fractional size is rounded up: 48.5 points at scale 1
        // would need 49 pixels.
        int w = int(std::ceil(record.width * scale)), h = int(std::ceil(record.height * scale));
        int cx = w / 2, cy = h / 2;
        // The sizes are in points and are diameters. Halving gives the radius and the scale turns
        // it into pixels, the unit in which the image is sampled.
        double labelRadius = TurntableLabelImages::vinylLabelSize().width / 2 * scale;
        double spindleRadius = TurntableLabelImages::spindleRect().width() / 2 * scale;
        double ring = TurntableLabelImages::ringInset() * scale;
        // Halfway between the edge of the spindle hole and the edge of the label. With radii of 4
        // and 40 pixels this is 22 pixels right of the centre, well away from both blended edges.
        int inLabel = cx + int((spindleRadius + labelRadius) / 2);
        // Halfway between the edge of the label and the inner edge of the ring, which lies the
        // ring inset inside the image border. With a width of 200, a label radius of 40 and an
        // inset of 10, it is (40 + 90) / 2 = 65 pixels right of the centre.
        int inBand = cx + int((labelRadius + (w / 2.0 - ring)) / 2);
        // Measured from the left border, not from the centre: the middle of the ring where it
        // crosses the centre row.
        int inRing = int(ring / 2);
        // Size, then: spindle hole, label, the band between label and ring, the outer ring.
        EXPECT_EQ(pilAlphas(path, {{cx, cy}, {inLabel, cy}, {inBand, cy}, {inRing, cy}}),
                  std::to_string(w) + " " + std::to_string(h) + " 0 255 0 255");
        EXPECT_EQ(label->pixelWidth(), w);
        EXPECT_EQ(label->scale(), scale);
        // The label shows the cover (blue), not the record underneath.
        auto colour = label->colorAt(inLabel, cy);
        // The limits are looser than 1 and 0 so that small rounding differences in drawing do not
        // fail the test. The sample must still be clearly blue.
        EXPECT_GT(colour.b, 0.9);
        EXPECT_LT(colour.r, 0.1);
    }
}

TEST(TrackImages, LabelsComeFromMemoryThenFileAndKindThreeIsNone) {
    auto item = trackNamed("cache-order");
    ASSERT_TRUE(solidImage(8, 8, {1, 0, 1, 1})->writePNG(item->getSquareCoverImageFilePath()));
    platform::Size size = TurntableLabelImages::cdjImageSize();
    auto first = item->getCachedTrackImage(MediaItem::kCDJLabel, size);
    ASSERT_TRUE(first);
    // Compares pointers: the second request has to return the very same image object, not an equal
    // copy.
    EXPECT_EQ(item->getCachedTrackImage(MediaItem::kCDJLabel, size), first);
    // A record read again later loads the written file instead of drawing.
    std::string path = item->cachedTrackImagePath(MediaItem::kCDJLabel, size, 1.0);
    ASSERT_TRUE(platform::files::exists(path));
    // A new record of the same name has no label in its own memory, but its path leads to the file
    // written for the first record.
    auto again = trackNamed("cache-order");
    auto loaded = again->getCachedTrackImage(MediaItem::kCDJLabel, size);
    ASSERT_TRUE(loaded);
    // A different object shows that the image did not come from the first record's memory; the
    // equal width shows that the file holds the same label.
    EXPECT_NE(loaded, first);
    EXPECT_EQ(loaded->pixelWidth(), first->pixelWidth());
    // The CD-deck label is the round cover: corners transparent, centre opaque.
    EXPECT_EQ(loaded->alphaAt(0, 0), 0);
    EXPECT_EQ(loaded->alphaAt(loaded->pixelWidth() / 2, loaded->pixelHeight() / 2), 255);
    // A path can be formed for kind 3, but no image is made for it, and asking must not leave a
    // file behind either.
    EXPECT_EQ(item->getCachedTrackImage(3, size), nullptr);
    EXPECT_FALSE(platform::files::exists(item->cachedTrackImagePath(3, size, 1.0)));
}

TEST(TrackImages, CoverlessTracksShareOnePlaceholderLabel) {
    platform::Size size = TurntableLabelImages::vinylImageSize();
    // The temporary track may go away after this line, but the image pointer is kept. Its address
    // therefore cannot be reused, and comparing pointers below stays meaningful.
    auto first = trackNamed("no-cover-one")->getCachedTrackImage(MediaItem::kVinylLabel, size);
    ASSERT_TRUE(first);
    EXPECT_EQ(trackNamed("no-cover-two")->getCachedTrackImage(MediaItem::kVinylLabel, size), first);
    auto covered = trackNamed("with-cover");
    // The cover must be on disk before the label is asked for, because its presence is what takes
    // the track away from the shared placeholder.
    ASSERT_TRUE(solidImage(8, 8, {1, 1, 0, 1})->writePNG(covered->getSquareCoverImageFilePath()));
    EXPECT_NE(covered->getCachedTrackImage(MediaItem::kVinylLabel, size), first);
}

TEST(TrackImages, PreloadDrawsBothLabels) {
    auto item = trackNamed("preloaded");
    ASSERT_TRUE(solidImage(8, 8, {1, 0, 0, 1})->writePNG(item->getSquareCoverImageFilePath()));
    // The files are checked directly after this call, so preloading must have finished writing
    // both labels by the time it returns.
    item->preLoadCachedImages();
    EXPECT_TRUE(platform::files::exists(
        item->cachedTrackImagePath(MediaItem::kVinylLabel, TurntableLabelImages::vinylImageSize(), 1.0)));
    EXPECT_TRUE(platform::files::exists(
        item->cachedTrackImagePath(MediaItem::kCDJLabel, TurntableLabelImages::cdjImageSize(), 1.0)));
}

// A library of tracks with covers: only the most recently used keep their label images in
// memory; an older one reads its label back from its file when it is asked again.
TEST(TrackImages, LabelImagesInMemoryAreBoundedToTheRecentlyUsedTracks) {
    ScreenScale screen(2.0);
    platform::Size size = TurntableLabelImages::cdjImageSize();
    const size_t bound = TurntableLabelImages::kTracksWithLabelsInMemory;
    std::vector<MediaItemPtr> tracks;
    // Goes 20 tracks past the bound. The labels are requested in index order, so tracks 0 to 19
    // are the least recently used and should have let go of theirs when the loop ends.
    for (size_t i = 0; i < bound + 20; ++i) {
        auto item = trackNamed("lru-" + std::to_string(i));
        ASSERT_TRUE(solidImage(8, 8, {double(i % 2), 0, 1, 1})->writePNG(item->getSquareCoverImageFilePath()));
        ASSERT_TRUE(item->getCachedTrackImage(MediaItem::kCDJLabel, size));
        // Holding each track here keeps it alive, so a label missing from memory was dropped by
        // the bound and not by the record's destruction.
        tracks.push_back(item);
    }
    // Counts the tracks that really hold an image, so that the total reported by
    // TurntableLabelImages can be checked against the items themselves.
    size_t holding = 0;
    for (const auto& t : tracks) holding += t->cachedTrackImagesInMemory() > 0 ? 1 : 0;
    EXPECT_EQ(holding, bound);
    EXPECT_EQ(TurntableLabelImages::tracksWithLabelsInMemory(), bound);
    EXPECT_EQ(tracks.front()->cachedTrackImagesInMemory(), 0u) << "the least recently used let go";
    EXPECT_GT(tracks.back()->cachedTrackImagesInMemory(), 0u);

    // Used again, the first one comes back from its file, the same picture; the least recently
    // used of the others makes room for it.
    const std::string file = tracks.front()->cachedTrackImagePath(MediaItem::kCDJLabel, size, 2.0);
    // Leaving memory must not delete the file, since the next request depends on it.
    ASSERT_TRUE(platform::files::exists(file));
    auto again = tracks.front()->getCachedTrackImage(MediaItem::kCDJLabel, size);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixelWidth(), platform::Image::imageWithContentsOfFile(file)->pixelWidth());
    EXPECT_GT(tracks.front()->cachedTrackImagesInMemory(), 0u);
    // After the loop, tracks 20 and up hold labels. Bringing back track 0 makes one too many, so
    // track 20, now the oldest, is dropped while track 21 stays.
    EXPECT_EQ(tracks[20]->cachedTrackImagesInMemory(), 0u);
    EXPECT_GT(tracks[21]->cachedTrackImagesInMemory(), 0u);
    EXPECT_EQ(TurntableLabelImages::tracksWithLabelsInMemory(), bound);
}

TEST(TrackImages, NewCoverMakesCoverFilesAndReplacesLabels) {
    ScreenScale screen(1.0);
    auto item = trackNamed("new-cover");
    platform::Size size = TurntableLabelImages::cdjImageSize();
    // Before: no cover, so the shared placeholder labels.
    auto before = item->getCachedTrackImage(MediaItem::kCDJLabel, size);
    ASSERT_TRUE(before);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the name begins with this prefix.
    EXPECT_EQ(lastComponent(item->cachedTrackImagePath(MediaItem::kCDJLabel, size, 1.0)).rfind("DummyMediaItem.", 0), 0u);
    // A stale label file of this track's own name goes when the cover changes.
    std::string stale = platform::paths::append(MediaItem::documentsPath(), "new-cover.cached.1.1.0.1.0..png");
    // The 1 by 1 size is one that no label here uses. If the file is gone afterwards it was
    // deleted; a file of a real size could have been deleted and drawn again.
    ASSERT_TRUE(platform::files::writeAtomically(stale, std::string("old")));

    item->processNewCoverArt(solidImage(200, 100, {0, 1, 0, 1}));

    EXPECT_TRUE(platform::files::exists(item->getDownloadCoverImageFilePath()));
    auto square = platform::Image::imageWithContentsOfFile(item->getSquareCoverImageFilePath());
    ASSERT_TRUE(square);
    // The 2:1 picture still gives a square file of fixed size.
    EXPECT_EQ(square->pixelWidth(), 160);
    EXPECT_EQ(square->pixelHeight(), 160);
    auto wide = platform::Image::imageWithContentsOfFile(item->getCoverImageFilePath());
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->pixelWidth(), 310);
    EXPECT_EQ(wide->pixelHeight(), 134);
    // 200 x 100 fills the height (268 wide): transparent strips at the sides.
    EXPECT_EQ(wide->alphaAt(5, 67), 0);
    // At a height of 134 the picture is 268 wide, which leaves 310 - 268 = 42 pixels, or 21 on
    // each side. Column 5 is therefore in a strip and column 155 is in the middle of the picture.
    EXPECT_EQ(wide->alphaAt(155, 67), 255);
    EXPECT_EQ(item->getSquareCoverImage()->pixelWidth(), 160);
    EXPECT_FALSE(platform::files::exists(stale));
    // After: labels of the track's own name, drawn from the new (green) cover.
    std::string own = item->cachedTrackImagePath(MediaItem::kCDJLabel, size, 1.0);
    EXPECT_EQ(lastComponent(own).rfind("new-cover.cached.2.", 0), 0u);
    // No label has been requested since the new cover, so processNewCoverArt itself must have
    // drawn and written this file.
    EXPECT_TRUE(platform::files::exists(own));
    auto after = item->getCachedTrackImage(MediaItem::kCDJLabel, size);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    auto centre = after->colorAt(after->pixelWidth() / 2, after->pixelHeight() / 2);
    EXPECT_GT(centre.g, 0.9);
    EXPECT_LT(centre.r, 0.1);
    // The placeholder labels other tracks share are left alone.
    EXPECT_TRUE(platform::files::exists(trackNamed("other")->cachedTrackImagePath(MediaItem::kCDJLabel, size, 1.0)));
}

TEST(TrackImages, MissingOrBrokenCoverGivesThePlaceholder) {
    auto placeholder = MediaItem::emptyItemCoverForNoTrack();
    ASSERT_TRUE(placeholder) << "generic_square_cover.png is made at build time";
    EXPECT_EQ(placeholder->pixelWidth(), 160);
    EXPECT_EQ(placeholder->alphaAt(0, 0), 255);
    auto missing = trackNamed("no-cover");
    // The same object is expected, not just an equal picture. The wide cover falls back to this
    // square placeholder too.
    EXPECT_EQ(missing->getSquareCoverImage(), placeholder);
    EXPECT_EQ(missing->getCoverImage(), placeholder);
    auto broken = trackNamed("broken-cover");
    // The file exists but cannot be decoded, so finding a cover file is not enough: a failed read
    // has to lead to the placeholder as well.
    ASSERT_TRUE(platform::files::writeAtomically(broken->getSquareCoverImageFilePath(), std::string("not a png")));
    EXPECT_EQ(broken->getSquareCoverImage(), placeholder);
    EXPECT_EQ(broken->dummyFilename(), "DummyMediaItem");
}

TEST(TrackImages, LabelDeletionMatchesTheLiteralPrefixAndSuffix) {
    auto item = trackNamed("a.c");
    std::string folder = MediaItem::documentsPath();
    struct Case {
        std::string name;
        bool deleted;
    };
    // A name must start with "a.c.cached." and end with ".png", in that letter case; what stands
    // between may be empty, as in "a.c.cached..png". The track's cover and the shared placeholder
    // labels must survive.
    const Case cases[] = {
        {"a.c.cached.1.97.0.97.0..png", true},
        {"a.c.cached.2.48.0.48.0.@2x.png", true},
        {"a.c.cached..png", true},
        {"abc.cached.1.97.0.97.0..png", false},   // "." is not a wildcard
        {"a.cd.cached.1.png", false},
        {"xa.c.cached.1.png", false},
        {"a.c.cachedX1.png", false},
        {"a.c.cached.1.png.bak", false},
        {"a.c.cached.1.PNG", false},
        {"a.c.sq.cover.png", false},
        {"DummyMediaItem.cached.1.97.0.97.0..png", false},
    };
    // All the files are in place before the single deletion, so each one that remains was passed
    // over by the matching.
    for (const auto& c : cases)
        ASSERT_TRUE(platform::files::writeAtomically(platform::paths::append(folder, c.name), std::string("x")));
    item->deleteCachedImageFiles();
    for (const auto& c : cases)
        EXPECT_EQ(!platform::files::exists(platform::paths::append(folder, c.name)), c.deleted) << c.name;
}

TEST(TrackImages, PlaylistCoverIsItsFirstTracksCover) {
    auto playlist = Playlist::init("Covers");
    EXPECT_EQ(playlist->getSquareCoverImage(), platform::Image::imageNamed("generic_square_cover.png"));
    auto first = trackNamed("first-of-list");
    first->processNewCoverArt(solidImage(20, 20, {1, 0, 0, 1}));
    playlist->addItem(PlaylistItem::initWithMediaItem(first));
    // The second track has no cover, so taking the cover from the last track would give the
    // placeholder and fail the comparison below.
    playlist->addItem(PlaylistItem::initWithMediaItem(trackNamed("second-of-list")));
    EXPECT_EQ(playlist->getSquareCoverImage(), first->getSquareCoverImage());
}

TEST(TrackImages, CoverChangesWhileTheTurntableReadsLabels) {
    ScreenScale screen(1.0);
    auto item = trackNamed("busy-cover");
    const platform::Color colours[] = {{1, 0, 0, 1}, {0, 1, 0, 1}};
    platform::Size size = TurntableLabelImages::cdjImageSize();
    std::atomic<bool> finished{false};
    std::thread chooser([&] {
        // Six covers alternate between red and green. The last has index 5, which is odd, so green
        // is the final one.
        for (int i = 0; i < 6; ++i) item->processNewCoverArt(solidImage(30, 30, colours[i % 2]));
        finished = true;
    });
    int reads = 0;
    // The second condition forces at least one round of reads even when the other thread finishes
    // before this loop begins.
    while (!finished || reads == 0) {
        ASSERT_TRUE(item->getCachedTrackImage(MediaItem::kCDJLabel, size));
        ASSERT_TRUE(item->getSquareCoverImage());
        ASSERT_TRUE(item->getCoverImage());
        ++reads;
    }
    // Joining first makes sure that the last cover is completely processed before the final label
    // is judged.
    chooser.join();
    // The last cover (green) is what the labels show at the end.
    auto label = item->getCachedTrackImage(MediaItem::kCDJLabel, size);
    auto centre = label->colorAt(label->pixelWidth() / 2, label->pixelHeight() / 2);
    EXPECT_GT(centre.g, 0.9);
    EXPECT_LT(centre.r, 0.1);
}

TEST(TrackImages, RecordReadFromTheLibraryFileHasItsLabelsReady) {
    platform::files::createDirectory(MediaItem::documentsPath());
    auto covered = trackNamed("stored-track");
    // The cover has to exist before the record is read from the dictionary, because the labels are
    // made during that reading.
    ASSERT_TRUE(solidImage(8, 8, {0, 1, 1, 1})->writePNG(covered->getSquareCoverImageFilePath()));
    platform::Value dict = platform::Value::dict();
    dict.set("fileName", platform::Value(std::string("stored-track")));
    dict.set("fileSuffix", platform::Value(std::string("mp3")));
    auto item = MediaItem::fromDict(dict);
    ASSERT_TRUE(item);
    for (auto [kind, size] : {std::pair{MediaItem::kVinylLabel, TurntableLabelImages::vinylImageSize()},
                              std::pair{MediaItem::kCDJLabel, TurntableLabelImages::cdjImageSize()}}) {
        std::string path = item->cachedTrackImagePath(kind, size, 1.0);
        EXPECT_EQ(lastComponent(path).rfind("stored-track.cached.", 0), 0u);
        // Nothing here asks for a label image or a preload, so the files can only come from
        // fromDict.
        EXPECT_TRUE(platform::files::exists(path)) << path;
    }
}
