// The downloads list: the exact request the web service receives, the reading of its reply, and
// that every request ends with exactly one outcome.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <thread>
#include <unordered_set>

#include "Library/MediaItem.h"
#include "Networking/NetworkPlaylist.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Downloads/DownloadsTestSupport.h"
#include "tests/tools/HttpTestServer.h"

namespace {

using dltest::ListItem;

class Outcomes : public NetworkPlaylistDelegate {
public:
    void playlistDownloadComplete(const std::vector<MediaItemPtr>& list) override { lists.push_back(list.size()); }
    void playlistFailedWithError(const std::string& message) override { failures.push_back(message); }
    std::vector<size_t> lists;
    std::vector<std::string> failures;
};

class NetworkPlaylistTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!service.running()) GTEST_SKIP() << "python3 fixture server did not start";
    }
    // Runs one request; the outcomes the delegate heard are in `heard` afterwards.
    std::optional<std::vector<MediaItemPtr>> fetch(const std::string& passCode = "0",
                                                   std::optional<std::string> email = std::nullopt) {
        heard = std::make_shared<Outcomes>();
        request = NetworkPlaylist::initWithPassCode(passCode, email, heard);
        auto list = request->download();
        platform::RunLoop::main().runUntilIdle();
        return list;
    }
    dltest::EditionResources resources;
    dltest::Service service;
    std::shared_ptr<Outcomes> heard;
    NetworkPlaylistPtr request;
};

// The service gets the digest party peers get, never the machine id itself.
TEST_F(NetworkPlaylistTest, TheDeviceIdentifierIsNotTheMachineId) {
    std::string id = NetworkPlaylist::deviceIdentifier();
    EXPECT_EQ(id, MediaItem::deviceUniqueIdentifier());
    if (auto machine = platform::files::readText("/etc/machine-id")) {
        std::string hex;
        for (char c : *machine)
            if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
        if (!hex.empty()) {
            EXPECT_EQ(id, MediaItem::deviceIdentifierForMachineId(hex));
            EXPECT_EQ(id.find(hex), std::string::npos);
            std::string upper = hex;
            for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(id.find(upper), std::string::npos);
        }
    }
}

TEST_F(NetworkPlaylistTest, TheServiceReceivesTheExactQuery) {
    service.putList(dltest::listXml({}));
    std::string di = NetworkPlaylist::escapeQueryValue(NetworkPlaylist::deviceIdentifier());
    std::string dm = NetworkPlaylist::escapeQueryValue(NetworkPlaylist::deviceModel());
    std::string brd = std::to_string(UserData::getProductBrandID());
    std::string v = platform::bundle::infoValue("CFBundleVersion").stringOr("");
    std::string common = "&di=" + di + "&dm=" + dm + "&brd=" + brd + "&v=" + v;
    struct Case {
        const char* name;
        std::string passCode;
        std::optional<std::string> email;
        std::string query;
    } cases[] = {
        {"no address", "0", std::nullopt, "pc=0" + common},
        {"empty address", "1234", std::string(""), "pc=1234" + common},
        {"address with a space", "77", std::string("dj mix@example.com"), "pc=77" + common + "&e=dj%20mix@example.com"},
        {"reserved characters", "5", std::string("a+b&c=d/e@x.org"), "pc=5" + common + "&e=a%2Bb%26c%3Dd%2Fe@x.org"},
        {"non-ASCII", "5", std::string("j\xC3\xB6rg@x.org"), "pc=5" + common + "&e=j%C3%B6rg@x.org"},
    };
    for (const auto& c : cases) {
        size_t before = service.requests().size();
        ASSERT_TRUE(fetch(c.passCode, c.email)) << c.name;
        auto reqs = service.requests();
        ASSERT_EQ(reqs.size(), before + 1) << c.name;
        EXPECT_EQ(reqs.back(), "/ed1/gpls.ashx?" + c.query) << c.name;
    }
    EXPECT_EQ(v, "1.0");
}

