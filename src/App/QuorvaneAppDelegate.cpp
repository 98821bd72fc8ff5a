#include "App/QuorvaneAppDelegate.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "App/AppWiring.h"
#include "App/iPhoneShell.h"
#include "App/ShellScreens.h"
#include "App/iPhoneShell.h"
#include "App/SettingsViewController.h"
#include "App/StartupView.h"
#include "App/iPadNavigationController.h"
#include "App/iPhoneShell.h"
#include "AudioUtils/AutoMix.h"
#include "AudioUtils/MixRecorder.h"
#include "AudioUtils/MusicMixer.h"
#include "AudioUtils/OSStatusError.h"
#include "AudioUtils/RemoteCueFeed.h"
#include "App/PlaylistsController.h"
#include "Library/Playlists.h"
#include "Support/AppUtils.h"
#include "Support/Branding.h"
#include "Support/EngineConstants.h"
#include "Support/StringAdditions.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/audio/SdlAudioBackend.h"
#include "platform/audio/WaveFileWriter.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Layout.h"
#include "platform/ui/LocalNotifications.h"

namespace {

constexpr double kRecordingWarningSpacingSec = 60.0;
constexpr double kRepeatingWarningIntervalSec = 60.0;

// A link that never connects: what the engine sees until the remote-headphones link exists.
class UnlinkedHeadphones : public Headphones {
public:
    bool connectedToHeadphones() const override { return false; }
    void sendAudio(const short*, uint32_t, double, const StreamFormat&) override {}
    void sendResetAudioQueue() override {}
    void disconnectFromRemoteHeadphones() override {}
};

std::mutex gSharedMutex;
std::shared_ptr<QuorvaneAppDelegate>& sharedDelegate() {
    static auto* d = new std::shared_ptr<QuorvaneAppDelegate>();
    return *d;
}
std::atomic<QuorvaneAppDelegate*> gDelegate{nullptr};

double nowSinceReferenceDate() { return platform::Clock::shared().now().secondsSinceReferenceDate; }

}  // namespace

std::shared_ptr<QuorvaneAppDelegate> QuorvaneAppDelegate::create() { return create(Options()); }

std::shared_ptr<QuorvaneAppDelegate> QuorvaneAppDelegate::create(Options options) {
    return std::make_shared<QuorvaneAppDelegate>(std::move(options));
}

QuorvaneAppDelegate::QuorvaneAppDelegate(Options options) : options_(std::move(options)) {
    addOutlet("window", window_);
    addOutlet("settingsViewController", settingsViewController_);
    addOutlet("tabBarController", tabBarController_);
    addOutlet("splashScreen", splashScreen_);
    addOutlet("startupView", startupView_);
    addOutlet("playlistsController", playlistsController_);
    addOutlet("_navController", _navController);
    addOutlet("_loadMixerVC", _loadMixerVC);
}

QuorvaneAppDelegate::~QuorvaneAppDelegate() {
    cueFeed_.reset();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (tabBarController_ && tabBarController_->delegate() == this) tabBarController_->setDelegate(nullptr);
}

QuorvaneAppDelegate* QuorvaneAppDelegate::appDelegate() { return gDelegate.load(std::memory_order_acquire); }

std::shared_ptr<QuorvaneAppDelegate> QuorvaneAppDelegate::shared() {
    std::lock_guard lock(gSharedMutex);
    return sharedDelegate();
}

void QuorvaneAppDelegate::install(const std::shared_ptr<QuorvaneAppDelegate>& delegate) {
    {
        std::lock_guard lock(gSharedMutex);
        sharedDelegate() = delegate;
        gDelegate.store(delegate.get(), std::memory_order_release);
    }
    AppServices::setAppDelegate(delegate);
    setAppUtilsSource([]() -> Utils* {
        auto* d = appDelegate();
        return d ? d->utils().get() : nullptr;
    });
    platform::Application::shared().setDelegate(delegate.get());
}

std::shared_ptr<UserData> QuorvaneAppDelegate::userData() { return UserData::userData(); }

std::shared_ptr<Playlists> QuorvaneAppDelegate::playlists() {
    auto settings = UserData::userData();
    return settings ? std::dynamic_pointer_cast<Playlists>(settings->playlists()) : nullptr;
}

// --- The mixer -------------------------------------------------------------------------------------

