// The video store and its file "videos/videos.dat", read back with plistutil; playlists, channels
// and the library scan that fills a system playlist.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "Library/MediaItem.h"
#include "Library/Playlists.h"
#include "Support/UserData.h"
#include "Videos/MusicLibParser.h"
#include "Videos/YoutubeSearchEngine.h"
#include "Videos/ServerPlaylist.h"
#include "Videos/VideoPlaylistsManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "tests/Videos/VideosTestSupport.h"

namespace {

using vtest::Entry;

// The video is known to nobody but the caller until the test hands it to the store through
// addVideo() or addSearchResult(). Fields other than these three stay as init() leaves them.
YoutubeVideoPtr video(const std::string& id, const std::string& title = "T", uint32_t views = 0) {
    auto v = YoutubeVideo::init();
    v->videoId = id;
    v->title = title;
    v->viewsCount = views;
    return v;
}

// Keeps the order of the list, so comparing the result with an expected vector checks positions as
// well as names.
std::vector<std::string> names(const std::vector<VideoPlaylistPtr>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p->name);
    return out;
}

// Counts notifications by name.
struct Counter {
    // The counter's own address is the observer key and the callback captures it, so the counter
    // must stay where it was built while it is registered.
    explicit Counter(std::vector<std::string> list) {
        for (const auto& n : list)
            platform::NotificationCenter::defaultCenter().addObserver(this, n, nullptr, [this](const platform::Notification& note) {
                ++counts[note.name];
            });
    }
    // Ends the registrations before the map goes away; a callback after that would write into a
    // destroyed object.
    ~Counter() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
    // Reading with counts[name] creates a zero for a name not yet heard, so the waiting conditions
    // can ask before the first post.
    std::map<std::string, int> counts;
};

// GoogleTest builds a new fixture for each test, so env is set up anew each time. store() asks for
// the shared manager on each call: after resetShared() the next store() starts again from the
// file, while pointers taken earlier still belong to the old store.
class VideoStoreTest : public ::testing::Test {
protected:
    VideoPlaylistsManagerPtr store() { return VideoPlaylistsManager::videoPlaylistsManager(); }
    // Looks the playlist up by name on each call, so it also works after the shared store was
    // reset. It returns null when the playlist is gone, and the tests use the result without
    // checking.
    VideoPlaylistPtr myVideos() {
        for (const auto& p : store()->allPlaylists())
            if (p->name == "My Music Videos") return p;
        return nullptr;
    }
    // Reads the file back with the platform's own tool.
    std::string plistutilXml() {
        std::string out;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a string.
        EXPECT_EQ(qvtest::runCommand("plistutil -i '" + VideoPlaylistsManager::filePath() + "' -f xml", &out), 0);
        return out;
    }
    // An unreadable file gives a default Value here, not a failure.
    platform::Value fileRoot() { return platform::plist::readFile(VideoPlaylistsManager::filePath()).value_or(platform::Value()); }
    vtest::VideosEnvironment env;
};

TEST_F(VideoStoreTest, FirstStartWritesTheFourDefaultPlaylists) {
    auto s = store();
    EXPECT_EQ(names(s->allPlaylists()), (std::vector<std::string>{"iPod library songs", "Quorvane songs",
                                                                  "iTunes best selling songs", "My Music Videos"}));
    EXPECT_EQ(s->iPodLibPlaylist()->name, "iPod library songs");
    EXPECT_EQ(s->kelvoraPlaylist()->name, "Quorvane songs");
    EXPECT_EQ(s->iTunesTopSongsPlaylist()->name, "iTunes best selling songs");
    EXPECT_TRUE(myVideos()->userCreated);
    EXPECT_FALSE(s->iPodLibPlaylist()->userCreated);
    platform::Value root = fileRoot();
    // With no channel list loaded yet the date is the epoch, which is far more than four days ago,
    // so the first load is due.
    EXPECT_EQ(root.get("c")->asDate()->unixTime(), 0.0);
    EXPECT_EQ(root.get("b")->size(), 4u);
    // With no videos stored the key "a" is left out altogether; it is not written as an empty
    // list.
    EXPECT_FALSE(root.contains("a"));
    // The checks above have already run by now; what is skipped is the part that needs the
    // external tool.
    if (!qvtest::haveProgram("plistutil")) GTEST_SKIP() << "plistutil missing";
    std::string xml = plistutilXml();
    EXPECT_NE(xml.find("<key>c</key>\n\t<date>1970-01-01T00:00:00Z</date>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<string>Music videos for songs in your device's iPod library</string>"), std::string::npos);
}

