#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Support/AsyncWebImage.h"
#include "Support/AsyncWebImageView.h"
#include "platform/graphics/Context.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

using namespace platform;

namespace {

// A loopback HTTP server in python3 that answers:
//   /image.png  200 with a 6 x 4 PNG         /text     200 with a text body
//   /error.png  404 with the same PNG body   /slow     never answers
// and logs every request path, one per line.
const char* kServer = R"PY(
import http.server, socketserver, sys, time
log, portfile, pngfile = sys.argv[1], sys.argv[2], sys.argv[3]
png = open(pngfile, "rb").read()
class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def do_GET(self):
        with open(log, "a") as f: f.write(self.path + "\n")
        if self.path == "/slow":
            time.sleep(30); return
        body, status, kind = png, 200, "image/png"
        if self.path == "/text": body, kind = b"not a picture", "text/plain"
        elif self.path == "/error.png": status = 404
        elif self.path != "/image.png": status, body = 404, b"missing"
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
class S(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = S(("127.0.0.1", 0), H)
open(portfile + ".tmp", "w").write(str(s.server_address[1]))
import os; os.rename(portfile + ".tmp", portfile)
s.serve_forever()
)PY";

class WebImageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qvtest::haveProgram("python3")) GTEST_SKIP() << "python3 missing";
        std::vector<uint32_t> px(24, 0xff3366ccu);
        served_ = Image::create(6, 4, 1, px);
        ASSERT_TRUE(served_->writePNG(dir_.file("served.png")));
        ASSERT_TRUE(files::writeAtomically(dir_.file("server.py"), std::string_view(kServer)));
        std::string out;
        std::string cmd = "python3 " + dir_.file("server.py") + " " + dir_.file("log") + " " + dir_.file("port") +
                          " " + dir_.file("served.png") + " >/dev/null 2>&1 & echo $!";
        ASSERT_EQ(qvtest::runCommand(cmd, &out), 0);
        serverPid_ = std::stoi(out);
        // python3 takes its time to start on a busy machine: wait for the port it writes once it
        // listens, for as long as it runs (the bound only guards against a hang).
        auto waitedSince = std::chrono::steady_clock::now();
        while (!files::exists(dir_.file("port")) && ::kill(serverPid_, 0) == 0 &&
               std::chrono::steady_clock::now() - waitedSince < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        auto port = files::readText(dir_.file("port"));
        ASSERT_TRUE(port) << "server did not start";
        base_ = "http://127.0.0.1:" + *port;
        NotificationCenter::defaultCenter().addObserver(this, AsyncWebImage::kImageLoadedNotification, nullptr,
                                                        [this](const Notification&) { ++posts_; });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        if (serverPid_ > 0) ::kill(serverPid_, SIGTERM);
        for (const auto& key : keys_) files::remove(AsyncWebImage::cacheFilePathForKey(key));
    }
    // A key of this test only, removed afterwards.
    std::string key(const std::string& k) {
        std::string full = k + "-" + newUuid();
        keys_.push_back(full);
        return full;
    }
    int requests(const std::string& path) {
        auto log = files::readText(dir_.file("log"));
        if (!log) return 0;
        std::istringstream in(*log);
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line == path;
        return n;
    }
    // Turns the main run loop until the image has stopped loading (and queued posts are out).
    void settle(AsyncWebImage& img) {
        ASSERT_TRUE(qvtest::runMainUntil([&] { return !img.isLoading(); }, 20.0));
        qvtest::runMainUntil([] { return false; }, 0.1);
    }

    qvtest::TempDir dir_;
    ImagePtr served_;
    int serverPid_ = -1;
    std::string base_;
    int posts_ = 0;
    std::vector<std::string> keys_;
};

}  // namespace

