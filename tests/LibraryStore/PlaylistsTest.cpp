#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include "Library/AllTracks.h"
#include "Library/DefaultPlaylist.h"
#include "Library/MediaItemImporter.h"
#include "Library/PartyPlaylist.h"
#include "Library/TurntableLabelImages.h"
#include "Library/iPodTrackSelectionPlaylist.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/Context.h"
#include "platform/media/MediaLibrary.h"
#include "tests/LibraryStore/LibraryTestSupport.h"

using namespace libtest;
using platform::Value;
namespace files = platform::files;

namespace {

class PlaylistsTest : public ::testing::Test {
protected:
    qvtest::TempDir docs;
    qvtest::TempDir music;
    std::shared_ptr<FakeLibraryServices> services = std::make_shared<FakeLibraryServices>();

    void SetUp() override {
        drainMain();
        platform::paths::setDocumentsFolder(docs.path());
        // As every run leaves it: a library's tracks folder is there (one that is away keeps the
        // library file as it is).
        files::createDirectory(MediaItem::documentsPath());
        platform::media::MediaLibrary::defaultMediaLibrary().setMusicFolder("");
        LibraryServices::setShared(services);
        Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
        DeviceFacts facts;
        Utils::setDeviceFacts(facts);
    }
    void TearDown() override {
        drainMain();
        LibraryServices::setShared(nullptr);
        Playlists::setAppPlaylists(nullptr);
        Playlists::setFormerPlaylistSource(nullptr);
        platform::media::MediaLibrary::defaultMediaLibrary().setMusicFolder("");
    }
    std::string dataFile() const { return docs.file("playlists.bin"); }
    // Starts again from no library file. The library made before is let go first: its save
    // thread writes any save it was asked for when it goes, and a write landing after the
    // removal would be read back as the "fresh" library.
    void startOverWithoutAFile() {
        drainMain();
        Playlists::setAppPlaylists(nullptr);
        drainMain();
        files::remove(dataFile());
    }
    PlaylistsPtr freshLibrary() {
        auto lib = Playlists::init();
        lib->load();
        Playlists::setAppPlaylists(lib);
        return lib;
    }
    static std::vector<std::string> names(const std::vector<PlaylistPtr>& lists) {
        std::vector<std::string> out;
        for (const auto& p : lists) out.push_back(p->name());
        return out;
    }
    void writeFile(const Value& root) { ASSERT_TRUE(platform::plist::writeBinaryFile(dataFile(), root)); }
    // A library of the given records with one playlist, "All Songs" (the current one), holding the given entries.
    // With "WiFi Party" listing `party` when given.
    void writeAllSongsLibrary(const Value& tracks, const Value& entries, const Value& party = Value()) {
        Value all = Value::dict();
        all.set("name", "All Songs");
        all.set("items", entries);
        Value lists = Value::array();
        lists.push(all);
        if (party.isArray()) {
            Value wifi = Value::dict();
            wifi.set("name", "WiFi Party");
            wifi.set("items", party);
            lists.push(wifi);
        }
        Value root = Value::dict();
        root.set("mediaItems", tracks);
        root.set("items", lists);
        root.set("currPlistName", "All Songs");
        writeFile(root);
    }
};

}  // namespace

TEST_F(PlaylistsTest, FirstRunThroughTheSettingsStoreWritesTheDefaultLibrary) {
    platform::media::MediaLibrary::defaultMediaLibrary().setMusicFolder(music.path());
    ASSERT_TRUE(MediaItemImporter::canImportiPodTracks());
    Playlists::installInUserData();
    UserData::discardShared();
    auto store = UserData::userData();
    auto lib = store->playlists();
    ASSERT_TRUE(lib);
    EXPECT_EQ(Playlists::appPlaylists(), lib);
    EXPECT_EQ(names(lib->items()), (std::vector<std::string>{"All Songs", "My Playlist", "WiFi Party", "iPod Tracks"}));
    // "Add to playlist" offers the playlists a song can join: not "iPod Tracks", which opens the
    // import and holds no songs.
    EXPECT_EQ(names(lib->getAddablePlaylists()), (std::vector<std::string>{"My Playlist", "WiFi Party"}));
    ASSERT_TRUE(lib->currentPlaylist());
    EXPECT_EQ(lib->currentPlaylist()->name(), "My Playlist");
    EXPECT_TRUE(files::isDirectory(MediaItem::documentsPath()));
    ASSERT_TRUE(files::exists(dataFile()));

    // A never-played track, so the file carries a distant-past date.
    auto t = track("Never Played", "Nobody");
    EXPECT_TRUE(lib->addMediaItem(t));
    if (!qvtest::haveProgram("plistutil")) GTEST_SKIP() << "plistutil";
    std::string xml;
    ASSERT_EQ(qvtest::runCommand("plistutil -i '" + dataFile() + "' -f xml", &xml), 0);
    for (const char* key : {"mediaItems", "items", "currPlistName", "name", "channel1TrackIdx", "channel2TrackIdx",
                            "fileHash", "title", "dateLastPlayed"})
        EXPECT_NE(xml.find(std::string("<key>") + key + "</key>"), std::string::npos) << key;
    EXPECT_NE(xml.find("<string>My Playlist</string>"), std::string::npos);
    // The distant past (year 1) shows as a date of year 0 or 1, whatever the reader's calendar.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(xml, m, std::regex("<key>dateLastPlayed</key>\\s*<date>(-?\\d+)-")));
    EXPECT_LE(std::abs(std::stoi(m[1].str())), 1);
    UserData::discardShared();
}

TEST_F(PlaylistsTest, WithoutAMusicFolderThereIsNoiPodTracksPlaylist) {
    auto lib = freshLibrary();
    EXPECT_EQ(names(lib->items()), (std::vector<std::string>{"All Songs", "My Playlist", "WiFi Party"}));
    EXPECT_EQ(lib->iPodImportSelection(), nullptr);
    EXPECT_EQ(lib->getAddablePlaylists().size(), 2u);
    EXPECT_EQ(lib->numOfPlaylistsDispText(), "3 playlists");
    EXPECT_EQ(lib->numOfUserCreatedPlaylistsDispText(), "No playlists");
}

TEST_F(PlaylistsTest, CorruptFileIsKeptAsideAndDefaultsAreWritten) {
    for (std::string bad : {std::string("bplist00\x01\x02 damaged"), std::string("not a plist"),
                            std::string("<?xml version=\"1.0\"?><plist><string>x</string></plist>")}) {
        SCOPED_TRACE(bad);
        files::remove(dataFile() + ".corrupt");
        ASSERT_TRUE(files::writeAtomically(dataFile(), bad));
        auto lib = freshLibrary();
        EXPECT_EQ(files::readText(dataFile() + ".corrupt").value_or(""), bad);
        EXPECT_EQ(names(lib->items()), (std::vector<std::string>{"All Songs", "My Playlist", "WiFi Party"}));
        auto written = platform::plist::readFile(dataFile());
        ASSERT_TRUE(written && written->isDict());
        EXPECT_EQ(written->get("currPlistName")->stringOr(""), "My Playlist");
    }
}

// The records are decoded one by one as their tracks are made: one whose bytes are damaged (a
// marker no property list has) is left out and said, the file is kept aside byte-equal, and the
// other records are read and saved; none of the damaged one's fields is half-taken.
TEST_F(PlaylistsTest, ARecordWhoseBytesAreDamagedIsLeftOutAndTheFileKeptAside) {
    Value tracks = Value::array();
    for (int i = 0; i < 3; ++i) {
        Value record = track("Song " + std::to_string(i), "A")->toDict();
        if (i == 1) record.set("junk", platform::Data(20, 0xAB));
        tracks.push(record);
    }
    Value root = Value::dict();
    root.set("mediaItems", tracks);
    root.set("items", Value::array());
    root.set("currPlistName", "All Songs");
    auto bytes = platform::plist::writeBinary(root);
    ASSERT_TRUE(bytes);
    // The data's marker (0x4F, then its length 20 as a one-byte integer) becomes an unknown one.
    const uint8_t pattern[] = {0x4F, 0x10, 20, 0xAB};
    auto at = std::search(bytes->begin(), bytes->end(), std::begin(pattern), std::end(pattern));
    ASSERT_NE(at, bytes->end());
    *at = 0x7F;
    ASSERT_TRUE(files::writeAtomically(dataFile(), std::string(bytes->begin(), bytes->end())));
    ASSERT_FALSE(platform::plist::readFile(dataFile())) << "a whole read finds the damage";

    testing::internal::CaptureStderr();
    auto lib = freshLibrary();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("track 1 cannot be read (unsupported marker); it is left out"), std::string::npos) << log;
    EXPECT_EQ(log.find("default library"), std::string::npos) << log;
    EXPECT_EQ(files::read(dataFile() + ".corrupt"), *bytes) << "kept aside byte-equal";
    std::set<std::string> read;
    for (const auto& [hash, t] : lib->mediaItems()) read.insert(t->title());
    EXPECT_EQ(read, (std::set<std::string>{"Song 0", "Song 2"}));
    auto listed = titles(lib->allTracks()->items());
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), read);
    ASSERT_TRUE(lib->save());
    auto written = platform::plist::readFile(dataFile());
    ASSERT_TRUE(written && written->isDict());
    ASSERT_TRUE(written->get("mediaItems"));
    EXPECT_EQ(written->get("mediaItems")->size(), 2u);
    EXPECT_EQ(written->get("currPlistName")->stringOr(""), "All Songs");
}

TEST_F(PlaylistsTest, ReadsItsFileSkippingBadRecordsOneByOne) {
    auto good = track("Good", "A");
    auto other = track("Other", "B");
    Value tracks = Value::array();
    tracks.push(good->toDict());
    tracks.push("not a track");
    tracks.push(other->toDict());
    Value lists = Value::array();
    Value all = Value::dict();
    all.set("name", "All Songs");
    Value hashes = Value::array();
    hashes.push(good->fileHash());
    hashes.push("UNKNOWN-HASH");
    hashes.push(other->fileHash());
    all.set("items", hashes);
    all.set("channel1TrackIdx", 1);
    lists.push(all);
    lists.push(17);
    Value mine = Value::dict();
    mine.set("name", "Road Trip");
    lists.push(mine);
    Value root = Value::dict();
    root.set("mediaItems", tracks);
    root.set("items", lists);
    root.set("currPlistName", "Road Trip");
    writeFile(root);
    auto original = files::read(dataFile());

    auto lib = freshLibrary();
    EXPECT_EQ(files::read(dataFile() + ".corrupt"), original) << "what was dropped is kept aside first";
    EXPECT_EQ(lib->mediaItems().size(), 2u);
    EXPECT_EQ(names(lib->items()), (std::vector<std::string>{"All Songs", "Road Trip", "WiFi Party"}));
    EXPECT_EQ(titles(lib->allTracks()->items()), (std::vector<std::string>{"Good", "Other"}));
    EXPECT_EQ(lib->allTracks()->channel1ItemIdx(), 1);
    EXPECT_EQ(lib->currentPlaylist()->name(), "Road Trip");
    EXPECT_EQ(names(lib->userCreatedItems()), (std::vector<std::string>{"Road Trip"}));
    EXPECT_EQ(lib->myPlaylist(), nullptr) << "a file without \"My Playlist\" leaves it absent";
}

TEST_F(PlaylistsTest, CurrentNameRules) {
    Value lists = Value::array();
    for (const char* n : {"All Songs", "My Playlist"}) {
        Value d = Value::dict();
        d.set("name", n);
        lists.push(d);
    }
    Value root = Value::dict();
    root.set("items", lists);
    writeFile(root);
    EXPECT_EQ(freshLibrary()->currentPlaylist()->name(), "All Songs") << "no \"currPlistName\"";

    root.set("currPlistName", "Vanished");
    writeFile(root);
    auto lib = freshLibrary();
    EXPECT_EQ(lib->currentPlaylist(), nullptr);
    ASSERT_TRUE(lib->save());
    EXPECT_EQ(platform::plist::readFile(dataFile())->get("currPlistName")->stringOr(""), "All Songs");
}