TEST_F(NetworkPlaylistTest, OutcomesOfTheReply) {
    struct Case {
        const char* name;
        std::string reply;  // "" for no list at all (404)
        bool ok;
        size_t items;
        std::string failure;
    } cases[] = {
        {"empty list", dltest::listXml({}), true, 0, ""},
        {"two items", dltest::listXml({{.title = "A", .fileName = "a", .fileHash = "h1"}, {.title = "B", .fileName = "b", .fileHash = "h2"}}), true, 2, ""},
        {"items and an error", dltest::listXml({{.title = "A", .fileName = "a"}}, "<error>bad</error>"), false, 0, "Unknown passcode."},
        {"error only", "<items><error/></items>", false, 0, "Unknown passcode."},
        {"not XML", "<items><item>", false, 0, "Failed to get server playlist"},
        {"empty reply", " ", false, 0, "Failed to get server playlist"},
        {"error then broken", "<items><error/><item>", false, 0, "Failed to get server playlist"},
    };
    for (const auto& c : cases) {
        service.putList(c.reply);
        auto list = fetch();
        EXPECT_EQ(list.has_value(), c.ok) << c.name;
        if (list) {
            EXPECT_EQ(list->size(), c.items) << c.name;
        }
        // Exactly one outcome reaches the delegate.
        EXPECT_EQ(heard->lists.size() + heard->failures.size(), 1u) << c.name;
        if (!c.ok) {
            ASSERT_EQ(heard->failures.size(), 1u) << c.name;
            EXPECT_EQ(heard->failures[0], c.failure) << c.name;
        }
        // The reply file is gone.
        EXPECT_FALSE(platform::files::exists(request->replyFilePath())) << c.name;
    }
}

TEST_F(NetworkPlaylistTest, FetchFailuresGiveTheFetchersTextsAndLogNoAddress) {
    platform::files::remove(service.path("ed1/gpls.ashx"));
    struct Case {
        const char* name;
        std::string base;
        std::string text;
    } cases[] = {
        {"no list", service.server().baseUrl(), "Download failed. File not found on server."},
        {"refused", "http://127.0.0.1:1/", "Download failed. Please try again."},
    };
    for (const auto& c : cases) {
        UserData::setWebServiceBaseUrl(c.base);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(fetch("0", std::string("secret.person@example.org"))) << c.name;
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(heard->failures.size(), 1u) << c.name;
        EXPECT_EQ(heard->failures[0], c.text) << c.name;
        EXPECT_EQ(log.find("secret.person"), std::string::npos) << c.name << ": " << log;
    }
    UserData::setWebServiceBaseUrl(service.server().baseUrl());
}

TEST_F(NetworkPlaylistTest, ReadsEveryFieldOfAnItem) {
    service.putList(
        "<items><title>ignored before any item</title><item>"
        "<title>  Spaced Title  </title><artist>Artist &amp; Co</artist><duration>245.5</duration>"
        "<incuepoint>1.25</incuepoint><outcuepoint>240</outcuepoint><filename>trk01</filename>"
        "<filetype>mp3</filetype><filehash>abc123</filehash><filesize>5242880</filesize><url>files/trk01.mp3</url>"
        "<bpm>   126.5xyz</bpm><bpm1>128</bpm1><fcb>7</fcb><loudnessimageurl>img/l.png</loudnessimageurl>"
        "<spectralimageurl>img/s.png</spectralimageurl><beatsfileurl>b/t.html</beatsfileurl>"
        "<coverimageurl>c/c.png</coverimageurl><squareCoverImageUrl>wrong/caps.png</squareCoverImageUrl>"
        "<previewlowurl>p/low.mp3</previewlowurl><previewhighurl>p/high.mp3</previewhighurl>"
        "<dateuploaded>2011-05-03 17:04:05</dateuploaded><promo></promo><buyurl>http://store/x</buyurl>"
        "<unknown>x</unknown></item>"
        "<item><filename>second</filename><filetype>wav</filetype><squareCoverimageurl>sq.png</squareCoverimageurl>"
        "<dateuploaded>2011-05-03T17:04:05</dateuploaded><bpm>none</bpm><filesize>99999999999</filesize></item></items>");
    auto list = fetch();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    const MediaItem& a = *(*list)[0];
    EXPECT_EQ(a.title(), "  Spaced Title  ");
    EXPECT_EQ(a.artist(), "Artist & Co");
    EXPECT_FLOAT_EQ(float(a.duration()), 245.5f);
    EXPECT_FLOAT_EQ(*a.inCuePoint(), 1.25f);
    EXPECT_FLOAT_EQ(*a.outCuePoint(), 240.0f);
    EXPECT_EQ(a.fileName(), "trk01");
    EXPECT_EQ(a.fileType(), "mp3");
    EXPECT_EQ(a.fileHash(), "abc123");
    EXPECT_EQ(a.fileSize(), 5242880);
    EXPECT_EQ(a.url(), "files/trk01.mp3");
    EXPECT_FLOAT_EQ(a.bpm(), 128.0f);  // the later of bpm and bpm1
    EXPECT_EQ(a.firstCommonBeat(), 7);
    EXPECT_EQ(a.loudnessImageUrl(), "img/l.png");
    EXPECT_EQ(a.spectralImageUrl(), "img/s.png");
    EXPECT_EQ(a.beatsfileUrl(), "b/t.html");
    EXPECT_EQ(a.coverImageUrl(), "c/c.png");
    EXPECT_EQ(a.squareCoverImageUrl(), "");  // other capitals are another element
    EXPECT_EQ(a.previewLowUrl(), "p/low.mp3");
    EXPECT_EQ(a.previewHighUrl(), "p/high.mp3");
    EXPECT_TRUE(a.promoTrack());
    EXPECT_EQ(a.iTunesBuyUrl(), "http://store/x");
    // A 24-hour clock: 17 o'clock, in the local time zone.
    ASSERT_TRUE(a.dateUploaded());
    std::tm tm{};
    tm.tm_year = 111, tm.tm_mon = 4, tm.tm_mday = 3, tm.tm_hour = 17, tm.tm_min = 4, tm.tm_sec = 5, tm.tm_isdst = -1;
    EXPECT_DOUBLE_EQ(a.dateUploaded()->unixTime(), double(std::mktime(&tm)));

    const MediaItem& b = *(*list)[1];
    EXPECT_EQ(b.squareCoverImageUrl(), "sq.png");
    EXPECT_FALSE(b.dateUploaded());
    EXPECT_FLOAT_EQ(b.bpm(), 0.0f);
    EXPECT_FALSE(b.promoTrack());
    EXPECT_EQ(b.fileSize(), int64_t(INT32_MAX));
}