TEST_F(WebImageFixture, LoadsCachesAndASecondLoadDoesNothing) {
    auto fallback = Image::create(1, 1, 1, {0xff000000u});
    auto img = AsyncWebImage::initWithUrl(base_ + "/image.png", key("cover"), fallback);
    EXPECT_EQ(img->image(), fallback);
    EXPECT_FALSE(img->imageLoaded());
    img->loadImage();
    settle(*img);
    ASSERT_TRUE(img->imageLoaded());
    EXPECT_EQ(img->image()->pixelVector(), served_->pixelVector());
    EXPECT_EQ(posts_, 1);
    EXPECT_EQ(requests("/image.png"), 1);
    // The cache file is the PNG of the image.
    auto cached = Image::imageWithContentsOfFile(AsyncWebImage::cacheFilePathForKey(img->key()));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->pixelVector(), served_->pixelVector());

    img->loadImageFromURL(base_ + "/image.png");
    settle(*img);
    EXPECT_EQ(posts_, 1);
    EXPECT_EQ(requests("/image.png"), 1);
}

TEST_F(WebImageFixture, ACachedFileMeansNoRequest) {
    const std::string k = key("cached");
    auto onDisk = Image::create(2, 2, 1, std::vector<uint32_t>(4, 0xff00ff00u));
    ASSERT_TRUE(onDisk->writePNG(AsyncWebImage::cacheFilePathForKey(k)));
    auto img = AsyncWebImage::initWithUrl(base_ + "/image.png", k, nullptr);
    img->loadImage();
    EXPECT_TRUE(img->imageLoaded());  // at once, from the file
    EXPECT_FALSE(img->isLoading());
    EXPECT_EQ(img->image()->pixelVector(), onDisk->pixelVector());
    settle(*img);
    EXPECT_EQ(posts_, 1);
    EXPECT_EQ(requests("/image.png"), 0);
}

TEST_F(WebImageFixture, NonImageOrErrorRepliesKeepTheDefaultCacheNothingAndRetry) {
    auto fallback = Image::create(1, 1, 1, {0xff000000u});
    for (const char* path : {"/text", "/error.png", "/missing"}) {
        posts_ = 0;
        auto img = AsyncWebImage::initWithUrl(base_ + path, key("bad"), fallback);
        img->loadImage();
        settle(*img);
        EXPECT_FALSE(img->imageLoaded()) << path;
        EXPECT_EQ(img->image(), fallback) << path;
        EXPECT_EQ(posts_, 0) << path;
        EXPECT_FALSE(files::exists(AsyncWebImage::cacheFilePathForKey(img->key()))) << path;
        img->loadImage();  // not loaded: asks again
        settle(*img);
        EXPECT_EQ(requests(path), 2) << path;
    }
}

TEST_F(WebImageFixture, FailedRequestsAndReleaseMidRequest) {
    // Nothing listens on port 1: the request fails and the image stays unloaded.
    auto refused = AsyncWebImage::initWithUrl("http://127.0.0.1:1/x.png", key("refused"), nullptr);
    refused->loadImage();
    settle(*refused);
    EXPECT_FALSE(refused->imageLoaded());
    EXPECT_EQ(refused->image(), nullptr);
    EXPECT_EQ(refused->imageSized(Size(10, 10)), nullptr);

    // Releasing the object cancels its request; nothing arrives afterwards.
    auto slow = AsyncWebImage::initWithUrl(base_ + "/slow", key("slow"), nullptr);
    slow->loadImage();
    EXPECT_TRUE(slow->isLoading());
    ASSERT_TRUE(qvtest::runMainUntil([&] { return requests("/slow") == 1; }, 10.0));
    slow.reset();
    qvtest::runMainUntil([] { return false; }, 0.2);
    EXPECT_EQ(posts_, 0);

    // Loading another URL drops the running request and starts over.
    auto moving = AsyncWebImage::initWithUrl(base_ + "/slow", key("moving"), nullptr);
    moving->loadImage();
    moving->loadImageFromURL(base_ + "/image.png");
    settle(*moving);
    EXPECT_TRUE(moving->imageLoaded());
    EXPECT_EQ(moving->imageUrl(), base_ + "/image.png");
}

