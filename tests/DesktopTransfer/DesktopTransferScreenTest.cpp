// The desktop-transfer screen in process: its layout, its address and status texts as the server
// starts or cannot, as a desktop program (curl) uploads a track and the track is imported, and
// leaving it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "Library/LibraryServices.h"
#include "Library/MediaItemImporter.h"
#include "Library/Playlists.h"
#include "Networking/DesktopTransferViewController.h"
#include "Networking/MyHTTPConnection.h"
#include "Networking/TransferImports.h"
#include "Support/UploadSpace.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"
#include "tests/LibraryStore/LibraryTestSupport.h"
#include "tests/DesktopTransfer/PartialUpload.h"
#include "tests/Party/PartyTestSupport.h"

namespace files = platform::files;
using platform::AlertView;

namespace {

using libtest::QuietServices;

class DesktopTransferScreenTest : public ::testing::Test {
protected:
    qvtest::TempDir docs, work, registry;
    std::shared_ptr<platform::Window> window;
    platform::ViewControllerPtr base;
    std::vector<std::string> ports = {"0"};

    void SetUp() override {
        ::setenv(platform::ServiceDirectory::kRegistryEnvironmentVariable, registry.path().c_str(), 1);
        platform::paths::setDocumentsFolder(docs.path());
        LibraryServices::setShared(std::make_shared<QuietServices>());
        Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
        auto library = Playlists::init();
        library->load();
        Playlists::setAppPlaylists(library);
        platform::Application::shared().configure(platform::DeviceIdiom::Phone, 1);
        window = std::make_shared<platform::Window>(platform::Application::shared().screenBounds());
        window->makeKeyAndVisible();
        base = std::make_shared<platform::ViewController>();
        window->setRootViewController(base);
        DesktopTransferViewController::setServerConfigurator([this](MyHttpServer& s) {
            s.httpServer().setInterface("127.0.0.1");
            s.setPorts(ports);
        });
        MyHttpServer::setAddressLookup([] { return std::optional<std::string>("192.168.1.20"); });
    }
    void TearDown() override {
        MediaItemImporter::setAnalysisStartHook(nullptr);
        MediaItemImporter::cancelAllImportersAndWait(120);
        for (auto& a : AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
        drain();
        window.reset();
        base.reset();
        DesktopTransferViewController::setServerConfigurator(nullptr);
        MyHttpServer::setAddressLookup(nullptr);
        Playlists::setAppPlaylists(nullptr);
        Playlists::setFormerPlaylistSource(nullptr);
        LibraryServices::setShared(nullptr);
        ::unsetenv(platform::ServiceDirectory::kRegistryEnvironmentVariable);
    }
    void drain() {
        for (int i = 0; i < 5; ++i) platform::RunLoop::main().runUntilIdle();
    }
    DesktopTransferViewControllerPtr present() {
        auto screen = DesktopTransferViewController::initWithNibName();
        base->presentModalViewController(screen, true);
        drain();
        EXPECT_EQ(screen->layoutError(), "");
        return screen;
    }
    static std::string labelText(DesktopTransferViewController& s, int tag) {
        auto* l = dynamic_cast<platform::Label*>(s.view()->viewWithTag(tag));
        return l ? l->text() : "<no label>";
    }
    static bool spinning(DesktopTransferViewController& s) {
        auto* a = dynamic_cast<platform::ActivityIndicatorView*>(s.view()->viewWithTag(15));
        return a && a->isAnimating();
    }
    // Starts an upload with curl; its status comes with the future. A song's answer waits for
    // its import's end, which the main thread delivers: serve it meanwhile.
    std::future<int> startUpload(uint16_t port, const std::string& name, const std::string& bytes) {
        std::string path = work.file(name);
        EXPECT_TRUE(files::writeAtomically(path, bytes));
        return std::async(std::launch::async, [path, port] {
            std::string out;
            qvtest::runCommand("curl -s -o /dev/null -w '%{http_code}' -F 'file=@" + path + "' http://127.0.0.1:" +
                                   std::to_string(port) + "/",
                               &out);
            return std::atoi(out.c_str());
        });
    }
    static int statusOf(std::future<int>& upload) {
        qvtest::runMainUntil([&] { return upload.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 300);
        return upload.get();
    }
    int upload(uint16_t port, const std::string& name, const std::string& bytes) {
        auto started = startUpload(port, name, bytes);
        return statusOf(started);
    }
};

}  // namespace

TEST_F(DesktopTransferScreenTest, WaitsForTheDesktopThenFollowsATransfer) {
    // The song's analysis waits until the test lets it go.
    std::atomic<bool> analyse{false};
    MediaItemImporter::setAnalysisStartHook([&analyse](MediaItemImporter&) {
        while (!analyse.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    auto screen = present();
    ASSERT_TRUE(screen->progress());
    ASSERT_TRUE(screen->done());
    EXPECT_TRUE(screen->progress()->isHidden());
    EXPECT_EQ(screen->done()->currentTitle(), "Done");
    EXPECT_EQ(screen->done()->titleColorForState(platform::StateNormal), platform::Color::black()) << "the white button look";
    EXPECT_TRUE(screen->serverStarted());
    uint16_t port = screen->httpServer()->port();
    ASSERT_NE(port, 0);
    // The port is part of the address: the server may not be on the first one of its list.
    EXPECT_EQ(labelText(*screen, 1), "192.168.1.20:" + std::to_string(port));
    EXPECT_EQ(labelText(*screen, 3), "In a browser: http://192.168.1.20:" + std::to_string(port) + "/test/");
    EXPECT_EQ(labelText(*screen, 2), "Waiting for Desktop to connect...");
    EXPECT_TRUE(spinning(*screen));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());

    if (!qvtest::haveProgram("curl")) GTEST_SKIP() << "curl";
    // The song is answered once its import has ended: until then the transfer is in progress.
    auto tune = startUpload(port, "Tune.wav", partytest::wavOf(std::string(20000, '\x40')));
    ASSERT_TRUE(qvtest::runMainUntil([] { return TransferImports::running() == 1; }, 60));
    drain();
    EXPECT_EQ(labelText(*screen, 2).rfind("Song transfer in progress", 0), 0u) << labelText(*screen, 2);
    EXPECT_TRUE(spinning(*screen));
    EXPECT_NE(tune.wait_for(std::chrono::milliseconds(200)), std::future_status::ready) << "answered before its import ended";
    analyse = true;
    ASSERT_EQ(statusOf(tune), 200);
    drain();
    EXPECT_EQ(labelText(*screen, 2), "Song transfer done: Tune.wav");
    EXPECT_FALSE(spinning(*screen));
    // Its description follows.
    ASSERT_EQ(upload(port, "Tune.xml", "<t><title>Tune Title</title><fileExt>wav</fileExt></t>"), 200);
    drain();
    EXPECT_EQ(labelText(*screen, 2), "Song transfer done: Tune.wav");
    ASSERT_EQ(Playlists::appPlaylists()->allTracks()->count(), 1u);
    EXPECT_EQ(Playlists::appPlaylists()->mediaItems().begin()->second->title(), "Tune Title");

    // A song the library does not take: the screen says why.
    EXPECT_EQ(upload(port, "Tune.flac", "fLaC"), 415);
    drain();
    EXPECT_EQ(labelText(*screen, 2), "Failed to process track: Tune.flac is FLAC audio, which the library does not take");
    EXPECT_FALSE(spinning(*screen));
}

TEST_F(DesktopTransferScreenTest, LeavingDuringATransferAsksFirstAndStopsTheServer) {
    auto screen = present();
    ASSERT_TRUE(spinning(*screen));
    uint16_t port = screen->httpServer()->port();
    dttest::PartialUpload upload(port, "Long.wav", 8 * 1024 * 1024, 64 * 1024);
    ASSERT_TRUE(qvtest::runMainUntil([] { return MyHTTPConnection::uploadsUnderWay() == 1; }, 60));
    screen->doneTouched();
    drain();
    auto alert = AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Confirm Exiting");
    EXPECT_EQ(alert->message(),
              "Are you sure you want to exit the music transfer mode? Exiting will cancel any in-progress song transfers.");
    ASSERT_EQ(alert->numberOfButtons(), 2);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "No");
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "Yes");
    alert->pressButton(0);
    drain();
    EXPECT_EQ(base->modalViewController(), screen.get()) << "No stays";

    screen->doneTouched();
    drain();
    ASSERT_TRUE(AlertView::topAlert());
    AlertView::topAlert()->pressButton(1);
    drain();
    EXPECT_EQ(base->modalViewController(), nullptr);
    EXPECT_FALSE(screen->httpServer()) << "the server goes with the screen";
    std::string out;
    EXPECT_NE(qvtest::runCommand("curl -s -m 5 http://127.0.0.1:" + std::to_string(port) + "/", &out), 0) << out;
}

// Without an address the screen says so; without a port it says why no port of its list could
// be had (a port another program holds, texts that are no port numbers) and gives the
// application's own support address.
TEST_F(DesktopTransferScreenTest, WithoutAnAddressOrAPort) {
    // A port another program holds on the server's address.
    const qvtest::LoopbackListener held = qvtest::listenOnLoopback();
    ASSERT_GE(held.fd, 0);
    const int holder = held.fd;
    const std::string taken = std::to_string(held.port);
    const std::string support = " If this keeps happening, write to support@quorvane.example.";
    struct Case {
        bool address;
        std::vector<std::string> ports;
        std::string status, alertTitle, alertMessage;
        bool running;
    } cases[] = {
        {false, {"0"}, "No WiFi connection", "No WiFi Connection",
         "Please connect to the same WiFi network that your desktop computer is on and try again.", true},
        {true, {"none"}, "Failed to start server", "Failed to start server",
         "The transfer server could not listen: \"none\" is no port number (0 to 65535)." + support, false},
        {true, {"abc", "99999", taken}, "Failed to start server", "Failed to start server",
         "The transfer server could not listen: \"abc\" is no port number (0 to 65535); \"99999\" is no port number (0 to "
         "65535); port " + taken + " is in use by another program." + support,
         false},
    };
    EXPECT_EQ(DesktopTransferViewController::supportEmail(), "support@quorvane.example");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status + " " + std::to_string(c.ports.size()));
        if (!c.address) MyHttpServer::setAddressLookup([] { return std::nullopt; });
        else MyHttpServer::setAddressLookup([] { return std::optional<std::string>("10.0.0.2"); });
        ports = c.ports;
        auto screen = present();
        EXPECT_EQ(labelText(*screen, 2), c.status);
        EXPECT_EQ(labelText(*screen, 1), "");
        EXPECT_EQ(labelText(*screen, 3), "");
        EXPECT_FALSE(spinning(*screen));
        EXPECT_FALSE(screen->serverStarted());
        EXPECT_EQ(screen->httpServer()->httpServer().isRunning(), c.running);
        auto alert = AlertView::topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), c.alertTitle);
        EXPECT_EQ(alert->message(), c.alertMessage);
        alert->pressButton(0);
        // Nothing is in progress: Done leaves at once.
        screen->doneTouched();
        drain();
        EXPECT_TRUE(AlertView::visibleAlerts().empty());
        EXPECT_EQ(base->modalViewController(), nullptr);
    }
    ::close(holder);
}