TEST_F(PlaylistsTest, AddingTracks) {
    auto lib = freshLibrary();
    Recorder rec({Playlists::kTrackAdded, Playlist::kPlItemAdded});
    auto t = track("Heartbeat", "Ann");
    EXPECT_TRUE(lib->addMediaItem(t));
    EXPECT_EQ(lib->getMediaItemForFileHash(t->fileHash()), t);
    EXPECT_EQ(lib->allTracks()->items().at(0), lib->myPlaylist()->items().at(0)) << "one entry in both";
    drainMain();
    EXPECT_EQ(rec.count(Playlists::kTrackAdded), 1u);
    EXPECT_EQ(rec.count(Playlist::kPlItemAdded), 2u);
    EXPECT_EQ(services->eventCount("SONG_ADDED"), 1u);
    EXPECT_EQ(services->events.back().second.get("SongName")->stringOr(""), "Heartbeat - Ann");

    // A known hash: NO, nothing posted, nothing saved; the analytics event still goes out.
    auto before = files::read(dataFile());
    auto twin = track("Twin", "Ann");
    twin->setFileHash(t->fileHash());
    rec.got.clear();
    EXPECT_FALSE(lib->addMediaItem(twin));
    drainMain();
    EXPECT_TRUE(rec.got.empty());
    EXPECT_EQ(files::read(dataFile()), before);
    EXPECT_EQ(services->eventCount("SONG_ADDED"), 2u);
    EXPECT_EQ(lib->getMediaItemForFileHash(t->fileHash()), t);
}

TEST_F(PlaylistsTest, RemovingFromAllSongsDeletesTheTrackEverywhere) {
    auto lib = freshLibrary();
    auto keep = track("Keep"), gone = track("Gone");
    lib->addMediaItem(keep);
    lib->addMediaItem(gone);
    ASSERT_TRUE(files::createDirectory(MediaItem::documentsPath()));
    ASSERT_TRUE(files::writeAtomically(gone->filePath(), std::string("audio")));
    auto party = lib->partyPlaylist();
    party->addMediaItem(gone);

    // From "My Playlist": the track stays in the library.
    lib->removeItem(lib->myPlaylist(), lib->myPlaylist()->getFirstInstanceOfMediaItem(keep));
    EXPECT_TRUE(lib->getMediaItemForFileHash(keep->fileHash()));
    EXPECT_EQ(lib->allTracks()->count(), 2u);

    lib->removeItem(lib->allTracks(), lib->allTracks()->getFirstInstanceOfMediaItem(gone));
    EXPECT_FALSE(lib->getMediaItemForFileHash(gone->fileHash()));
    EXPECT_EQ(titles(lib->allTracks()->items()), (std::vector<std::string>{"Keep"}));
    EXPECT_EQ(party->count(), 0u);
    EXPECT_EQ(lib->myPlaylist()->count(), 0u);
    EXPECT_FALSE(files::exists(gone->filePath()));
}

// A playlist that calls its removals destructive is one whose removal deletes the track from the
// library (the screens ask "delete this song from all playlists and the App?" for those alone).
TEST_F(PlaylistsTest, RemovalDeletesTheTrackExactlyWhereThePlaylistSaysSo) {
    auto lib = freshLibrary();
    auto ipod = iPodTrackSelectionPlaylist::init();
    lib->addPlaylist(ipod, false);
    struct Case {
        PlaylistPtr playlist;
        bool deletes;
    } cases[] = {
        {lib->myPlaylist(), false},
        {ipod, false},
        {lib->allTracks(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.playlist->name());
        auto t = track("Song of " + c.playlist->name());
        lib->addMediaItem(t);
        if (!c.playlist->getFirstInstanceOfMediaItem(t)) c.playlist->addMediaItem(t);
        lib->removeItem(c.playlist, c.playlist->getFirstInstanceOfMediaItem(t));
        EXPECT_FALSE(c.playlist->getFirstInstanceOfMediaItem(t));
        EXPECT_EQ(bool(lib->getMediaItemForFileHash(t->fileHash())), !c.deletes);
        EXPECT_EQ(c.playlist->isRemoveDestructive(), c.deletes);
    }
}

TEST_F(PlaylistsTest, ConfirmedLoadAsksOnlyWhenTheDeckCanBeHeard) {
    for (bool iPad : {true, false}) {
        SCOPED_TRACE(iPad ? "iPad" : "iPhone");
        DeviceFacts facts;
        facts.iPad = iPad;
        Utils::setDeviceFacts(facts);
        services->alerts.clear();
        services->events.clear();
        startOverWithoutAFile();
        auto lib = freshLibrary();
        auto t = track("Load Me", "Ann");
        lib->addMediaItem(t);
        auto entry = lib->myPlaylist()->items().at(0);
        Recorder rec({Playlists::kChannelTrackLoaded});

        // Deck A plays with the crossfader in the middle: audible, so the library asks.
        services->audible[0] = true;
        lib->loadMediaItemToChannel(0, entry, true);
        ASSERT_EQ(services->alerts.size(), 1u);
        auto alert = services->alerts[0];
        EXPECT_EQ(alert->title(), "Confirm Load");
        EXPECT_EQ(alert->message(), std::string("Another track is playing in ") + (iPad ? "Deck A" : "Channel 1") +
                                        " and is audible. Are you sure you want to load and start playing this track?");
        EXPECT_EQ(alert->cancelButtonTitle(), "No");
        EXPECT_EQ(alert->otherButtonTitles(), std::vector<std::string>{"Yes"});
        EXPECT_EQ(t->playCount(), 0u);
        drainMain();
        EXPECT_TRUE(rec.got.empty());

        alert->clickButton(1);  // "Yes"
        EXPECT_EQ(t->playCount(), 1u) << "one play for one confirmed load";
        EXPECT_EQ(lib->myPlaylist()->channel1ItemIdx(), 0);
        EXPECT_EQ(t->sourcePlaylist(), lib->myPlaylist());
        EXPECT_EQ(services->eventCount("SONG_LOADED_TO_DECK"), 2u) << "once when asking, once when loading";
        alert->clickButton(1);
        EXPECT_EQ(t->playCount(), 1u) << "an answered alert does nothing more";
        EXPECT_EQ(lib->pendingAlertCount(), 0u);
        drainMain();
        ASSERT_EQ(rec.got.size(), 1u);
        const auto& n = rec.got[0];
        EXPECT_EQ(n.info("channel")->intOr(-1), 0);
        EXPECT_EQ(n.info("copyState")->intOr(-1), 0);
        EXPECT_EQ(n.info("item")->asObject(), t);

        // "No" loads nothing.
        lib->loadMediaItemToChannel(0, entry, true);
        ASSERT_EQ(services->alerts.size(), 2u);
        services->alerts[1]->clickButton(0);
        EXPECT_EQ(t->playCount(), 1u);

        // Crossfader fully on deck B's side: deck A cannot be heard and loads at once.
        services->audible[0] = false;
        lib->loadMediaItemToChannel(0, entry, true);
        EXPECT_EQ(services->alerts.size(), 2u);
        EXPECT_EQ(t->playCount(), 2u);
        ASSERT_TRUE(t->dateLastPlayed());
        drainMain();
        Playlists::setAppPlaylists(nullptr);
    }
}

TEST_F(PlaylistsTest, WithoutAnAlertViewTheQuestionIsAnsweredNo) {
    LibraryServices::setShared(nullptr);  // the defaults: no deck audible
    auto lib = freshLibrary();
    auto t = track("x");
    lib->addMediaItem(t);
    struct Audible : LibraryServices {
        bool isChannelAudible(int) override { return true; }
    };
    LibraryServices::setShared(std::make_shared<Audible>());
    lib->loadMediaItemToChannel(1, lib->myPlaylist()->items().at(0), true);
    EXPECT_EQ(t->playCount(), 0u);
    EXPECT_EQ(lib->pendingAlertCount(), 0u);
}

TEST_F(PlaylistsTest, StartUpLoadTable) {
    struct Row {
        int a, b, expectA, expectB;
    } rows[] = {
        {-1, -1, 0, 1},  // a fresh library: two different tracks
        {2, 3, 2, 4},    {4, 4, 4, 0}, {-1, 1, 0, 2},
        {2, -1, 2, 3},   // deck B without an entry follows deck A
        {4, -1, 4, 0},   // ... and wraps to the first
        {3, 2, 3, 4},    // the entry after B's own is on deck A: passed over
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a << "," << r.b);
        startOverWithoutAFile();
        auto lib = freshLibrary();
        for (int i = 0; i < 5; ++i) lib->addMediaItem(track(std::to_string(i)));
        auto mine = lib->myPlaylist();
        mine->setChannel1ItemIdx(r.a);
        mine->setChannel2ItemIdx(r.b);
        drainMain();
        lib->flushRequestedSaves();
        const uint64_t savesBefore = lib->requestedSavesWritten();
        Recorder rec({Playlists::kChannelTrackLoaded});
        lib->loadCurrentPlaylistItemsToMixer();
        drainMain();
        lib->flushRequestedSaves();
        EXPECT_EQ(lib->requestedSavesWritten() - savesBefore, 1u) << "both decks' loads are written in one save";
        ASSERT_EQ(rec.got.size(), 2u);
        auto titleOf = [](const platform::Notification& n) {
            return std::dynamic_pointer_cast<MediaItem>(n.info("item")->asObject())->title();
        };
        EXPECT_EQ(titleOf(rec.got[0]), std::to_string(r.expectA));
        EXPECT_EQ(rec.got[0].info("channel")->intOr(-1), 0);
        EXPECT_EQ(titleOf(rec.got[1]), std::to_string(r.expectB));
        EXPECT_EQ(rec.got[1].info("channel")->intOr(-1), 1);
        EXPECT_EQ(mine->channel1ItemIdx(), r.expectA);
        EXPECT_EQ(mine->channel2ItemIdx(), r.expectB);
    }
    // A playlist of one entry puts it on both decks.
    {
        startOverWithoutAFile();
        auto lib = freshLibrary();
        lib->addMediaItem(track("only"));
        drainMain();
        Recorder rec({Playlists::kChannelTrackLoaded});
        lib->loadCurrentPlaylistItemsToMixer();
        drainMain();
        ASSERT_EQ(rec.got.size(), 2u);
        EXPECT_EQ(lib->myPlaylist()->channel1ItemIdx(), 0);
        EXPECT_EQ(lib->myPlaylist()->channel2ItemIdx(), 0);
    }
    // An empty current playlist loads nothing.
    startOverWithoutAFile();
    auto lib = freshLibrary();
    Recorder rec({Playlists::kChannelTrackLoaded});
    lib->loadCurrentPlaylistItemsToMixer();
    drainMain();
    EXPECT_TRUE(rec.got.empty());
}

TEST_F(PlaylistsTest, SkipAndAutoMixRefill) {
    auto lib = freshLibrary();
    for (int i = 0; i < 3; ++i) lib->addMediaItem(track(std::to_string(i)));
    auto mine = lib->myPlaylist();
    mine->setChannel1ItemIdx(0);
    mine->setChannel2ItemIdx(1);
    auto next = lib->loadNextAutoMixMediaItem(0);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->title(), "2");
    EXPECT_EQ(mine->channel1ItemIdx(), 2);
    services->audible[1] = true;
    auto back = lib->skipMediaItem(1, -1);  // asks, because deck B is audible
    ASSERT_TRUE(back);
    EXPECT_EQ(back->title(), "0");
    EXPECT_EQ(services->alerts.size(), 1u);
    EXPECT_EQ(mine->channel2ItemIdx(), 1) << "not loaded before the answer";
    lib->setCurrentPlaylist(nullptr);
    EXPECT_EQ(lib->skipMediaItem(0, 1), nullptr);
    EXPECT_EQ(lib->loadNextAutoMixMediaItem(0), nullptr);
}