TEST(AsyncWebImage, CacheNamesAreOneSafeComponent) {
    struct Case {
        const char* key;
        const char* name;
    } cases[] = {
        {"cover-12_a.b", "cover-12_a.b.png"},
        {"../../etc/passwd", "..%2F..%2Fetc%2Fpasswd.png"},
        {"a b/c%", "a%20b%2Fc%25.png"},
        {"..", ""},
        {".", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(AsyncWebImage::cacheFileNameForKey(c.key), c.name) << c.key;
    EXPECT_EQ(AsyncWebImage::cacheFileNameForKey(std::string(300, 'k')), "");
    std::string path = AsyncWebImage::cacheFilePathForKey("../x");
    EXPECT_EQ(paths::deletingLastComponent(path), Utils::getTempDirPath());
}

TEST(AsyncWebImage, SizedCopiesAndSetImage) {
    int posts = 0;
    NotificationCenter::defaultCenter().addObserver(&posts, AsyncWebImage::kImageLoadedNotification, nullptr,
                                                    [&](const Notification&) { ++posts; });
    auto fallback = Image::create(4, 2, 1, std::vector<uint32_t>(8, 0xff0000ffu));
    auto img = AsyncWebImage::initWithUrl("http://127.0.0.1:1/none", "sized-" + newUuid(), fallback);
    EXPECT_EQ(img->imageSized(Size(4, 2)), fallback);  // own size: the image itself
    auto small = img->imageSized(Size(2, 2));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->pixelWidth(), 2);
    EXPECT_EQ(img->imageSized(Size(2, 2)), small);  // made once

    auto arrived = Image::create(8, 8, 1, std::vector<uint32_t>(64, 0xffff0000u));
    img->setImage(arrived);
    EXPECT_TRUE(img->imageLoaded());
    auto fresh = img->imageSized(Size(2, 2));
    EXPECT_NE(fresh, small);  // the copies of the default went with it
    EXPECT_EQ(fresh->pixelAt(0, 0), 0xffff0000u);
    img->setImage(arrived);  // the same image: nothing happens
    img->clearImage();
    EXPECT_FALSE(img->imageLoaded());
    EXPECT_EQ(img->image(), fallback);
    qvtest::runMainUntil([] { return false; }, 0.1);
    EXPECT_EQ(posts, 2);  // set and clear, each once, delivered later on the main thread
    NotificationCenter::defaultCenter().removeObserver(&posts);
}

TEST(AsyncWebImageView, RedrawsForItsImageOnlyAndDrawsItSized) {
    auto first = AsyncWebImage::initWithUrl("http://127.0.0.1:1/a", "view-a-" + newUuid(),
                                            Image::create(2, 2, 1, std::vector<uint32_t>(4, 0xffff0000u)));
    auto second = AsyncWebImage::initWithUrl("http://127.0.0.1:1/b", "view-b-" + newUuid(), nullptr);
    auto view = View::make<AsyncWebImageView>(Rect(0, 0, 8, 4), first);
    EXPECT_EQ(view->image(), first);
    view->layer().displayIfNeeded();
    ASSERT_FALSE(view->layer().needsDisplay());

    first->setImage(Image::create(1, 1, 1, {0xff00ff00u}));
    qvtest::runMainUntil([] { return false; }, 0.1);
    EXPECT_TRUE(view->layer().needsDisplay());  // its image's "aswil"
    view->layer().displayIfNeeded();

    view->setImage(second);
    view->layer().displayIfNeeded();
    first->clearImage();
    qvtest::runMainUntil([] { return false; }, 0.1);
    EXPECT_FALSE(view->layer().needsDisplay());  // the old image no longer reaches it
    second->setImage(Image::create(1, 1, 1, {0xff0000ffu}));
    qvtest::runMainUntil([] { return false; }, 0.1);
    EXPECT_TRUE(view->layer().needsDisplay());

    // Drawing: the background at the view's alpha, then the image sized to the rectangle.
    view->setBackgroundColor(Color::whiteColor());
    view->setAlpha(0.5);
    auto ctx = Context::createBitmap(8, 4);
    view->drawRect(*ctx, Rect(0, 0, 8, 4));
    EXPECT_EQ(ctx->alpha(), 1);  // restored
    auto img = ctx->makeImage();
    uint32_t p = img->pixelAt(4, 2);
    EXPECT_NEAR(int(p >> 24), 191, 2);  // white at 0.5, then blue at 0.5 over it
    EXPECT_NEAR(int(p & 0xff), 191, 2);
    EXPECT_NEAR(int((p >> 16) & 0xff), 64, 2);
    EXPECT_TRUE(second->imageSized(Size(8, 4)));  // the sized copy was made and kept

    view.reset();  // releasing the view stops its observing
    second->clearImage();
    qvtest::runMainUntil([] { return false; }, 0.1);
}
