// The playable-address resolver against the loopback fixture server: what each reply status
// gives, the browser it claims to be, waiting on the main thread, and release while it resolves.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "Videos/YoutubeUrl.h"
#include "platform/foundation/RunLoop.h"
#include "tests/tools/HttpTestServer.h"

namespace {

// A loopback socket bound to a free port that takes connections and never answers.
struct SilentServer {
    SilentServer() {
        fd = qvtest::bindLoopbackSocket(&port);
        listen(fd, 4);
    }
    ~SilentServer() { close(fd); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    int fd = -1;
    int port = 0;
};

bool readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

class VideoAddress : public qvtest::FixtureServerTest {};

}  // namespace

TEST_F(VideoAddress, EachReplyStatusGivesAnAddressOrAFailure) {
    struct Case {
        const char* what;
        std::string url;
        bool finished;
        std::optional<std::string> address;
        std::string failure;
    };
    std::string plain = url("/ok?size=10");
    // The caller (this test's main thread) blocks in getMP4Url(): the resolving thread must not
    // need it, so every case also proves there is no deadlock with a waiting main thread.
    Case cases[] = {
        {"303 with Location", url("/redirect?code=303&to=/media/clip.mp4"), true, "/media/clip.mp4", ""},
        {"303 without Location", url("/status/303"), true, std::nullopt, ""},
        {"200 is the address itself", plain, true, plain, ""},
        {"302 is not followed", url("/redirect?to=/ok"), false, std::nullopt, "Download failed. Try again."},
        {"404", url("/status/404"), false, std::nullopt, "Download failed. File not found on server."},
        {"500", url("/status/500"), false, std::nullopt, "Download failed. Server is down."},
        {"other status", url("/status/403"), false, std::nullopt, "Download failed. Try again."},
        {"no request can be made", "ftp://127.0.0.1/x", false, std::nullopt, "Cannot connect to server"},
    };
    for (const Case& c : cases) {
        auto resolver = YoutubeUrl::init(c.url);
        EXPECT_FALSE(resolver->finished()) << c.what;
        EXPECT_FALSE(resolver->errorCondition()) << c.what;
        EXPECT_EQ(resolver->getMP4Url(), c.address) << c.what;
        EXPECT_EQ(resolver->finished(), c.finished) << c.what;
        EXPECT_EQ(resolver->errorCondition(), !c.finished) << c.what;
        EXPECT_EQ(resolver->failureReason(), c.failure) << c.what;
    }
}

TEST_F(VideoAddress, ARefusedConnectionFailsWithItsDescription) {
    auto resolver = YoutubeUrl::init("http://127.0.0.1:" + std::to_string(qvtest::closedLoopbackPort()) + "/watch");
    EXPECT_EQ(resolver->getMP4Url(), std::nullopt);
    EXPECT_TRUE(resolver->errorCondition());
    EXPECT_FALSE(resolver->finished());
    EXPECT_FALSE(resolver->failureReason().empty());
    EXPECT_EQ(resolver->failureReason().rfind("Download failed", 0), std::string::npos) << resolver->failureReason();
}

TEST_F(VideoAddress, TheServerSeesTheDesktopBrowser) {
    // The route answers 303 with the User-Agent it received as the Location.
    auto resolver = YoutubeUrl::init(url("/agent"));
    EXPECT_EQ(resolver->getMP4Url(),
              std::optional<std::string>("Mozilla/5.0 (Macintosh; U; Intel Mac OS X 10_6_1; en-us) AppleWebKit/531.21.8 "
                                         "(KHTML, like Gecko) Version/4.0.4 Safari/531.21.10"));
}

TEST_F(VideoAddress, ASecondResolutionStartsAfresh) {
    auto resolver = YoutubeUrl::init(url("/status/303"));
    resolver->setVideoId("abc123");
    EXPECT_EQ(resolver->getMP4Url(), std::nullopt);
    EXPECT_TRUE(resolver->finished());
    EXPECT_EQ(resolver->getMP4Url(), std::nullopt);
    EXPECT_TRUE(resolver->finished());
    EXPECT_EQ(resolver->videoId(), "abc123");
}

TEST_F(VideoAddress, ReleasingTheResolverWhileItResolvesClosesTheConnection) {
    // A server that takes the connection and never answers.
    SilentServer silent;
    auto resolver = YoutubeUrl::init(silent.url("/watch"));
    resolver->begin();
    ASSERT_TRUE(readable(silent.fd, 10000)) << "the request never arrived";
    int connection = accept(silent.fd, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    EXPECT_FALSE(resolver->finished());
    EXPECT_FALSE(resolver->errorCondition());

    resolver.reset();  // cancels and joins; must not wait for the request's time-out

    // The request is read, then the peer's close shows as end of file.
    char buffer[4096];
    ssize_t n = 0;
    bool closed = false;
    while (readable(connection, 10000) && (n = read(connection, buffer, sizeof buffer)) > 0) {
    }
    closed = n == 0;
    EXPECT_TRUE(closed);
    close(connection);

    // Released before its thread has even started: nothing is left running.
    for (int i = 0; i < 20; ++i) {
        auto quick = YoutubeUrl::init(silent.url("/watch"));
        quick->begin();
    }
}
