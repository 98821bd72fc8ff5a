// QuorvaneAppDelegate: the application's hub. It receives the launch, background, foreground and
// termination events, sets up the audio session, starts the mixer, shows the first screens on
// iPhone and iPad, and holds what every part of the system reaches through appDelegate(): the
// helpers object, the one mixer (with its recorder), the edition record, the remote-headphones
// link, the window and the root controllers. It is also the engine's AppServices.
//
// Threads:
// - Main thread: launch, every screen operation, onMixerInitialized, showMixer, background and
//   foreground, termination.
// - Mixer start-up: initializeMusicMixerAsync(true) runs the procedure on a new detached thread,
//   (false) on the caller's. One mutex covers the whole procedure: a second run waits for the
//   first and then skips what is done (decks whose loads are queued on the main thread but not
//   yet delivered count as loaded). The procedure never waits on the main thread while it
//   holds that mutex (the alert and onMixerInitialized are queued there).
// - getMusicMixer may be called from any thread; the mixer is made once under its own lock.
// - showRecordingOverflowNotification runs on a background thread; the background flag and the
//   time of the last warning are atomics.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AudioUtils/AppServices.h"
#include "AudioUtils/Headphones.h"
#include "platform/foundation/Object.h"
#include "platform/ui/Application.h"
#include "platform/ui/Connectable.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

class AutoMix;
class RemoteCueFeed;
class Branding;
class MixerControls;
class MixRecorder;
class MusicMixer;
class Playlists;
class UserData;
class Utils;
class iPadNavigationController;
class iPhoneMixerNavController;
class LoadMixer;
class StartupView;
class SplashScreen;
class AgeVerificationController;

