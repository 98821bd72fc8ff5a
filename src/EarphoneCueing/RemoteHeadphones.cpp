/*
 * Both screens are made on first use and then kept, so starting a mode, answering an alert and
 * shutting down act on the same objects. The connect screen's pointer is copied out under
 * connectLock_ before use, because the engine's threads send through it; the headphones screen,
 * popover_ and the restart flag have no lock and rely on the main thread. Starting headphones mode
 * stops a running mixer and sets the flag, and the ways out meet in restartMixer(), which clears
 * it.
 */
#include "EarphoneCueing/RemoteHeadphones.h"

#include "AudioUtils/AppServices.h"
#include "AudioUtils/MusicMixer.h"
#include "Support/Utils.h"

using namespace platform;

namespace {
// Each function asks AppServices for the mixer when it is called, so no pointer is kept here; a
// null mixer counts as not running.
RemoteHeadphones::MixerControl appMixer() {
    return {[] {
                MusicMixer* m = AppServices::appDelegate().getMusicMixer();
                return m && m->isRunning();
            },
            [] {
                if (MusicMixer* m = AppServices::appDelegate().getMusicMixer()) m->stopMixer();
            },
            [] {
                if (MusicMixer* m = AppServices::appDelegate().getMusicMixer()) m->restartMixer();
            }};
}
}  // namespace

RemoteHeadphones::RemoteHeadphones() : RemoteHeadphones(appMixer()) {}
RemoteHeadphones::RemoteHeadphones(MixerControl mixer) : mixer_(std::move(mixer)) {}
RemoteHeadphones::~RemoteHeadphones() = default;

std::shared_ptr<EarphoneOutputConnection> RemoteHeadphones::outputConnection() const {
    std::shared_ptr<ConnectToHeadphonesController> screen;
    {
        // The lock covers only the copy. The screen is asked for its connection after the lock is
        // released, and the copy keeps the screen alive if terminate() clears the member
        // meanwhile.
        std::lock_guard lock(connectLock_);
        screen = connectToHeadphonesController_;
    }
    return screen ? screen->outputConnection() : nullptr;
}

bool RemoteHeadphones::connectedToHeadphones() const { return outputConnection() != nullptr; }

void RemoteHeadphones::sendAudio(const short* samples, uint32_t frames, double startDate, const StreamFormat& format) {
    // The local pointer owns the connection until the send returns; with no connection the frames
    // are dropped.
    if (auto c = outputConnection()) c->sendAudio(samples, frames, startDate, format);
}

void RemoteHeadphones::sendResetAudioQueue() {
    if (auto c = outputConnection()) c->sendResetAudioQueue();
}

// Reads the member instead of calling headphonesModeController(), so that asking does not create a
// screen.
bool RemoteHeadphones::headphonesModeOn() const {
    return headphonesModeController_ && headphonesModeController_->on();
}

std::shared_ptr<HeadphonesModeController> RemoteHeadphones::headphonesModeController() {
    if (!headphonesModeController_)
        headphonesModeController_ = HeadphonesModeController::initWithHeadphonesModeDelegate(this);
    return headphonesModeController_;
}

std::shared_ptr<ConnectToHeadphonesController> RemoteHeadphones::connectToHeadphonesController() {
    // Held through the creation, so an engine thread sees either no screen or a finished one.
    std::lock_guard lock(connectLock_);
    if (!connectToHeadphonesController_)
        connectToHeadphonesController_ = ConnectToHeadphonesController::initWithConnectToHeadphonesDelegate(this);
    return connectToHeadphonesController_;
}

void RemoteHeadphones::stopMixerIfRunning() {
    if (mixer_.isRunning && mixer_.isRunning()) {
        if (mixer_.stop) mixer_.stop();
        // Set here but not cleared when the mixer is idle: a second start finds the mixer already
        // stopped and must keep the earlier true, or the mixer would stay off afterwards.
        restartMixerOnHeadphonesShutdown_ = true;
    }
}

void RemoteHeadphones::startHeadphonesMode(ViewController* presenter) {
    stopMixerIfRunning();
    auto screen = headphonesModeController();
    if (Utils::isiPad()) {
        screen->setModalPresentationStyle(ModalPresentationStyle::CurrentContext);
        screen->setModalTransitionStyle(ModalTransitionStyle::CoverVertical);
    }
    if (presenter) presenter->presentModalViewController(screen, true);
}