// A list's numbers that no track may have (a length or cue point that is not a finite number of
// seconds 0 or more, a tempo the BPM editor refuses, a first common beat that indexes no beat)
// used to be stored as they came; each is none, as when the list gives none.
TEST_F(NetworkPlaylistTest, NumbersNoTrackMayHaveAreNone) {
    struct {
        const char* element;
        const char* text;
        std::optional<double> kept;
    } cases[] = {{"duration", "nan", {}},     {"duration", "inf", {}},       {"duration", "-5", {}},
                 {"duration", "245.5", 245.5}, {"bpm", "nan", {}},           {"bpm", "-5", {}},
                 {"bpm", "1e9", {}},           {"bpm1", "inf", {}},          {"bpm", "126.5", 126.5},
                 {"fcb", "99999999999999999999", {}}, {"fcb", "-1", {}},     {"fcb", "7", 7},
                 {"incuepoint", "nan", {}},    {"outcuepoint", "-1", {}},    {"incuepoint", "1.25", 1.25}};
    std::string xml = "<items>";
    for (size_t i = 0; i < std::size(cases); ++i)
        xml += "<item><filename>n" + std::to_string(i) + "</filename><filetype>mp3</filetype><" + cases[i].element + ">" +
               cases[i].text + "</" + cases[i].element + "></item>";
    service.putList(xml + "</items>");
    auto list = fetch();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const MediaItem& m = *(*list)[i];
        const std::string e = cases[i].element;
        SCOPED_TRACE(e + " " + cases[i].text);
        std::optional<double> got;
        if (e == "duration" && m.hasDuration()) got = m.duration();
        if ((e == "bpm" || e == "bpm1") && m.hasBpm()) got = m.bpm();
        if (e == "fcb" && m.firstCommonBeat()) got = *m.firstCommonBeat();
        if (e == "incuepoint" && m.inCuePoint()) got = *m.inCuePoint();
        if (e == "outcuepoint" && m.outCuePoint()) got = *m.outCuePoint();
        EXPECT_EQ(got, cases[i].kept);
    }
}

// A name that is not a plain file name (a folder in it, or a control character, which no stored
// record may hold) is left out.
TEST_F(NetworkPlaylistTest, ItemsWhoseFilesWouldLeaveTheTracksFolderAreLeftOut) {
    struct Case {
        std::string fileName, fileType;
        bool kept;
    } cases[] = {
        {"good", "mp3", true},     {"good2", "WAV", true},   {"../escape", "mp3", false}, {"a/b", "mp3", false},
        {"..", "mp3", false},      {"", "mp3", false},       {"a\\b", "mp3", false},      {"evil", "sh", false},
        {"evil2", "../mp3", false}, {"plain", "", true},       {"tab\tbed", "mp3", false},
    };
    std::vector<ListItem> items;
    for (const auto& c : cases) items.push_back({.title = c.fileName, .fileName = c.fileName, .fileType = c.fileType});
    service.putList(dltest::listXml(items));
    auto list = fetch();
    ASSERT_TRUE(list);
    std::vector<std::string> kept;
    for (const auto& m : *list) kept.push_back(m->fileName());
    std::vector<std::string> expected;
    for (const auto& c : cases)
        if (c.kept) expected.push_back(c.fileName);
    EXPECT_EQ(kept, expected);
}