TEST_F(VideoStoreTest, SearchResultsAreSavedOnlyOnceAddedToAPlaylist) {
    auto s = store();
    // 3000000000 is above the largest signed 32-bit number (2147483647) but fits uint32_t, so the
    // saved count shows whether it stays unsigned on the way to the file.
    auto found = video("srch1", "Found", 3000000000u);
    EXPECT_TRUE(s->addSearchResult(found));
    EXPECT_FALSE(s->addSearchResult(found));
    EXPECT_TRUE(found->runtimeOnly);
    EXPECT_EQ(s->getSearchResultsPlaylist()->name, "Search results");
    // The found video is still marked runtimeOnly, so this save must leave it out and the file
    // gets no "a".
    s->save();
    EXPECT_FALSE(fileRoot().contains("a"));

    // Adding to a playlist turns the search result into a stored video by clearing runtimeOnly.
    // The second add is refused because the playlist already lists the id.
    EXPECT_TRUE(s->addVideo(found, myVideos()));
    EXPECT_FALSE(s->addVideo(found, myVideos()));
    EXPECT_FALSE(found->runtimeOnly);
    s->save();
    if (!qvtest::haveProgram("plistutil")) GTEST_SKIP() << "plistutil missing";
    std::string xml = plistutilXml();
    // Whitespace is part of the match: three tabs are the depth of a key inside a video, inside
    // the list "a", inside the root.
    for (const char* key : {"<key>a</key>", "<key>b</key>", "<key>c</key>", "<string>srch1</string>",
                            "<key>viewsCount</key>\n\t\t\t<integer>3000000000</integer>"})
        EXPECT_NE(xml.find(key), std::string::npos) << key << "\n" << xml;
}

TEST_F(VideoStoreTest, RemovingKeepsVideosThatAnotherPlaylistLists) {
    auto s = store();
    // One video goes into two playlists and the other into one, so the same removal call has to
    // end differently for them.
    auto shared = video("shared1"), only = video("only1");
    s->addVideo(shared, myVideos());
    s->addVideo(shared, s->kelvoraPlaylist());
    s->addVideo(only, myVideos());
    Counter heard({"vrfp"});
    s->removeVideo("shared1", myVideos(), true);
    EXPECT_TRUE(s->getVideo("shared1"));
    // No other playlist lists this id, so the video leaves the store together with its playlist
    // entry.
    s->removeVideo("only1", myVideos(), true);
    EXPECT_FALSE(s->getVideo("only1"));
    EXPECT_TRUE(myVideos()->videos.empty());
    s->addVideo(video("x1"), myVideos());
    s->addVideo(video("x2"), myVideos());
    s->removeAllVideosFromPlaylist(myVideos());
    // The posts are counted while the main loop runs. The result of the wait is not checked
    // because the next line compares the count and shows it on failure.
    qvtest::runMainUntil([&] { return heard.counts["vrfp"] == 5; });
    EXPECT_EQ(heard.counts["vrfp"], 5);  // two single removals, two of "all", one more at the end
    EXPECT_FALSE(s->getVideo("x1"));
}

TEST_F(VideoStoreTest, SystemPlaylistsAreFoundByNameAfterARestart) {
    auto s = store();
    s->addVideo(video("k1"), s->kelvoraPlaylist());
    // Move "Quorvane songs" to the end and drop the best-sellers playlist.
    auto kelvora = s->kelvoraPlaylist();
    // The local pointer taken above keeps the playlist object alive through its own deletion
    // below, so the same object can be added again at the end.
    s->deletePlaylist(s->iTunesTopSongsPlaylist());
    s->deletePlaylist(kelvora);
    s->addPlaylist(kelvora, true);
    // No save() comes before this, so the order found after the reset shows that the playlist
    // changes reached the file without it.
    VideoPlaylistsManager::resetShared();
    auto again = store();
    // "Quorvane songs" moved from index 1 to index 2, and index 1 now holds "My Music Videos".
    // Finding system playlists by position would therefore return the wrong ones.
    EXPECT_EQ(names(again->allPlaylists()), (std::vector<std::string>{"iPod library songs", "My Music Videos", "Quorvane songs"}));
    ASSERT_TRUE(again->kelvoraPlaylist());
    EXPECT_EQ(again->kelvoraPlaylist()->videos, (std::vector<std::string>{"k1"}));
    // A deleted system playlist stays deleted: the defaults are not filled in again when a
    // readable file exists, and the accessor returns null.
    EXPECT_FALSE(again->iTunesTopSongsPlaylist());
}

