// The search feed and the scans against a loopback fixture service: the exact requests, the
// reading of replies, the view minimum, and replies that cannot be trusted.
#include <gtest/gtest.h>

#include "Library/MediaItem.h"
#include "Videos/MusicLibParser.h"
#include "Videos/TopSongsParser.h"
#include "Videos/YoutubeSearchEngine.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/Videos/VideosTestSupport.h"

namespace {

using vtest::Entry;

// Records notifications of the given names.
class Heard {
public:
    // Adds one observer for each name, with no particular sender. The callback holds a pointer to
    // this object and takes the lock, since a notification may be posted on another thread than
    // the one counting.
    explicit Heard(std::vector<std::string> names) {
        for (const auto& n : names)
            platform::NotificationCenter::defaultCenter().addObserver(this, n, nullptr, [this](const platform::Notification& note) {
                std::lock_guard lock(mutex);
                notes.push_back(note);
            });
    }
    // The observers must be removed before the members are destroyed, or a later notification
    // would write to a list that no longer exists.
    ~Heard() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
    size_t count(const std::string& name) {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const auto& note : notes) n += note.name == name;
        return n;
    }
    // Returns copies, so the caller can go through them without holding the lock while more
    // notifications arrive.
    std::vector<platform::Notification> named(const std::string& name) {
        std::lock_guard lock(mutex);
        std::vector<platform::Notification> out;
        for (const auto& note : notes)
            if (note.name == name) out.push_back(note);
        return out;
    }
    std::mutex mutex;
    std::vector<platform::Notification> notes;
};

class VideoFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so a machine without the
        // fixture server reports a skip and not a failure.
        if (!env.service.running()) GTEST_SKIP() << "python3 fixture server did not start";
    }
    SongPtr song(const std::string& title, const std::string& artist) {
        return Song::init(title, artist, std::nullopt, std::nullopt, 0, 0);
    }
    vtest::VideosEnvironment env;
};

TEST_F(VideoFeedTest, RequestAddressesAreExact) {
    env.putSearchReply(vtest::feedXml({}));
    const std::string prefix = "/yt/feeds/api/videos?orderby=relevance&format=6&v=2&safeSearch=none";
    // The part common to both kinds of search. A term search then asks for 50 results with the
    // words unquoted; a song search asks for 8, with title and artist each in encoded quotes.
    // Reserved characters are escaped: "&" becomes %26, "+" becomes %2B and "/" becomes %2F.
    auto term = YoutubeSearchEngine::initWithSearchTerm("Rock & Roll+Hits /now", 0);
    term->beginSearch();
    YoutubeSearchEngine::initWithSong(song("Blue Sky", "The Band"), 0)->search();
    auto seen = env.requestsStartingWith("/yt/");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], prefix + "&max-results=50&q=Rock%20%26%20Roll%2BHits%20%2Fnow");
    EXPECT_EQ(seen[1], prefix + "&max-results=8&q=%22Blue%20Sky%22%20%22The%20Band%22");

    // Songs that cannot be searched make no request at all.
    struct Case {
        const char* title;
        const char* artist;
        bool asks;
    } cases[] = {{"T", "unknown artist", false}, {"T", "Unknown Artist", true}, {"T", "", false}, {"", "A", false}};
    // Only the exact lower-case "unknown artist" stops a search; the capitalised form is still
    // sent. An empty title or artist stops it too.
    for (const auto& c : cases) {
        // The service keeps its list of requests through the loop, so each case is judged by the
        // difference and not by the total.
        size_t before = env.requestsStartingWith("/yt/").size();
        YoutubeSearchEngine::initWithSong(song(c.title, c.artist), 0)->search();
        EXPECT_EQ(env.requestsStartingWith("/yt/").size() - before, c.asks ? 1u : 0u) << c.artist;
    }
}