std::shared_ptr<MusicMixer> QuorvaneAppDelegate::makeDefaultMixer() {
    MusicMixer::Options o;
    bool nullAudio = std::getenv("QUORVANE_NULL_AUDIO") != nullptr;
    // The start-up procedure switches to the null backend when the sound device cannot start.
    // QUORVANE_NULL_AUDIO_CAPTURE names a WAVE file that receives everything the null output
    // plays (what a listener would hear: the mix and a download preview), for checks from outside.
    std::shared_ptr<platform::WaveFileWriter> capture;
    if (const char* path = std::getenv("QUORVANE_NULL_AUDIO_CAPTURE"); path && *path) {
        capture = std::make_shared<platform::WaveFileWriter>();
        if (capture->create(path) != platform::kAudioNoErr) {
            QV_WARN("cannot write the output capture %s", path);
            capture.reset();
        }
    }
    o.backendFactory = [this, nullAudio, capture]() -> std::shared_ptr<platform::AudioBackend> {
        if (nullAudio || soundDeviceFailed_) {
            // Faster than real time is the headless run's: the window's screens, timers and
            // animations keep the wall clock, so it plays in real time and says so.
            static std::atomic<bool> speedSaid{false};
            if (const char* speed = std::getenv("QUORVANE_NULL_AUDIO_SPEED");
                speed && *speed && std::strcmp(speed, "1") != 0 && !speedSaid.exchange(true))
                QV_LOG("QUORVANE_NULL_AUDIO_SPEED is for the headless run: the window's null output plays in real time");
            auto backend = std::make_shared<platform::NullAudioBackend>();
            if (capture) backend->setOutputWriter(capture);
            return backend;
        }
        return std::make_shared<platform::SdlAudioBackend>();
    };
    return MusicMixer::create(std::move(o));
}

MusicMixer* QuorvaneAppDelegate::getMusicMixer() { return musicMixer().get(); }

std::shared_ptr<MusicMixer> QuorvaneAppDelegate::musicMixer() {
    std::lock_guard lock(mixerLock_);
    if (!musicMixer_ && !mixerShutDown_) {
        musicMixer_ = options_.makeMixer ? options_.makeMixer() : makeDefaultMixer();
        // Both install themselves on the mixer before its graph first starts.
        if (musicMixer_ && options_.makeRecorderAndAutoMix) {
            recorder_ = MixRecorder::create(musicMixer_);
            autoMix_ = AutoMix::create(musicMixer_, AutoMix::Options{});
        }
        // The interface tick: while a mix is recorded in the background it may need a warning.
        if (musicMixer_) {
            std::weak_ptr<platform::Object> weak = weak_from_this();
            platform::NotificationCenter::defaultCenter().addObserver(
                this, "updateMixerUI", musicMixer_.get(), [weak](const platform::Notification&) {
                    if (auto self = std::static_pointer_cast<QuorvaneAppDelegate>(weak.lock())) self->checkRecordingInBackground();
                });
        }
    }
    return musicMixer_;
}

void QuorvaneAppDelegate::shutdownMixer() {
    std::shared_ptr<MusicMixer> mixer;
    std::shared_ptr<MixRecorder> recorder;
    std::shared_ptr<AutoMix> autoMix;
    std::unique_ptr<RemoteCueFeed> cueFeed;
    {
        std::lock_guard startup(startupMutex_);
        std::lock_guard lock(mixerLock_);
        cueFeed = std::move(cueFeed_);
        mixer = std::move(musicMixer_);
        mixerShutDown_ = true;
        recorder = std::move(recorder_);
        autoMix = std::move(autoMix_);
    }
    {
        // A start-up thread that had not begun yet finds the end and returns at once.
        std::unique_lock lock(mixerLock_);
        startThreadsEnded_.wait(lock, [this] { return startThreads_ == 0; });
    }
    cueFeed.reset();  // stops and joins the remote-cue thread before the graph goes
    if (!mixer) return;
    platform::NotificationCenter::defaultCenter().removeObserver(this, "updateMixerUI", mixer.get());
    if (recorder) recorder->stopRecordingMix();
    mixer->stopMixer();
}

std::shared_ptr<MusicMixer> QuorvaneAppDelegate::existingMixer() const {
    std::lock_guard lock(mixerLock_);
    return musicMixer_;
}

MixerControls* QuorvaneAppDelegate::currentMixer() { return getMusicMixer(); }

std::shared_ptr<MixRecorder> QuorvaneAppDelegate::recorder() const {
    std::lock_guard lock(mixerLock_);
    return recorder_;
}

