#include "App/WindowedRun.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "App/AppWiring.h"
#include "App/MixStatusLine.h"
#include "App/QuorvaneAppDelegate.h"
#include "App/ShellScreens.h"
#include "AudioUtils/MixRecorder.h"
#include "AudioUtils/MusicMixer.h"
#include "EarphoneCueing/RemoteHeadphones.h"
#include "Mixer/MixerVCBase.h"
#include "Networking/DesktopTransferViewController.h"
#include "Networking/MyHttpServer.h"
#include "Networking/Party/GuestBackgroundThreads.h"
#include "Networking/TransferImports.h"
#include "AudioUtils/Samples.h"
#include "Library/Playlists.h"
#include "Support/NetworkStatus.h"
#include "Support/ToolkitAlerts.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/LastSaves.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/Application.h"

namespace {

std::atomic<bool> gTerminationRequested{false};

void onTerminationSignal(int) {
    gTerminationRequested.store(true);
    platform::host::quit(0);
}

// The helpers answer the device that the host shows.
void describeDevice(const platform::host::Options& options) {
    DeviceFacts facts = Utils::deviceFacts();
    bool pad = options.idiom == platform::DeviceIdiom::Pad;
    facts.iPad = pad;
    facts.screenScale = options.scale;
    facts.screenWidthPt = pad ? 1024 : 320;
    facts.screenHeightPt = pad ? 768 : 480;
    Utils::setDeviceFacts(facts);
}

// QUORVANE_NETWORK=offline, online or lan (a local network without the Internet, as at a party)
// fixes what the network checks answer (window tests).
void fixNetworkFromEnvironment() {
    const char* v = std::getenv("QUORVANE_NETWORK");
    if (!v) return;
    std::string mode = v;
    if (mode != "offline" && mode != "online" && mode != "lan") return;
    NetworkStatuses s;
    s.internet = s.remoteHost = s.localWiFi = mode == "online" ? 2 : 0;
    if (mode == "lan") s.localWiFi = 2;
    NetworkStatus::setFakeStatuses(s);
}

// QUORVANE_DESKTOP_TRANSFER_PORTS=P1,P2,... replaces the desktop-transfer server's ports, tried in
// order (0: any free port): runs side by side on one machine (tests) do not contend for 8080.
// QUORVANE_DESKTOP_TRANSFER_ADDRESS=A makes the server listen on the address A alone, which the
// screen then shows as the device's (tests: a loopback address of their own).
void fixDesktopTransferServerFromEnvironment() {
    std::vector<std::string> ports;
    if (const char* v = std::getenv("QUORVANE_DESKTOP_TRANSFER_PORTS")) {
        std::string list = v;
        for (size_t from = 0; from <= list.size();) {
            size_t comma = list.find(',', from);
            if (comma == std::string::npos) comma = list.size();
            if (comma > from) ports.push_back(list.substr(from, comma - from));
            from = comma + 1;
        }
    }
    const char* a = std::getenv("QUORVANE_DESKTOP_TRANSFER_ADDRESS");
    std::string address = a ? a : "";
    if (ports.empty() && address.empty()) return;
    if (!address.empty()) MyHttpServer::setAddressLookup([address] { return std::optional<std::string>(address); });
    DesktopTransferViewController::setServerConfigurator([ports, address](MyHttpServer& server) {
        if (!ports.empty()) server.setPorts(ports);
        if (!address.empty()) server.httpServer().setInterface(address);
    });
}

// The settings store and the library (its file read, the tracks folder's clean-up) are made on a
// thread of their own while the window and the toolkit start: with a large library the two took
// turns before. Any other thread asking for the store meanwhile waits for the library
// (UserData::userData()); the launch waits here, before the first screen is made.
class LibraryLoadBeside {
public:
    LibraryLoadBeside()
        : thread_([this] {
              platform::setCurrentThreadName("library load");
              try {
                  UserData::userData();
              } catch (...) {
                  failure_ = std::current_exception();
              }
          }) {}
    ~LibraryLoadBeside() {
        if (thread_.joinable()) thread_.join();
    }
    // Joins the load; what it threw is thrown here, on the launching thread, as before.
    void wait() {
        if (thread_.joinable()) thread_.join();
        if (auto failure = std::exchange(failure_, nullptr)) std::rethrow_exception(failure);
    }

private:
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace

bool windowedRunTerminationRequested() { return gTerminationRequested.load(); }

int runWindowed(const platform::host::Options& options, const std::function<void()>& prepare) {
    // From the first line on: a signal during the start (the library being read) ends the window
    // once it has launched.
    struct sigaction sa = {};
    sa.sa_handler = onTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // The terminal's end too, unless the window was started to outlive it (nohup).
    struct sigaction hangup = {};
    if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaction(SIGHUP, &sa, nullptr);
    QV_LOG("documents: %s", platform::paths::documentsFolder().c_str());
    describeDevice(options);
    fixNetworkFromEnvironment();
    fixDesktopTransferServerFromEnvironment();
    Playlists::installInUserData();
    Playlists::leaveSettingsSavesToTheSaveThread();
    installToolkitAlertPresenter();
    installApplicationLibraryServices(true);
    installEngineSettingsHooks();
    registerShellClasses();
    if (prepare) prepare();

    QuorvaneAppDelegate::Options appOptions;
    // The application's link to remote headphones on the network.
    appOptions.makeHeadphones = [] { return std::make_shared<RemoteHeadphones>(); };
    auto delegate = QuorvaneAppDelegate::create(std::move(appOptions));
    QuorvaneAppDelegate::install(delegate);
    // The recording controls of the mixer screens show the delegate's recorder.
    MixerVCBase::setMixRecorderSource([] {
        auto* app = QuorvaneAppDelegate::appDelegate();
        return app ? app->recorder().get() : nullptr;
    });

    // The screen's idiom and scale are set before the library's records preload their label
    // images (the host sets the same again).
    platform::Application::shared().configure(options.idiom, options.scale);
    std::optional<LibraryLoadBeside> libraryLoad;
    auto beginLoad = [&libraryLoad] {
        if (!libraryLoad) libraryLoad.emplace();
    };

    // A line a second on stdout: what the decks and the crossfader do, whatever the screens show.
    MixStatusReporter status({[] {
                                  auto* app = QuorvaneAppDelegate::appDelegate();
                                  return app ? app->existingMixer() : nullptr;
                              },
                              [] {
                                  auto* app = QuorvaneAppDelegate::appDelegate();
                                  return app ? app->autoMix() : nullptr;
                              }});
    // From the library's load on, a process that must end at once (a library missing at its first
    // use, an exception nobody caught, a main thread held past the end's patience) still closes the
    // recording and saves the settings and the library.
    struct LastSavesRemoved {
        ~LastSavesRemoved() { platform::setLastSaves(nullptr); }
    } lastSavesRemoved;
    auto installLastSaves = [&delegate] {
        platform::setLastSaves([delegate, settings = UserData::userData()] {
            if (auto recorder = delegate->recorder(); recorder && recorder->hasFile())
                recorder->closeForExit();  // says what it recorded
            settings->saveAtExit();
            if (auto library = std::dynamic_pointer_cast<Playlists>(settings->playlists())) library->flushRequestedSaves();
            QV_LOG("the settings and the library are saved");
        });
    };
    // The load begins once the display's connection is up (the window itself is made beside it).
    auto launch = [&](platform::Window& window) {
        beginLoad();
        libraryLoad->wait();
        installLastSaves();
        // Before any screen can start the desktop-transfer server: the songs it took whole in an
        // earlier run and did not finish importing.
        TransferImports::resumeInterrupted();
        // The sound-effect catalogue, made on the main thread so that it hears of an effects pack.
        Samples::getSamples();
        delegate->didFinishLaunching(std::static_pointer_cast<platform::Window>(window.shared_from_this()));
        // A signal that came before the window's loop began (its quit flag is set afresh there).
        if (gTerminationRequested.load()) platform::host::quit(0);
    };
    // A test's stand-in for a screen that holds the library's lock for long (a save or a sort of a
    // large library) on the main thread: its stalls hold that lock too.
    if (const char* v = std::getenv("QUORVANE_MAIN_STALL_HOLDS_LIBRARY"); v && std::string(v) == "1")
        platform::host::setMainStallHold([] { return Playlist::holdLibraryLock(true); });
    int code = 0;
    try {
        code = platform::host::run(options, launch, beginLoad);
    } catch (...) {
        // An error out of the launch or the window's loop: run() has terminated the application on
        // its way out (settings saved, recording closed); the mixer's threads stop as at any end.
        delegate->shutdownMixer();
        endGuestBackgroundThreads();
        platform::RunLoop::main().runUntilIdle();
        QV_LOG("stopped");
        throw;
    }
    // run() has terminated the application (settings saved, recording closed). The mixer's
    // threads stop before the process ends, and a guest's requests still waiting on a DJ are
    // cancelled: nothing is left running when the process's globals go.
    delegate->shutdownMixer();
    endGuestBackgroundThreads();
    platform::RunLoop::main().runUntilIdle();
    QV_LOG("stopped");
    return code;
}