// The playlist of the application's own songs, stored by earlier versions under the former
// name, is read as that playlist with its videos and shown under the application's name.
TEST_F(VideoStoreTest, TheOwnSongsPlaylistStoredUnderTheFormerNameIsRenamed) {
    auto s = store();
    s->addVideo(video("k1"), s->kelvoraPlaylist());
    // The name is set straight on the object, without renamePlaylist(), to get a file that holds
    // the former name.
    s->kelvoraPlaylist()->name = "Kelvora songs";
    s->save();
    // Makes sure the former name really is in the file; otherwise the check after the restart
    // would pass without any renaming on load.
    ASSERT_NE(plistutilXml().find("<string>Kelvora songs</string>"), std::string::npos) << plistutilXml();
    VideoPlaylistsManager::resetShared();
    auto again = store();
    EXPECT_EQ(names(again->allPlaylists()), (std::vector<std::string>{"iPod library songs", "Quorvane songs",
                                                                      "iTunes best selling songs", "My Music Videos"}));
    ASSERT_TRUE(again->kelvoraPlaylist());
    EXPECT_EQ(again->kelvoraPlaylist()->videos, (std::vector<std::string>{"k1"}));
}

TEST_F(VideoStoreTest, UnreadableFileIsKeptAside) {
    std::string path = VideoPlaylistsManager::filePath();
    // The text starts with the signature of a binary property list, so a look at the first eight
    // bytes accepts it and the failure comes from what follows.
    ASSERT_TRUE(platform::files::writeAtomically(path, std::string_view("bplist00 this is not a property list")));
    auto s = store();
    EXPECT_EQ(s->allPlaylists().size(), 4u);
    auto kept = platform::files::readText(path + ".corrupt");
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, "bplist00 this is not a property list");
    // A readable file with the default playlists has taken the place of the bad one, whose bytes
    // are now in the ".corrupt" copy.
    EXPECT_TRUE(fileRoot().contains("b"));
}

// A store the reader cannot take as it stands (a list or date of another kind, a count that is a
// boolean or below zero, a key that damage renamed in every video) is said in the log and on the
// videos' first screen, kept aside as read, and what could be read is saved at once: the next
// start is quiet and keeps no second copy. Keys of another version are kept as read (plistutil).
TEST_F(VideoStoreTest, WhatCannotBeReadAsItStandsIsSaidAndKeptAsideOnce) {
    std::string path = VideoPlaylistsManager::filePath();
    {
        auto s = store();
        s->addVideo(video("v1", "Song", 5), myVideos());
        ASSERT_TRUE(s->save());
    }
    // The undamaged root, read back from a real save. Each case below copies it and damages the
    // copy, so the cases do not add up.
    const platform::Value good = fileRoot();
    // Returns a reference into the given root, so a change made through it lands in that root. It
    // needs "a" to be a list with at least one video.
    auto firstVideo = [](platform::Value& root) -> platform::Value& { return (*root.get("a")->asArray())[0]; };
    struct Case {
        const char* what;
        // A std::function, because some of the damaging lambdas capture firstVideo and others
        // capture nothing.
        std::function<void(platform::Value&)> damage;
        const char* logLine;
        // The number of videos that survive: 0 when the whole list "a" is unreadable, 1 when the
        // damage is elsewhere or in a single field, which must not cost the video.
        size_t videosAfter;
    } cases[] = {
        {"the videos are a text", [](platform::Value& r) { r.set("a", "v1"); }, "\"a\" (a text) cannot be read as it stands", 0},
        {"the playlists are a number", [](platform::Value& r) { r.set("b", 4); }, "\"b\" (an integer) cannot be read as it stands", 1},
        {"the channels' date is a text", [](platform::Value& r) { r.set("c", "today"); }, "\"c\" (a text) cannot be read as it stands", 1},
        {"a count is a boolean", [&](platform::Value& r) { firstVideo(r).set("viewsCount", true); },
         "video 0: \"viewsCount\" (a boolean) cannot be read as it stands", 1},
        {"a count below zero", [&](platform::Value& r) { firstVideo(r).set("duration", -5); },
         "video 0: \"duration\" (an integer) cannot be read as it stands", 1},
        {"\"title\" renamed by damage",
         [&](platform::Value& r) {
             platform::Value& v = firstVideo(r);
             platform::Value title = *v.get("title");
             v.remove("title");
             // The value stays the same and just the key changes by one letter, so the reader can
             // recover the title "Song" from it.
             v.set("titlz", title);
         },
         "video 0: \"title\" is missing; the entry under \"titlz\", a damaged form of it, is read in its place", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies left by the case before would satisfy or spoil the checks on which copies exist,
        // so both names are cleared first.
        platform::files::remove(path + ".corrupt");
        platform::files::remove(path + ".corrupt.2");
        platform::Value root = good;
        c.damage(root);
        ASSERT_TRUE(platform::plist::writeBinaryFile(path, root));
        // Must be read before store() runs, since loading replaces the damaged file with what
        // could be read.
        auto damaged = platform::files::read(path);
        VideoPlaylistsManager::resetShared();
        // Loading happens inside store(), so the capture has to start before that call to hear
        // what is logged.
        testing::internal::CaptureStderr();
        auto s = store();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_NE(log.find("videos.dat as it was is kept as videos.dat.corrupt"), std::string::npos) << log;
        // Compares the bytes: the copy is the file as it was, not the repaired data written out
        // again.
        EXPECT_EQ(platform::files::read(path + ".corrupt"), damaged);
        EXPECT_NE(s->loadDamage().find("videos.dat.corrupt"), std::string::npos) << s->loadDamage();
        EXPECT_EQ(s->allVideos().size(), c.videosAfter);
        // When the list itself was lost there is no "v1", and getVideo() would give nothing to
        // read a title from.
        if (c.videosAfter) {
            EXPECT_EQ(s->getVideo("v1")->title, "Song");
        }

        // The second start reads the file the first one repaired. The first copy is still there,
        // so putting the file aside again would show up as ".corrupt.2".
        VideoPlaylistsManager::resetShared();
        testing::internal::CaptureStderr();
        auto again = store();
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("videos.dat"), std::string::npos) << log;
        EXPECT_FALSE(platform::files::exists(path + ".corrupt.2"));
        EXPECT_EQ(again->loadDamage(), "");
    }

    // Keys of another version: no damage, and written back as read.
    platform::files::remove(path + ".corrupt");
    platform::Value root = good;
    // One unknown key at the root and one inside a video. Unlike "titlz" above, neither stands
    // where an expected key is missing, so neither counts as damage.
    root.set("d", "a later section");
    firstVideo(root).set("lyricsUrl", "https://example.invalid/l");
    ASSERT_TRUE(platform::plist::writeBinaryFile(path, root));
    VideoPlaylistsManager::resetShared();
    auto s = store();
    EXPECT_EQ(s->loadDamage(), "");
    EXPECT_FALSE(platform::files::exists(path + ".corrupt"));
    // Changes the store before saving, so the unknown keys have to survive a real rewrite and not
    // just an untouched file.
    s->addVideo(video("v2"), myVideos());
    ASSERT_TRUE(s->save());
    if (!qvtest::haveProgram("plistutil")) GTEST_SKIP() << "plistutil missing";
    std::string xml = plistutilXml();
    EXPECT_NE(xml.find("<key>d</key>\n\t<string>a later section</string>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<key>lyricsUrl</key>"), std::string::npos) << xml;
}