std::shared_ptr<AutoMix> QuorvaneAppDelegate::autoMix() const {
    std::lock_guard lock(mixerLock_);
    return autoMix_;
}

std::shared_ptr<Branding> QuorvaneAppDelegate::branding() {
    if (!_branding) _branding = std::make_shared<Branding>();
    return _branding;
}

// --- Headphones ------------------------------------------------------------------------------------

Headphones& QuorvaneAppDelegate::headphones() {
    std::lock_guard lock(headphonesLock_);
    if (!headphones_) headphones_ = options_.makeHeadphones ? options_.makeHeadphones() : std::make_shared<UnlinkedHeadphones>();
    return *headphones_;
}

Headphones* QuorvaneAppDelegate::existingHeadphones() const {
    std::lock_guard lock(headphonesLock_);
    return headphones_.get();
}

bool QuorvaneAppDelegate::cueFeedRunning() const {
    std::lock_guard lock(mixerLock_);
    return cueFeed_ != nullptr;
}

bool QuorvaneAppDelegate::hasHeadphones() const {
    std::lock_guard lock(headphonesLock_);
    return headphones_ != nullptr;
}

void QuorvaneAppDelegate::terminateHeadphones() {
    std::shared_ptr<Headphones> link;
    {
        std::lock_guard lock(headphonesLock_);
        link = std::move(headphones_);
        // The engine's cue thread may still hold the old link: it stays alive, only unreachable.
        if (link) endedHeadphones_.push_back(link);
    }
    if (link) link->terminate();
}

// --- Controllers -----------------------------------------------------------------------------------

iPhoneMixerNavController* QuorvaneAppDelegate::iPhoneNavController() const {
    return dynamic_cast<iPhoneMixerNavController*>(_navController.get());
}

iPadNavigationController* QuorvaneAppDelegate::iPadNavController() const {
    return dynamic_cast<iPadNavigationController*>(_navController.get());
}

void QuorvaneAppDelegate::selectPlaylistsAndDownload(bool download) {
    showDownloadsOnPlayistViewLoad_ = download;
    if (tabBarController_ && playlistsController_) tabBarController_->setSelectedViewController(playlistsController_.get());
    // The tab may show a playlist (its list does not appear then): downloads come up at once,
    // over the tab's first screen, instead of waiting for the list to appear again.
    auto* tab = dynamic_cast<PlaylistsController*>(playlistsController_.get());
    if (download && tab && !tab->viewControllers().empty()) {
        showDownloadsOnPlayistViewLoad_ = false;
        tab->showDownloads();
    }
}

void QuorvaneAppDelegate::onLetsGo() {
    if (auto* nav = iPhoneNavController()) nav->showLandscapeMixerAnimated(true);
}

void QuorvaneAppDelegate::showMainWindow() {
    if (window_) window_->makeKeyAndVisible();
}

// --- Launch ----------------------------------------------------------------------------------------

bool QuorvaneAppDelegate::loadMainInterface() {
    bool pad = platform::Application::shared().isPad();
    std::string name = pad ? "MainWindow~iPad" : "MainWindow~iPhone";
    platform::LayoutResult r = platform::layout::load(name, shared_from_this());
    if (!r.ok) {
        QV_ERROR("the main interface file cannot be loaded: %s", r.error.c_str());
        return false;
    }
    if (tabBarController_) tabBarController_->setDelegate(this);
    return true;
}

bool QuorvaneAppDelegate::didFinishLaunching(const std::shared_ptr<platform::Window>& window) {
    window_ = window;
    _inBackground.store(false);
    // The uncaught-exception handler is installed by main (it logs the exception's message);
    // there is no analytics client to start a session with: the key is only looked up.
    QV_DEBUG("analytics key %s", branding()->analyticsAPIKey().c_str());
    // No idle timer exists on the desktop.
    utils_ = std::make_shared<Utils>();
    auto settings = UserData::userData();
    QV_LOG("%s %s, application id %s", UserData::productName().c_str(), settings->firstRun() ? "first run" : "started",
           settings->getAppId().c_str());

    auto& session = platform::AudioSession::shared();
    std::weak_ptr<platform::Object> weak = weak_from_this();
    session.setInterruptionListener([weak](platform::AudioSession::InterruptionState state) {
        if (auto self = std::static_pointer_cast<QuorvaneAppDelegate>(weak.lock())) self->audioSessionInterruption(int(state));
    });
    session.setActive(true);
    session.setCategory(platform::AudioSession::Category::MediaPlayback);
    session.setMixWithOthers(true);
    session.setActive(true);

    if (Utils::platformUnsupported()) {
        std::string device = Utils::devicePlatformName();
        if (device.empty()) device = "device";
        utils_->showAlert("Unsupported device",
                          "This " + device +
                              " is not supported. For adequate performance, please upgrade to a more recent model, no "
                              "earlier than an iPhone 3G S or 3rd generation iPod Touch.");
    }

    // The volume sliders are bound to the output volume from the start, not only once a settings
    // screen has been made: the headphones-mode screen has one too.
    SettingsViewController::installOutputVolumeBinding();
    loadMainInterface();
    if (Utils::isiPad()) {
        if (_navController && window_) window_->setRootViewController(_navController);
        showMainWindow();
    } else {
        onSplashScreenClosed();
    }
    showTracksFolderAwayAlert();
    showStoredFilesDamageAlert();
    QV_LOG("launched (%s)", Utils::isiPad() ? "iPad" : "iPhone");
    return true;
}