// Every refusal is shown on the screen with its reason, none as a song done: a description that
// is no XML or names no audio type the library takes (422), a file of no track (415), an upload
// larger than the free space allows (413). A "Confirm Exiting" up while an upload came in goes
// once that upload failed.
TEST_F(DesktopTransferScreenTest, RefusedUploadsAreShownWithTheirReasons) {
    if (!qvtest::haveProgram("curl")) GTEST_SKIP() << "curl";
    auto screen = present();
    const uint16_t port = screen->httpServer()->port();
    struct Case {
        std::string name, bytes;
        int status;
        std::string shown;
    } cases[] = {
        {"Bad.xml", "<track><title>Bad", 422, "Failed to process track: Bad.xml: the description is not well-formed XML"},
        {"Odd.xml", "<track><title>Odd</title><fileExt>txt</fileExt></track>", 422,
         "Failed to process track: Odd.xml: the description names no supported audio type"},
        {"evil.sh", "#!/bin/sh\n", 415, "Failed to process track: evil.sh is not a file of a track"},
        {"Big.wav", std::string(200000, 'x'), 413, "Failed to process track: not enough free space for an upload of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The free space is 100 KB for the last upload (an upload keeps 64 MiB free).
        if (c.status == 413) UploadSpace::setFreeSpaceProbe([] { return uint64_t(100000); });
        EXPECT_EQ(upload(port, c.name, c.bytes), c.status);
        ASSERT_TRUE(qvtest::runMainUntil([&] { return labelText(*screen, 2).rfind(c.shown, 0) == 0; }, 60)) << labelText(*screen, 2);
        EXPECT_FALSE(spinning(*screen));
    }
    UploadSpace::setFreeSpaceProbe(nullptr);

    // Confirm Exiting asked while an upload comes in: that upload cut off, the question goes,
    // and Done leaves at once.
    std::optional<dttest::PartialUpload> partial;
    partial.emplace(port, "Words.wav", 4 * 1024 * 1024, 64 * 1024);
    ASSERT_TRUE(qvtest::runMainUntil([] { return MyHTTPConnection::uploadsUnderWay() == 1; }, 60));
    screen->doneTouched();
    drain();
    ASSERT_TRUE(AlertView::topAlert());
    EXPECT_EQ(AlertView::topAlert()->title(), "Confirm Exiting");
    partial->cutOff();
    ASSERT_TRUE(qvtest::runMainUntil([] { return AlertView::visibleAlerts().empty(); }, 60)) << labelText(*screen, 2);
    EXPECT_EQ(base->modalViewController(), screen.get()) << "the question went unanswered: the screen stays";
    screen->doneTouched();
    drain();
    EXPECT_EQ(base->modalViewController(), nullptr);
}

// Done asks first only while a file is being received, which leaving would cut off: not while
// the screen waits for a desktop, nor once an upload was cut off, which the screen says.
TEST_F(DesktopTransferScreenTest, DoneAsksOnlyWhileAFileIsBeingReceived) {
    const std::string cut = "Failed to process track: Song.wav was cut off: the connection ended after 3.0 MB of 40.0 MB";
    struct Case {
        std::string what;
        bool upload, cutOff;
        std::string status;
        bool asks;
    } cases[] = {
        {"waiting for a desktop", false, false, "Waiting for Desktop to connect...", false},
        {"while a file comes in", true, false, "Song transfer in progress: Song.wav (7%)", true},
        {"after the upload was cut off", true, true, cut, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto screen = present();
        std::optional<dttest::PartialUpload> upload;
        if (c.upload) {
            upload.emplace(screen->httpServer()->port(), "Song.wav", 40 * 1024 * 1024, 3 * 1024 * 1024);
            ASSERT_TRUE(qvtest::runMainUntil([] { return MyHTTPConnection::uploadsUnderWay() == 1; }, 60));
        }
        if (c.upload && !c.cutOff) {  // the 3 MB sent have all arrived
            ASSERT_TRUE(qvtest::runMainUntil([&] { return labelText(*screen, 2) == c.status; }, 60)) << labelText(*screen, 2);
        }
        if (c.cutOff) {
            upload->cutOff();
            ASSERT_TRUE(qvtest::runMainUntil([&] { return labelText(*screen, 2) == c.status; }, 60)) << labelText(*screen, 2);
        }
        drain();
        EXPECT_EQ(labelText(*screen, 2), c.status);
        EXPECT_EQ(spinning(*screen), c.status != cut) << "a failed upload's screen waits for nothing";
        // The bar shows the share of the file received while it comes in.
        EXPECT_EQ(screen->progress()->isHidden(), !c.upload || c.cutOff);
        if (c.upload && !c.cutOff) { EXPECT_NEAR(screen->progress()->progress(), 3.0 / 40, 0.011); }
        screen->doneTouched();
        drain();
        EXPECT_EQ(AlertView::visibleAlerts().size(), c.asks ? 1u : 0u);
        if (c.asks) {
            ASSERT_TRUE(AlertView::topAlert());
            EXPECT_EQ(AlertView::topAlert()->title(), "Confirm Exiting");
            AlertView::topAlert()->pressButton(1);
            drain();
        }
        EXPECT_EQ(base->modalViewController(), nullptr);
        upload.reset();
        ASSERT_TRUE(qvtest::runMainUntil([] { return MyHTTPConnection::uploadsUnderWay() == 0; }, 60));
        drain();
    }
}