TEST_F(PlaylistsTest, DeletingTheTrackOnDeckBEmptiesTheDeckFirst) {
    auto lib = freshLibrary();
    auto a = track("A"), b = track("B");
    lib->addMediaItem(a);
    lib->addMediaItem(b);
    lib->loadMediaItemToChannel(1, lib->myPlaylist()->items().at(1), true);
    drainMain();
    Recorder rec({Playlists::kChannelTrackLoaded, Playlists::kTrackDeleted});
    lib->deleteMediaItem(b);
    drainMain();
    EXPECT_EQ(rec.names(), (std::vector<std::string>{"channelTrackLoaded", "trackDeleted"}));
    EXPECT_EQ(rec.got[0].info("channel")->intOr(-1), 1);
    EXPECT_EQ(rec.got[0].info("item"), nullptr);
    EXPECT_EQ(rec.got[1].info("item")->asObject(), b);
    EXPECT_EQ(lib->myPlaylist()->channel2ItemIdx(), -1);
    lib->deleteMediaItem(b);  // missing: nothing
    drainMain();
    EXPECT_EQ(rec.got.size(), 2u);
}

TEST_F(PlaylistsTest, DeletingTheCurrentPlaylistMakesMyPlaylistCurrent) {
    auto lib = freshLibrary();
    auto road = Playlist::init("Road Trip");
    EXPECT_TRUE(lib->addPlaylist(road, true));
    EXPECT_FALSE(lib->addPlaylist(road, true));
    EXPECT_TRUE(lib->playlistExits("Road Trip"));
    lib->setNewCurrentPlaylist(road);
    drainMain();
    Recorder rec({Playlists::kCurrPlaylistChanged});
    lib->deletePlaylist(road);
    drainMain();
    EXPECT_EQ(lib->currentPlaylist(), lib->myPlaylist());
    EXPECT_EQ(rec.count(Playlists::kCurrPlaylistChanged), 1u);
    EXPECT_FALSE(lib->playlistExits("Road Trip"));
    EXPECT_TRUE(lib->userCreatedItems().empty());
    EXPECT_EQ(platform::plist::readFile(dataFile())->get("currPlistName")->stringOr(""), "My Playlist");
}

TEST_F(PlaylistsTest, AFailedImportRemovesOnlyTheRecordItAdded) {
    auto lib = freshLibrary();
    auto older = track("Older");
    lib->addMediaItem(older);

    // A registered file import stands in as the sender; it is never started.
    auto importer = MediaItemImporter::importerWithFile(platform::paths::append(platform::paths::tempBase(), "never-started.mp3"));
    lib->observeMediaImporter(importer);
    auto importDone = [&](const MediaItemPtr& item, bool failed) {
        Value info = Value::dict();
        info.set("item", Value(std::static_pointer_cast<platform::Object>(item)));
        if (failed) info.set("errorMessage", "Failed to import track");
        platform::NotificationCenter::defaultCenter().post("iPodProcessingImportDone", importer, info);
    };
    auto available = [&](const MediaItemPtr& item, int channel) {
        Value info = Value::dict();
        info.set("item", Value(std::static_pointer_cast<platform::Object>(item)));
        info.set("channel", channel);
        platform::NotificationCenter::defaultCenter().post("ImportedAudioAvailable", importer, info);
    };
    // The same song imported again (same hash): the library keeps the older record.
    auto again = track("Older again");
    again->setFileHash(older->fileHash());
    available(again, Playlists::kNoChannel);
    importDone(again, true);
    EXPECT_EQ(lib->getMediaItemForFileHash(older->fileHash()), older);

    // A new song that fails after its audio was available is removed again.
    lib->observeMediaImporter(importer);
    auto fresh = track("Fresh");
    available(fresh, 0);
    EXPECT_EQ(lib->getMediaItemForFileHash(fresh->fileHash()), fresh);
    EXPECT_EQ(fresh->playCount(), 1u) << "loaded onto deck A when its audio was available";
    importDone(fresh, true);
    EXPECT_EQ(lib->getMediaItemForFileHash(fresh->fileHash()), nullptr);

    // After the done notification the importer is no longer observed.
    auto late = track("Late");
    available(late, Playlists::kNoChannel);
    EXPECT_EQ(lib->getMediaItemForFileHash(late->fileHash()), nullptr);
}

TEST_F(PlaylistsTest, AutoMixRefillFromTheMixerThreadWhileTheScreensWork) {
    auto lib = freshLibrary();
    for (int i = 0; i < 4; ++i) lib->addMediaItem(track(std::to_string(i)));
    std::atomic<bool> stop{false};
    std::thread mixer([&] {
        for (int i = 0; i < 60 && !stop; ++i) lib->loadNextAutoMixMediaItem(i % 2);
    });
    for (int i = 0; i < 20; ++i) {
        lib->addMediaItem(track("more " + std::to_string(i)));
        lib->myPlaylist()->sort(i % 12);
    }
    stop = true;
    mixer.join();
    drainMain();
    EXPECT_EQ(lib->myPlaylist()->count(), 24u);
    auto saved = platform::plist::readFile(dataFile());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->get("mediaItems")->size(), 24u);
}

