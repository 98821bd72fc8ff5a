/*
 * Supplies the shell with ready-made screen factories and fills the layout registry with the
 * classes it names. The factory table is built on the first shellScreens() call, and its entries
 * make a screen only when they are called, so replacing an entry affects later screens and not
 * ones already made. registerShellClasses() routes two of the registered names back through that
 * table, which keeps layouts and direct callers on the same factories. It also installs hooks that
 * let the playlists open a cover art chooser and the portrait mixer open an import screen.
 */
#include "App/ShellScreens.h"

#include "App/AboutView.h"
#include "Support/AppUtils.h"
#include "App/AutoDJViewController.h"
#include "App/MainMenuViewController.h"
#include "App/MediaLibraryViewController.h"
#include "App/PlaylistViewController2.h"
#include "App/PlaylistViewController3.h"
#include "App/PlaylistsController.h"
#include "App/ProDJViewController.h"
#include "App/QuorvaneAppDelegate.h"
#include "App/SettingsViewController.h"
#include "Mixer/SamplesNavigationController.h"
#include "App/StartupView.h"
#include "App/iPadNavigationController.h"
#include "App/iPhoneShell.h"
#include "App/iPodImporterViewController.h"
#include "Library/CoverArtSelector.h"
#include "Mixer/EQConsole.h"
#include "Mixer/LandscapeMixerVC.h"
#include "Mixer/MixerControlsRegistry.h"
#include "Mixer/PortraitMixerVC.h"
#include "Mixer/SamplesViewControllerEx.h"
#include "Mixer/SurfaceModeVC.h"
#include "Mixer/TurntableController.h"
#include "Mixer/TurntableView.h"
#include "Networking/DownloadsViewController.h"
#include "Networking/EffectsPackDownloader.h"
#include "Networking/Party/SendNavController.h"
#include "Networking/Party/StartPartyInfo.h"
#include "Support/Utils.h"
#include "Videos/VLibViewController.h"
#include "platform/foundation/Files.h"
#include "platform/ui/Layout.h"

using namespace platform;

namespace {

// The import screen of the music library when it can be read, else of the shared files.
ViewControllerPtr makeImportScreen() {
    // Asked anew on every call, so the kind of screen can change between two calls if access to
    // the library changes.
    if (iPodImporterViewController::canImportiPodTracks())
        return iPodImporterViewController::initForiPodImportWithNibName("iPodImporterViewController", nullptr);
    // The file list is fetched as the screen is made, so each new screen starts from the files
    // present at that moment.
    return iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", nullptr,
                                                                     appUtils().getUserAddedMusicFiles());
}

// Tells the portrait mixer that presented an import screen that the screen closed.
class PortraitImportCloser : public iPodImporterDelegate {
public:
    explicit PortraitImportCloser(std::weak_ptr<PortraitMixerVC> presenter) : presenter_(std::move(presenter)) {}
    bool iPodImporter(iPodImporterViewController& importer, int reason) override {
        // Locking keeps the mixer alive until its handler has returned.
        auto presenter = presenter_.lock();
        // The mixer's own answer is passed back to the importer; if the mixer has gone, the answer
        // is true.
        return presenter ? presenter->iPodImporterClosedWithReason(&importer, reason) : true;
    }

private:
    // Weak, so an import screen that outlives the mixer does not keep it alive through this
    // object.
    std::weak_ptr<PortraitMixerVC> presenter_;
};

// None of the lambdas captures anything, so the table holds no screen and no state, and can be
// copied or returned freely.
ShellScreens makeDefaults() {
    ShellScreens s;
    s.proDJ = [] { return ViewControllerPtr(std::make_shared<ProDJViewController>()); };
    s.autoDJ = [] { return ViewControllerPtr(std::make_shared<AutoDJViewController>()); };
    s.surfaceMixer = [] { return std::make_shared<SurfaceModeVC>(); };
    s.landscapeMixer = [] { return std::make_shared<LandscapeMixerVC>(); };
    s.musicLibrary = [] { return ViewControllerPtr(MediaLibraryViewController::initWithNibName("MediaLibraryViewController")); };
    s.videoLibrary = [] {
        // Videos play over silent decks.
        VideoPlayerVC::setPauseDecks([] {
            // The application delegate and its current mixer are looked up when the hook runs, not
            // when the library opens, because the mixer may have changed in between. With either
            // of them missing, nothing is paused. The hook is set again each time a video library
            // is made, which only replaces it with an identical one.
            if (auto* app = QuorvaneAppDelegate::appDelegate())
                if (auto* mixer = app->currentMixerAppControls()) mixer->pauseAllChannels();
        });
        return ViewControllerPtr(std::make_shared<VLibViewController>());
    };
    s.downloads = [] { return ViewControllerPtr(DownloadsViewController::init()); };
    s.settings = [] { return ViewControllerPtr(SettingsViewController::initWithNibName("SettingsViewController")); };
    // The list of every effect; an effect's commands are pushed inside the same popover.
    s.samples = [] { return ViewControllerPtr(SamplesNavigationController::initWithSaplesRoot()); };
    s.playlists = [] { return ViewControllerPtr(std::make_shared<PlaylistsController>()); };
    s.importer = [] { return makeImportScreen(); };
    s.party = [] { return ViewControllerPtr(StartPartyNavController::initWithIntro()); };
    s.effectsPack = [] { return ViewControllerPtr(EffectsPackDownloader::init()); };
    s.partyGuest = [] { return ViewControllerPtr(SendNavController::sendNavController()); };
    return s;
}

}  // namespace