void QuorvaneAppDelegate::showTracksFolderAwayAlert() {
    PlaylistsPtr library = playlists();
    std::string away = library ? library->tracksFolderAway() : std::string();
    if (away.empty() || !utils_) return;
    // The decks show the tracks' titles with no audio behind them: the user is told why, and that
    // putting the folder back brings everything back.
    utils_->showAlert(away == "is missing" ? "Tracks Folder Missing" : "Tracks Folder Unavailable",
                      "The tracks folder " + MediaItem::documentsPath() + " " + away +
                          ". Your tracks stay in the library without their audio, and nothing was changed: put the "
                          "folder back and start " + UserData::productName() + " again.");
}

void QuorvaneAppDelegate::showStoredFilesDamageAlert() {
    if (!utils_) return;
    // A library or settings file read only in part was kept aside as read and the log names each
    // fault: the user is told on the first screen, and where the copy is.
    std::string said;
    if (PlaylistsPtr library = playlists()) said = library->loadDamage();
    if (std::string settings = UserData::userData()->loadDamage(); !settings.empty())
        said += (said.empty() ? "" : "\n\n") + settings;
    if (!said.empty()) utils_->showAlert("Damaged Files Kept Aside", said);
}

void QuorvaneAppDelegate::onSplashScreenClosed() {
    if (splashScreen_) {
        if (splashScreen_->isViewLoaded()) splashScreen_->view()->removeFromSuperview();
        splashScreen_.reset();
    }
    if (UserData::getProductBrandID() == 10 && !UserData::userData()->getAgeVerified()) {
        auto made = platform::ClassRegistry::shared().create("AgeVerificationController");
        avc_ = std::dynamic_pointer_cast<AgeVerificationController>(made);
        if (!avc_) {
            // Without the gate's screen the application cannot ask; it does not start unasked.
            QV_ERROR("the age-verification screen is missing");
            return;
        }
        platform::NotificationCenter::defaultCenter().addObserver(
            this, AgeVerificationController::kAgeVerifiedNotification, avc_.get(),
            [this](const platform::Notification&) { onAgeVerficaionDone(); });
        auto v = avc_->view();
        v->setFrame(platform::Rect(0, 20, 320, 460));
        if (window_) window_->addSubview(v);
        showMainWindow();
        return;
    }
    showStartupView();
}

void QuorvaneAppDelegate::onAgeVerficaionDone() {
    if (!avc_) return;
    platform::NotificationCenter::defaultCenter().removeObserver(this, AgeVerificationController::kAgeVerifiedNotification,
                                                                 avc_.get());
    UserData::userData()->setAgeVerified(true);
    if (avc_->isViewLoaded()) avc_->view()->removeFromSuperview();
    avc_.reset();
    showStartupView();
}

void QuorvaneAppDelegate::showStartupView() { onStartupScreenClosed(); }

void QuorvaneAppDelegate::onStartupScreenClosed() {
    initializeMusicMixerAsync(true);
    if (tabBarController_ && window_) window_->setRootViewController(tabBarController_);
    showMainWindow();
    int brand = UserData::getProductBrandID();
    if (UserData::userData()->gotAnyMusic() || brand == 2 || brand == 6) showMixer();
}

void QuorvaneAppDelegate::onMixerInitialized() {
    if (mixerInitializedCount_.fetch_add(1) == 0) logDeckSettings("set up");
    auto mixer = musicMixer();
    if (mixer && mixer->areChannelsLoaded()) showMixer();
}