class QuorvaneAppDelegate : public platform::Object,
                            public platform::Connectable,
                            public AppServices,
                            public platform::ApplicationDelegate,
                            public platform::TabBarControllerDelegate {
public:
    // What tests and the host replace.
    struct Options {
        // Makes the one mixer (not started); default: the sound device, or the null backend when
        // QUORVANE_NULL_AUDIO is set or the sound device cannot start.
        std::function<std::shared_ptr<MusicMixer>()> makeMixer;
        // Free bytes of the storage holding the documents folder (default Utils).
        std::function<uint64_t()> availableStorage;
        // Whether the mix is recorded now and the seconds recorded so far (default: the
        // delegate's recorder).
        std::function<bool()> isRecording;
        std::function<double()> recordingDuration;
        // Makes the remote-headphones link (default: a link that never connects).
        std::function<std::shared_ptr<Headphones>()> makeHeadphones;
        // Starts a mixer start-up thread (tests may run it inline or hold it).
        std::function<void(std::function<void()>)> detach;
        // Whether the mixer runs auto-mix and records (the real application: yes).
        bool makeRecorderAndAutoMix = true;
    };

    static std::shared_ptr<QuorvaneAppDelegate> create();
    static std::shared_ptr<QuorvaneAppDelegate> create(Options options);
    explicit QuorvaneAppDelegate(Options options);
    ~QuorvaneAppDelegate() override;
    std::string className() const override { return "QuorvaneAppDelegate"; }

    // --- Class accessors -----------------------------------------------------------------------
    // The application's delegate (null before one was installed).
    static QuorvaneAppDelegate* appDelegate();
    static std::shared_ptr<QuorvaneAppDelegate> shared();
    // Installs the delegate as the application's and the engine's (null clears it; tests).
    static void install(const std::shared_ptr<QuorvaneAppDelegate>& delegate);
    static std::shared_ptr<UserData> userData();
    static std::shared_ptr<Playlists> playlists();

    // --- Accessors ------------------------------------------------------------------------------
    std::shared_ptr<Utils> utils() const { return utils_; }
    // The one mixer, made (not started) on first use; any thread.
    MusicMixer* getMusicMixer() override;
    std::shared_ptr<MusicMixer> musicMixer();
    // At the end of the process (after termination): stops the mixer's graph and threads and
    // lets go of the mixer, its recorder and auto-mix. No mixer is made after it (getMusicMixer
    // answers null): a screen still standing asks for none that nobody would stop. A start-up run
    // still to come finds the end and does nothing (the end is no failure of the mixer); one
    // under way is waited for, and so is every start-up thread, so none outlives it. Main thread.
    void shutdownMixer();
    // The mixer when it has been made, else null (never makes it).
    std::shared_ptr<MusicMixer> existingMixer() const;
    MixerControls* currentMixer();
    MusicMixer* currentMixerAppControls() { return getMusicMixer(); }
    // The recorder of the mix (made with the mixer); null before the mixer.
    std::shared_ptr<MixRecorder> recorder() const;
    std::shared_ptr<AutoMix> autoMix() const;
    std::shared_ptr<Branding> branding();
    Headphones& headphones() override;
    bool hasHeadphones() const;
    // The link when one has been made, else null (never makes one); any thread.
    Headphones* existingHeadphones() const;
    // Whether the remote-cue feed runs (it starts with the mixer and ends with it).
    bool cueFeedRunning() const;
    void terminateHeadphones();
    iPhoneMixerNavController* iPhoneNavController() const;
    iPadNavigationController* iPadNavController() const;
    std::shared_ptr<platform::TabBarController> tabBarController() const { return tabBarController_; }
    platform::Window* window() const { return window_.get(); }
    std::shared_ptr<platform::ViewController> playlistsController() const { return playlistsController_; }
    std::shared_ptr<platform::ViewController> settingsViewController() const { return settingsViewController_; }
    std::shared_ptr<StartupView> startupView() const { return startupView_; }
    std::shared_ptr<LoadMixer> loadMixerVC() const { return _loadMixerVC; }
    std::shared_ptr<AgeVerificationController> avc() const { return avc_; }
    std::shared_ptr<platform::NavigationController> navController() const { return _navController; }
    bool showDownloadsOnPlayistViewLoad() const { return showDownloadsOnPlayistViewLoad_; }
    void setShowDownloadsOnPlayistViewLoad(bool v) { showDownloadsOnPlayistViewLoad_ = v; }
    bool isInBackground() const override { return _inBackground.load(); }
    double lastRecordingWarningTime() const { return _timeSinceReferenceDateOfLastRrecordingOverflowWarning.load(); }

    // --- Operations ---------------------------------------------------------------------------------
    void selectPlaylistsAndDownload(bool download);
    void onLetsGo();
    void initializeMusicMixerAsync(bool async) override;
    void swapLoadMixerForMixerInTabView();
    void showMixer();
    void showStartupView();
    void showRecordingOverflowNotification() override;
    void showRecordingNotificationRepeating(bool repeating);
    void showMainWindow();
    // Says once, at launch, that the tracks folder holding the library's tracks is away (moved,
    // not mounted, unreadable) and that the library is left as it is; nothing when it is there.
    void showTracksFolderAwayAlert();
    void showStoredFilesDamageAlert();
    // On the interface tick ("updateMixerUI"): in the background, while recording, when the
    // recording is long or storage runs low, showRecordingOverflowNotification on a new thread.
    void checkRecordingInBackground();
    void coverArtParsingDone() {}
    // Number of completed start-up runs that reached onMixerInitialized (tests).
    int mixerInitializedCount() const { return mixerInitializedCount_.load(); }
    // Number of start-up runs that did work (built the graph or loaded decks) (tests).
    int startupWorkCount() const { return startupWorkCount_.load(); }

    // --- Platform events ----------------------------------------------------------------------------
    // Launch: the window is the host's key window. Loads the main interface file of the device
    // family and shows the first screen. Answers true.
    bool didFinishLaunching(const std::shared_ptr<platform::Window>& window);
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;
    void applicationWillTerminate() override;
    void applicationDidReceiveMemoryWarning() override {}
    bool shouldSelectViewController(platform::TabBarController&, platform::ViewController&) override { return true; }

    // The iPhone start (splash closed) and the age gate.
    void onSplashScreenClosed();
    void onAgeVerficaionDone();
    void onStartupScreenClosed();
    void onMixerInitialized();
    // The audio session's interruption callback (1 begins, 0 ends, others ignored).
    void audioSessionInterruption(int state);

private:
    bool recording() const;
    void initMusicMixerThreadProc();
    bool loadMainInterface();
    std::shared_ptr<MusicMixer> makeDefaultMixer();

    Options options_;
    std::shared_ptr<Utils> utils_;
    std::shared_ptr<platform::Window> window_;
    std::shared_ptr<MusicMixer> musicMixer_;
    bool mixerShutDown_ = false;  // under mixerLock_
    std::shared_ptr<MixRecorder> recorder_;
    std::shared_ptr<AutoMix> autoMix_;
    std::unique_ptr<RemoteCueFeed> cueFeed_;  // under mixerLock_; made by the start-up procedure
    mutable std::mutex mixerLock_;       // the creation of the mixer (getMusicMixer)
    std::mutex startupMutex_;            // the whole mixer start-up procedure
    int startThreads_ = 0;               // under mixerLock_: start-up threads not yet ended
    std::condition_variable startThreadsEnded_;
    std::shared_ptr<platform::ViewController> settingsViewController_;
    std::shared_ptr<platform::TabBarController> tabBarController_;
    std::shared_ptr<SplashScreen> splashScreen_;
    std::shared_ptr<StartupView> startupView_;
    std::shared_ptr<Headphones> headphones_;
    mutable std::mutex headphonesLock_;
    std::vector<std::shared_ptr<Headphones>> endedHeadphones_;  // kept: engine threads may hold them
    bool showDownloadsOnPlayistViewLoad_ = false;
    std::shared_ptr<platform::ViewController> playlistsController_;
    std::shared_ptr<platform::NavigationController> _navController;
    std::shared_ptr<AgeVerificationController> avc_;
    std::shared_ptr<LoadMixer> _loadMixerVC;
    std::shared_ptr<Branding> _branding;
    std::atomic<double> _timeSinceReferenceDateOfLastRrecordingOverflowWarning{0};  // seconds since 2001
    std::atomic<bool> _inBackground{false};
    std::atomic<int> mixerInitializedCount_{0};
    std::atomic<int> startupWorkCount_{0};
    // Start-up runs whose deck loads are posted to the main thread and not yet delivered: set by
    // the start-up procedure (under startupMutex_), cleared on the main thread behind those loads.
    std::atomic<int> deckLoadsQueued_{0};
    std::atomic<bool> soundDeviceFailed_{false};  // set by the start-up procedure; read by graph builds
};