TEST_F(VideoStoreTest, NamesInUseAreRefused) {
    auto s = store();
    auto mine = VideoPlaylist::init();
    mine->name = "Road trip";
    mine->userCreated = true;
    EXPECT_TRUE(s->addPlaylist(mine, true));
    auto twin = VideoPlaylist::init();
    twin->name = "Road trip";
    // The name alone decides: the twin is a different object and is still refused.
    EXPECT_FALSE(s->addPlaylist(twin, true));
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {{"Quorvane songs", false}, {"iPod library songs", false}, {"", false}, {"Road trip", true}, {"Holiday", true}};
    // The cases run in order on one playlist. "Road trip" is its own present name and so is
    // allowed, while names held by other playlists and the empty name are refused. The last
    // accepted name, "Holiday", is what remains.
    for (const auto& c : cases) EXPECT_EQ(s->renamePlaylist(mine, c.name), c.ok) << c.name;
    EXPECT_EQ(mine->name, "Holiday");
    // Four defaults and the one accepted playlist; the refused twin left nothing behind.
    EXPECT_EQ(s->allPlaylists().size(), 5u);
}

TEST_F(VideoStoreTest, MoveAndSortOrders) {
    auto s = store();
    auto p = myVideos();
    // Duration and views run opposite ways here, as do faves and rating. So b, c, a is both
    // shortest first (100, 200, 300) and most viewed first (30, 20, 10), and c, a, b is both most
    // faves first (9, 5, 1) and lowest rating first (1.0, 3.0, 4.5).
    struct V {
        const char* id;
        const char* title;
        uint32_t duration, views, faves;
        float rating;
    } vs[] = {{"a", "Charlie", 300, 10, 5, 3.0f}, {"b", "alpha", 100, 30, 1, 4.5f}, {"c", "Bravo", 200, 20, 9, 1.0f}};
    for (const auto& x : vs) {
        auto v = video(x.id, x.title, x.views);
        v->duration = x.duration;
        v->faveCount = x.faves;
        v->rating = x.rating;
        s->addVideo(v, p);
    }
    struct Case {
        int mode;
        std::vector<std::string> order;
    } cases[] = {
        {0, {"c", "a", "b"}},  // plain comparison: capitals first
        {1, {"b", "c", "a"}}, {2, {"a", "c", "b"}}, {3, {"a", "c", "b"}}, {4, {"b", "c", "a"}},
        {5, {"c", "a", "b"}}, {6, {"b", "a", "c"}}, {7, {"b", "a", "c"}}, {8, {"c", "a", "b"}},
    };
    for (const auto& c : cases) {
        // Each mode starts from the same order, so its result cannot depend on the sort before it.
        p->videos = {"a", "b", "c"};
        p->sort(c.mode);
        EXPECT_EQ(p->videos, c.order) << c.mode;
    }
    p->videos = {"a", "b", "c"};
    // A mode without an order of its own leaves the list as it is.
    p->sort(10);
    EXPECT_EQ(p->videos, (std::vector<std::string>{"a", "b", "c"}));
    // The order mode 9 gives is not predicted. Sorting a copy of the result checks that no id was
    // lost, doubled or added.
    p->sort(9);
    auto shuffled = p->videos;
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, (std::vector<std::string>{"a", "b", "c"}));
    p->videos = {"a", "gone", "b"};
    p->sort(0);
    EXPECT_EQ(p->videos, (std::vector<std::string>{"a", "b"}));  // the id without a stored video is dropped

    auto four = VideoPlaylist::init();
    four->videos = {"1", "2", "3", "4"};
    // The target index counts after the item is taken out: removing "1" leaves 2, 3, 4, and
    // inserting it at index 2 gives 2, 3, 1, 4.
    four->moveItem(0, 2);
    EXPECT_EQ(four->videos, (std::vector<std::string>{"2", "3", "1", "4"}));
    EXPECT_EQ(four->videosCountString(), "4 videos");
    four->videos = {"1"};
    EXPECT_EQ(four->videosCountString(), "1 video");
    four->videos.clear();
    EXPECT_EQ(four->videosCountString(), "No videos");
}

