/*
 * Downloads from a local fixture server and checks what is reported and what is left on disk, then
 * tests the blocking and XML fetchers, the network status rules and a timer. In most download
 * tests a RecordingDelegate is given to an InternetFile, and run() starts it and turns the main
 * loop until an outcome is recorded. The target file must end up either complete or as it was
 * before, with no partial file beside it. Some tests change process-wide state, such as the file
 * size limit, the faked statuses, the alert presenter or the shared clock, and must put it back
 * before they end.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

#include "Support/InternetFile.h"
#include "Support/MachTimer.h"
#include "Support/NetworkStatus.h"
#include "Support/SyncDownloader.h"
#include "Support/Utils.h"
#include "Support/XmlFile.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "tests/tools/HttpTestServer.h"
#include "tests/support/TestSupport.h"

using platform::RunLoop;

namespace {

// Records what the fetcher tells its delegate, and on which thread.
struct RecordingDelegate : InternetFileDelegate {
    std::vector<float> progress_;
    int finished = 0;
    int failed = 0;
    std::string failure;
    // Once false it stays false, because each callback combines it with its own check; a single
    // call on another thread is enough to show.
    bool allOnMain = true;
    // Optional hook with which a test acts in the middle of a download.
    std::function<void(float)> onProgress;
    void failedWithError(const std::string& message) override {
        allOnMain = allOnMain && RunLoop::isMainThread();
        ++failed;
        failure = message;
    }
    void finishedDownloading() override {
        allOnMain = allOnMain && RunLoop::isMainThread();
        ++finished;
    }
    void progress(float f) override {
        allOnMain = allOnMain && RunLoop::isMainThread();
        progress_.push_back(f);
        // Runs after the value is stored, so the hook already sees it in progress_. Calling an
        // empty std::function would throw, hence the check.
        if (onProgress) onProgress(f);
    }
    // A sum, so that a download which reports twice, or both succeeds and fails, shows up as 2.
    int outcomes() const { return finished + failed; }
};

class InternetFileTest : public qvtest::FixtureServerTest {
protected:
    // Runs one download to its end, then a little longer to catch anything told twice.
    std::shared_ptr<RecordingDelegate> run(const InternetFilePtr& f) {
        // The cast is not checked: a file passed to run() must have been made with a
        // RecordingDelegate, never with a null or different delegate.
        auto d = std::static_pointer_cast<RecordingDelegate>(f->delegate());
        f->startDownloading();
        EXPECT_TRUE(qvtest::runMainUntil([&] { return d->outcomes() > 0; }, 20));
        // The condition is never true, so this turns the loop for the full 0.1 s and lets a second
        // outcome, if one was queued, be counted.
        qvtest::runMainUntil([] { return false; }, 0.1);
        return d;
    }

    qvtest::TempDir dir_;
};

std::string contents(const std::string& path) { return platform::files::readText(path).value_or("<none>"); }

}  // namespace

TEST_F(InternetFileTest, ASuccessfulDownload) {
    auto d = std::make_shared<RecordingDelegate>();
    std::string target = dir_.file("track.bin");
    // The older file makes the test cover replacement as well as creation.
    platform::files::writeAtomically(target, std::string_view("an older, longer file that must be replaced"));
    // Four chunks of 3000 bytes make the 12000 expected below; the pauses between them give
    // progress time to be reported in steps.
    auto f = InternetFile::initWithUrl(url("/slow?chunks=4&size=3000&delay=20"), target, d);
    run(f);
    EXPECT_EQ(d->finished, 1);
    EXPECT_EQ(d->failed, 0) << d->failure;
    EXPECT_TRUE(d->allOnMain);
    EXPECT_EQ(contents(target), qvtest::expectedBody(12000));
    EXPECT_FALSE(platform::files::exists(f->partFileName()));
    // Asserted because back() below must not be called on an empty list; two reports are also the
    // fewest that can show an order.
    ASSERT_GE(d->progress_.size(), 2u);
    for (size_t i = 1; i < d->progress_.size(); ++i) EXPECT_GE(d->progress_[i], d->progress_[i - 1]);
    EXPECT_EQ(d->progress_.back(), 1.0f);
    EXPECT_EQ(f->dataByteSize(), 12000);
    EXPECT_EQ(f->dataBytesRead(), 12000);
    EXPECT_TRUE(f->finished());
    EXPECT_FALSE(f->error());
}

// Each way of failing must give one failure report with its own text and no success. In the case
// cut short the server announces 50000 bytes and sends 1000, so a connection that merely closes
// must not pass for a complete download.
TEST_F(InternetFileTest, EachFailureHasItsTextAndLeavesNoPartialFile) {
    struct Case {
        const char* what;
        std::string url;
        std::string target;
        const char* text;
    } cases[] = {
        {"folder missing", url("/ok"), dir_.file("missing/folder/x.bin"), InternetFile::kCannotDownloadFile},
        {"malformed URL", "this is not a URL", dir_.file("x.bin"), InternetFile::kCannotConnect},
        {"other scheme", "ftp://127.0.0.1/x", dir_.file("x.bin"), InternetFile::kCannotConnect},
        {"refused", "http://127.0.0.1:1/x", dir_.file("x.bin"), InternetFile::kDownloadFailed},
        {"cut short", url("/short?claim=50000&send=1000"), dir_.file("x.bin"), InternetFile::kDownloadFailed},
        {"404", url("/status/404"), dir_.file("x.bin"), InternetFile::kNotFound},
        {"500", url("/status/500"), dir_.file("x.bin"), InternetFile::kServerDown},
        {"403", url("/status/403"), dir_.file("x.bin"), InternetFile::kOtherStatus},
        {"302 without a place", url("/status/302"), dir_.file("x.bin"), InternetFile::kOtherStatus},
    };
    for (auto& c : cases) {
        // Written anew for each case, so that the last check shows this case left the existing
        // file alone.
        platform::files::writeAtomically(dir_.file("x.bin"), std::string_view("earlier"));
        auto d = std::make_shared<RecordingDelegate>();
        auto f = InternetFile::initWithUrl(c.url, c.target, d);
        run(f);
        EXPECT_EQ(d->failed, 1) << c.what;
        EXPECT_EQ(d->finished, 0) << c.what;
        // The recorded failure is a std::string, so the texts are compared by content and not by
        // address.
        EXPECT_EQ(d->failure, c.text) << c.what;
        EXPECT_TRUE(d->allOnMain);
        EXPECT_TRUE(f->error());
        EXPECT_FALSE(platform::files::exists(f->partFileName())) << c.what;
        EXPECT_EQ(contents(dir_.file("x.bin")), "earlier") << c.what;
    }
}

TEST_F(InternetFileTest, ThePartFileVanishingBeforeTheEnd) {
    auto d = std::make_shared<RecordingDelegate>();
    auto f = InternetFile::initWithUrl(url("/slow?chunks=5&size=2000&delay=30"), dir_.file("gone.bin"), d);
    // Set after f is made, because the hook asks it for the name. The five chunks come 30 ms
    // apart, so the first reports, and with them the removal, fall while data is still arriving.
    d->onProgress = [&](float) { platform::files::remove(f->partFileName()); };
    run(f);
    EXPECT_EQ(d->failure, InternetFile::kFileMissing);
    EXPECT_EQ(d->finished, 0);
    EXPECT_FALSE(platform::files::exists(dir_.file("gone.bin")));
}

TEST_F(InternetFileTest, AWriteErrorFailsWithCannotDownloadFile) {
    // Files may grow to 1000 bytes only: the writes of a larger body fail.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write fails with an error instead, and that is the case wanted here.
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    auto d = std::make_shared<RecordingDelegate>();
    auto f = InternetFile::initWithUrl(url("/ok?size=200000"), dir_.file("big.bin"), d);
    // Started here and not through run(), so that the limit is lifted as soon as the outcome is
    // known.
    f->startDownloading();
    bool ended = qvtest::runMainUntil([&] { return d->outcomes() > 0; }, 20);
    // Both are restored before the ASSERT, which would leave the function and keep the limit for
    // all later tests. The limit goes first: with the default handler back and the limit still
    // low, a large write would end the process.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(ended);
    EXPECT_EQ(d->failure, InternetFile::kCannotDownloadFile);
    EXPECT_FALSE(platform::files::exists(f->partFileName()));
    EXPECT_FALSE(platform::files::exists(dir_.file("big.bin")));
}

TEST_F(InternetFileTest, GzipBodiesAreStoredDecompressedAndProgressStaysWithinOne) {
    auto d = std::make_shared<RecordingDelegate>();
    auto f = InternetFile::initWithUrl(url("/gzip?size=300000"), dir_.file("z.bin"), d);
    // Has to be set before the download starts.
    f->setSupportGzip(true);
    run(f);
    EXPECT_EQ(d->finished, 1) << d->failure;
    EXPECT_EQ(contents(dir_.file("z.bin")), qvtest::expectedBody(300000));
    // A compressed body is announced with its compressed length, while 300000 bytes are stored. A
    // fraction worked out from the stored bytes would go well beyond 1.
    for (float p : d->progress_) EXPECT_LE(p, 1.0f);
    EXPECT_EQ(d->progress_.back(), 1.0f);
}

TEST_F(InternetFileTest, ARedirectIsFollowed) {
    auto d = std::make_shared<RecordingDelegate>();
    // %3F and %3D are an escaped "?" and "=", so the size belongs to the address redirected to,
    // /ok?size=777, and not to the redirect request.
    auto f = InternetFile::initWithUrl(url("/redirect?to=/ok%3Fsize%3D777"), dir_.file("r.bin"), d);
    run(f);
    EXPECT_EQ(d->finished, 1) << d->failure;
    EXPECT_EQ(contents(dir_.file("r.bin")), qvtest::expectedBody(777));
}

TEST_F(InternetFileTest, WithoutAStatedLengthOnlyTheFinalProgressIsReported) {
    auto d = std::make_shared<RecordingDelegate>();
    auto f = InternetFile::initWithUrl(url("/nolength?size=50000"), dir_.file("n.bin"), d);
    run(f);
    EXPECT_EQ(d->finished, 1) << d->failure;
    // Without a length no fraction can be worked out along the way, so the list must hold exactly
    // one report, made at the end.
    EXPECT_EQ(d->progress_, std::vector<float>{1.0f});
}

TEST_F(InternetFileTest, CancelTellsNobodyAndDeletesThePartialFile) {
    auto d = std::make_shared<RecordingDelegate>();
    platform::files::writeAtomically(dir_.file("c.bin"), std::string_view("earlier"));
    auto f = InternetFile::initWithUrl(url("/slow?chunks=20&size=1000&delay=20"), dir_.file("c.bin"), d);
    bool sawProgress = false;
    d->onProgress = [&](float) { sawProgress = true; };
    f->startDownloading();
    // Waits for a first report, so that the cancel meets a transfer that is really under way with
    // a partial file on disk.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return sawProgress; }, 10));
    size_t progressBefore = d->progress_.size();
    f->cancel();
    // Twenty chunks 20 ms apart take about 0.4 s, so a download that ignored the cancel would have
    // had time to report its end within this wait.
    qvtest::runMainUntil([] { return false; }, 0.5);
    EXPECT_EQ(d->outcomes(), 0);
    // Reports queued before the cancel may still arrive; none is made after it.
    EXPECT_LE(d->progress_.size(), progressBefore + 1);
    // Finished here means over, not successful: it is true although the delegate was told of no
    // outcome.
    EXPECT_TRUE(f->finished());
    EXPECT_FALSE(platform::files::exists(f->partFileName()));
    EXPECT_EQ(contents(dir_.file("c.bin")), "earlier");
}

TEST_F(InternetFileTest, BlockingDownloadWithAndWithoutDelegate) {
    // download() gives its result as the return value, so it has to work without a delegate.
    auto f = InternetFile::initWithUrl(url("/ok?size=5000"), dir_.file("b.bin"), nullptr);
    EXPECT_TRUE(f->download());
    EXPECT_EQ(contents(dir_.file("b.bin")), qvtest::expectedBody(5000));
    auto missing = InternetFile::initWithUrl(url("/status/404"), dir_.file("b404.bin"), nullptr);
    EXPECT_FALSE(missing->download());
    // No connection can be made: answers at once instead of waiting.
    auto bad = InternetFile::initWithUrl("nonsense", dir_.file("b2.bin"), std::make_shared<RecordingDelegate>());
    EXPECT_FALSE(bad->download());
}

TEST_F(InternetFileTest, SyncDownloaderFromTheMainThread) {
    auto ok = SyncDownloader::initWithUrl(url("/ok?size=2345"), dir_.file("s.bin"));
    // The main thread is also where delegates are told of the outcome; a wait that simply blocked
    // it would keep such reports from arriving.
    EXPECT_TRUE(ok->downloadFile());
    EXPECT_EQ(contents(dir_.file("s.bin")), qvtest::expectedBody(2345));
    auto down = SyncDownloader::initWithUrl(url("/status/500"), dir_.file("s500.bin"));
    EXPECT_FALSE(down->downloadFile());
    EXPECT_FALSE(platform::files::exists(dir_.file("s500.bin")));
    // The downloader is released with its fetcher: no cycle keeps either alive.
    std::weak_ptr<SyncDownloader> weak = ok;
    ok.reset();
    EXPECT_TRUE(weak.expired());
}

// An error status is refused even when its body is a good document, and a reply that does not
// stop is abandoned at the limit instead of filling memory.
TEST_F(InternetFileTest, XmlFileRefusesErrorStatusesAndEndlessReplies) {
    const std::pair<std::string, std::string> cases[] = {
        {"/status/404?xml=1", "Failed to load XML: the server answered 404"},
        {"/status/500?xml=1", "Failed to load XML: the server answered 500"},
        {"/status/302?xml=1", "Failed to load XML: the server answered 302"},  // a redirect without a place
        {"/endless", "longer than " + std::to_string(XmlFile::kMaxReplyBytes) + " bytes"},
    };
    for (const auto& [path, message] : cases) {
        // The fetch is over when this returns, so error and document can be examined at once
        // without turning the loop.
        auto f = XmlFile::initWithUrlString(url(path));
        EXPECT_TRUE(f->error()) << path;
        // Searched for as a part, since the message may have more text around the expected words.
        EXPECT_NE(f->errorMessage().find(message), std::string::npos) << path << ": " << f->errorMessage();
        EXPECT_EQ(f->responseDoc(), nullptr) << path;
    }
    // Any 2xx is a document.
    auto created = XmlFile::initWithUrlString(url("/status/201?xml=1"));
    EXPECT_FALSE(created->error()) << created->errorMessage();
}

TEST_F(InternetFileTest, SyncDownloaderFromAWorkerWhileTheMainLoopKeepsTurning) {
    // Written by the worker and read by the main thread, hence atomic; -1 means not ended yet. The
    // tick count needs no such care, as only the main thread touches it.
    std::atomic<int> result{-1};
    int mainTicks = 0;
    auto timer = RunLoop::main().addTimer(0.01, true, [&](platform::Timer&) { ++mainTicks; });
    std::thread worker([&] {
        auto d = SyncDownloader::initWithUrl(url("/slow?chunks=5&size=1000&delay=40"), dir_.file("w.bin"));
        result = d->downloadFile() ? 1 : 0;
    });
    // The main loop has to keep turning while the worker waits, so the thread is joined only after
    // its result is in.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return result.load() >= 0; }, 20));
    worker.join();
    timer->invalidate();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(contents(dir_.file("w.bin")), qvtest::expectedBody(5000));
    // The five chunks at 40 ms take about 200 ms, room for some twenty ticks of 10 ms. Asking for
    // more than 3 leaves a margin for a busy machine.
    EXPECT_GT(mainTicks, 3);  // other main-thread work went on during the wait
}

TEST_F(InternetFileTest, XmlFileFetchedFromAUrl) {
    auto f = XmlFile::initWithUrlString(url("/xml"));
    ASSERT_FALSE(f->error()) << f->errorMessage();
    f->beginParsing();
    RunLoop::main().runUntilIdle();
    auto kids = f->responseDoc()->rootElement()->mapChildren();
    EXPECT_EQ(kids["code"]->innerText().value_or(""), "0");
    // The ampersand is written as an entity in well-formed XML, so this also shows that inner text
    // comes back decoded.
    EXPECT_EQ(kids["name"]->innerText().value_or(""), "DJ & Co");

    // A failed fetch: the error and, when parsing is asked for, one "done" with the message.
    auto failed = XmlFile::initWithUrlString("http://127.0.0.1:1/x");
    EXPECT_TRUE(failed->error());
    EXPECT_FALSE(failed->errorMessage().empty());
    int done = 0;
    std::string message;
    // The address of done serves as the observer's identity and is used again to remove it. Naming
    // the failed file as sender keeps notifications from other files out of the count.
    platform::NotificationCenter::defaultCenter().addObserver(&done, "done", failed.get(),
                                                              [&](const platform::Notification& n) {
                                                                  ++done;
                                                                  message = n.info("errorMessage")->stringOr("");
                                                              });
    failed->beginParsing();
    RunLoop::main().runUntilIdle();
    // The handler refers to local variables, so it must be gone before they are.
    platform::NotificationCenter::defaultCenter().removeObserver(&done);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(message, failed->errorMessage());
}

TEST(NetworkStatus, StatusRulesOverInterfaces) {
    using I = platform::NetworkInterface;
    auto iface = [](std::string name, bool up, bool addr, bool route, bool wifi, bool cell, bool lo = false) {
        I i;
        i.name = name;
        i.up = up;
        i.hasAddress = addr;
        i.defaultRoute = route;
        i.wireless = wifi;
        i.cellular = cell;
        i.loopback = lo;
        return i;
    };
    // The table fixes the rules: an interface counts only if it is up and has an address. Internet
    // access also needs a default route, while local access does not, so a wire without a route
    // gives 0 and 2. A carrier alone gives 1 and 0, and with Wi-Fi beside it the better status
    // wins: 2 and 2. Loopback never counts.
    struct Case {
        const char* what;
        std::vector<I> interfaces;
        int internet, wifi;
    } cases[] = {
        {"nothing", {}, 0, 0},
        {"loopback only", {iface("lo", true, true, false, false, false, true)}, 0, 0},
        {"wired with route", {iface("eth0", true, true, true, false, false)}, 2, 2},
        {"wired without route", {iface("eth0", true, true, false, false, false)}, 0, 2},
        {"wifi down", {iface("wlan0", false, true, true, true, false)}, 0, 0},
        {"no address", {iface("wlan0", true, false, true, true, false)}, 0, 0},
        {"carrier only", {iface("wwan0", true, true, true, false, true)}, 1, 0},
        {"carrier and wifi", {iface("wwan0", true, true, true, false, true), iface("wlan0", true, true, true, true, false)},
         2, 2},
    };
    for (auto& c : cases) {
        EXPECT_EQ(NetworkStatus::internetStatusOf(c.interfaces), c.internet) << c.what;
        EXPECT_EQ(NetworkStatus::localWiFiStatusOf(c.interfaces), c.wifi) << c.what;
    }
    // The machine's own interfaces can be read (whatever they say) without touching the network.
    auto mine = platform::readNetworkInterfaces();
    // What the machine has is unknown, so only a non-empty list is required.
    EXPECT_FALSE(mine.empty());
}

TEST(NetworkStatus, FakeStatusesAndTheVerboseCheck) {
    auto& ns = NetworkStatus::sharedNetworkStatus();
    std::vector<std::pair<std::string, std::string>> alerts;
    // The presenter collects the alerts in a local list instead of showing them, so it has to be
    // taken away again before the test ends.
    Utils::setAlertPresenter([&](const std::string& t, const std::string& m) { alerts.push_back({t, m}); });
    Utils utils;

    NetworkStatus::setFakeStatuses(NetworkStatuses{0, 0, 0});
    EXPECT_FALSE(ns.canConnectToInternet());
    EXPECT_FALSE(ns.canConnectToHost());
    EXPECT_FALSE(utils.canConnectToInternetVerbose());
    // The third number is the local Wi-Fi status, as the check for 0 below shows; a 1 in the
    // others is already enough to connect.
    NetworkStatus::setFakeStatuses(NetworkStatuses{1, 1, 0});
    EXPECT_TRUE(ns.canConnectToInternet());
    EXPECT_TRUE(ns.canConnectToHost());
    EXPECT_EQ(ns.localWiFiConnectionStatus(), 0);
    EXPECT_TRUE(utils.canConnectToInternetVerbose());
    // Ends the faking, so that remoteHostStatus() at the end asks the real machine.
    NetworkStatus::setFakeStatuses(std::nullopt);

    // The alert is waited for on the main loop. Of the two verbose checks only the one without a
    // connection may produce one, hence exactly 1.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return alerts.size() == 1; }));
    EXPECT_EQ(alerts[0].first, "Cannot connect to the Internet");
    EXPECT_EQ(alerts[0].second,
              "This feature requires an Internet connection. Please connect to the Internet and try again");
    Utils::setAlertPresenter(nullptr);
    // The machine's answers come back without blocking this thread on a name lookup.
    int s = ns.remoteHostStatus();
    // The answer depends on the machine, so only its range of 0 to 2 is checked.
    EXPECT_TRUE(s >= 0 && s <= 2);
}

TEST(MachTimer, MeasuresHostTimeInSeconds) {
    // This clock moves only when advanced, so elapsed times can be compared with fixed numbers and
    // the test need not sleep.
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::Clock::setShared(clock);
    MachTimer::initialize();
    // Counts from its construction, without a call of start().
    MachTimer t;
    EXPECT_EQ(t.elapsedSec(), 0.0);
    clock->advance(1.5);
    EXPECT_DOUBLE_EQ(t.elapsedSec(), 1.5);
    // Starting again drops the time already counted: the next reading is 0.25 and not 1.5 + 0.25 =
    // 1.75.
    t.start();
    clock->advance(0.25);
    EXPECT_DOUBLE_EQ(t.elapsedSec(), 0.25);
    // Takes the virtual clock away before the last timer is made. Its reading is not predictable,
    // so it is only held between 0 and a generous 5 seconds.
    platform::Clock::setShared(nullptr);
    MachTimer real;
    EXPECT_GE(real.elapsedSec(), 0.0);
    EXPECT_LT(real.elapsedSec(), 5.0);
}