// Damaged libraries that still parse: each unreadable part is reported, the file as it was is
// kept aside byte for byte before anything replaces it, and every track that can be read stays,
// listed in "All Songs".
TEST_F(PlaylistsTest, DamagedLibrariesReportWhatIsDroppedAndKeepTheFileAside) {
    auto kept = track("Kept", "A"), other = track("Other", "B");
    auto baseRoot = [&] {
        Value tracks = Value::array();
        tracks.push(kept->toDict());
        tracks.push(other->toDict());
        Value all = Value::dict();
        all.set("name", "All Songs");
        Value allItems = Value::array();
        allItems.push(kept->fileHash());
        allItems.push(other->fileHash());
        all.set("items", allItems);
        Value trip = Value::dict();
        trip.set("name", "Road Trip");
        Value tripItems = Value::array();
        tripItems.push(other->fileHash());
        trip.set("items", tripItems);
        trip.set("channel1TrackIdx", 0);
        Value lists = Value::array();
        lists.push(all);
        lists.push(trip);
        Value root = Value::dict();
        root.set("mediaItems", tracks);
        root.set("items", lists);
        root.set("currPlistName", "Road Trip");
        return root;
    };
    auto trackAt = [](Value& root, size_t i) -> Value& { return (*root.get("mediaItems")->asArray())[i]; };
    auto playlistAt = [](Value& root, size_t i) -> Value& { return (*root.get("items")->asArray())[i]; };
    struct Case {
        const char* what;
        std::function<void(Value&)> damage;
        std::vector<std::string> logLines;    // each must appear in the log
        std::vector<std::string> survivors;   // titles in "All Songs"
        std::vector<std::string> roadTrip;    // titles in "Road Trip"
    } cases[] = {
        {"\"mediaItems\" is a dictionary",
         [](Value& r) { r.set("mediaItems", Value::dict()); },
         {"\"mediaItems\" is a dictionary, not a list; no track can be read",
          "playlist 0 (\"All Songs\"): entry 0 names no track of the library"},
         {},
         {}},
        {"a record that is not a dictionary",
         [&](Value& r) { trackAt(r, 0) = Value("Kept"); },
         {"track 0 is a text, not a dictionary; it is dropped"},
         {"Other"},
         {"Other"}},
        {"a record whose \"fileHash\" is a number",
         [&](Value& r) { trackAt(r, 0).set("fileHash", 12345); },
         {"track 0 (\"Kept\"): \"fileHash\" is an integer, not a text; the track gets a new identity",
          "playlist 0 (\"All Songs\"): entry 0 names no track of the library"},
         {"Kept", "Other"},
         {"Other"}},
        {"a record whose \"fileName\" is a number",
         [&](Value& r) { trackAt(r, 0).set("fileName", 7); },
         {"track 0 (\"Kept\"): \"fileName\" is an integer, not a text; the track is kept"},
         {"Kept", "Other"},
         {"Other"}},
        {"wrong-typed fields of a record",
         [&](Value& r) {
             trackAt(r, 1).set("bpm", "fast");
             trackAt(r, 1).set("dateCreated", 7);
         },
         {"track 1 (\"Other\"): \"bpm\" is a text, not a number; it is dropped",
          "track 1 (\"Other\"): \"dateCreated\" is an integer, not a date; it is dropped"},
         {"Kept", "Other"},
         {"Other"}},
        {"a playlist whose \"items\" is a string",
         [&](Value& r) { playlistAt(r, 1).set("items", "Other"); },
         {"playlist 1 (\"Road Trip\"): \"items\" is a text, not a list; its entries are lost"},
         {"Kept", "Other"},
         {}},
        {"playlist entries and deck positions of the wrong kind",
         [&](Value& r) {
             Value items = Value::array();
             items.push(3.5);
             items.push(other->fileHash());
             playlistAt(r, 1).set("items", items);
             playlistAt(r, 1).set("channel1TrackIdx", "first");
         },
         {"playlist 1 (\"Road Trip\"): \"channel1TrackIdx\" is a text, not a number",
          "playlist 1 (\"Road Trip\"): entry 0 is a real number, not a track's hash"},
         {"Kept", "Other"},
         {"Other"}},
        {"\"items\" is a number",
         [](Value& r) { r.set("items", 4); },
         {"\"items\" is an integer, not a list; no playlist can be read"},
         {"Kept", "Other"},
         {}},
        {"\"currPlistName\" is a list",
         [](Value& r) { r.set("currPlistName", Value::array()); },
         {"\"currPlistName\" is a list, not a text"},
         {"Kept", "Other"},
         {"Other"}},
        {"no list of playlists",
         [](Value& r) { r.remove("items"); },
         {"\"items\", which every version writes, is missing; no playlist can be read"},
         {"Kept", "Other"},
         {}},
        // Values that would not come back as they were read: each dropped, and said.
        {"fields out of range or of a kind a number cannot be",
         [&](Value& r) {
             trackAt(r, 0).set("duration", true);
             trackAt(r, 1).set("bpm", -1e300);
             trackAt(r, 1).set("playCount", -3);
             trackAt(r, 1).set("duration", 100.0);
             trackAt(r, 1).set("outCuePoint", 500.0);
             playlistAt(r, 1).set("channel2TrackIdx", int64_t(1) << 40);
         },
         {"track 0 (\"Kept\"): \"duration\" is a boolean, not a number; it is dropped",
          "track 1 (\"Other\"): \"bpm\" is -1e+300, out of range; it is dropped",
          "track 1 (\"Other\"): \"playCount\" is -3, out of range; it is dropped",
          "track 1 (\"Other\"): \"outCuePoint\" is 500, out of range; it is dropped",
          "playlist 1 (\"Road Trip\"): \"channel2TrackIdx\" is 1099511627776, out of range; it is dropped"},
         {"Kept", "Other"},
         {"Other"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files::remove(dataFile() + ".corrupt");
        Value root = baseRoot();
        c.damage(root);
        writeFile(root);
        auto damaged = files::read(dataFile());

        testing::internal::CaptureStderr();
        auto lib = freshLibrary();
        std::string log = testing::internal::GetCapturedStderr();

        for (const auto& line : c.logLines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        EXPECT_NE(log.find("as it was is kept as playlists.bin.corrupt"), std::string::npos) << log;
        EXPECT_EQ(files::read(dataFile() + ".corrupt"), damaged) << "the kept copy is byte-equal";
        ASSERT_TRUE(lib->allTracks());
        // Tracks gathered into "All Songs" come in no particular order.
        auto sorted = [](std::vector<std::string> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(sorted(titles(lib->allTracks()->items())), sorted(c.survivors));
        EXPECT_EQ(lib->mediaItems().size(), c.survivors.size());
        if (auto trip = lib->getPlaylist("Road Trip")) {
            EXPECT_EQ(titles(trip->items()), c.roadTrip);
        }
        EXPECT_TRUE(lib->currentPlaylist()) << "the decks have a playlist to take tracks from";

        // The next save writes a sound file, which then loads without a complaint or a copy.
        ASSERT_TRUE(lib->save());
        files::remove(dataFile() + ".corrupt");
        testing::internal::CaptureStderr();
        auto again = freshLibrary();
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("warning"), std::string::npos) << log;
        EXPECT_FALSE(files::exists(dataFile() + ".corrupt"));
        EXPECT_EQ(titles(again->allTracks()->items()), titles(lib->allTracks()->items()));
    }
}

namespace {

// Every leaf of a stored property list as plistutil reads it, one line each: "/items/1/name\tstring\tRoad Trip".
std::vector<std::string> storedLeaves(const std::string& path) {
    std::string out;
    EXPECT_EQ(qvtest::runCommand("python3 -c '\n"
                                 "import subprocess, sys, xml.etree.ElementTree as ET\n"
                                 "def walk(n, p):\n"
                                 "    if n.tag == \"dict\":\n"
                                 "        c = list(n)\n"
                                 "        for i in range(0, len(c), 2): walk(c[i + 1], p + \"/\" + c[i].text)\n"
                                 "    elif n.tag == \"array\":\n"
                                 "        for i, e in enumerate(n): walk(e, p + \"/\" + str(i))\n"
                                 "    else: print(p + \"\\t\" + n.tag + \"\\t\" + (n.text or \"\"))\n"
                                 "x = subprocess.run([\"plistutil\", \"-i\", sys.argv[1], \"-f\", \"xml\"], check=True, "
                                 "capture_output=True).stdout\n"
                                 "walk(ET.fromstring(x)[0], \"\")\n"
                                 "' '" + path + "'",
                                 &out),
              0)
        << out;
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(out.substr(at, nl - at));
    return lines;
}

// The leaves under a playlist of that name ("/items/<i>/"), their paths from there on.
std::vector<std::string> storedPlaylist(const std::vector<std::string>& leaves, const std::string& name) {
    std::string prefix;
    for (const std::string& l : leaves)
        if (l.size() > name.size() && l.compare(l.size() - name.size() - 1, std::string::npos, "\t" + name) == 0 &&
            l.rfind("/items/", 0) == 0 && l.find("/name\t") != std::string::npos)
            prefix = l.substr(0, l.find("/name\t") + 1);
    std::vector<std::string> out;
    if (prefix.empty()) return out;
    for (const std::string& l : leaves)
        if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    return out;
}

// The one place the binary file keeps a key's text (its marker, its bytes): where it starts.
size_t keyTextAt(const platform::Data& bytes, const std::string& key) {
    std::string marker = key.size() < 15 ? std::string(1, char(0x50 | key.size()))
                                         : std::string("\x5f\x10", 2) + char(key.size());
    std::string needle = marker + key;
    std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t at = all.find(needle);
    EXPECT_NE(at, std::string_view::npos) << key;
    EXPECT_EQ(all.find(needle, at + 1), std::string_view::npos) << key << " is kept once";
    return at == std::string_view::npos ? 0 : at + marker.size();
}

}  // namespace

// One damaged byte in a key that the file keeps once for every playlist (or in its top) renames
// the key everywhere: the start says so, keeps the file as read aside, and reads the entry under
// the damaged name in its place, so every playlist keeps its name, entries and deck positions. A
// text damaged to hold a byte no writer marks ASCII is said and kept aside too. The save after it
// writes the keys as they should be (plistutil reads them), and the start after that is quiet.
TEST_F(PlaylistsTest, ADamagedKeyNeverLosesThePlaylistsInSilence) {
    if (!qvtest::haveProgram("plistutil") || !qvtest::haveProgram("python3")) GTEST_SKIP() << "plistutil and python3 are needed";
    auto one = track("One", "A"), two = track("Two", "B"), three = track("Three", "C");
    {
        auto lib = freshLibrary();
        for (const auto& t : {one, two, three}) ASSERT_TRUE(lib->addMediaItem(t, false));
        auto trip = Playlist::init("Road Trip");
        trip->addMediaItem(three);
        trip->addMediaItem(one);
        trip->setChannel1ItemIdx(1);
        trip->setChannel2ItemIdx(0);
        ASSERT_TRUE(lib->addPlaylist(trip, false));
        lib->setNewCurrentPlaylist(trip);
        ASSERT_TRUE(lib->save());
    }
    const platform::Data good = *files::read(dataFile());
    const std::vector<std::string> goodLeaves = storedLeaves(dataFile());
    const std::vector<std::string> goodTrip = storedPlaylist(goodLeaves, "Road Trip");
    ASSERT_EQ(goodTrip.size(), 5u) << "name, two entries, two deck positions";
    struct Case {
        std::string key;
        long byte;      // of its text (-1: its marker)
        char becomes;
        std::string logLine;
    } cases[] = {
        {"items", 4, 'z', "\"items\" is missing; the entry under \"itemz\", a damaged form of it, is read in its place"},
        {"name", 3, 'z', "\"name\" is missing; the entry under \"namz\", a damaged form of it, is read in its place"},
        {"currPlistName", 12, 'z', "\"currPlistName\" is missing; the entry under \"currPlistNamz\""},
        {"channel1TrackIdx", 15, 'z', "\"channel1TrackIdx\" is missing; the entry under \"channel1TrackIdz\""},
        {"channel2TrackIdx", 7, '1', "a key twice (damage)"},
        {"Road Trip", 1, char(0xE9), "marked as ASCII hold"},
        // A marker that makes the key's bytes a text of eight UTF-16 letters: a key beyond telling.
        {"currPlistName", -1, char(0x68), "\"currPlistName\" is missing beside keys this version does not know"},
        // A track's file name (its text kept once with its hash) with an accented letter.
        {one->fileName(), 2, char(0xE9), "marked as ASCII hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        startOverWithoutAFile();
        files::remove(dataFile() + ".corrupt");
        platform::Data damaged = good;
        damaged[size_t(long(keyTextAt(damaged, c.key)) + c.byte)] = uint8_t(c.becomes);
        ASSERT_TRUE(files::writeAtomically(dataFile(), damaged));

        testing::internal::CaptureStderr();
        auto lib = freshLibrary();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_NE(log.find("as it was is kept as playlists.bin.corrupt"), std::string::npos) << log;
        EXPECT_EQ(files::read(dataFile() + ".corrupt"), damaged) << "the kept copy is the file as read";
        EXPECT_NE(lib->loadDamage().find("playlists.bin.corrupt"), std::string::npos) << lib->loadDamage();
        EXPECT_EQ(lib->mediaItems().size(), 3u);

        ASSERT_TRUE(lib->save());
        std::vector<std::string> leaves = storedLeaves(dataFile());
        for (const std::string& l : leaves) EXPECT_EQ(l.find("z\t"), std::string::npos) << "no damaged key is written back: " << l;
        if (c.key == one->fileName()) continue;  // the entries name the track as read
        if (c.byte < 0) {
            // Kept as read under the key it became, and aside: "All Songs" is current meanwhile.
            EXPECT_EQ(storedPlaylist(leaves, "Road Trip"), goodTrip);
            continue;
        }
        if (c.becomes == char(0xE9)) {
            // The playlist keeps its entries under the name as read.
            std::vector<std::string> trip = storedPlaylist(leaves, "R\xc3\xa9" "ad Trip");
            EXPECT_EQ(trip.size(), goodTrip.size());
            continue;
        }
        std::vector<std::string> trip = storedPlaylist(leaves, "Road Trip");
        if (c.key == "channel2TrackIdx") {
            // Each playlist gave "channel1TrackIdx" twice, the last (deck B's) read: only the copy
            // aside holds deck A's position. The entries stay.
            auto entries = [](std::vector<std::string> v) {
                std::erase_if(v, [](const std::string& l) { return l.find("TrackIdx") != std::string::npos; });
                return v;
            };
            EXPECT_EQ(entries(trip), entries(goodTrip));
        } else {
            EXPECT_EQ(trip, goodTrip);
        }
        EXPECT_NE(std::find(leaves.begin(), leaves.end(), "/currPlistName\tstring\tRoad Trip"), leaves.end());

        files::remove(dataFile() + ".corrupt");
        testing::internal::CaptureStderr();
        auto again = freshLibrary();
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("warning"), std::string::npos) << log;
        EXPECT_FALSE(files::exists(dataFile() + ".corrupt"));
        EXPECT_EQ(again->loadDamage(), "");
    }
}

// A track's audio name that a damaged byte changed leaves it without audio while the tracks folder
// holds the import's file of the name a byte apart: said, and the file kept aside (the track and
// the audio both stay). Names people give that lie a byte apart are no such sign.
TEST_F(PlaylistsTest, AnAudioNameADamagedByteChangedIsSaid) {
    auto imported = track("Imported"), given = track("Given");
    given->setFileName(std::string("song2"));
    const std::string good = imported->fileName();
    std::string damaged = good;
    damaged[5] = 'z';  // no hex digit
    for (const std::string& name : {good + ".mp3", std::string("song1.mp3")})
        ASSERT_TRUE(files::writeAtomically(platform::paths::append(MediaItem::documentsPath(), name), std::string_view("ID3")));
    Value tracks = Value::array();
    Value record = imported->toDict();
    record.set("fileName", damaged);
    tracks.push(record);
    tracks.push(given->toDict());
    Value entries = Value::array();
    entries.push(imported->fileHash());
    entries.push(given->fileHash());
    writeAllSongsLibrary(tracks, entries);

    testing::internal::CaptureStderr();
    auto lib = freshLibrary();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("track 0 (\"Imported\"): its audio file \"" + damaged + ".mp3\" is not in the tracks folder, which holds \"" +
                       good + ".mp3\" that no track names"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("which holds \"song1.mp3\""), std::string::npos) << log;
    EXPECT_TRUE(files::exists(dataFile() + ".corrupt"));
    EXPECT_EQ(lib->mediaItems().size(), 2u);
}

// Keys of another version, at the top of the file and in a playlist, are neither damage nor
// dropped: the start is quiet and keeps no copy, and the next save writes them back as read.
TEST_F(PlaylistsTest, KeysOfAnotherVersionAreKeptAsRead) {
    if (!qvtest::haveProgram("plistutil") || !qvtest::haveProgram("python3")) GTEST_SKIP() << "plistutil and python3 are needed";
    auto kept = track("Kept", "A");
    Value tracks = Value::array();
    tracks.push(kept->toDict());
    Value all = Value::dict();
    all.set("name", "All Songs");
    Value entries = Value::array();
    entries.push(kept->fileHash());
    all.set("items", entries);
    all.set("channel1TrackIdx", 0);
    all.set("channel2TrackIdx", -1);
    all.set("colour", "teal");
    Value lists = Value::array();
    lists.push(all);
    Value root = Value::dict();
    root.set("mediaItems", tracks);
    root.set("items", lists);
    root.set("currPlistName", "All Songs");
    Value future = Value::dict();
    future.set("shape", 3);
    root.set("aFutureSection", future);
    writeFile(root);

    testing::internal::CaptureStderr();
    auto lib = freshLibrary();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("warning"), std::string::npos) << log;
    EXPECT_FALSE(files::exists(dataFile() + ".corrupt"));
    EXPECT_EQ(lib->loadDamage(), "");
    ASSERT_TRUE(lib->addMediaItem(track("New", "B")));  // a change, so that the file is written
    ASSERT_TRUE(lib->save());
    std::vector<std::string> leaves = storedLeaves(dataFile());
    EXPECT_NE(std::find(leaves.begin(), leaves.end(), "/aFutureSection/shape\tinteger\t3"), leaves.end());
    std::vector<std::string> allSongs = storedPlaylist(leaves, "All Songs");
    EXPECT_NE(std::find(allSongs.begin(), allSongs.end(), "colour\tstring\tteal"), allSongs.end());
}

TEST_F(PlaylistsTest, AnEarlierKeptCopyIsNeverOverwritten) {
    for (int n = 1; n <= 3; ++n) {
        std::string bad = "not a library, take " + std::to_string(n);
        ASSERT_TRUE(files::writeAtomically(dataFile(), std::string_view(bad)));
        freshLibrary();
    }
    EXPECT_EQ(files::readText(dataFile() + ".corrupt").value_or(""), "not a library, take 1");
    EXPECT_EQ(files::readText(dataFile() + ".corrupt.2").value_or(""), "not a library, take 2");
    EXPECT_EQ(files::readText(dataFile() + ".corrupt.3").value_or(""), "not a library, take 3");
}

// An import's record is in the library (the decks can play it) from the moment its audio is
// available, but the stored library holds it only once the import commits; the same audio
// committed twice keeps the first record.
TEST_F(PlaylistsTest, AnImportsTrackIsStoredOnlyOnceItsImportCommits) {
    auto lib = freshLibrary();
    auto older = track("Older");
    lib->addMediaItem(older);
    auto importer = MediaItemImporter::importerWithFile(platform::paths::append(platform::paths::tempBase(), "never-started.mp3"));
    lib->observeMediaImporter(importer);
    auto available = [&](const MediaItemPtr& item) {
        Value info = Value::dict();
        info.set("item", Value(std::static_pointer_cast<platform::Object>(item)));
        info.set("channel", Playlists::kNoChannel);
        platform::NotificationCenter::defaultCenter().post("ImportedAudioAvailable", importer, info);
    };
    auto storedTitles = [&] {
        std::vector<std::string> out;
        auto root = platform::plist::readFile(dataFile());
        if (const Value* tracks = root ? root->get("mediaItems") : nullptr)
            for (size_t i = 0; i < tracks->size(); ++i) out.push_back((*tracks)[i].get("title")->stringOr(""));
        std::sort(out.begin(), out.end());
        return out;
    };
    auto storedMyPlaylist = [&] {
        auto root = platform::plist::readFile(dataFile());
        for (size_t i = 0; i < root->get("items")->size(); ++i) {
            const Value& p = (*root->get("items"))[i];
            if (p.get("name")->stringOr("") == "My Playlist") return p;
        }
        return Value();
    };

    auto fresh = track("Fresh");
    fresh->setContentHash(std::string("sha256:00aa"));
    available(fresh);
    EXPECT_EQ(lib->getMediaItemForFileHash(fresh->fileHash()), fresh);
    EXPECT_EQ(titles(lib->myPlaylist()->items()), (std::vector<std::string>{"Older", "Fresh"}));
    // Deck B stands on the pending entry: the stored positions count only stored entries.
    lib->myPlaylist()->setChannel1ItemIdx(0);
    lib->myPlaylist()->setChannel2ItemIdx(1);
    ASSERT_TRUE(lib->save());
    EXPECT_EQ(storedTitles(), (std::vector<std::string>{"Older"}));
    EXPECT_EQ(storedMyPlaylist().get("items")->size(), 1u);
    EXPECT_EQ(storedMyPlaylist().get("channel1TrackIdx")->intOr(9), 0);
    EXPECT_EQ(storedMyPlaylist().get("channel2TrackIdx")->intOr(9), -1);
    EXPECT_EQ(lib->mediaItemWithContentHash("sha256:00aa"), nullptr) << "not stored yet";

    EXPECT_EQ(lib->commitImportedMediaItem(fresh), ImportDestination::Commit::Stored);
    EXPECT_EQ(storedTitles(), (std::vector<std::string>{"Fresh", "Older"}));
    EXPECT_EQ(storedMyPlaylist().get("channel2TrackIdx")->intOr(9), 1);
    EXPECT_EQ(lib->mediaItemWithContentHash("sha256:00aa"), fresh);

    // The same bytes again under another import: that record goes, with its files.
    auto twin = track("Fresh again");
    twin->setContentHash(std::string("sha256:00aa"));
    ASSERT_TRUE(files::createDirectory(MediaItem::documentsPath()));
    ASSERT_TRUE(files::writeAtomically(twin->filePath(), std::string_view("audio")));
    available(twin);
    EXPECT_EQ(lib->commitImportedMediaItem(twin), ImportDestination::Commit::Duplicate);
    EXPECT_EQ(lib->getMediaItemForFileHash(twin->fileHash()), nullptr);
    EXPECT_FALSE(files::exists(twin->filePath()));
    EXPECT_EQ(storedTitles(), (std::vector<std::string>{"Fresh", "Older"}));
    drainMain();
}

// An import hashes its file beside its copy and analysis only when no stored track that has a
// content hash has audio of the file's length: only such a track could hold the same bytes. A
// track whose audio cannot be found may be of any length.
TEST_F(PlaylistsTest, OnlyALengthNoHashedTrackHasLetsAnImportHashItsFileMeanwhile) {
    auto lib = freshLibrary();
    ASSERT_TRUE(files::createDirectory(MediaItem::documentsPath()));
    EXPECT_FALSE(lib->mayHoldContentOfSize(5)) << "an empty library";
    auto unhashed = track("Unhashed");
    ASSERT_FALSE(unhashed->filePath().empty());
    ASSERT_TRUE(files::writeAtomically(unhashed->filePath(), std::string_view("fiver")));
    lib->addMediaItem(unhashed);
    EXPECT_FALSE(lib->mayHoldContentOfSize(5)) << "a track without a content hash matches no hash";
    auto hashed = track("Hashed");
    hashed->setContentHash(std::string("sha256:11bb"));
    ASSERT_TRUE(files::writeAtomically(hashed->filePath(), std::string_view("sevens!")));
    lib->addMediaItem(hashed);
    EXPECT_TRUE(lib->mayHoldContentOfSize(7));
    EXPECT_FALSE(lib->mayHoldContentOfSize(5));
    EXPECT_FALSE(lib->mayHoldContentOfSize(8));
    ASSERT_TRUE(files::remove(hashed->filePath()));
    EXPECT_TRUE(lib->mayHoldContentOfSize(8)) << "its audio is not found";
    drainMain();
}

// The auto-mix refill comes from the mixer's timer thread: it records the deck's entry and leaves
// the writing to the library's save thread. Requests made while a save waits are answered by one
// save, and a library that goes away writes what was requested first.
TEST_F(PlaylistsTest, DeckLoadsLeaveTheWritingToTheSaveThread) {
    auto lib = freshLibrary();
    for (int i = 0; i < 4; ++i) lib->addMediaItem(track(std::to_string(i)));
    auto storedDeckA = [&] {
        auto root = platform::plist::readFile(dataFile());
        const Value* lists = root ? root->get("items") : nullptr;
        for (size_t i = 0; lists && i < lists->size(); ++i)
            if ((*lists)[i].get("name")->stringOr("") == "My Playlist")
                return (*lists)[i].get("channel1TrackIdx")->intOr(-9);
        return int64_t(-9);
    };
    lib->myPlaylist()->setChannel1ItemIdx(0);
    lib->myPlaylist()->setChannel2ItemIdx(1);
    ASSERT_TRUE(lib->save());
    ASSERT_EQ(storedDeckA(), 0);

    // The refill on a thread of its own, then a burst of requests made while the test holds the
    // library's lock (the save thread cannot take its snapshot meanwhile).
    {
        std::unique_lock<std::recursive_mutex> hold(Playlist::libraryLock());
        std::thread mixer([&] { lib->loadNextAutoMixMediaItem(0); });
        hold.unlock();
        mixer.join();
        hold.lock();
        for (int i = 0; i < 50; ++i) lib->requestSave();
    }
    lib->flushRequestedSaves();
    EXPECT_EQ(storedDeckA(), 2) << "deck A's new entry is stored";
    EXPECT_GE(lib->requestedSavesWritten(), 1u);
    EXPECT_LE(lib->requestedSavesWritten(), 3u) << "requests made while a save waits are coalesced";

    // Requested and then the library goes: the destructor writes it.
    lib->loadNextAutoMixMediaItem(0);
    int64_t expected = lib->myPlaylist()->channel1ItemIdx();
    Playlists::setAppPlaylists(nullptr);
    lib.reset();
    drainMain();  // the queued notifications hold the library too
    EXPECT_EQ(storedDeckA(), expected) << "a requested save is not lost when the library goes";
}

// A save with nothing changed leaves the file as it is (the same file, not a copy put over it);
// a change, or a file that went missing, is written again.
TEST_F(PlaylistsTest, ASaveOfAnUnchangedLibraryLeavesTheFileAsItIs) {
    auto lib = freshLibrary();
    auto t = track("Steady", "Ann");
    ASSERT_TRUE(lib->addMediaItem(t));
    ASSERT_TRUE(lib->save());
    struct stat first {};
    ASSERT_EQ(::stat(dataFile().c_str(), &first), 0);
    ASSERT_TRUE(lib->save());
    struct stat again {};
    ASSERT_EQ(::stat(dataFile().c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, first.st_ino) << "unchanged: not written again";

    t->setPlayCount(7);
    ASSERT_TRUE(lib->save());
    auto stored = platform::plist::readFile(dataFile());
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored->get("mediaItems"))[0].get("playCount")->intOr(-1), 7);

    ASSERT_TRUE(files::remove(dataFile()));
    ASSERT_TRUE(lib->save());
    EXPECT_TRUE(files::exists(dataFile()));
    auto back = Playlists::init();
    back->load();
    EXPECT_TRUE(back->getMediaItemForFileHash(t->fileHash()));
}

// A save whose write fails half way (the file size limit here, a full disk alike) reports it and
// leaves the library file as it was, with no temporary file beside it; a save whose bytes are
// those on disk already leaves the file as it is; the next save once writing works writes.
TEST_F(PlaylistsTest, ASaveThatCannotWriteLeavesTheFileAsItWas) {
    auto lib = freshLibrary();
    std::vector<MediaItemPtr> tracks;
    for (int i = 0; i < 50; ++i) {
        tracks.push_back(track("Song " + std::to_string(i), "Ann"));
        ASSERT_TRUE(lib->addMediaItem(tracks.back(), false));
    }
    ASSERT_TRUE(lib->save());
    auto before = files::read(dataFile());
    ASSERT_TRUE(before);
    struct stat first {};
    ASSERT_EQ(::stat(dataFile().c_str(), &first), 0);

    // Changed and changed back: the bytes are those on disk.
    uint32_t plays = tracks[3]->playCount();
    tracks[3]->setPlayCount(plays + 1);
    tracks[3]->setPlayCount(plays);
    ASSERT_TRUE(lib->save());
    struct stat same {};
    ASSERT_EQ(::stat(dataFile().c_str(), &same), 0);
    EXPECT_EQ(same.st_ino, first.st_ino) << "the same bytes are not written again";

    // A record larger than the room left: saved at once, while the limit holds.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = rlim_t(before->size()) + 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto large = track(std::string(8000, 'L'), "Bob");
    lib->addMediaItem(large, true);
    bool saved = lib->save();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(files::read(dataFile()) == before);
    auto names = files::list(docs.path());
    ASSERT_TRUE(names);
    for (const std::string& name : *names) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;

    ASSERT_TRUE(lib->save());
    auto back = platform::plist::readFile(dataFile());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get("mediaItems")->size(), 51u);
}