TEST_F(VideoFeedTest, SongSearchKeepsMatchingVideosAboveTheMinimum) {
    env.putSearchReply(vtest::feedXml({
        {"v1", "The Band - Blue Sky", 5000, "hqdefault.jpg"},
        {"v2", "The Band - Blue Sky live", 4999, "mqdefault.jpg"},
        {"v3", "Blue Sky The Band", -1, "0.jpg"},
        {"v4", "Another song", 900000, "default.jpg"},
    }));
    // The minimum is inclusive: 5000 views pass a minimum of 5000 and 4999 do not. The video given
    // -1 counts as 0 views and passes only when the minimum is 0. The fourth never passes, despite
    // its 900000 views, because its title does not match the song.
    struct Case {
        uint32_t minimum;
        std::vector<std::string> ids;
    } cases[] = {{5000, {"v1"}}, {0, {"v1", "v2", "v3"}}};
    for (const auto& c : cases) {
        auto s = song("Blue Sky", "The Band");
        YoutubeSearchEngine::initWithSong(s, c.minimum)->search();
        ASSERT_TRUE(s->videos) << c.minimum;
        std::vector<std::string> ids;
        for (const auto& v : *s->videos) ids.push_back(v->videoId);
        EXPECT_EQ(ids, c.ids) << c.minimum;
        for (const auto& v : *s->videos) EXPECT_EQ(v->songTitle, std::optional<std::string>("Blue Sky"));
    }
    auto s = song("Blue Sky", "The Band");
    YoutubeSearchEngine::initWithSong(s, 0)->search();
    const auto& v1 = s->videos->at(0);
    // hqdefault.jpg also ends in default.jpg, yet it must fill only the large slot, so the more
    // specific ending has to win. A name such as 0.jpg fills neither.
    EXPECT_TRUE(v1->largeThumbnail);
    EXPECT_FALSE(v1->smallThumbnail);
    EXPECT_EQ(v1->largeThumbnail->idVideo, "v1");
    EXPECT_EQ(v1->largeThumbnail->width, 480u);
    EXPECT_EQ(v1->duration, 200u);
    EXPECT_EQ(v1->faveCount, 7u);
    EXPECT_EQ(v1->numRates, 12u);
    EXPECT_FLOAT_EQ(v1->rating, 4.5f);
    EXPECT_EQ(v1->category, "Music");
    EXPECT_EQ(v1->datePublished->unixTime(), 1275395445.0);
    const auto& v2 = s->videos->at(1);
    EXPECT_TRUE(v2->smallThumbnail);  // mqdefault.jpg ends in default.jpg
    EXPECT_FALSE(v2->largeThumbnail);
    const auto& v3 = s->videos->at(2);
    EXPECT_EQ(v3->viewsCount, 0u);
    EXPECT_FALSE(v3->smallThumbnail || v3->largeThumbnail);

    // The service still returns the same four videos. None matches this song, so the result comes
    // from the title matching and not from an empty reply.
    auto nothing = song("No Such Song", "Nobody");
    YoutubeSearchEngine::initWithSong(nothing, 0)->search();
    EXPECT_FALSE(nothing->videos);  // absent, not an empty list
    EXPECT_EQ(vtest::VideosEnvironment::replyFilesLeft(), 0u);
}

TEST_F(VideoFeedTest, TermSearchReportsEachVideoThenTheEnd) {
    env.putSearchReply(vtest::feedXml({{"t1", "One", 10}, {"t2", "Two", 100}, {"t3", "Three", 1000}}));
    // Listening has to start before the search does, or early notifications would be missed.
    Heard heard({"nvftf", "sbytde"});
    auto search = YoutubeSearchEngine::initWithSearchTerm("anything", 100);
    search->beginSearch();
    // Runs the main loop until the end is announced. By then the videos must have been reported,
    // so they can be counted without further waiting.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return heard.count("sbytde") == 1; }));
    auto found = heard.named("nvftf");
    // With a minimum of 100, the video with 10 views is dropped, while those with exactly 100 and
    // with 1000 are reported in feed order.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<YoutubeVideo>(found[0].info("value")->asObject())->videoId, "t2");
    // The sender of the notification is the search itself, which lets a listener tell the results
    // of several searches apart.
    EXPECT_EQ(found[1].object.get(), search.get());
}