// Created once, on first use, and deliberately never deleted, so the reference stays valid even
// while other statics are being destroyed at exit. The reference is mutable: assigning to an entry
// takes effect for the whole process.
ShellScreens& shellScreens() {
    static ShellScreens* screens = new ShellScreens(makeDefaults());
    return *screens;
}

void registerShellClasses() {
    auto& r = ClassRegistry::shared();
    r.registerClass<iPadNavigationController>("iPadNavigationController");
    r.registerClass<MainMenuViewController>("MainMenuViewController");
    r.registerClass<StartupView>("StartupView");
    r.registerClass<WelcomeStartupCell>("WelcomeStartupCell");
    r.registerClass<LoadMixer>("LoadMixer");
    r.registerClass<iPhoneMixerNavController>("iPhoneMixerNavController");
    r.registerClass<RotateableTabViewController>("RotateableTabViewController");
    r.registerClass<ShellNavigationController>("ShellNavigationController");
    r.registerClass<SplashScreen>("SplashScreen");
    r.registerClass<AgeVerificationController>("AgeVerificationController");
    r.registerClass<AboutView>("AboutView");
    r.registerClass<AutoDJViewController>("AutoDJViewController");
    r.registerClass<ProDJViewController>("ProDJViewController");
    r.registerClass<AboutNavigationController>("AboutNavigationController");
    // An earlier registration under this name is kept. The lambda reads the table when a layout
    // asks for the object, so an entry replaced after registration is still honoured. The settings
    // entry below works the same way.
    if (!r.hasClass("PlaylistsController")) r.registerClass("PlaylistsController", [] { return ObjectPtr(shellScreens().playlists()); });
    if (!r.hasClass("SettingsViewController"))
        r.registerClass("SettingsViewController", [] { return ObjectPtr(shellScreens().settings()); });
    // These two classes register themselves, and are skipped if something has already registered
    // their names.
    if (!r.hasClass("TurntableView")) TurntableView::registerClass();
    if (!r.hasClass("TurntableController")) TurntableController::registerClass();
    // The mixer's controls and the equaliser editor, for the layouts of the screens that hold them.
    registerMixerControlClasses();
    PlaylistViewController3::registerClass();
    // "Set cover art..." on the playlists and the track details screens.
    PlaylistViewController2::coverArtChooserFactory() = [](const MediaItemPtr& item) {
        return ViewControllerPtr(CoverArtSelector::initWithNibName("CoverArtSelector", item));
    };
    EQConsole::registerClass();
    // The portrait mixer's import screens: the running imports' screen while imports run, else a
    // new one of the kind asked for; aimed at the deck, and closed by the portrait mixer.
    PortraitMixerVC::setImportScreenFactory([](int kind, int deck, PortraitMixerVC& presenter) -> ViewControllerPtr {
        // shared_from_this() needs the mixer to be owned by a shared_ptr already; calling this
        // from its constructor would throw. The closer is made before the choice of screen because
        // every branch uses it.
        auto closer = std::make_shared<PortraitImportCloser>(std::static_pointer_cast<PortraitMixerVC>(presenter.shared_from_this()));
        iPodImporterViewControllerPtr screen;
        // Running imports win over the requested kind: asking for shared files while an import is
        // under way shows the screen of that import.
        if (iPodImporterViewController::anyImportsInProgress()) {
            screen = iPodImporterViewController::importerForSessionsInProgressWithDelegate(nullptr);
        } else if (kind == PortraitMixerVC::kImportSharedFiles ||
                   (kind == PortraitMixerVC::kImportMusicLibrary && !iPodImporterViewController::canImportiPodTracks())) {
            // Without a music library to read, the files shared into the documents folder.
            screen = iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", nullptr,
                                                                               appUtils().getUserAddedMusicFiles());
        } else if (kind == PortraitMixerVC::kImportMusicLibrary) {
            // Reached only when the library can be read, since the branch above has taken the
            // unreadable case.
            screen = iPodImporterViewController::initForiPodImportWithNibName("iPodImporterViewController", nullptr);
        }
        // An unknown kind with no import running matches no branch and leaves the pointer null, so
        // this must come before the calls below.
        if (!screen) return nullptr;
        // The local pointer is the closer's only owner so far, so the screen has to take ownership
        // or the closer would die on return. This is also why the screens above are created with a
        // null delegate.
        screen->setOwnedDelegate(closer);
        // A screen of running imports is aimed again too, at the deck of the latest request.
        screen->setTargetChannel(deck);
        return screen;
    });
}