// Audio that an earlier version kept in the documents folder itself moves into the tracks folder
// when the library is read; a track whose audio is in the tracks folder stays, and neither is
// taken for a track without audio.
TEST_F(PlaylistsTest, AudioInTheOldPlaceMovesIntoTheTracksFolderOnLoad) {
    ASSERT_TRUE(files::createDirectory(MediaItem::documentsPath()));
    auto old = track("Old place", "Ann");
    auto current = track("Tracks folder", "Ann");
    ASSERT_TRUE(files::writeAtomically(docs.file(old->audioFileName()), std::string("old audio")));
    ASSERT_TRUE(files::writeAtomically(current->filePath(), std::string("current audio")));
    Value records = Value::array();
    records.push(old->toDict());
    records.push(current->toDict());
    Value hashes = Value::array();
    hashes.push(old->fileHash());
    hashes.push(current->fileHash());
    writeAllSongsLibrary(records, hashes);

    auto lib = freshLibrary();
    lib->cleanUpAfterInterruptedImports();
    auto moved = lib->getMediaItemForFileHash(old->fileHash());
    ASSERT_TRUE(moved);
    EXPECT_FALSE(files::exists(docs.file(old->audioFileName())));
    const std::string oldAudio = "old audio";
    EXPECT_EQ(files::read(moved->filePath()), platform::Data(oldAudio.begin(), oldAudio.end()));
    ASSERT_TRUE(lib->getMediaItemForFileHash(current->fileHash()));
    EXPECT_TRUE(files::exists(current->filePath()));
}