TEST(NetworkPlaylistNumbersTest, ReadsNumbersAsTheServiceWritesThem) {
    struct Case {
        const char* text;
        float f;
        int32_t i;
    } cases[] = {
        {"12", 12, 12},       {"  7.5", 7.5f, 7},    {"-3x", -3, -3},     {"", 0, 0},
        {"abc", 0, 0},        {"+4", 4, 4},          {"1e2", 100, 1},     {"99999999999", 99999999999.0f, INT32_MAX},
        {"-99999999999", -99999999999.0f, INT32_MIN},
    };
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(NetworkPlaylist::floatValue(c.text), c.f) << c.text;
        EXPECT_EQ(NetworkPlaylist::intValue(c.text), c.i) << c.text;
    }
    for (const char* bad : {"2011-05-03T17:04:05", "2011-5-3 17:04:05", "2011-05-03 24:00:00", "2011-02-30 10:00:00",
                            "2011-05-03 17:04", " 2011-05-03 17:04:05"})
        EXPECT_FALSE(NetworkPlaylist::dateValue(bad)) << bad;
    EXPECT_TRUE(NetworkPlaylist::dateValue("2011-12-31 00:00:00"));
}

}  // namespace

// A hostile service answering the list with 2 GiB (stated, or streamed without a length) is cut
// off at the list's cap: the request fails with the fetcher's text, leaves no file, and the
// process never holds more than the cap.
TEST_F(NetworkPlaylistTest, AListReplyOfTwoGibibytesIsRefusedWithBoundedMemory) {
    pid_t pid = -1;
    int port = qvtest::startPythonFixture("hostile_server.py", {"127.0.0.9"}, &pid);
    if (port == 0) GTEST_SKIP() << "python3 hostile server did not start";
    for (const char* mode : {"huge", "unstated"}) {
        UserData::setWebServiceBaseUrl("http://127.0.0.9:" + std::to_string(port) + "/" + mode + "/");
        const long before = qvtest::residentKiB();
        EXPECT_FALSE(fetch()) << mode;
        const long growth = qvtest::residentKiB() - before;
        ASSERT_EQ(heard->failures.size(), 1u) << mode;
        EXPECT_EQ(heard->failures[0], "Download failed. Please try again.") << mode;
        EXPECT_FALSE(platform::files::exists(request->replyFilePath())) << mode;
        EXPECT_FALSE(platform::files::exists(request->replyFilePath() + ".part")) << mode;
        EXPECT_LT(growth, 160 * 1024) << mode;
        std::printf("downloads list, %s 2 GiB reply: refused, resident memory %+ld KiB\n", mode, growth);
    }
    UserData::setWebServiceBaseUrl(service.server().baseUrl());
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

namespace {
// A list of `count` minimal items (35 bytes each, as short as an item can be), then `tail`.
std::string minimalList(size_t count, const std::string& tail = "</items>") {
    static const std::string item = "<item><filename>a</filename></item>";
    std::string xml = "<items>";
    xml.reserve(item.size() * count + 64);
    for (size_t i = 0; i < count; ++i) xml += item;
    return xml + tail;
}
}  // namespace

// A list far longer than the screen shows is cut to its first items, said once in the log; the
// rest is still read through, so an "error" element or broken XML past the cut still fails the
// request. A 32 MiB list of 958,696 items costs memory in proportion to the items kept.
TEST_F(NetworkPlaylistTest, AListLongerThanTheScreenKeepsIsCutAndSaysSo) {
    const size_t cap = NetworkPlaylist::kMaxListItems;
    struct Case {
        const char* name;
        size_t count;
        std::string tail;
        bool ok;
        size_t kept;
        std::string failure;
    } cases[] = {
        {"the cap exactly", cap, "</items>", true, cap, ""},
        {"one past the cap", cap + 1, "</items>", true, cap, ""},
        {"an error past the cut", 3 * cap, "<error/></items>", false, 0, "Unknown passcode."},
        {"broken past the cut", 3 * cap, "</wrong>", false, 0, "Failed to get server playlist"},
        {"32 MiB", 958696, "</items>", true, cap, ""},
    };
    for (const auto& c : cases) {
        std::string reply = minimalList(c.count, c.tail);
        ASSERT_LE(int64_t(reply.size()), NetworkPlaylist::kMaxListBytes) << c.name;
        service.putList(reply);
        reply = std::string();
        const long before = qvtest::residentKiB();
        testing::internal::CaptureStderr();
        auto list = fetch();
        std::string log = testing::internal::GetCapturedStderr();
        const long growth = qvtest::residentKiB() - before;
        ASSERT_EQ(list.has_value(), c.ok) << c.name << log;
        EXPECT_EQ(heard->lists.size() + heard->failures.size(), 1u) << c.name;
        EXPECT_EQ(request->listedItems(), c.count) << c.name;
        EXPECT_EQ(request->listWasCut(), c.count > cap) << c.name;
        if (list) {
            EXPECT_EQ(list->size(), c.kept) << c.name;
            std::string said = "the reply lists " + std::to_string(c.count) + " items; only the first " + std::to_string(cap) + " are read";
            EXPECT_EQ(log.find(said) != std::string::npos, c.count > cap) << c.name << log;
        } else {
            ASSERT_EQ(heard->failures.size(), 1u) << c.name;
            EXPECT_EQ(heard->failures[0], c.failure) << c.name;
        }
        EXPECT_FALSE(platform::files::exists(request->replyFilePath())) << c.name;
        // Reading all 958,696 items once took over 800 MiB.
        EXPECT_LT(growth, 96 * 1024) << c.name;
        std::printf("downloads list, %s (%zu items, %zu bytes): resident memory %+ld KiB\n", c.name, c.count,
                    c.count * 35, growth);
    }
}

// The songs the library holds are left out as the list is read, before the cap: with the first
// 2,000 of the list downloaded, the new songs after them are kept and the list is not cut; past
// the cap, held songs do not count as cut. The lookup is asked on the reading thread, once for
// each listed item, never on the main thread (which may be drawing meanwhile).
TEST_F(NetworkPlaylistTest, SongsTheLibraryHoldsAreLeftOutBeforeTheCap) {
    const size_t cap = NetworkPlaylist::kMaxListItems;
    auto itemOf = [](size_t i) {
        return "<item><filename>s" + std::to_string(i) + "</filename><filehash>h" + std::to_string(i) + "</filehash></item>";
    };
    struct Case {
        const char* name;
        size_t held, fresh;  // the first `held` items are the library's, `fresh` new ones follow
        size_t kept;
        bool cut;
    } cases[] = {
        {"the first 2000 held, 3 new after them", cap, 3, 3, false},
        {"100 held, 2000 new", 100, cap, cap, false},
        {"100 held, 2001 new", 100, cap + 1, cap, true},
    };
    for (const auto& c : cases) {
        std::string xml = "<items>";
        auto held = std::make_shared<std::unordered_set<std::string>>();
        for (size_t i = 0; i < c.held + c.fresh; ++i) {
            xml += itemOf(i);
            if (i < c.held) held->insert("h" + std::to_string(i));
        }
        // One more held song past everything: past the cap it is not a song cut off.
        xml += itemOf(0) + "</items>";
        service.putList(xml);
        heard = std::make_shared<Outcomes>();
        request = NetworkPlaylist::initWithPassCode("0", std::nullopt, heard);
        // Written by the reading thread, read here after download() has joined it.
        size_t asked = 0, askedOnMain = 0;
        const auto mainThread = std::this_thread::get_id();
        request->setLeftOut([held, &asked, &askedOnMain, mainThread](const std::string& hash) {
            ++asked;
            if (std::this_thread::get_id() == mainThread) ++askedOnMain;
            return held->count(hash) > 0;
        });
        auto list = request->download();
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(asked, c.held + c.fresh + 1) << c.name;
        EXPECT_EQ(askedOnMain, 0u) << c.name;
        ASSERT_TRUE(list) << c.name;
        EXPECT_EQ(list->size(), c.kept) << c.name;
        if (!list->empty()) {
            EXPECT_EQ(list->front()->fileHash(), "h" + std::to_string(c.held)) << c.name;
        }
        EXPECT_EQ(request->listWasCut(), c.cut) << c.name;
        EXPECT_EQ(request->leftOutItems(), c.held + 1) << c.name;
        EXPECT_EQ(request->listedItems(), c.held + c.fresh + 1) << c.name;
    }
}