TEST_F(VideoFeedTest, UntrustworthyRepliesChangeNothingAndReport) {
    std::string good = vtest::feedXml({{"ok1", "The Band - Blue Sky"}});
    struct Case {
        const char* name;
        std::string reply;
    } cases[] = {
        {"hostile id", vtest::feedXml({{"ok1", "The Band - Blue Sky"}, {"x\"/><script>alert(1)</script>", "The Band - Blue Sky"}})},
        {"id with a path", vtest::feedXml({{"../../videos", "The Band - Blue Sky"}})},
        {"broken XML", good.substr(0, good.size() - 20)},
        {"endless body", good + std::string(300000, ' ')},
    };
    // The 300000 added blanks exceed this limit, while the other replies stay far below it and are
    // refused for their content.
    VideoServices::setMaxReplyBytes(200000);
    for (const auto& c : cases) {
        env.putSearchReply(c.reply);
        auto s = song("Blue Sky", "The Band");
        auto engine = YoutubeSearchEngine::initWithSong(s, 0);
        engine->search();
        EXPECT_FALSE(s->videos) << c.name;

        // Created anew for each case, so the counts start from zero and do not include the case
        // before.
        Heard heard({"nvftf", "sbytde"});
        auto words = YoutubeSearchEngine::initWithSearchTerm("Blue Sky", 0);
        words->beginSearch();
        platform::RunLoop::main().runUntilIdle();
        // No video of it is taken; its end is told, as a failure.
        EXPECT_EQ(heard.count("nvftf"), 0u) << c.name;
        EXPECT_EQ(heard.count("sbytde"), 1u) << c.name;
        EXPECT_TRUE(words->failed()) << c.name;
        EXPECT_EQ(vtest::VideosEnvironment::replyFilesLeft(), 0u) << c.name;
    }
    // A plain space in the id is enough to refuse it, and the failure must come with a reason that
    // can be shown.
    env.putSearchReply(vtest::feedXml({{"x y", "The Band - Blue Sky"}}));
    auto engine = YoutubeSearchEngine::initWithSearchTerm("Blue Sky", 0);
    engine->beginSearch();
    EXPECT_TRUE(engine->failed());
    EXPECT_FALSE(engine->failureReason().empty());
}

TEST_F(VideoFeedTest, ChartScanSearchesEachChartSong) {
    // Three entries: a complete one with a shop link, one without an artist, and a complete one
    // without a link. The second must stay in the list of songs but cause no search, hence three
    // songs and two requests.
    std::string chart =
        "<?xml version='1.0' encoding='utf-8'?><feed xmlns:im='http://itunes.apple.com/rss' xmlns='http://www.w3.org/2005/Atom'>"
        "<entry><im:name>Blue Sky</im:name><im:artist>The Band</im:artist>"
        "<link rel='alternate' type='text/html' href='http://store.example/blue-sky'/></entry>"
        "<entry><im:name>Lonely</im:name></entry>"
        "<entry><im:name>Red Rain</im:name><im:artist>Other Band</im:artist></entry></feed>";
    env.service.put("store/WebObjects/MZStoreServices.woa/ws/RSS/topsongs/limit=200/explicit=true/xml", chart);
    // Both searches receive this same reply, so matching by title and artist has to pick the right
    // video for each song.
    env.putSearchReply(vtest::feedXml({{"b1", "The Band - Blue Sky", 6000}, {"r1", "Other Band - Red Rain", 4000}}));
    Heard heard({"niswv", "tipd"});
    // The request for 999999 songs is cut to the 200 in the chart path above. A smaller number,
    // such as the 30 at the end, goes into the address unchanged.
    auto parser = TopSongsParser::initWithMaxResults(999999);
    parser->beginParsing();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return heard.count("tipd") == 1; }, 20));
    EXPECT_FALSE(parser->parsingStarted());
    auto songs = parser->songs();
    ASSERT_EQ(songs.size(), 3u);
    EXPECT_EQ(songs[0]->iTunesBuyUrl, std::optional<std::string>("http://store.example/blue-sky"));
    auto found = heard.named("niswv");
    ASSERT_EQ(found.size(), 1u);  // Red Rain's video is under the chart's minimum of 5000 views
    EXPECT_EQ(std::dynamic_pointer_cast<Song>(found[0].info("value")->asObject())->title, "Blue Sky");
    // The song without an artist was never asked for.
    EXPECT_EQ(env.requestsStartingWith("/yt/").size(), 2u);
    EXPECT_EQ(TopSongsParser::initWithMaxResults(30)->chartUrl(),
              env.service.server().baseUrl() + "store/WebObjects/MZStoreServices.woa/ws/RSS/topsongs/limit=30/explicit=true/xml");
}

TEST_F(VideoFeedTest, ScansStartOnlyWithTheInternet) {
    // With these statuses the scans see no internet. They are set before either parser begins.
    NetworkStatus::setFakeStatuses(NetworkStatuses{0, 0, 0});
    Heard heard({"tipd", "kvspd"});
    auto chart = TopSongsParser::initWithMaxResults(10);
    chart->beginParsing();
    auto library = MusicLibParser::initWithMaxResults(10);
    library->setParseKelvoraLib(true);
    library->beginParsing();
    // Delivers anything still queued on the main loop, so that the zero counts below are not just
    // notifications that have yet to arrive.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(chart->parsingStarted());  // stays started for good
    EXPECT_TRUE(library->parsingStarted());
    EXPECT_EQ(heard.notes.size(), 0u);
    // Looks at all requests, not only searches, so the chart itself must not have been fetched
    // either.
    EXPECT_TRUE(env.service.requests().empty());
}

}  // namespace