namespace {

// The file as the file system tells it apart: a save that writes replaces it.
std::optional<std::tuple<ino_t, off_t, long, long>> fileStamp(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::make_tuple(st.st_ino, st.st_size, long(st.st_mtim.tv_sec), long(st.st_mtim.tv_nsec));
}

const Value* storedRecord(const Value& root, const std::string& hash) {
    const Value* records = root.get("mediaItems");
    for (size_t i = 0; records && i < records->size(); ++i)
        if ((*records)[i].get("fileHash") && (*records)[i].get("fileHash")->stringOr("") == hash) return &(*records)[i];
    return nullptr;
}

const Value* storedPlaylist(const Value& root, const std::string& name) {
    const Value* lists = root.get("items");
    for (size_t i = 0; lists && i < lists->size(); ++i)
        if ((*lists)[i].get("name") && (*lists)[i].get("name")->stringOr("") == name) return &(*lists)[i];
    return nullptr;
}

std::vector<std::string> storedEntries(const Value& root, const std::string& name) {
    std::vector<std::string> out;
    const Value* list = storedPlaylist(root, name);
    const Value* items = list ? list->get("items") : nullptr;
    for (size_t i = 0; items && i < items->size(); ++i) out.push_back((*items)[i].stringOr(""));
    return out;
}

}  // namespace

// A library read whole is not encoded again by a save before any change (a file another writer
// made keeps its bytes), and after such a save every kind of change to what the file holds is
// written by the next save: each change to a record's stored fields, a playlist's entries, name
// and deck positions, and the library's tracks, playlists and current playlist.
TEST_F(PlaylistsTest, AChangeAfterAnUnchangedSaveIsStillWritten) {
    auto a = track("Alpha", "Ann"), b = track("Bravo", "Bob"), c = track("Charlie", "Cy");
    {
        auto first = freshLibrary();
        for (const auto& t : {a, b, c}) ASSERT_TRUE(first->addMediaItem(t));
        auto set = Playlist::init("Set");
        set->addMediaItem(a);
        set->addMediaItem(b);
        ASSERT_TRUE(first->addPlaylist(set, true));
        Playlists::setAppPlaylists(nullptr);
    }
    drainMain();
    // The same library in the other form of the format (XML: other bytes, the same values).
    auto ours = files::read(dataFile());
    ASSERT_TRUE(ours);
    auto read = platform::plist::readFile(dataFile());
    ASSERT_TRUE(read);
    auto xml = platform::plist::writeXml(*read);
    ASSERT_TRUE(xml);
    ASSERT_TRUE(files::writeAtomically(dataFile(), *xml));
    auto theirs = files::read(dataFile());
    ASSERT_TRUE(theirs);
    ASSERT_NE(*theirs, *ours);

    auto lib = freshLibrary();
    ASSERT_EQ(lib->trackCount(), 3u);
    auto set = lib->getPlaylist("Set");
    ASSERT_TRUE(set);
    auto a2 = lib->getMediaItemForFileHash(a->fileHash()), b2 = lib->getMediaItemForFileHash(b->fileHash()),
         c2 = lib->getMediaItemForFileHash(c->fileHash());
    ASSERT_TRUE(a2 && b2 && c2);
    // Records and playlists that the library does not hold change without counting.
    auto extra = track("Delta", "Dee");
    extra->setPlayCount(3);
    auto added = Playlist::init("Added");
    added->addMediaItem(track("Elsewhere"));
    ASSERT_TRUE(lib->save());
    EXPECT_EQ(files::read(dataFile()), theirs) << "read whole and unchanged: nothing is written";

    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<bool(const Value&)> written;
    };
    const std::vector<Change> changes = {
        {"play count", [&] { a2->setPlayCount(5); },
         [&](const Value& r) { return storedRecord(r, a->fileHash())->get("playCount")->intOr(0) == 5; }},
        {"title", [&] { a2->setTitle("Alpha 2"); },
         [&](const Value& r) { return storedRecord(r, a->fileHash())->get("title")->stringOr("") == "Alpha 2"; }},
        {"tempo", [&] { b2->setBpm(126.0f); },
         [&](const Value& r) { return storedRecord(r, b->fileHash())->get("bpm")->realOr(0) == 126.0; }},
        {"last played", [&] { b2->setDateLastPlayed(platform::Date{1000.0}); },
         [&](const Value& r) {
             return storedRecord(r, b->fileHash())->get("dateLastPlayed")->asDate() == platform::Date{1000.0};
         }},
        {"user cue point", [&] { a2->setUserCuePointPosition(0.25); },
         [&](const Value& r) { return storedRecord(r, a->fileHash())->get("userCuePointPosition")->realOr(0) == 0.25; }},
        {"loudness image flag", [&] { c2->setHasLoudnessImage(true); },
         [&](const Value& r) { return storedRecord(r, c->fileHash())->get("hasLoudnessImage")->boolOr(false); }},
        {"in cue point", [&] { a2->setInCuePoint(1.5f); },
         [&](const Value& r) { return storedRecord(r, a->fileHash())->get("inCuePoint") != nullptr; }},
        {"entry added", [&] { set->addMediaItem(c2); },
         [&](const Value& r) { return storedEntries(r, "Set").size() == 3; }},
        {"entry moved", [&] { set->moveItem(2, 0); },
         [&](const Value& r) { return storedEntries(r, "Set").front() == c->fileHash(); }},
        {"entry removed", [&] { set->removeItem(set->getItemAtIndex(1)); },
         [&](const Value& r) { return storedEntries(r, "Set") == std::vector<std::string>{c->fileHash(), b->fileHash()}; }},
        {"entry's track replaced", [&] { set->getItemAtIndex(1)->setMediaItem(a2); },
         [&](const Value& r) { return storedEntries(r, "Set") == std::vector<std::string>{c->fileHash(), a->fileHash()}; }},
        {"sorted", [&] { set->sort(Playlist::kSortTitle); },
         [&](const Value& r) { return storedEntries(r, "Set").front() == a->fileHash(); }},
        {"renamed", [&] { set->setName("Set 2"); }, [&](const Value& r) { return storedPlaylist(r, "Set 2") != nullptr; }},
        {"deck A's entry", [&] { set->setChannel1ItemIdx(1); },
         [&](const Value& r) { return storedPlaylist(r, "Set 2")->get("channel1TrackIdx")->intOr(-1) == 1; }},
        {"auto-mix refill's entry", [&] { set->getNextItemIdToAutoMixIn(1, 1); },
         [&](const Value& r) { return storedPlaylist(r, "Set 2")->get("channel2TrackIdx")->intOr(-1) == 0; }},
        {"current playlist", [&] { lib->setCurrentPlaylist(set); },
         [&](const Value& r) { return r.get("currPlistName")->stringOr("") == "Set 2"; }},
        {"playlist added", [&] { lib->addPlaylist(added, true); },
         [&](const Value& r) { return storedPlaylist(r, "Added") != nullptr; }},
        {"playlist deleted", [&] { lib->deletePlaylist(added); },
         [&](const Value& r) { return storedPlaylist(r, "Added") == nullptr; }},
        {"track added", [&] { lib->addMediaItem(extra); },
         [&](const Value& r) { return storedRecord(r, extra->fileHash()) != nullptr; }},
        {"track deleted", [&] { lib->deleteMediaItem(extra); },
         [&](const Value& r) { return storedRecord(r, extra->fileHash()) == nullptr; }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        auto before = fileStamp(dataFile());
        ASSERT_TRUE(lib->save());
        EXPECT_EQ(fileStamp(dataFile()), before) << "nothing changed: the file stays as it is";
        change.make();
        ASSERT_TRUE(lib->save());
        auto stored = platform::plist::readFile(dataFile());
        ASSERT_TRUE(stored);
        EXPECT_TRUE(change.written(*stored)) << stored->describe();
    }

    // A file put in its place behind the library's back (same change count) is written over.
    ASSERT_TRUE(lib->save());
    ASSERT_TRUE(files::writeAtomically(dataFile(), *theirs));
    ASSERT_TRUE(lib->save());
    auto stored = platform::plist::readFile(dataFile());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(storedPlaylist(*stored, "Set 2")) << "the library, not the file put there";
}

// While the application runs, a settings save asks the library's save thread for the library's
// write and does not wait for it; the end's save writes the library at once.
TEST_F(PlaylistsTest, RunningSettingsSavesLeaveTheLibraryToItsSaveThreadAndTheEndWritesIt) {
    struct RestoreHooks {
        UserDataLibraryHooks saved = UserData::libraryHooks();
        ~RestoreHooks() {
            UserData::discardShared();
            UserData::setLibraryHooks(saved);
        }
    } restore;
    Playlists::installInUserData();
    Playlists::leaveSettingsSavesToTheSaveThread();
    UserData::discardShared();
    auto store = UserData::userData();
    auto lib = store->playlists();
    ASSERT_TRUE(lib);
    auto t = track("Held", "Ann");
    ASSERT_TRUE(lib->addMediaItem(t));
    ASSERT_TRUE(lib->save());
    auto storedPlayCount = [&] {
        auto root = platform::plist::readFile(dataFile());
        const Value* records = root ? root->get("mediaItems") : nullptr;
        for (size_t i = 0; records && i < records->size(); ++i)
            if ((*records)[i].get("title")->stringOr("") == "Held") return (*records)[i].get("playCount")->intOr(-1);
        return int64_t(-9);
    };
    ASSERT_EQ(storedPlayCount(), 0);
    lib->flushRequestedSaves();
    uint64_t requested = lib->requestedSavesWritten();

    // Another thread holds the library's lock, so no save can take its snapshot: a settings save
    // that wrote the library itself would wait for it.
    t->setPlayCount(5);
    std::promise<void> locked, release;
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> hold(Playlist::libraryLock());
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    auto settingsSave = std::async(std::launch::async, [&] { return store->save(); });
    // A guard against a hang, not a measure of speed.
    bool returned = settingsSave.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    release.set_value();
    holder.join();
    EXPECT_TRUE(returned) << "the settings save waited for the library's write";
    EXPECT_TRUE(settingsSave.get()) << "the settings are written";
    lib->flushRequestedSaves();
    EXPECT_GT(lib->requestedSavesWritten(), requested) << "the save thread wrote the library";
    EXPECT_EQ(storedPlayCount(), 5);

    // The end: written before the save returns, with nothing asked of the save thread.
    t->setPlayCount(9);
    requested = lib->requestedSavesWritten();
    EXPECT_TRUE(store->saveAtExit());
    EXPECT_EQ(storedPlayCount(), 9);
    lib->flushRequestedSaves();
    EXPECT_EQ(lib->requestedSavesWritten(), requested);

    // A library made the ordinary way writes at every settings save again.
    Playlists::installInUserData();
    t->setPlayCount(11);
    store->save();
    EXPECT_EQ(storedPlayCount(), 11);
}

