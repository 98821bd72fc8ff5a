/*
 * Holds the guest's screens together: it creates each screen and the link with the DJ on first
 * request and hands the same object to whoever asks later. Screens reach the container through
 * their navigation controller, and through it the shared link. Leaving goes through one path,
 * which asks first while songs are being sent, then dismisses the container and drops most of its
 * screens.
 */
#include "Networking/Party/SendNavController.h"

#include "Networking/Party/PlaylistBrowserVC.h"
#include "Networking/Party/SendDevicePickerVC.h"
#include "Networking/Party/SendPickSongsVC.h"
#include "Networking/Party/SendStartupVC.h"
#include "Support/Utils.h"
#include "platform/ui/Bars.h"

using namespace platform;

SendNavController* sendNavControllerOf(const ViewController& screen) {
    return dynamic_cast<SendNavController*>(screen.navigationController());
}

void addGuestCloseButton(ViewController& screen) {
    if (Utils::isiPad()) return;
    auto close = BarButtonItem::withTitle("Close", BarButtonItem::Style::Done);
    // The handler keeps a plain pointer because screens call this from their constructors, where
    // no shared pointer to them exists yet. The container is looked up at the tap for the same
    // reason: a screen under construction is in none.
    ViewController* target = &screen;
    close->setHandler([target](BarButtonItem*) {
        if (auto* nav = sendNavControllerOf(*target)) nav->onDoneTapped();
    });
    screen.navigationItem().setRightBarButtonItem(close);
}

// Use this rather than the bare constructor, which sets no delegate and pushes no start screen.
// The delegate is set before the first push; without it didShowViewController would not be called.
std::shared_ptr<SendNavController> SendNavController::sendNavController() {
    auto nav = std::make_shared<SendNavController>();
    nav->setDelegate(nav.get());
    nav->navigationBar().setBarStyle(Toolbar::BarStyle::Black);
    nav->pushViewController(nav->getStartupVC(), true);
    return nav;
}

SendNavController::SendNavController() { setContentSizeForViewInPopover(Size(320, 480)); }

SendNavController::~SendNavController() = default;

void SendNavController::viewDidLoad() { setContentSizeForViewInPopover(Size(320, 480)); }

void SendNavController::viewDidUnload() { releaseObjects(); }

std::shared_ptr<ShareMusicServerInfo> SendNavController::getSendMusic() {
    if (!sendMusic) sendMusic = ShareMusicServerInfo::init();
    return sendMusic;
}

std::shared_ptr<SendStartupVC> SendNavController::getStartupVC() {
    if (!startupVC) startupVC = std::make_shared<SendStartupVC>();
    return startupVC;
}

std::shared_ptr<SendDevicePickerVC> SendNavController::getDevicePickerVC() {
    if (!devicePickerVC) devicePickerVC = std::make_shared<SendDevicePickerVC>();
    return devicePickerVC;
}

std::shared_ptr<SendPickSongsVC> SendNavController::getPickSongVC() {
    if (!pickSongsVC) pickSongsVC = std::make_shared<SendPickSongsVC>();
    return pickSongsVC;
}

std::shared_ptr<PlaylistBrowserVC> SendNavController::getPlaylistBrowser() {
    if (!playlistBrowser) playlistBrowser = std::make_shared<PlaylistBrowserVC>();
    return playlistBrowser;
}

void SendNavController::pushDevicePickerVC() { pushViewController(getDevicePickerVC(), true); }

void SendNavController::showPlaylistBrowser() { pushViewController(getPlaylistBrowser(), true); }

void SendNavController::showDisconnectionAlertAndPopView(bool popView) {
    getSendMusic()->showDisconnectionAlert();
    // The first screen is never popped, so the container can't end up empty.
    if (popView && viewControllers().size() > 1) popViewControllerAnimated(true);
}

void SendNavController::onDoneTapped() {
    if (getSendMusic()->processingQueue()) {
        leaveAlert_ = std::make_shared<AlertView>(
            "Leave WiFi Party",
            "Your music is currently being shared with the DJ. Leaving the WiFi Party will stop sharing these songs. "
            "Are you sure you want to leave the party?",
            this, "No", std::vector<std::string>{"Yes"});
        leaveAlert_->show();
        return;
    }
    close();
}

void SendNavController::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
    // Answers from an alert other than the current leave confirmation are ignored.
    if (&alert != leaveAlert_.get()) return;
    // The local reference keeps the alert alive until this method returns, since the member may be
    // its last owner and the caller's reference points to it.
    auto keep = leaveAlert_;
    leaveAlert_.reset();
    // Index 1 is "Yes"; any other answer leaves sharing running and the container open.
    if (index != 1) return;
    getSendMusic()->stopSharing();
    close();
}

void SendNavController::close() {
    // Inside a popover nothing is dismissed from here; the screens are released in either case.
    if (containingPopover() == nullptr && presentingViewController()) dismissModalViewControllerAnimated(true);
    releaseObjects();
}

// The playlist screen and the link are kept. The getters of the three released screens build new
// ones when next asked.
void SendNavController::releaseObjects() {
    startupVC.reset();
    devicePickerVC.reset();
    pickSongsVC.reset();
}

void SendNavController::didShowViewController(NavigationController&, ViewController& vc, bool) {
    // A song screen for a DJ that cannot be reached is not shown.
    if (pickSongsVC && &vc == pickSongsVC.get() && getSendMusic()->connectionFailed()) popViewControllerAnimated(true);
}