TEST_F(VideoStoreTest, AlternativeVideosPlaylistFollowsTheLastVideo) {
    auto s = store();
    auto first = video("f1");
    auto second = video("s1");
    // No alternatives are set yet, so there is no playlist to offer and the result is null.
    EXPECT_FALSE(s->getAlterativeVideosPlaylist(*first));
    first->songTitle = "Blue Sky";
    first->alternativeVideos = {"f2", "f3"};
    second->songTitle = "Red Rain";
    second->alternativeVideos = {"s2"};
    auto a = s->getAlterativeVideosPlaylist(*first);
    auto b = s->getAlterativeVideosPlaylist(*second);
    // Pointer comparison: both calls return the same playlist object, refilled for the later
    // video. Whoever still holds the result of the first call now sees the songs of the second.
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->name, "Red Rain Music Videos");
    EXPECT_EQ(b->desc, "Other music videos for Red Rain");
    EXPECT_EQ(b->videos, (std::vector<std::string>{"s2"}));
}

TEST_F(VideoStoreTest, ChannelListReloadsOnlyAfterFourDays) {
    // With a virtual clock no time passes between reading "now" and the store's own check, so ages
    // one second either side of the limit give a fixed answer.
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::Clock::setShared(clock);
    auto s = store();
    double now = platform::Date::now().secondsSinceReferenceDate;
    // Four days are 4 * 86400 = 345600 seconds. The age must be greater than that, so exactly
    // 345600 does not load yet, and without internet even an old list is not reloaded.
    struct Case {
        double ageSec;
        bool internet;
        bool loads;
    } cases[] = {{345599, true, false}, {345601, true, true}, {345601, false, false}, {345600, true, false}};
    for (const auto& c : cases) {
        NetworkStatus::setFakeStatuses(NetworkStatuses{c.internet ? 2 : 0, 2, 2});
        s->setDateLoadedServerPlaylists(platform::Date{now - c.ageSec});
        EXPECT_EQ(s->shouldLoadServerPlaylists(), c.loads) << c.ageSec;
    }
    // The clock is shared by the whole process, so the test's own must not stay in place for the
    // tests that follow.
    platform::Clock::setShared(nullptr);
}

class VideoChannelTest : public VideoStoreTest {
protected:
    void SetUp() override {
        // A skip in SetUp() keeps the test body from running, so the tests below can count on the
        // server.
        if (!env.service.running()) GTEST_SKIP() << "python3 fixture server did not start";
    }
    // Builds a list from which the tests expect one new playlist. The first name has blanks around
    // it that must be trimmed, the second is already taken by a default playlist, and the third
    // entry sits in an element that is not a channel.
    std::string channelXml(const std::string& url) {
        return "<?xml version=\"1.0\"?><channels>"
               "<channel><name> Rock Channel </name><desc>Loud</desc><thumburl>http://img/rock.png</thumburl><url>" +
               url + "</url></channel>"
               "<channelEx><name>My Music Videos</name><desc>taken</desc><thumburl/><url>x</url></channelEx>"
               "<other><name>Ignored</name></other></channels>";
    }
};