// A library large enough to be read on several threads at once reads as if one record after the
// other: what is wrong is reported in the file's order, a repeated hash replaces the earlier
// record, the playlist's entries keep their order and each is announced ("plItemAdded"), covered
// records have their label files made, and only the records read last keep labels in memory.
TEST_F(PlaylistsTest, ALargeLibraryIsReadAsRecordAfterRecord) {
    constexpr size_t kTracks = 3000;
    files::createDirectory(MediaItem::documentsPath());
    Value tracks = Value::array(), entries = Value::array();
    for (size_t i = 0; i < kTracks; ++i) {
        Value d = Value::dict();
        d.set("title", "Song " + std::to_string(i));
        d.set("fileName", "file" + std::to_string(i));
        d.set("fileSuffix", std::string("mp3"));
        d.set("fileHash", "hash-" + std::to_string(i));
        d.set("bpm", 100.0 + double(i % 50));
        tracks.push(std::move(d));
        entries.push("hash-" + std::to_string(i));
    }
    auto at = [&](size_t i) -> Value& { return (*tracks.asArray())[i]; };
    at(10) = Value("not a record");
    at(1500).set("bpm", "fast");
    at(2000).set("fileHash", std::string("hash-100"));
    at(2998).set("fileName", 7);
    // Covers for a few records (one early, one among the last), as a cover file in the tracks folder.
    const std::vector<size_t> covered = {5, 2990};
    for (size_t i : covered) {
        auto c = platform::Context::createBitmap(8, 8);
        c->setFillColor({0, 0, 1, 1});
        c->fillRect({0, 0, 8, 8});
        auto probe = MediaItem::fromDict(at(i));
        ASSERT_TRUE(c->makeImage()->writePNG(probe->getSquareCoverImageFilePath()));
    }
    writeAllSongsLibrary(tracks, entries);

    static const char token = 0;
    std::map<const platform::Object*, size_t> announced;
    platform::NotificationCenter::defaultCenter().addObserver(
        &token, Playlist::kPlItemAdded, nullptr, [&](const platform::Notification& n) { ++announced[n.object.get()]; });
    testing::internal::CaptureStderr();
    auto lib = freshLibrary();
    std::string log = testing::internal::GetCapturedStderr();
    drainMain();
    platform::NotificationCenter::defaultCenter().removeObserver(&token);

    const std::vector<std::string> inOrder = {
        "track 10 is a text, not a dictionary; it is dropped",
        "track 1500 (\"Song 1500\"): \"bpm\" is a text, not a number; it is dropped",
        "track 2000 (\"Song 2000\") has the fileHash of track 100, which it replaces",
        "track 2998 (\"Song 2998\"): \"fileName\" is an integer, not a text; the track is kept",
        "playlist 0 (\"All Songs\"): entry 10 names no track of the library",
        "playlist 0 (\"All Songs\"): entry 2000 names no track of the library"};
    size_t from = 0;
    for (const std::string& line : inOrder) {
        size_t found = log.find(line, from);
        ASSERT_NE(found, std::string::npos) << line << " (after the lines before it)\n" << log.substr(0, 4000);
        from = found + line.size();
    }
    auto tracksRead = lib->mediaItems();
    EXPECT_EQ(tracksRead.size(), kTracks - 2);
    ASSERT_TRUE(tracksRead.count("hash-100"));
    EXPECT_EQ(tracksRead["hash-100"]->title(), "Song 2000");
    EXPECT_EQ(tracksRead["hash-1500"]->hasBpm(), false);
    EXPECT_FLOAT_EQ(tracksRead["hash-1499"]->bpm(), 149.0f);

    auto entriesRead = lib->allTracks()->items();
    ASSERT_EQ(entriesRead.size(), kTracks - 2);
    std::vector<std::string> expected;
    for (size_t i = 0; i < kTracks; ++i)
        if (i != 10 && i != 2000) expected.push_back("Song " + std::to_string(i == 100 ? 2000 : i));
    EXPECT_EQ(titles(entriesRead), expected);
    EXPECT_EQ(announced[lib->allTracks().get()], kTracks - 2) << "one \"plItemAdded\" per entry read";

    const double scale = 1.0;
    for (size_t i : covered) {
        auto record = tracksRead["hash-" + std::to_string(i)];
        ASSERT_TRUE(record);
        for (auto [kind, size] : {std::pair{MediaItem::kVinylLabel, TurntableLabelImages::vinylImageSize()},
                                  std::pair{MediaItem::kCDJLabel, TurntableLabelImages::cdjImageSize()}})
            EXPECT_TRUE(files::exists(record->cachedTrackImagePath(kind, size, scale))) << i << " kind " << kind;
    }
    EXPECT_EQ(tracksRead["hash-5"]->cachedTrackImagesInMemory(), 0u) << "read early: its labels are let go";
    EXPECT_GT(tracksRead["hash-2990"]->cachedTrackImagesInMemory(), 0u) << "read among the last";
    EXPECT_GT(tracksRead["hash-2999"]->cachedTrackImagesInMemory(), 0u) << "read last";

    // The start-up clean-up over as many records (asked on several threads as well) of the
    // library saved whole and read again: the records whose audio is missing (one of them left
    // without a file name) stay, said in one line, and every file stays.
    ASSERT_TRUE(lib->save());
    testing::internal::CaptureStderr();
    lib = freshLibrary();
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("warning"), std::string::npos) << log.substr(0, 4000);
    tracksRead = lib->mediaItems();
    ASSERT_EQ(tracksRead.size(), kTracks - 2);
    const std::set<size_t> withoutAudio = {7, 1234, 2998, 2999};
    for (const auto& [hash, record] : tracksRead) {
        if (!withoutAudio.count(std::stoul(hash.substr(5))) || hash == "hash-100") {
            ASSERT_TRUE(files::writeAtomically(record->filePath(), std::string_view("audio")));
        }
    }
    testing::internal::CaptureStderr();
    lib->cleanUpAfterInterruptedImports();
    log = testing::internal::GetCapturedStderr();
    const std::string said = "library: 4 tracks have no audio file in the tracks folder; kept, to play once they are back: ";
    ASSERT_NE(log.find(said), std::string::npos) << log;
    EXPECT_EQ(log.find(said, log.find(said) + 1), std::string::npos) << "said once\n" << log;
    const std::string line = log.substr(log.find(said), log.find('\n', log.find(said)) - log.find(said));
    for (const char* one : {"\"Song 7\" (file7.mp3)", "\"Song 1234\" (file1234.mp3)", "\"Song 2998\" (no usable file name)",
                            "\"Song 2999\" (file2999.mp3)"})
        EXPECT_NE(line.find(one), std::string::npos) << one << "\n" << line;
    EXPECT_EQ(lib->mediaItems().size(), kTracks - 2);
    EXPECT_TRUE(files::exists(tracksRead["hash-100"]->filePath()));
    EXPECT_TRUE(files::exists(tracksRead["hash-5"]->cachedTrackImagePath(MediaItem::kVinylLabel,
                                                                        TurntableLabelImages::vinylImageSize(), scale)))
        << "a listed track's label file stays";
}

// The start as the application makes it (the settings store reads the library and cleans up
// after it) on a library large enough that its records are put in order on several threads:
// repeated hashes far apart in the file are told in the file's order, naming the first record of
// the hash, and the last one wins; the library holds every other record once, in its hashes'
// order; the clean-up, working from the listing the load made, removes what interrupted work left
// and keeps the files of the tracks and the audio nobody lists; cover-less records share the
// placeholder's label files.
TEST_F(PlaylistsTest, ALibraryStartedThroughTheSettingsStoreIsReadInOrderAndCleanedUp) {
    constexpr size_t kTracks = 9000;
    const std::string tracksFolder = MediaItem::documentsPath();
    auto libraryFile = [&](const std::map<size_t, std::string>& repeated) {
        Value tracks = Value::array(), entries = Value::array();
        for (size_t i = 0; i < kTracks; ++i) {
            Value d = Value::dict();
            d.set("title", "Song " + std::to_string(i));
            d.set("fileName", "file" + std::to_string(i));
            d.set("fileSuffix", std::string("mp3"));
            auto r = repeated.find(i);
            d.set("fileHash", r != repeated.end() ? r->second : "hash-" + std::to_string(i));
            tracks.push(std::move(d));
            entries.push("hash-" + std::to_string(i));
        }
        writeAllSongsLibrary(tracks, entries);
    };
    auto start = [&](std::string* log) {
        Playlists::installInUserData();
        UserData::discardShared();
        testing::internal::CaptureStderr();
        auto lib = UserData::userData()->playlists();
        *log = testing::internal::GetCapturedStderr();
        return lib;
    };
    auto letGo = [&](PlaylistsPtr& lib) {
        lib.reset();
        UserData::discardShared();
        startOverWithoutAFile();
    };

    // Repeated hashes, far apart in the file.
    libraryFile({{6000, "hash-2"}, {7000, "hash-2"}, {8999, "hash-0"}});
    std::string log;
    auto lib = start(&log);
    ASSERT_TRUE(lib);
    size_t from = 0;
    for (std::string line : {"track 6000 (\"Song 6000\") has the fileHash of track 2, which it replaces",
                             "track 7000 (\"Song 7000\") has the fileHash of track 2, which it replaces",
                             "track 8999 (\"Song 8999\") has the fileHash of track 0, which it replaces"}) {
        size_t found = log.find(line, from);
        ASSERT_NE(found, std::string::npos) << line << " (after the lines before it)\n" << log.substr(0, 4000);
        from = found + line.size();
    }
    auto read = lib->mediaItems();
    ASSERT_EQ(read.size(), kTracks - 3);
    EXPECT_EQ(read["hash-2"]->title(), "Song 7000");
    EXPECT_EQ(read["hash-0"]->title(), "Song 8999");
    for (size_t i : {1u, 3u, 4500u, 8998u}) EXPECT_EQ(read["hash-" + std::to_string(i)]->title(), "Song " + std::to_string(i));
    for (size_t i : {6000u, 7000u, 8999u}) EXPECT_FALSE(read.count("hash-" + std::to_string(i))) << i;
    // All Songs: every entry whose hash a record still has, in the file's order.
    auto listed = lib->allTracks()->items();
    ASSERT_EQ(listed.size(), kTracks - 3);
    EXPECT_EQ(listed[0]->mediaItem()->title(), "Song 8999");
    EXPECT_EQ(listed[2]->mediaItem()->title(), "Song 7000");
    EXPECT_EQ(listed.back()->mediaItem()->title(), "Song 8998");
    // Written back, its records given on several threads at once: in the library's order.
    ASSERT_TRUE(lib->save());
    auto saved = platform::plist::readFile(dataFile());
    ASSERT_TRUE(saved);
    const Value* records = saved->get("mediaItems");
    ASSERT_TRUE(records && records->size() == kTracks - 3);
    std::vector<std::string> savedHashes;
    for (size_t i = 0; i < records->size(); ++i) savedHashes.push_back(*(*records)[i].get("fileHash")->asString());
    std::vector<std::string> mapHashes;
    for (const auto& [hash, track] : read) mapHashes.push_back(hash);
    EXPECT_EQ(savedHashes, mapHashes);
    EXPECT_EQ(*(*records)[0].get("title")->asString(), read.begin()->second->title());
    letGo(lib);

    // Read whole, with what interrupted work left in the tracks folder.
    libraryFile({});
    auto write = [&](const std::string& name) {
        ASSERT_TRUE(files::writeAtomically(platform::paths::append(tracksFolder, name), std::string_view("x")));
    };
    write("file7.mp3");                                        // a track's audio
    write("file8.mp3.tmp-0123abcd");                           // a write that never finished
    write("orphan" + std::string(MediaItem::kStagingSuffix));  // an import that never finished...
    write("orphan.mp3");                                       // ...and its audio
    write("stray.mp3");                                        // audio nobody lists
    write("stray.flac");                                       // audio of a type the library does not take
    lib = start(&log);
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->mediaItems().size(), kTracks);
    EXPECT_TRUE(files::exists(platform::paths::append(tracksFolder, "file7.mp3")));
    EXPECT_TRUE(files::exists(platform::paths::append(tracksFolder, "stray.mp3")));
    EXPECT_TRUE(files::exists(platform::paths::append(tracksFolder, "stray.flac")));
    for (const char* gone : {"file8.mp3.tmp-0123abcd", "orphan.staging", "orphan.mp3"})
        EXPECT_FALSE(files::exists(platform::paths::append(tracksFolder, gone))) << gone;
    EXPECT_NE(log.find("removed 3 files that an interrupted import or save left behind"), std::string::npos) << log;
    EXPECT_NE(log.find("2 audio files in the tracks folder are listed by no track; kept: stray.flac, stray.mp3"), std::string::npos)
        << log;
    EXPECT_NE(log.find("library: " + std::to_string(kTracks - 1) + " tracks have no audio file"), std::string::npos)
        << log.substr(0, 4000);
    // Every cover-less record names the placeholder's label files, drawn once and there.
    read = lib->mediaItems();
    for (const char* hash : {"hash-1", "hash-8998"}) {
        std::string path = read[hash]->cachedTrackImagePath(MediaItem::kVinylLabel, TurntableLabelImages::vinylImageSize(),
                                                            TurntableLabelImages::trackImageScale());
        EXPECT_EQ(platform::paths::lastComponent(path).rfind("DummyMediaItem.", 0), 0u) << path;
        EXPECT_TRUE(files::exists(path)) << path;
    }
    letGo(lib);
}