void RemoteHeadphones::startHeadphonesModeUnder(ViewController* presenter, const Rect& fromRect, unsigned arrows) {
    stopMixerIfRunning();
    auto screen = headphonesModeController();
    if (popover_ && popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(false);
    popover_ = std::make_shared<PopoverController>(screen);
    popover_->setPopoverContentSize(Size(320, 480));
    if (presenter) popover_->presentFromRect(fromRect, presenter->view().get(), arrows, true);
}

void RemoteHeadphones::connectToRemoteHeadphones(ViewController* presenter) {
    auto screen = connectToHeadphonesController();
    if (Utils::isiPad()) {
        screen->setModalPresentationStyle(ModalPresentationStyle::CurrentContext);
        screen->setModalTransitionStyle(ModalTransitionStyle::CoverVertical);
    }
    if (presenter) presenter->presentModalViewController(screen, true);
}

void RemoteHeadphones::connectToRemoteHeadphonesUnder(ViewController* presenter, BarButtonItem* fromButton) {
    auto screen = connectToHeadphonesController();
    if (popover_ && popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(false);
    // A screen that keeps one popover at a time hands it out (and closes the one it showed);
    // otherwise the link makes its own.
    if (auto* host = dynamic_cast<PopoverHost*>(presenter)) popover_ = host->getPopoverController(screen);
    else popover_ = std::make_shared<PopoverController>(screen);
    popover_->setPopoverContentSize(Size(320, 480));
    if (fromButton) popover_->presentFromBarButtonItem(fromButton, ArrowAny, true);
}

void RemoteHeadphones::disconnectFromRemoteHeadphones() {
    std::shared_ptr<ConnectToHeadphonesController> screen;
    {
        std::lock_guard lock(connectLock_);
        screen = connectToHeadphonesController_;
    }
    // Called without connectLock_, which is not recursive: a path from the closing back into
    // outputConnection() would otherwise deadlock.
    if (screen) screen->closeConnection();
}

void RemoteHeadphones::headphonesModeCanceled(HeadphonesModeController* controller) {
    bool byMixer = controller && controller->mixerDisconnected();
    // The message also serves as the question's identity, since alertViewClickedButtonAtIndex()
    // compares it with the state at the time of the answer.
    auto alert = std::make_shared<AlertView>("Headphones", byMixer ? kMixerDisconnectedMessage : kExitMessage, this, "No",
                                             std::vector<std::string>{"Yes"});
    alert->show();
}

void RemoteHeadphones::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
    if (!headphonesModeController_) return;
    bool byMixer = headphonesModeController_->mixerDisconnected();
    // An answer to a question that no longer holds (the mixer closed while it was shown) is
    // ignored; the later alert is acted on.
    if (alert.message() != (byMixer ? kMixerDisconnectedMessage : kExitMessage)) return;
    // "Yes" leaves the mode in both cases. "No" after the mixer disconnected restarts the server
    // to wait for a mixer again, and "No" to the plain exit question changes nothing.
    if (alert.buttonTitleAtIndex(index) == "Yes")
        dismissHeadphonesMode();
    else if (byMixer)
        headphonesModeController_->restartServerAsync(true);
}

void RemoteHeadphones::dismissHeadphonesMode() {
    if (popover_) {
        if (popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(true);
        popover_.reset();
    } else if (headphonesModeController_ && headphonesModeController_->presentingViewController()) {
        headphonesModeController_->dismissModalViewControllerAnimated(true);
    }
    // Closing the screen may also report headphonesModeClosed(), which restarts the mixer too; the
    // flag makes the second call do nothing.
    restartMixer();
}

void RemoteHeadphones::headphonesModeClosed(HeadphonesModeController*) { restartMixer(); }

void RemoteHeadphones::restartMixer() {
    if (!restartMixerOnHeadphonesShutdown_) return;
    // Cleared before the call, so a repeated or nested close finds false and the mixer is
    // restarted once.
    restartMixerOnHeadphonesShutdown_ = false;
    if (mixer_.restart) mixer_.restart();
}

// Closes the connect screen the way dismissHeadphonesMode() closes the other, but leaves the mixer
// alone, as connecting never stopped it.
void RemoteHeadphones::onCancelConnection(ConnectToHeadphonesController* controller) {
    if (popover_) {
        if (popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(true);
        popover_.reset();
    } else if (controller && controller->presentingViewController()) {
        controller->dismissModalViewControllerAnimated(true);
    }
}

void RemoteHeadphones::terminate() {
    std::shared_ptr<ConnectToHeadphonesController> screen;
    {
        std::lock_guard lock(connectLock_);
        // Moving the pointer out under the lock makes outputConnection() return null to the
        // engine's threads from here on, before the link is closed.
        screen = std::move(connectToHeadphonesController_);
    }
    // The screens may stay presented (the window holds them until the process's globals go):
    // their threads end and are joined here, not when the last holder lets go.
    if (screen) {
        screen->closeConnection();
        screen->terminate();
        screen.reset();
    }
    if (headphonesModeController_) {
        // Must come before the dismissal, whose restartMixer() would otherwise start the mixer
        // again while the application is ending.
        restartMixerOnHeadphonesShutdown_ = false;
        dismissHeadphonesMode();
        headphonesModeController_->endConnectionThread();
        headphonesModeController_.reset();
    }
    HeadphonesModeController::terminate();
}