TEST_F(VideoChannelTest, ChannelListAddsChannelsOnce) {
    env.service.put("ed1/channels.xml", channelXml(env.service.server().url("/feeds/rock")));
    auto s = store();
    // "svpa" is counted for each channel added and "svprd" once at the end of a load, also when
    // the load fails.
    Counter heard({"svpa", "svprd"});
    ASSERT_TRUE(s->shouldLoadServerPlaylists());
    s->beginLoadServerPlaylists();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return heard.counts["svprd"] == 1; }));
    EXPECT_EQ(heard.counts["svpa"], 1);
    auto all = s->allPlaylists();
    // Four defaults and "Rock Channel"; the entry with the taken name and the unknown element
    // added nothing.
    ASSERT_EQ(all.size(), 5u);
    auto channel = std::dynamic_pointer_cast<ServerPlaylist>(all.back());
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->name, "Rock Channel");
    EXPECT_EQ(channel->thumbnailUrl, "http://img/rock.png");
    EXPECT_FALSE(s->shouldLoadServerPlaylists());  // loaded just now
    // One fewer than the five playlists stored, so not all of them accept videos from the user.
    EXPECT_EQ(s->getAddablePlaylists().size(), 4u);
    // Back from the file as a channel with its addresses.
    VideoPlaylistsManager::resetShared();
    auto again = std::dynamic_pointer_cast<ServerPlaylist>(store()->allPlaylists().back());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->playlistUrl, env.service.server().url("/feeds/rock"));
}

// The channel list is fetched away from the thread that asks for it (the main thread, while the
// video screen appears): the screen goes on while the service has not answered. Here the test is
// the service, on a socket of its own that it answers only after beginLoadServerPlaylists() has
// returned; the list is then read. A fetch on the calling thread gave up unanswered first, and
// its list was never read.
TEST_F(VideoChannelTest, ChannelListIsFetchedWhileTheCallerGoesOn) {
    const qvtest::LoopbackListener service = qvtest::listenOnLoopback(4);
    ASSERT_GE(service.fd, 0);
    const int listener = service.fd;
    // Must come before the load begins, so that the request goes to this test's socket instead of
    // the fixture server.
    UserData::setWebServiceBaseUrl("http://127.0.0.1:" + std::to_string(service.port) + "/");
    auto s = store();
    Counter heard({"svpa", "svprd"});
    s->beginLoadServerPlaylists();
    pollfd waiting{listener, POLLIN, 0};
    // Waiting with a limit first means the accept below finds a connection ready; alone it would
    // block for good if no request came.
    ASSERT_EQ(::poll(&waiting, 1, 60000), 1) << "no request came";
    const int connection = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ASSERT_GE(connection, 0);
    std::string request;
    char buffer[4096];
    // The request may arrive in pieces, so reading goes on to the blank line that ends the
    // headers. A closed connection or an error ends it early, and the check on the path then
    // reports what did arrive.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, size_t(n));
    }
    EXPECT_NE(request.find("/channels.xml"), std::string::npos) << request;
    const std::string list = channelXml(env.service.server().url("/feeds/rock"));
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(list.size()) +
                              "\r\nConnection: close\r\n\r\n" + list;
    // MSG_NOSIGNAL makes a client that has already hung up show as a failed send here, instead of
    // a SIGPIPE that would end the whole test program.
    EXPECT_EQ(::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL), ssize_t(reply.size()));
    ::close(connection);
    // The main loop runs from here on, and the end of the load is heard through it.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return heard.counts["svprd"] == 1; }));
    EXPECT_EQ(heard.counts["svpa"], 1);
    EXPECT_EQ(names(s->allPlaylists()).back(), "Rock Channel");
    // The address is a process-wide setting, so the fixture server's is put back.
    UserData::setWebServiceBaseUrl(env.service.server().baseUrl());
}

TEST_F(VideoChannelTest, FailedChannelListBlocksFurtherLoads) {
    std::string good = channelXml("http://127.0.0.1:1/feed");
    struct Case {
        const char* name;
        std::optional<std::string> list;  // none: the service answers 404
    } cases[] = {
        {"missing", std::nullopt},
        {"broken XML", good.substr(0, good.size() / 2)},
        {"too long", good + std::string(5000, ' ')},
    };
    // The good list is a few hundred bytes and stays well below this cap. "too long" is the same
    // valid XML with 5000 blanks after it, so its size is the one thing wrong with it.
    VideoServices::setMaxReplyBytes(2000);
    for (const auto& c : cases) {
        // Takes away the list of the case before, so that "missing" really has no file to serve.
        platform::files::remove(env.service.path("ed1/channels.xml"));
        if (c.list) env.service.put("ed1/channels.xml", *c.list);
        // A failed load blocks later ones in the same store, so each case gets a store of its own.
        VideoPlaylistsManager::resetShared();
        auto s = store();
        Counter heard({"svpa", "svprd"});
        s->beginLoadServerPlaylists();
        ASSERT_TRUE(qvtest::runMainUntil([&] { return heard.counts["svprd"] == 1; })) << c.name;
        EXPECT_EQ(heard.counts["svpa"], 0) << c.name;
        EXPECT_EQ(s->allPlaylists().size(), 4u) << c.name;
        // The internet is there and no list was loaded, yet the store does not ask again after a
        // failure.
        EXPECT_FALSE(s->shouldLoadServerPlaylists()) << c.name;
    }
}