namespace {

// Every file a track can have in the tracks folder, written with its own path as its text.
std::vector<std::string> writeEveryFileOf(const MediaItemPtr& m) {
    m->setHasSpectralImage(true);
    m->setHasBeatsFile(true);
    std::vector<std::string> paths = {m->filePath(),
                                      m->getSpectralPngImageFilePath(),
                                      m->getSpectralBpmImageFilePath(),
                                      m->getLoudnessImageFilePathForScale(1.0),
                                      m->getLoudnessImageFilePathForScale(2.0),
                                      m->getBeatsFilePath(),
                                      m->getCoverImageFilePath(),
                                      m->getSquareCoverImageFilePath(),
                                      m->getDownloadCoverImageFilePath(),
                                      m->cachedTrackImagePath(MediaItem::kVinylLabel, TurntableLabelImages::vinylImageSize(), 1.0),
                                      m->zipFilePath(),
                                      m->xmlFilePath()};
    for (const std::string& p : paths) EXPECT_TRUE(files::writeAtomically(p, p)) << p;
    return paths;
}

}  // namespace

// A record that leaves the library (deleted by the user, a party guest's song of an earlier
// party dropped by the load) takes only the files no other record names: two records can name
// one file (a party record carrying another track's file name, the same name with another audio
// type, a name whose audio file is another's image).
TEST_F(PlaylistsTest, ATrackLeavingTakesOnlyTheFilesNoOtherRecordNames) {
    struct Case {
        const char* what;
        std::string leavingName, leavingType;  // the staying record is "SHARED" of type "mp3"
        std::set<std::string> leavingFilesThatGo;  // names in the tracks folder
    } cases[] = {
        {"the same file name and type", "SHARED", "mp3", {}},
        {"the same file name, another audio type", "SHARED", "wav", {"SHARED.wav"}},
        {"an audio file named as the other's spectral strip", "SHARED.si", "png",
         {"SHARED.si.l.png", "SHARED.si.l@2x.png", "SHARED.si.si.png", "SHARED.si.si.dat", "SHARED.si.html",
          "SHARED.si.cover.png", "SHARED.si.sq.cover.png", "SHARED.si.og.cover.png", "SHARED.si.zip", "SHARED.si.xml"}},
        {"names of its own", "OWN", "mp3",
         {"OWN.mp3", "OWN.l.png", "OWN.l@2x.png", "OWN.si.png", "OWN.si.dat", "OWN.html", "OWN.cover.png",
          "OWN.sq.cover.png", "OWN.og.cover.png", "OWN.zip", "OWN.xml"}},
    };
    enum class Path { DeletedByTheUser, OldPartySongDroppedOnLoad };
    for (Path path : {Path::DeletedByTheUser, Path::OldPartySongDroppedOnLoad}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (path == Path::DeletedByTheUser ? ", deleted" : ", party song dropped"));
            startOverWithoutAFile();
            files::remove(MediaItem::documentsPath());
            ASSERT_TRUE(files::createDirectory(MediaItem::documentsPath()));
            auto staying = track("Staying");
            staying->setFileName(std::string("SHARED"));
            auto leaving = track("Leaving");
            leaving->setFileName(c.leavingName);
            leaving->setFileType(c.leavingType);
            std::vector<std::string> stayingFiles = writeEveryFileOf(staying);
            std::vector<std::string> leavingFiles = writeEveryFileOf(leaving);
            // The leaving record's label image: the cached ones go by its base name too.
            std::string leavingLabel = leaving->cachedTrackImagePath(MediaItem::kCDJLabel, TurntableLabelImages::cdjImageSize(), 1.0);
            ASSERT_TRUE(files::writeAtomically(leavingLabel, std::string_view("label")));

            PlaylistsPtr lib;
            if (path == Path::DeletedByTheUser) {
                lib = freshLibrary();
                lib->addMediaItem(staying);
                lib->addMediaItem(leaving);
                lib->deleteMediaItem(leaving);
            } else {
                leaving->setShared(true);
                leaving->setUserId(std::string("GUEST-DEVICE"));
                leaving->setDateCreated(platform::Date{-20 * 365.0 * 86400.0});  // 1981
                Value records = Value::array();
                records.push(leaving->toDict());
                records.push(staying->toDict());
                // Listed as a party's songs are: its entries go with it, which is no damage.
                Value hashes = Value::array();
                hashes.push(leaving->fileHash());
                hashes.push(staying->fileHash());
                Value party = Value::array();
                party.push(leaving->fileHash());
                writeAllSongsLibrary(records, hashes, party);
                lib = freshLibrary();
                EXPECT_FALSE(lib->getMediaItemForFileHash(leaving->fileHash())) << "an earlier party's song is dropped";
                EXPECT_EQ(titles(lib->allTracks()->items()), std::vector<std::string>{"Staying"});
                EXPECT_FALSE(files::exists(dataFile() + ".corrupt"));
            }
            ASSERT_TRUE(lib->getMediaItemForFileHash(staying->fileHash()));
            for (const std::string& p : stayingFiles) EXPECT_EQ(files::readText(p).value_or(""), p) << "stays: " << p;
            std::set<std::string> gone;
            for (const std::string& p : leavingFiles)
                if (!files::exists(p)) gone.insert(platform::paths::lastComponent(p));
            bool labelGone = !files::exists(leavingLabel);
            EXPECT_EQ(gone, c.leavingFilesThatGo);
            EXPECT_EQ(labelGone, c.leavingName != "SHARED") << leavingLabel;
        }
    }
}

// A `shared` flag alone (one byte of the file) never costs a song: an earlier party's song leaves
// with its files only when "WiFi Party" lists it and a guest's device is named as its sender;
// otherwise it stays with its files and play count, the flag is taken for damage (said, the file
// kept aside) and not saved again.
TEST_F(PlaylistsTest, AnOldSharedSongLeavesOnlyWhenThePartyListsItAndAGuestSentIt) {
    const struct {
        const char* what;
        bool listed, fromGuest, leaves;
        const char* said;
    } cases[] = {
        {"listed, from a guest", true, true, true, "1 party song of an earlier party left the library with its files: \"Song\""},
        {"listed, no guest named", true, false, false, "but no guest is named as its sender; the mark is taken for damage"},
        {"not listed, from a guest", false, true, false, "but \"WiFi Party\" does not list it; the mark is taken for damage"},
        {"neither", false, false, false, "but \"WiFi Party\" does not list it; the mark is taken for damage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startOverWithoutAFile();
        files::remove(MediaItem::documentsPath());
        ASSERT_TRUE(files::createDirectory(MediaItem::documentsPath()));
        auto song = track("Song");
        song->setShared(true);
        song->setPlayCount(12);
        if (c.fromGuest) song->setUserId(std::string("GUEST-DEVICE"));
        song->setDateCreated(platform::Date{0});
        std::vector<std::string> songFiles = writeEveryFileOf(song);
        Value records = Value::array();
        records.push(song->toDict());
        Value entries = Value::array();
        entries.push(song->fileHash());
        writeAllSongsLibrary(records, entries, c.listed ? entries : Value::array());
        testing::internal::CaptureStderr();
        auto lib = freshLibrary();
        lib->cleanUpAfterInterruptedImports();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        auto kept = lib->getMediaItemForFileHash(song->fileHash());
        EXPECT_EQ(!kept, c.leaves) << log;
        for (const std::string& p : songFiles)
            if (platform::paths::lastComponent(p).rfind("DummyMediaItem", 0) != 0) {
                EXPECT_EQ(files::exists(p), !c.leaves) << p;  // the placeholder's labels are every track's
            }
        EXPECT_EQ(files::exists(dataFile() + ".corrupt"), !c.leaves) << log;
        if (kept) {
            EXPECT_EQ(kept->playCount(), 12u);
            EXPECT_FALSE(kept->shared());
            // Saved without the flag: the next start reads the library whole.
            ASSERT_TRUE(lib->save());
            testing::internal::CaptureStderr();
            auto again = freshLibrary();
            log = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(again->getMediaItemForFileHash(song->fileHash())) << log;
            EXPECT_EQ(log.find("party"), std::string::npos) << log;
        }
    }
}

// A party guest's song of an earlier party leaves the library of a file that was not read whole
// with its files kept: a record that could not be read may name them.
TEST_F(PlaylistsTest, AnEarlierPartysSongOfADamagedLibraryLeavesItsFilesBehind) {
    ASSERT_TRUE(files::createDirectory(MediaItem::documentsPath()));
    auto party = track("Party");
    party->setShared(true);
    party->setUserId(std::string("GUEST-DEVICE"));
    party->setDateCreated(platform::Date{0});
    std::vector<std::string> partyFiles = writeEveryFileOf(party);
    Value records = Value::array();
    records.push(party->toDict());
    records.push(Value("a record that is no dictionary"));
    Value entries = Value::array();
    entries.push(party->fileHash());
    writeAllSongsLibrary(records, entries, entries);
    testing::internal::CaptureStderr();
    auto lib = freshLibrary();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(lib->getMediaItemForFileHash(party->fileHash()));
    for (const std::string& p : partyFiles) EXPECT_TRUE(files::exists(p)) << p;
    EXPECT_NE(log.find("1 party song of an earlier party left the library; its files are kept (playlists.bin was not "
                       "read whole)"),
              std::string::npos)
        << log;
}

// A tracks folder that is away as a whole (an unmounted disk, moved by a sync tool) says nothing
// about the tracks' audio: every record stays, and "playlists.bin" is left exactly as it is, not
// saved over and not kept aside, so the folder put back finds the library as it was. It is not
// made meanwhile (a folder put back is moved, not merged). A library with no track there makes it.
TEST_F(PlaylistsTest, ATracksFolderAwayLeavesTheLibraryFileAsItIs) {
    struct Case {
        const char* what;
        std::function<void(const std::string& tracks)> away;
        bool builtInOnly;
    } cases[] = {
        {"missing", [](const std::string& t) { files::remove(t); }, false},
        {"a file", [](const std::string& t) { files::remove(t), files::writeAtomically(t, std::string_view("x")); }, false},
        {"a link to nowhere", [this](const std::string& t) { files::remove(t), ::symlink(docs.file("unmounted/tracks").c_str(), t.c_str()); }, false},
        {"missing, with built-in tracks only", [](const std::string& t) { files::remove(t); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startOverWithoutAFile();
        const std::string tracks = MediaItem::documentsPath();
        files::remove(tracks);
        ASSERT_TRUE(files::createDirectory(tracks));
        auto song = track("Song");
        if (c.builtInOnly) song->setFileInResourceBundle(true);
        song->setPlayCount(7);
        song->setInCuePoint(12.5);
        {
            auto lib = freshLibrary();
            lib->addMediaItem(song);
        }
        // Let go (its save thread ends) with the file kept.
        drainMain();
        Playlists::setAppPlaylists(nullptr);
        drainMain();
        auto stored = files::read(dataFile());
        ASSERT_TRUE(stored);
        c.away(tracks);
        struct stat before {};
        ASSERT_EQ(::stat(dataFile().c_str(), &before), 0);

        testing::internal::CaptureStderr();
        auto lib = freshLibrary();
        lib->cleanUpAfterInterruptedImports();
        auto other = track("Another");
        lib->addMediaItem(other);
        bool saved = lib->save();
        std::string log = testing::internal::GetCapturedStderr();

        auto kept = lib->getMediaItemForFileHash(song->fileHash());
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->playCount(), 7u);
        if (c.builtInOnly) {
            EXPECT_TRUE(saved);
            EXPECT_TRUE(files::isDirectory(tracks)) << "made as for a new library";
            continue;
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(files::read(dataFile()), stored) << log;
        struct stat after {};
        ASSERT_EQ(::stat(dataFile().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
        EXPECT_FALSE(files::exists(dataFile() + ".corrupt")) << log;
        EXPECT_FALSE(files::isDirectory(tracks)) << "not made while away";
        EXPECT_NE(log.find("the tracks folder " + tracks), std::string::npos) << log;
        EXPECT_NE(log.find("its 1 track is kept without audio, and playlists.bin is left as it is (not saved) until the "
                           "folder is back"),
                  std::string::npos)
            << log;
    }
}
