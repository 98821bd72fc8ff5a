/*
 * Checks how a look-up turns the service's XML replies into lists of image addresses, and how it
 * ends when the replies are missing, broken or far too large. Each case writes replies below the
 * served folder, runs a look-up for an artist and title, and drives the main loop until the
 * listener is told. It then compares the image lists, the requests the server saw and the XML
 * files left in the temporary folder. The chain under test is search, then one query for each
 * release found, then the artist. Escaping and the address filter are also tested directly,
 * without a server.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "Library/CoverArt.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/HttpTestServer.h"
#include "CoverArtService.h"

// The fixture class lives in a header that several test files include, so its static members are
// defined here, once for the whole program. Each suite's SetUpTestSuite fills them before its
// first test.
qvtest::TempDir* CoverArtServiceTest::dir_ = nullptr;
qvtest::HttpTestServer* CoverArtServiceTest::server_ = nullptr;

namespace {

// Counts the calls where a flag would do for waiting, so that a listener told twice is noticed.
struct DoneCounter : CoverArtEvents {
    int done = 0;
    void coverArtParsingDone() override { ++done; }
};

class CoverArtTest : public CoverArtServiceTest {
protected:
    // Runs one look-up to its end and returns it for inspection. The caller keeps the counter,
    // because the number of notices is itself something to check.
    std::shared_ptr<CoverArt> lookUp(const std::string& artist, const std::string& title,
                                     const std::shared_ptr<DoneCounter>& counter) {
        auto art = CoverArt::init(artist, title, counter);
        EXPECT_TRUE(art->searchForImages());
        EXPECT_TRUE(qvtest::runMainUntil([&] { return counter->done > 0; }, 20));
        qvtest::runMainUntil([] { return false; }, 0.1);  // anything told twice
        return art;
    }

    // Looks only at requests made since this test's SetUp. A prefix that ends in "?" pins the
    // whole path: "/api/release/100?" does not match a query for release 1000.
    size_t countRequests(const std::string& prefix) const {
        auto r = requests();
        return std::count_if(r.begin(), r.end(), [&](const std::string& s) { return s.starts_with(prefix); });
    }

};

// The second image has no "uri150", so its full address has to stand in as the preview and keep
// both lists the same length.
const char* kArtistReply = R"(<resp><artist><name>Band</name><images>
  <image type="primary" uri="http://img.example/a1.jpg" uri150="http://img.example/a1-150.jpg"/>
  <image type="secondary" uri="https://img.example/a2.jpg"/>
</images></artist></resp>)";

// A folder that cannot be opened yields an empty list as well. The names come in directory order,
// which is not sorted.
std::vector<std::string> xmlFilesIn(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).ends_with(".xml")) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

TEST_F(CoverArtTest, CollectsReleaseImagesPrimaryFirstThenArtistImages) {
    // Three results name only two different ids, 100 and 200; the repeated one must not be fetched
    // again.
    reply("search", R"(<resp><searchresults>
        <result><uri>http://www.example/Band-Song/release/100</uri></result>
        <result><uri>http://www.example/Band-Other/release/200</uri></result>
        <result><uri>http://www.example/Band-Song-Again/release/100</uri></result>
      </searchresults></resp>)");
    // Of these five images three survive: the one without "uri" and the one with a file address
    // are dropped. r1-c stays, but its unusable preview address gives way to its full one. The
    // primary image is listed last here and must still come out first.
    reply("release/100", R"(<resp><release><images>
        <image type="secondary" uri="http://img.example/r1-b.jpg" uri150="http://img.example/r1-b-150.jpg"/>
        <image type="secondary" uri150="http://img.example/no-uri-150.jpg"/>
        <image type="secondary" uri="file:///etc/passwd"/>
        <image type="secondary" uri="http://img.example/r1-c.jpg" uri150="javascript:alert-1"/>
        <image type="primary" uri="http://img.example/r1-a.jpg"/>
      </images></release></resp>)");
    reply("release/200", R"(<resp><release><images>
        <image type="primary" uri="http://img.example/r2-a.jpg" uri150="http://img.example/r2-a-150.jpg"/>
      </images><tracklist/></release></resp>)");
    reply("artist/Band", kArtistReply);

    auto counter = std::make_shared<DoneCounter>();
    auto art = lookUp("Band", "Song", counter);
    EXPECT_EQ(counter->done, 1);

    // Each release's block keeps its own order (primary first); the releases report in whatever
    // order their replies arrive.
    const std::vector<std::string> r1 = {"http://img.example/r1-a.jpg", "http://img.example/r1-b.jpg",
                                         "http://img.example/r1-c.jpg"};
    // Previews run parallel to the images: entry i here is the preview of entry i in the list
    // above, with the full address where no usable preview was given.
    const std::vector<std::string> r1p = {"http://img.example/r1-a.jpg", "http://img.example/r1-b-150.jpg",
                                          "http://img.example/r1-c.jpg"};
    const std::vector<std::string> r2 = {"http://img.example/r2-a.jpg"};
    const std::vector<std::string> r2p = {"http://img.example/r2-a-150.jpg"};
    // The first list is taken by value, so it can be extended and returned while the caller's
    // vectors stay as they are for the other branch.
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The first entry tells which release reported first. Either order is accepted, but the blocks
    // may not be interleaved, and the previews must follow the same order as the images.
    if (art->arrTitleImages().front() == r2.front()) {
        EXPECT_EQ(art->arrTitleImages(), join(r2, r1));
        EXPECT_EQ(art->arrTitlePreviewImages(), join(r2p, r1p));
    } else {
        EXPECT_EQ(art->arrTitleImages(), join(r1, r2));
        EXPECT_EQ(art->arrTitlePreviewImages(), join(r1p, r2p));
    }
    EXPECT_EQ(art->arrArtistImages(),
              (std::vector<std::string>{"http://img.example/a1.jpg", "https://img.example/a2.jpg"}));
    EXPECT_EQ(art->arrArtistPreviewImages(),
              (std::vector<std::string>{"http://img.example/a1-150.jpg", "https://img.example/a2.jpg"}));

    // Two "uri" texts with the same id make one release query; every query carries the key.
    EXPECT_EQ(countRequests("/api/release/100?"), 1u);
    EXPECT_EQ(countRequests("/api/release/200?"), 1u);
    for (const std::string& r : requests()) EXPECT_TRUE(r.ends_with("f=xml&api_key=0123456789")) << r;
    EXPECT_EQ(requests().front(), "/api/search?type=releases&q=Band%20Song&f=xml&api_key=0123456789");
    // The artist is asked for last, after the search and both releases.
    EXPECT_EQ(requests().back(), "/api/artist/Band?f=xml&api_key=0123456789");

    // The replies were read and deleted.
    EXPECT_TRUE(xmlFilesIn(Utils::getTempDirPath()).empty());
}

TEST_F(CoverArtTest, SearchWithoutResultsGoesStraightToTheArtist) {
    reply("search", "<resp><searchresults numResults=\"0\"/></resp>");
    reply("artist/Band", kArtistReply);
    auto counter = std::make_shared<DoneCounter>();
    auto art = lookUp("Band", "Song", counter);
    // With no release to fetch, the look-up must still go on to the artist and not end at the
    // empty search.
    EXPECT_EQ(countRequests("/api/release/"), 0u);
    EXPECT_EQ(countRequests("/api/artist/Band?"), 1u);
    EXPECT_TRUE(art->arrTitleImages().empty());
    EXPECT_EQ(art->arrArtistImages().size(), 2u);
}

TEST_F(CoverArtTest, OutsideTextReachesTheServiceEscaped) {
    // The artist and title are escaped as query text and as a path segment; a release id that
    // is not a plain number stays one path segment.
    reply("search", "<resp><uri>http://www.example/x/release/7?x=1#top</uri><uri>http://www.example/..</uri></resp>");
    auto counter = std::make_shared<DoneCounter>();
    // The slash and question mark in the artist matter most: unescaped, the one would split the
    // path segment and the other would start the query too early.
    lookUp("AC/DC & Co?", "Back: In+Out", counter);
    auto r = requests();
    ASSERT_FALSE(r.empty());
    // Artist and title are joined by a space before escaping, which is why "%20" stands between
    // "Co%3F" and "Back".
    EXPECT_EQ(r.front(),
              "/api/search?type=releases&q=AC%2FDC%20%26%20Co%3F%20Back%3A%20In%2BOut&f=xml&api_key=0123456789");
    // The id is taken as all the text after "release/", here "7?x=1#top", and its "?", "=" and "#"
    // are escaped so that they cannot begin a query or a fragment.
    EXPECT_EQ(countRequests("/api/release/7%3Fx%3D1%23top?f=xml"), 1u);
    // An address that ends in ".." must not be turned into a release query that climbs out of the
    // release path.
    EXPECT_EQ(countRequests("/api/release/..?"), 0u);
    EXPECT_EQ(countRequests("/api/artist/AC%2FDC%20%26%20Co%3F?f=xml"), 1u);
}

TEST_F(CoverArtTest, FailuresEndWithNoImages) {
    struct Case {
        const char* name;
        const char* search;   // nullptr: no file (404)
        const char* release;  // nullptr: no file (404)
        const char* artist;   // nullptr: no file (404)
    };
    // In the malformed rows the text breaks off inside a tag, so not even one image element is
    // complete. The last row carries its release address in an entity, which the parser is
    // expected not to expand.
    const Case cases[] = {
        {"search missing", nullptr, nullptr, nullptr},
        {"search malformed", "<resp><uri>http://x/release/5</uri", nullptr, nullptr},
        {"search not XML at all", "\x89PNG garbage", nullptr, nullptr},
        {"release and artist missing", "<resp><uri>http://x/release/5</uri></resp>", nullptr, nullptr},
        {"release and artist malformed", "<resp><uri>http://x/release/5</uri></resp>", "<images><image",
         "<resp><images><image uri=\"http://i/1.jpg\""},
        {"release without images", "<resp><uri>http://x/release/5</uri></resp>", "<resp><release/></resp>",
         "<resp><artist/></resp>"},
        {"entities refused", "<!DOCTYPE r [<!ENTITY e \"http://x/release/5\">]><r><uri>&e;</uri></r>", nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replies from the previous row would otherwise be served again for the entries that are
        // null here and are meant to answer 404.
        qvtest::runCommand("rm -rf '" + dir_->file("api") + "'");
        requestsBefore_ = server_->requests().size();
        if (c.search) reply("search", c.search);
        if (c.release) reply("release/5", c.release);
        if (c.artist) reply("artist/Band", c.artist);
        auto counter = std::make_shared<DoneCounter>();
        auto art = lookUp("Band", "Song", counter);
        // A failure is reported just like a success, exactly once, so a listener waiting for the
        // end is not left hanging.
        EXPECT_EQ(counter->done, 1);
        EXPECT_TRUE(art->arrTitleImages().empty());
        EXPECT_TRUE(art->arrTitlePreviewImages().empty());
        EXPECT_TRUE(art->arrArtistImages().empty());
        EXPECT_TRUE(art->arrArtistPreviewImages().empty());
        // Downloaded replies have to be deleted on the failing paths too, not only after a clean
        // parse.
        EXPECT_TRUE(xmlFilesIn(Utils::getTempDirPath()).empty());
    }
}

TEST_F(CoverArtTest, ArtistImagesCollectedBeforeABrokenReplyStillCount) {
    reply("search", "<resp/>");
    // The first image element is closed before the text breaks off, while the second lacks the end
    // of its tag, so only the first can be collected.
    reply("artist/Band", "<resp><images><image uri=\"http://i/1.jpg\"/><image uri=\"http://i/2.jpg\"");
    auto counter = std::make_shared<DoneCounter>();
    auto art = lookUp("Band", "Song", counter);
    EXPECT_EQ(art->arrArtistImages(), (std::vector<std::string>{"http://i/1.jpg"}));
}

TEST_F(CoverArtTest, ACancelledLookupTellsNobody) {
    reply("search", "<resp/>");
    reply("artist/Band", kArtistReply);
    auto counter = std::make_shared<DoneCounter>();
    auto art = CoverArt::init("Band", "Song", counter);
    art->searchForImages();
    art->cancel();
    // The counter cannot signal the end of a cancelled look-up, so the wait is on finished(),
    // which must become true all the same.
    EXPECT_TRUE(qvtest::runMainUntil([&] { return art->finished(); }, 20));
    // Leaves another 0.2 s for a notice that might come late; only then does a count of zero mean
    // something.
    qvtest::runMainUntil([] { return false; }, 0.2);
    EXPECT_EQ(counter->done, 0);
}

// These are plain functions on text, so the test uses no fixture and runs even where the server
// cannot start.
TEST(CoverArtText, Escaping) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc-._~XYZ09", "abc-._~XYZ09"},
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"a b", "a%20b"},
        {"Bj\xC3\xB6rk", "Bj%C3%B6rk"},
    };
    // Letters, digits and "-._~" pass unchanged, and other bytes become "%" with two capital hex
    // digits. Escaping works byte by byte: the two UTF-8 bytes C3 B6 of one letter give "%C3%B6".
    for (const auto& [in, out] : cases) EXPECT_EQ(coverart::escape(in), out) << in;

    const std::pair<const char*, bool> addresses[] = {
        {"http://img.example/a.jpg", true}, {"HTTPS://img.example/a.jpg", true}, {"file:///etc/passwd", false},
        {"ftp://img.example/a.jpg", false}, {"http:///a.jpg", false},            {"http://img.example/a b.jpg", false},
        {"", false},
    };
    for (const auto& [address, ok] : addresses) EXPECT_EQ(coverart::isWebAddress(address), ok) << address;
}

}  // namespace

// A hostile service answering with a 2 MB gzip body that inflates to 2 GiB, or a reply of 2 GiB:
// each document read stops at its cap, the look-up ends with no images and no file left, and the
// process never holds the inflated reply.
TEST_F(CoverArtTest, AGzipBombOrAHugeReplyEndsTheLookUpWithBoundedMemory) {
    pid_t pid = -1;
    // The fixture reports the port it listens on, and 0 stands for a server that did not start.
    // The pid is kept so that the process can be ended and reaped at the close of the test.
    int port = qvtest::startPythonFixture("hostile_server.py", {"127.0.0.9"}, &pid);
    if (port == 0) GTEST_SKIP() << "python3 hostile server did not start";
    for (const char* mode : {"bomb", "huge"}) {
        SCOPED_TRACE(mode);
        // The first path segment tells the server which kind of reply to give, so both modes run
        // against one process.
        UserData::setCoverArtServiceBaseUrl("http://127.0.0.9:" + std::to_string(port) + "/" + mode + "/");
        const long before = qvtest::residentKiB();
        auto counter = std::make_shared<DoneCounter>();
        auto art = CoverArt::init("Band", "Song", counter);
        EXPECT_TRUE(art->searchForImages());
        // Far longer than the 20 s used elsewhere, since a large amount of data may have to be
        // read before the cap is reached.
        EXPECT_TRUE(qvtest::runMainUntil([&] { return counter->done > 0; }, 120));
        const long growth = qvtest::residentKiB() - before;
        EXPECT_EQ(counter->done, 1);
        EXPECT_TRUE(art->arrTitleImages().empty());
        EXPECT_TRUE(art->arrArtistImages().empty());
        EXPECT_TRUE(xmlFilesIn(Utils::getTempDirPath()).empty());
        // The limit is 160 MiB in KiB, 163,840. A reply of 2 GiB held whole would add 2,097,152
        // KiB, so the margin leaves room for ordinary allocation and still catches it.
        EXPECT_LT(growth, 160 * 1024);
        std::printf("cover art, %s reply: look-up ended without images, resident memory %+ld KiB\n", mode, growth);
    }
    UserData::setCoverArtServiceBaseUrl(server_->url("/api/"));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}