void QuorvaneAppDelegate::showMixer() {
    auto* nav = iPhoneNavController();
    if (!nav || !tabBarController_) return;  // iPad: nothing
    if (tabBarController_->selectedViewController() == nav) return;
    swapLoadMixerForMixerInTabView();
    tabBarController_->setSelectedViewController(nav);
    nav->showSurfaceMixerAnimated(true);
}

void QuorvaneAppDelegate::swapLoadMixerForMixerInTabView() {
    auto* nav = iPhoneNavController();
    if (!nav || !tabBarController_ || !_loadMixerVC) return;
    std::vector<platform::ViewControllerPtr> tabs = tabBarController_->viewControllers();
    for (size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i] != _loadMixerVC) continue;
        _navController->setTabBarItem(_loadMixerVC->tabBarItemPtr());
        size_t selected = tabBarController_->selectedIndex();
        tabs[i] = _navController;
        tabBarController_->setViewControllers(tabs);
        tabBarController_->setSelectedIndex(selected);
        return;
    }
}

// --- Mixer start-up ----------------------------------------------------------------------------------

void QuorvaneAppDelegate::initializeMusicMixerAsync(bool async) {
    if (!async) {
        initMusicMixerThreadProc();
        return;
    }
    auto self = std::static_pointer_cast<QuorvaneAppDelegate>(shared_from_this());
    {
        std::lock_guard lock(mixerLock_);
        if (mixerShutDown_) return;
        ++startThreads_;
    }
    // The end (shutdownMixer) waits for the count to return to 0.
    auto ended = [self] {
        std::lock_guard lock(self->mixerLock_);
        if (--self->startThreads_ == 0) self->startThreadsEnded_.notify_all();
    };
    auto work = [self, ended] {
        self->initMusicMixerThreadProc();
        ended();
    };
    try {
        if (options_.detach) options_.detach(work);
        else std::thread(work).detach();
    } catch (...) {
        ended();
        throw;
    }
}

