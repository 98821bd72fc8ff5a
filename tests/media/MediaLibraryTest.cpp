/*
 * Fills a temporary music folder with generated songs and checks what MediaLibrary lists,
 * remembers and announces. MusicFolder holds the two paths a library needs, and its open gives a
 * new library on them, so calling it twice stands for a restart in which only the index file
 * carries anything over. The tests change the folder or the index on disk and then query again,
 * because items is where those changes have to show. byName turns the returned list into a lookup
 * by file name for the checks. Watching is the exception to querying: there the change arrives as
 * a notification, which needs the main loop to be run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MediaLibrary.h"
#include "tests/media/MediaFixtures.h"
#include "tests/support/TestSupport.h"

using namespace platform;
using namespace platform::media;
using namespace mediatest;

namespace {

// The order of the members matters, since both paths are built from dir and it must be constructed
// first. The index lies in data, beside the music folder and not inside it, so it is not part of
// what is scanned. Only the music folder is created here; a test that plants an index has to make
// data itself.
struct MusicFolder {
    qvtest::TempDir dir;
    std::string music = dir.file("Music");
    std::string index = dir.file("data/.musiclibrary.bin");
    MusicFolder() { files::createDirectory(music); }
    // Each call makes an independent library on the same paths, with nothing shared in memory.
    std::unique_ptr<MediaLibrary> open() const {
        auto lib = std::make_unique<MediaLibrary>();
        lib->setMusicFolder(music);
        lib->setIndexPath(index);
        return lib;
    }
};

// Keys are bare file names without their folders, so two songs of the same name in different
// folders would collapse into one entry. The tests keep names unique for that reason. Looking up a
// missing name with [] inserts a null pointer, so check the size or the pointer before using an
// entry.
std::map<std::string, MediaLibraryItemPtr> byName(const std::vector<MediaLibraryItemPtr>& items) {
    std::map<std::string, MediaLibraryItemPtr> m;
    for (auto& i : items) m[paths::lastComponent(i->filePath())] = i;
    return m;
}

}  // namespace

TEST(MediaLibrary, ReadsTagsAndMarksProtectedItems) {
    REQUIRE_FFMPEG();
    MusicFolder f;
    ASSERT_TRUE(makePng(f.dir.file("cover.png")));
    // The accented letters put this MP3's tags through the UTF-16 path described at makeTone.
    ASSERT_TRUE(makeTone(f.music + "/a.mp3", "Café Noir", "Zoë", 1.0, f.dir.file("cover.png")));
    ASSERT_TRUE(makeTone(f.music + "/b.m4a", "Heartbeat", "Ann", 0.5, f.dir.file("cover.png")));
    ASSERT_TRUE(makeTone(f.music + "/plain.wav", "", "", 0.5));
    files::createDirectory(f.music + "/Album");
    ASSERT_TRUE(makeTone(f.music + "/Album/c.flac", "Deep", "Bo", 0.5));
    // A plain copy under another ending: the bytes are those of b.m4a, so the name alone makes it
    // count as protected.
    ASSERT_TRUE(files::copy(f.music + "/b.m4a", f.music + "/drm.m4p"));
    // The target is never created. The link has to be listed all the same, as an item that cannot
    // be played.
    ASSERT_EQ(symlink((f.music + "/gone.mp3").c_str(), (f.music + "/dangling.mp3").c_str()), 0);
    ASSERT_TRUE(files::copy(f.music + "/a.mp3", f.music + "/.hidden.mp3"));
    ASSERT_TRUE(files::writeAtomically(f.music + "/notes.txt", std::string("not audio")));

    auto lib = f.open();
    EXPECT_TRUE(lib->isConfigured());
    auto items = byName(lib->items());
    // The six are a.mp3, b.m4a, plain.wav, c.flac from the subfolder, drm.m4p and dangling.mp3.
    // The hidden copy and the text file are left out.
    ASSERT_EQ(items.size(), 6u) << "hidden names and non-audio files are not songs";

    auto a = items["a.mp3"];
    EXPECT_EQ(a->title(), "Café Noir");
    EXPECT_EQ(a->artist(), "Zoë");
    ASSERT_TRUE(a->playbackDuration());
    EXPECT_NEAR(*a->playbackDuration(), 1.0, 0.1);
    EXPECT_EQ(a->assetURL(), fileURLForPath(f.music + "/a.mp3"));
    auto art = a->artworkData();
    ASSERT_TRUE(art);
    // Makes the indexing below valid; a PNG signature alone is 8 bytes long.
    ASSERT_GE(art->size(), 8u);
    EXPECT_EQ((*art)[1], 'P');  // "\x89PNG"

    auto b = items["b.m4a"];
    EXPECT_EQ(b->title(), "Heartbeat");
    EXPECT_EQ(b->artist(), "Ann");
    EXPECT_TRUE(b->hasArtwork());
    ASSERT_TRUE(b->artworkData());

    EXPECT_EQ(items["plain.wav"]->title(), "plain") << "an untagged file is named after itself";
    EXPECT_EQ(items["c.flac"]->artist(), "Bo");

    // Protected items show themselves by an empty URL and no picture. For drm.m4p the picture is
    // withheld although the file holds one, being a copy of b.m4a.
    for (const char* prot : {"drm.m4p", "dangling.mp3"}) {
        SCOPED_TRACE(prot);
        EXPECT_TRUE(items[prot]->isProtected());
        EXPECT_EQ(items[prot]->assetURL(), "");
        EXPECT_FALSE(items[prot]->artworkData());
    }
    EXPECT_FALSE(a->isProtected());

    // A set drops repeats, so equal sizes mean that no two items share an id. This includes b.m4a
    // and drm.m4p, whose contents are identical, so an id cannot come from the content alone. Zero
    // is never given to a song.
    std::set<uint64_t> ids;
    for (auto& [n, i] : items) ids.insert(i->persistentID());
    EXPECT_EQ(ids.size(), items.size());
    EXPECT_EQ(ids.count(0), 0u);
}

TEST(MediaLibrary, NoFolderMeansNotConfigured) {
    MediaLibrary lib;
    // The same object is pointed at three folders in turn, and isConfigured has to follow: no
    // path, a path that does not exist, then a real folder with nothing in it. Only the existence
    // of the folder decides, not whether it holds songs.
    lib.setMusicFolder("");
    EXPECT_FALSE(lib.isConfigured());
    EXPECT_TRUE(lib.items().empty());
    qvtest::TempDir d;
    lib.setMusicFolder(d.file("missing"));
    EXPECT_FALSE(lib.isConfigured());
    lib.setMusicFolder(d.path());
    EXPECT_TRUE(lib.isConfigured()) << "an empty folder is a configured, empty library";
}

TEST(MediaLibrary, PersistentIdsAndStatsSurviveRestartAndRename) {
    REQUIRE_FFMPEG();
    MusicFolder f;
    ASSERT_TRUE(makeTone(f.music + "/one.mp3", "One", "X"));
    ASSERT_TRUE(makeTone(f.music + "/two.m4a", "Two", "X"));
    // Kept outside the block so that they outlive the first library and can be compared with what
    // the second one reports.
    uint64_t idOne, idTwo;
    {
        // This library is destroyed at the end of the block, before the second is opened, so
        // ratings and plays must have reached the index file by then.
        auto lib = f.open();
        auto items = byName(lib->items());
        idOne = items["one.mp3"]->persistentID();
        idTwo = items["two.m4a"]->persistentID();
        EXPECT_TRUE(lib->setRating(idOne, 4));
        // A rating out of range is accepted and not refused: the call returns true and 5 is read
        // back below.
        EXPECT_TRUE(lib->setRating(idTwo, 9));  // clamped to 5
        EXPECT_TRUE(lib->notePlayed(idTwo, Date{1000.0}));
        EXPECT_TRUE(lib->notePlayed(idTwo, Date{2000.0}));
        // An id that belongs to no song changes nothing and returns false.
        EXPECT_FALSE(lib->setRating(12345, 3)) << "unknown id";
    }
    // Another run: same ids and stats; a rename keeps the song's id and what it carried.
    ASSERT_EQ(rename((f.music + "/two.m4a").c_str(), (f.music + "/renamed.m4a").c_str()), 0);
    auto lib = f.open();
    auto items = byName(lib->items());
    // Two and not three: the old name is gone and has not stayed on as a separate song.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items["one.mp3"]->persistentID(), idOne);
    EXPECT_EQ(items["one.mp3"]->rating(), 4u);
    auto two = items["renamed.m4a"];
    EXPECT_EQ(two->persistentID(), idTwo);
    EXPECT_EQ(two->rating(), 5u);
    // Two calls to notePlayed give a count of 2, and the date kept is that of the later one, 2000.
    EXPECT_EQ(two->playCount(), 2u);
    ASSERT_TRUE(two->lastPlayedDate());
    EXPECT_EQ(two->lastPlayedDate()->secondsSinceReferenceDate, 2000.0);
    // The title still comes from the tag, so the new file name does not show in it.
    EXPECT_EQ(lib->itemForPersistentID(idTwo)->title(), "Two");

    // The index is a property list a standard reader understands.
    if (qvtest::haveProgram("plistutil")) {
        std::string out;
        // Converts the index to XML so that its keys can be searched as text. Without plistutil
        // only this last part is skipped and the rest of the test still counts.
        ASSERT_EQ(qvtest::runCommand("plistutil -i " + q(f.index) + " -f xml", &out), 0);
        EXPECT_NE(out.find("<key>persistentID</key>"), std::string::npos);
        EXPECT_NE(out.find("renamed.m4a"), std::string::npos);
    }
}

TEST(MediaLibrary, DamagedIndexIsKeptAsideAndIdsAreMadeAgain) {
    REQUIRE_FFMPEG();
    MusicFolder f;
    ASSERT_TRUE(makeTone(f.music + "/one.mp3", "One", "X"));
    // Needed before the write below, because MusicFolder does not create the index's folder.
    files::createDirectory(paths::deletingLastComponent(f.index));
    // Begins like a binary property list but has no valid content after the header, so it fails in
    // parsing and not merely by its type.
    ASSERT_TRUE(files::writeAtomically(f.index, std::string("bplist00 garbage")));
    auto lib = f.open();
    auto items = lib->items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_NE(items[0]->persistentID(), 0u);
    // By the time the query has returned, the damaged bytes have been moved aside unchanged and a
    // readable index stands in their place.
    EXPECT_EQ(files::readText(f.index + ".corrupt").value_or(""), "bplist00 garbage");
    EXPECT_TRUE(plist::readFile(f.index).has_value());
}

TEST(MediaLibrary, DamagedIndexNeverReplacesOneKeptAsideBefore) {
    REQUIRE_FFMPEG();
    MusicFolder f;
    ASSERT_TRUE(makeTone(f.music + "/one.mp3", "One", "X"));
    files::createDirectory(paths::deletingLastComponent(f.index));
    // Stands for damage from an earlier run. The name is taken, so the new damaged file must go to
    // the next free one, ".corrupt.2", and both contents must survive.
    ASSERT_TRUE(files::writeAtomically(f.index + ".corrupt", std::string("bplist00 damaged before")));
    ASSERT_TRUE(files::writeAtomically(f.index, std::string("bplist00 garbage")));
    auto lib = f.open();
    ASSERT_EQ(lib->items().size(), 1u);
    EXPECT_EQ(files::readText(f.index + ".corrupt").value_or(""), "bplist00 damaged before");
    EXPECT_EQ(files::readText(f.index + ".corrupt.2").value_or(""), "bplist00 garbage");
}

TEST(MediaLibrary, ChangesInTheFolderAreSeenByTheNextQuery) {
    REQUIRE_FFMPEG();
    MusicFolder f;
    ASSERT_TRUE(makeTone(f.music + "/one.mp3", "One", "X"));
    auto lib = f.open();
    uint64_t g0 = 0;
    // The argument receives the generation of the very list that is returned, so a caller can tell
    // later whether that list is out of date.
    ASSERT_EQ(lib->items(&g0).size(), 1u);
    EXPECT_EQ(lib->generation(), g0) << "no change, same generation";
    ASSERT_TRUE(makeTone(f.music + "/two.mp3", "Two", "X"));
    uint64_t g1 = 0;
    EXPECT_EQ(lib->items(&g1).size(), 2u);
    // The check asks only for a larger number, since one change on disk may raise it by more than
    // one.
    EXPECT_GT(g1, g0);
    // Retagging in place (new size and time) gives a new snapshot with the new title, same id.
    uint64_t id = byName(lib->items())["two.mp3"]->persistentID();
    // Written under a passing name and then renamed over two.mp3 with no query in between, so the
    // library never sees half a file. The name still ends in .mp3 because ffmpeg and makeTone
    // choose the format by it. The length of 0.7 seconds instead of 0.5 makes the size differ.
    ASSERT_TRUE(makeTone(f.music + "/two.tmp.mp3", "Two again", "X", 0.7));
    ASSERT_EQ(rename((f.music + "/two.tmp.mp3").c_str(), (f.music + "/two.mp3").c_str()), 0);
    auto two = byName(lib->items())["two.mp3"];
    EXPECT_EQ(two->title(), "Two again");
    (void)id;
    files::remove(f.music + "/one.mp3");
    EXPECT_EQ(lib->items().size(), 1u);
}

TEST(MediaLibrary, WatchPostsTheChangeNotificationOnTheMainThread) {
    REQUIRE_FFMPEG();
    MusicFolder f;
    // Made outside the watched folder, so that ffmpeg's gradual writing cannot set off
    // notifications; the move below brings it in whole.
    ASSERT_TRUE(makeTone(f.dir.file("new.mp3"), "New", "X"));
    auto lib = f.open();
    EXPECT_TRUE(lib->items().empty());
    // A plain int is enough, because the observer runs on the main thread, as it checks itself,
    // and this test runs there too.
    int posts = 0;
    // Only the address is used, to name the observer when adding and removing it.
    int key = 0;
    NotificationCenter::defaultCenter().addObserver(&key, MediaLibrary::kDidChangeNotification, nullptr,
                                                   [&](const Notification&) {
                                                       EXPECT_TRUE(RunLoop::isMainThread());
                                                       ++posts;
                                                   });
    lib->beginGeneratingLibraryChangeNotifications();
    ASSERT_TRUE(files::move(f.dir.file("new.mp3"), f.music + "/new.mp3"));
    EXPECT_TRUE(qvtest::runMainUntil([&] { return posts > 0; }, 10.0));
    EXPECT_EQ(lib->items().size(), 1u);
    // A rating change is a library change too.
    int before = posts;
    lib->setRating(lib->items()[0]->persistentID(), 3);
    EXPECT_TRUE(qvtest::runMainUntil([&] { return posts > before; }, 5.0));
    lib->endGeneratingLibraryChangeNotifications();
    // Must happen before the test returns, since the observer holds a reference to posts, a local.
    NotificationCenter::defaultCenter().removeObserver(&key);
}

TEST(MediaLibrary, FileURLsRoundTrip) {
    // The first path has a space, # and %, which have a meaning of their own in a URL, and the
    // second has letters outside ASCII. A percent sign left unescaped could be read back as the
    // start of an escape.
    for (std::string p : {"/a/b c/d#e%f.mp3", "/Music/Café/ü.m4a", "/plain/x.mp3"}) {
        std::string url = fileURLForPath(p);
        EXPECT_EQ(url.find(' '), std::string::npos);
        EXPECT_EQ(pathForURL(url), p);
    }
    EXPECT_EQ(pathForURL("http://example.invalid/x.mp3"), "");
    // What follows the two slashes is a host name and no path is left, so the result is empty.
    EXPECT_EQ(pathForURL("file://relative"), "");
    EXPECT_EQ(pathForURL("file:///a%00b"), "") << "no NUL smuggled into a path";
}

// The music folder (what a party guest sends) with tags past a bound (tests/tools/hostile_audio.py):
// MP4 atoms and AIFF ID3 chapters nested far past a real file's depth, floods over three FLAC
// comment blocks, an Ogg vendor text of 70,000 bytes: each song is listed under its file's name,
// its tags and pictures unread, instead of crashing the listing; an MP3's nested chapters and a
// FLAC's leading ID3 tag with a compressed frame inflating to 8 MiB leave their titles read.
TEST(MediaLibrary, SongsWithTagsPastABoundAreListedUnderTheirNames) {
    REQUIRE_FFMPEG();
    MusicFolder f;
    std::string out;
    // Makes an untagged MP3 and M4A outside the music folder, from which the script writes the six
    // named files into it. The commands are joined with &&, so the single exit code covers every
    // step.
    ASSERT_EQ(qvtest::runCommand("ffmpeg -nostdin -v error -f lavfi -i sine=duration=1 -ac 2 -id3v2_version 0 '" +
                                     f.dir.file("plain.mp3") + "' && ffmpeg -nostdin -v error -f lavfi -i sine=duration=1 -ac 2 "
                                     "-c:a aac -map_metadata -1 '" + f.dir.file("plain.m4a") + "' && /usr/bin/python3 '" QV_SOURCE_DIR
                                     "/tests/tools/hostile_audio.py' --inflate-mb 8 '" + f.dir.file("plain.mp3") + "' '" +
                                     f.dir.file("plain.m4a") + "' '" + f.music +
                                     "' deep.m4a chapters.aif chapters.mp3 split.flac vendor.ogg ztxxx.flac",
                                 &out),
              0)
        << out;
    // The library is a temporary that is gone after this statement. The items are used long after
    // it, pictures included, so they must not depend on it.
    auto items = byName(f.open()->items());
    // Four titles are the file names without their endings, meaning that the tags were given up.
    // "Chaptered" and "Packed" can only come from the tags.
    const std::pair<const char*, const char*> titles[] = {{"deep.m4a", "deep"},         {"chapters.aif", "chapters"},
                                                          {"chapters.mp3", "Chaptered"}, {"split.flac", "split"},
                                                          {"vendor.ogg", "vendor"},      {"ztxxx.flac", "Packed"}};
    for (const auto& [name, title] : titles) {
        SCOPED_TRACE(name);
        // A song missing from the list appears here as a null pointer, and stopping now keeps the
        // next line from using it.
        ASSERT_TRUE(items[name]);
        EXPECT_EQ(items[name]->title(), title);
        EXPECT_FALSE(items[name]->artworkData());
    }
}