TEST_F(VideoChannelTest, ChannelFeedRefillsTheChannel) {
    auto s = store();
    auto channel = ServerPlaylist::init(env.service.server().url("/feeds/rock"));
    channel->name = "Rock";
    ASSERT_TRUE(s->addPlaylist(channel, false));
    env.service.put("feeds/rock", vtest::feedXml({{"r1", "One", 0}, {"r2", "Two", 5, ""}, {"r3", "Three", 1, "default.jpg"}}));
    Counter heard({"svpnva", "svppd"});
    // Loading twice checks that the second load replaces the list and does not append to it.
    for (int i = 0; i < 2; ++i) channel->beginLoadingVideos();
    // Checked before the main loop runs: unlike the channel list, the videos are in place when
    // beginLoadingVideos() returns, and the loop delivers the notifications afterwards.
    EXPECT_EQ(channel->videos, (std::vector<std::string>{"r1", "r3"}));  // the entry without thumbnails is dropped
    qvtest::runMainUntil([&] { return heard.counts["svppd"] == 2; });
    // Two usable videos in each of two loads; those already known from the first load are
    // announced again.
    EXPECT_EQ(heard.counts["svpnva"], 4);
    EXPECT_TRUE(s->getVideo("r3"));

    // In "hostile id" a good entry comes before the bad one. The whole feed must be refused, so
    // "z1" may not reach the store either.
    struct Case {
        const char* name;
        std::string feed;
    } hostile[] = {
        {"no thumbnails", vtest::feedXml({{"n1", "One", 0, ""}})},
        {"hostile id", vtest::feedXml({{"z1", "One"}, {"<b>", "Two"}})},
        {"broken XML", vtest::feedXml({{"z1", "One"}}).substr(0, 200)},
    };
    for (const auto& c : hostile) {
        env.service.put("feeds/rock", c.feed);
        channel->beginLoadingVideos();
        // A well-formed feed with no usable entry is a valid answer and empties the channel. The
        // list is then filled by hand, so the failing feeds after it have something they must
        // leave alone.
        if (std::string(c.name) == "no thumbnails") {
            EXPECT_TRUE(channel->videos.empty());
            channel->videos = {"r1", "r3"};
        } else {
            EXPECT_TRUE(channel->feedParsingError()) << c.name;
            EXPECT_EQ(channel->videos, (std::vector<std::string>{"r1", "r3"})) << c.name;
            EXPECT_FALSE(s->getVideo("z1")) << c.name;
        }
    }
    // A body without a stated length that goes on past the cap is abandoned part way.
    VideoServices::setMaxReplyBytes(100000);
    // The body of 400000 bytes is four times the cap.
    channel->playlistUrl = env.service.server().url("/nolength?size=400000");
    channel->beginLoadingVideos();
    EXPECT_TRUE(channel->feedParsingError());
    EXPECT_EQ(channel->videos, (std::vector<std::string>{"r1", "r3"}));
    // Abandoning the reply part way must also remove the file it was being written to.
    EXPECT_EQ(vtest::VideosEnvironment::replyFilesLeft(), 0u);
}

TEST_F(VideoChannelTest, OwnLibraryScanFillsItsSystemPlaylist) {
    auto library = Playlists::init();
    struct Track {
        const char* title;
        const char* artist;
    } tracks[] = {{"Blue Sky", "The Band"}, {"Red Rain", "Other Band"}, {"Silence", "Nobody"}};
    for (const auto& t : tracks) {
        auto item = MediaItem::init();
        item->setTitle(std::string(t.title));
        item->setArtist(std::string(t.artist));
        library->addMediaItem(item);
    }
    // The scan reads its songs from this shared library, so it has to be in place before the scan
    // begins.
    Playlists::setAppPlaylists(library);
    // Each search gets this same reply, whatever it asked for, so the scan itself must pick the
    // entries that fit the song. Nothing fits "Silence".
    env.putSearchReply(vtest::feedXml({{"b1", "The Band - Blue Sky"}, {"b2", "Blue Sky by The Band (live)"},
                                       {"r1", "Other Band - Red Rain"}}));
    auto s = store();
    Counter heard({"vakvrpl", "kvspd"});
    s->beginSearchingKelvoraSongs();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return heard.counts["kvspd"] == 1; }, 20));
    platform::RunLoop::main().runUntilIdle();  // the store's own posts follow the scan's
    Playlists::setAppPlaylists(nullptr);
    // One for each song that found a video, Blue Sky and Red Rain.
    EXPECT_EQ(heard.counts["vakvrpl"], 2);
    auto ids = s->kelvoraPlaylist()->videos;
    // Sorted because the test does not rely on the order in which the songs were filled in.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"b1", "r1"}));
    // Both b1 and b2 fit Blue Sky: one goes into the playlist and the other becomes its
    // alternative, which is stored without being listed there.
    EXPECT_EQ(s->getVideo("b1")->alternativeVideos, (std::vector<std::string>{"b2"}));
    EXPECT_TRUE(s->getVideo("b2"));
    // The scan's end saved the store.
    platform::Value root = fileRoot();
    ASSERT_TRUE(root.contains("a"));
    // b1 and r1 from the playlist, and b2 as an alternative.
    EXPECT_EQ(root.get("a")->size(), 3u);
    // One search per song, including the one that found nothing.
    EXPECT_EQ(env.requestsStartingWith("/yt/").size(), 3u);
}

}  // namespace