void QuorvaneAppDelegate::initMusicMixerThreadProc() {
    std::string failure;
    {
        // Runs that overlap are serialised: the second waits here and then skips what is done.
        std::lock_guard startup(startupMutex_);
        {
            // The application is ending (terminated or its window closed in the first instant):
            // there is nothing to start and nothing failed.
            std::lock_guard lock(mixerLock_);
            if (mixerShutDown_) return;
        }
        try {
            auto mixer = musicMixer();
            if (!mixer) throw std::runtime_error("no mixer could be made");
            bool worked = false;
            if (!mixer->initialized()) {
                worked = true;
                try {
                    mixer->initializeAudio();
                } catch (const OSStatusError& e) {
                    bool nullAudio = std::getenv("QUORVANE_NULL_AUDIO") != nullptr;
                    if (options_.makeMixer || nullAudio || soundDeviceFailed_) throw;
                    // The desktop may have no sound device: the mix still runs (and records) on
                    // the null backend.
                    QV_WARN("the sound device cannot start (%s); playing without it", e.what());
                    soundDeviceFailed_ = true;
                    mixer->initializeAudio();
                }
            }
            // The remote-cue feed runs with the mixer: on every pass it asks whether a headphones
            // link is connected (from the pro DJ screen, the Auto DJ screen or the settings) and
            // sends it the faded-out deck's audio. It reads the link as it is, never making one:
            // a link ended at termination stays ended.
            if (options_.makeRecorderAndAutoMix) {
                std::lock_guard lock(mixerLock_);
                if (!cueFeed_ && !mixerShutDown_) {
                    // The feed is stopped (its thread joined) before the delegate goes.
                    cueFeed_ = std::make_unique<RemoteCueFeed>(mixer, [this] { return existingHeadphones(); });
                    cueFeed_->start();
                    QV_LOG("remote-cue feed started");
                }
            }
            // The decks take their tracks on the main thread, when "channelTrackLoaded" is
            // delivered: until then a later run (a screen's synchronous one) would still find them
            // empty and load them again, counting a second play and moving deck B on once more.
            // Loads queued by an earlier run count as done; they are delivered before this run's
            // onMixerInitialized, which is queued behind them.
            bool loadedDecks = false;
            if (!mixer->areChannelsLoaded() && deckLoadsQueued_.load() == 0) {
                worked = true;
                if (auto library = playlists()) {
                    deckLoadsQueued_.fetch_add(1);
                    loadedDecks = true;
                    library->loadCurrentPlaylistItemsToMixer();
                }
            }
            if (worked) startupWorkCount_.fetch_add(1);
            std::weak_ptr<platform::Object> weak = weak_from_this();
            platform::RunLoop::main().perform([weak, loadedDecks] {
                auto self = std::static_pointer_cast<QuorvaneAppDelegate>(weak.lock());
                if (!self) return;
                if (loadedDecks) self->deckLoadsQueued_.fetch_sub(1);
                self->onMixerInitialized();
            });
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
    }
    if (!failure.empty()) {
        QV_ERROR("Mixer initialization: %s", failure.c_str());
        if (utils_) utils_->showAlert("Mixer initialization", failure);
        else Utils().showAlert("Mixer initialization", failure);
    }
}

// --- Interruptions ------------------------------------------------------------------------------------

void QuorvaneAppDelegate::audioSessionInterruption(int state) {
    MusicMixer* mixer = currentMixerAppControls();
    if (!mixer) return;
    if (state == 1) mixer->interruptAudio();
    else if (state == 0) mixer->resumeAudioAfterInterruption();
}

// --- Recording warnings -------------------------------------------------------------------------------

void QuorvaneAppDelegate::showRecordingNotificationRepeating(bool repeating) {
    double duration = 0;
    if (options_.recordingDuration) duration = options_.recordingDuration();
    else if (auto r = recorder()) duration = r->currentRecordingDuration();
    uint64_t free = options_.availableStorage ? options_.availableStorage() : Utils::getAvailableStorageSpace();
    std::string product = UserData::productName();
    auto& notices = platform::LocalNotifications::shared();
    if (free <= kFreeBytesWarningThresholdBytes) {
        notices.presentNow(product + " is recording and there are only " + Utils::formatStorageSpace(free) +
                           " of storage space left.");
    } else if (duration >= kLongRecordingWarningThresholdSec) {
        notices.presentNow(product + " recording duration: " + NSStringAdditions::stringForTime(duration, 0));
    } else if (repeating) {
        notices.schedule(product + " is recording. There are " + Utils::formatStorageSpace(free) + " of storage space left.",
                         kRepeatingWarningIntervalSec);
    } else {
        return;
    }
    _timeSinceReferenceDateOfLastRrecordingOverflowWarning.store(nowSinceReferenceDate());
}

void QuorvaneAppDelegate::showRecordingOverflowNotification() {
    if (!_inBackground.load()) return;
    double last = _timeSinceReferenceDateOfLastRrecordingOverflowWarning.load();
    if (nowSinceReferenceDate() - last > kRecordingWarningSpacingSec) showRecordingNotificationRepeating(false);
}

bool QuorvaneAppDelegate::recording() const {
    if (options_.isRecording) return options_.isRecording();
    auto r = recorder();
    return r && r->isRecording();
}

void QuorvaneAppDelegate::applicationDidEnterBackground() {
    if (recording()) showRecordingNotificationRepeating(true);
    _inBackground.store(true);
}

void QuorvaneAppDelegate::applicationWillEnterForeground() {
    _inBackground.store(false);
    platform::LocalNotifications::shared().cancelAll();
    _timeSinceReferenceDateOfLastRrecordingOverflowWarning.store(0);
}

// --- Termination --------------------------------------------------------------------------------------

void QuorvaneAppDelegate::applicationWillTerminate() {
    // The library is written at once, and a save its thread is still making is waited for: the
    // running application's settings saves left the library's write to that thread.
    if (auto settings = UserData::userData()) settings->saveAtExit();
    if (auto library = playlists()) library->flushRequestedSaves();
    terminateHeadphones();
    // A mixer that was never made has nothing recorded: termination does not make one.
    // Closing the recording says what it recorded.
    if (auto r = recorder()) r->stopRecordingMix();
}

void QuorvaneAppDelegate::checkRecordingInBackground() {
    if (!_inBackground.load() || !recording()) return;
    auto r = recorder();
    double duration = options_.recordingDuration ? options_.recordingDuration() : (r ? r->currentRecordingDuration() : 0.0);
    uint64_t free = options_.availableStorage ? options_.availableStorage() : Utils::getAvailableStorageSpace();
    if (duration < kLongRecordingWarningThresholdSec && free > kFreeBytesWarningThresholdBytes) return;
    auto self = std::static_pointer_cast<QuorvaneAppDelegate>(shared_from_this());
    std::thread([self] { self->showRecordingOverflowNotification(); }).detach();
}