namespace {

TEST_F(VideoChannelTest, CarrierOnlyLibraryScanStopsAfterTwentySearches) {
    auto library = Playlists::init();
    // Five more songs than the limit of twenty, so stopping early shows in the number of requests.
    for (int i = 0; i < 25; ++i) {
        auto item = MediaItem::init();
        item->setTitle("Song " + std::to_string(i));
        item->setArtist(std::string("Artist"));
        library->addMediaItem(item);
    }
    Playlists::setAppPlaylists(library);
    env.putSearchReply(vtest::feedXml({}));
    NetworkStatus::setFakeStatuses(NetworkStatuses{2, 1, 0});
    std::vector<std::string> alerts;
    // The presenter keeps a reference to the local list of alerts, so it has to be cleared before
    // this test returns.
    Utils::setAlertPresenter([&](const std::string& title, const std::string& message) { alerts.push_back(title + ": " + message); });
    auto parser = MusicLibParser::initWithMaxResults(0);
    parser->setParseKelvoraLib(true);
    Counter heard({"kvspd"});
    parser->beginParsing();
    // Waits for both, since the end of the scan and the alert may come in either order.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return heard.counts["kvspd"] == 1 && !alerts.empty(); }, 30));
    Playlists::setAppPlaylists(nullptr);
    Utils::setAlertPresenter(nullptr);
    EXPECT_EQ(env.requestsStartingWith("/yt/").size(), 20u);
    // Comparing the whole list also checks that the user is told once and not for each song left
    // out.
    EXPECT_EQ(alerts, (std::vector<std::string>{
                          "No WiFi Connection: To search for more music videos please connect to the Internet using WiFi"}));
}

}  // namespace

namespace {

// A scan whose searches fail (the feed answers none of them) ends saying it failed and why, not
// as a scan that found no videos; so does a search by words.
TEST_F(VideoChannelTest, FailedSearchesAreToldAsFailures) {
    auto library = Playlists::init();
    for (const char* title : {"Blue Sky", "Red Rain"}) {
        auto item = MediaItem::init();
        item->setTitle(std::string(title));
        item->setArtist(std::string("The Band"));
        library->addMediaItem(item);
    }
    Playlists::setAppPlaylists(library);
    std::vector<std::string> said;
    // The address of the list serves as the observer key. Counter would not do here, because it
    // keeps how often a name was posted but not what the notification carried.
    platform::NotificationCenter::defaultCenter().addObserver(&said, "kvspd", nullptr, [&](const platform::Notification& note) {
        const platform::Value* m = note.info("errorMessage");
        said.push_back(m ? m->stringOr("") : "<none>");
    });
    auto parser = MusicLibParser::initWithMaxResults(0);
    parser->setParseKelvoraLib(true);
    parser->beginParsing();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !said.empty(); }, 30));
    platform::NotificationCenter::defaultCenter().removeObserver(&said);
    Playlists::setAppPlaylists(nullptr);
    ASSERT_EQ(said.size(), 1u);
    // rfind with position 0 tests the beginning of the text, so the detail inside the brackets may
    // vary. "2 of 2" means that both songs of the library failed.
    EXPECT_EQ(said[0].rfind("The video search failed for 2 of 2 songs: its reply could not be downloaded (", 0), 0u) << said[0];

    auto words = YoutubeSearchEngine::initWithSearchTerm("anything", 0);
    Counter heard({"sbytde"});
    words->search();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return heard.counts["sbytde"] == 1; }, 10));
    EXPECT_TRUE(words->failed());
    // The search gives the bare reason; the sentence that counts the failed songs comes from the
    // library scan.
    EXPECT_EQ(words->failureReason().rfind("its reply could not be downloaded (", 0), 0u) << words->failureReason();
}

}  // namespace
