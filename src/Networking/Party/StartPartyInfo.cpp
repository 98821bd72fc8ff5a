/*
 * Runs the process's one party server and the screens through which the DJ starts and stops it.
 * The static methods keep the server and its started flag under one mutex, and make the server's
 * own start and stop calls after letting go of it. The party screen's button goes through these
 * methods, and configureButton then redraws from the shared state, as it also does when a server
 * reports that it stopped. The introduction is the root of the navigation container, which pushes
 * the party screen on request.
 */
#include "Networking/Party/StartPartyInfo.h"

#include <algorithm>
#include <mutex>

#include "Mixer/Controls.h"
#include "Support/AppUtils.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "Support/NetworkStatus.h"
#include "Support/Branding.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"

using platform::Color;
using platform::Size;

namespace {

// The class-level state: the process's one party server and whether it was started.
struct PartyState {
    // Guards the server, the flag and the configurator. notAnnounced is used without it, so it
    // must stay on its one thread.
    std::mutex mutex;
    PartyServerNetServicePtr server;
    bool started = false;
    std::function<void(PartyServerNetService&)> configurator;
    std::string notAnnounced;  // main thread
};

PartyState& state() {
    // Allocated once and not deleted, so it outlives static destruction; its address also serves
    // as the observer identity in stopWhenNotAnnounced.
    static PartyState* s = new PartyState();
    return *s;
}

}  // namespace

// --- The process's party ------------------------------------------------------------------------

std::string StartPartyInfo::noWiFiMessage() {
    return "No WiFi Connection. Please connect to a WiFi network to start accepting songs added by " +
           Branding::applicationName() + " users.";
}

bool StartPartyInfo::partyServerInitialized() {
    std::lock_guard lock(state().mutex);
    return state().server != nullptr;
}

bool StartPartyInfo::partyServerStarted() {
    std::lock_guard lock(state().mutex);
    // Both parts count: a server that was stopped, or whose spawn failed, is still held here but
    // is not started.
    return state().server && state().started;
}

PartyServerNetServicePtr StartPartyInfo::partyServer() {
    std::lock_guard lock(state().mutex);
    return state().server;
}

// Takes effect for servers created afterwards; one that already exists is not configured again.
// The function runs while the mutex is held, so it must not call back into the static methods here
// that lock it.
void StartPartyInfo::setServerConfigurator(std::function<void(PartyServerNetService&)> configure) {
    std::lock_guard lock(state().mutex);
    state().configurator = std::move(configure);
}

bool StartPartyInfo::startPartyNamed(const std::string& name, std::string* error) {
    PartyServerNetServicePtr server, old;
    {
        std::lock_guard lock(state().mutex);
        // The same name reuses the server object, so stopping and starting "A" spawns the same one
        // again. Going from "A" to "B" creates and configures a new server and saves the new name.
        if (!state().server || state().server->name() != name) {
            old = std::move(state().server);
            state().server = PartyServerNetService::initWithName(name);
            if (state().configurator) state().configurator(*state().server);
            UserData::userData()->setWifiPartyServerName(name);
        }
        server = state().server;
    }
    // The old server stops before the new one spawns, and outside the lock: the screen's observer
    // of a stopped server calls partyServerStarted, which takes the same mutex.
    if (old) old->stop();
    old.reset();
    std::string why;
    bool ok = server->spawn(&why);
    std::lock_guard lock(state().mutex);
    // After a failed spawn the server is kept with the flag false, so another try under that name
    // reuses it. The caller's error text is written only on failure and may be null.
    state().started = ok;
    if (!ok && error) *error = why;
    return ok;
}

void StartPartyInfo::stopWhenNotAnnounced(const PartyServerNetServicePtr& server) {
    if (!server) return;
    auto& center = platform::NotificationCenter::defaultCenter();
    // One watch per server (a start with the same name starts the same server again).
    center.removeObserver(&state(), PartyServerNetService::kPartyServerPublishFailed, server.get());
    // The handler holds the server weakly, otherwise the registration itself would keep it alive.
    std::weak_ptr<PartyServerNetService> weak = server;
    center.addObserver(&state(), PartyServerNetService::kPartyServerPublishFailed, server.get(),
                       [weak](const platform::Notification& n) {
                           auto server = weak.lock();
                           // A late report is ignored once its server is gone, replaced or already
                           // stopped, so it cannot end a party that a different server is running.
                           if (!server || partyServer() != server || !partyServerStarted()) return;
                           const platform::Value* value = n.info("value");
                           std::string why = value ? value->stringOr("") : std::string();
                           // The reason is stored before stopParty, because the stop makes the
                           // screen redraw and read it.
                           state().notAnnounced = why.empty() ? std::string("The service directory did not answer.") : why;
                           QV_WARN("party: \"%s\" is stopped: guests cannot find a party that is not announced",
                                   server->name().c_str());
                           // The screen shows the reason with the stopped state ("partyServerStopped").
                           stopParty();
                       });
}

std::string StartPartyInfo::notAnnouncedReason() { return state().notAnnounced; }

// Keeps the server object for a later start. The flag is cleared before the server is told to
// stop, so observers of the stop already see the party as stopped.
void StartPartyInfo::stopParty() {
    PartyServerNetServicePtr server;
    {
        std::lock_guard lock(state().mutex);
        server = state().server;
        state().started = false;
    }
    if (server) server->stop();
}

void StartPartyInfo::releasePartyServer() {
    PartyServerNetServicePtr server;
    {
        std::lock_guard lock(state().mutex);
        // Moving the pointer out leaves the shared one null, so partyServerInitialized turns false
        // at once, while the local copy keeps the server alive through shutdown.
        server = std::move(state().server);
        state().started = false;
    }
    if (server) server->shutdown();
}

// --- The party screen ---------------------------------------------------------------------------

StartPartyInfoPtr StartPartyInfo::initWithNibName(const std::string& nibName) {
    return std::make_shared<StartPartyInfo>(nibName);
}

// The stop observer captures this object as a plain pointer, so it has to be removed before the
// object goes.
StartPartyInfo::~StartPartyInfo() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

StartPartyInfo::StartPartyInfo(const std::string& nibName) : platform::ViewController(nibName) {
    addOutlet("partyName", partyName_);
    addOutlet("button", button_);
    addOutlet("status", status_);
    addOutlet("mainTitle", mainTitle_);
    addOutlet("mainDescription", mainDescription_);
    addAction("onButtonTapped", [this] { onButtonTapped(); });
}

void StartPartyInfo::viewDidLoad() {
    setTitle("WiFi Party");
    if (button_) Controls::makeBlack(*button_);
    setContentSizeForViewInPopover(Size(320, 460));
    // Only an empty field is filled with the saved name, so text already in it stays.
    if (partyName_ && partyName_->text().empty()) partyName_->setText(UserData::userData()->wifiPartyServerName());
    // Return keeps the name typed (the next start of the screen shows it) and ends the edit.
    if (partyName_)
        partyName_->addHandler(
            [this](platform::Control*, platform::Event*) {
                if (!partyName_->text().empty()) UserData::userData()->setWifiPartyServerName(partyName_->text());
                resignResponder();
            },
            platform::EditingDidEndOnExit);
    // Keeps the label's laid-out frame, because configureButton stretches the label and needs the
    // original to return to.
    if (status_) statusFrame_ = status_->frame();
    // A party stopped from elsewhere (not announced, say) shows as stopped, with its reason.
    platform::NotificationCenter::defaultCenter().removeObserver(this, PartyServerNetService::kPartyServerStopped);
    // Registered without a particular server, since a start under another name replaces the server
    // while this screen stays. The removal just before keeps a second load of the view from
    // registering twice.
    platform::NotificationCenter::defaultCenter().addObserver(this, PartyServerNetService::kPartyServerStopped, nullptr,
                                                              [this](const platform::Notification&) { configureButton(); });
}

void StartPartyInfo::viewWillAppear(bool animated) {
    platform::ViewController::viewWillAppear(animated);
    setContentSizeForViewInPopover(Size(320, 420));
    // The party belongs to the process and not to this screen, so it may have started or stopped
    // since the last showing.
    configureButton();
}

void StartPartyInfo::viewWillDisappear(bool animated) {
    platform::ViewController::viewWillDisappear(animated);
    resignResponder();
}

void StartPartyInfo::viewDidUnload() {
    // The stop observer stays registered after the unload; with these pointers null,
    // configureButton skips the two controls.
    button_.reset();
    status_.reset();
}

void StartPartyInfo::resignResponder() {
    if (partyName_ && partyName_->isFirstResponder()) partyName_->resignFirstResponder();
}

void StartPartyInfo::onButtonTapped() {
    if (partyServerStarted()) onStopParty();
    else onStartParty();
}

void StartPartyInfo::onStartParty() {
    // The network is checked before the name, so with both missing only the WiFi alert appears.
    if (NetworkStatus::sharedNetworkStatus().localWiFiConnectionStatus() != 2) {
        appUtils().showAlert(kNoWiFiTitle, noWiFiMessage());
        return;
    }
    std::string name = partyName_ ? partyName_->text() : "";
    if (name.empty()) {
        appUtils().showAlert(kNoNameTitle, kNoNameMessage);
        return;
    }
    resignResponder();
    // Drops the reason left by an earlier party, which would otherwise show up again at the next
    // plain stop.
    state().notAnnounced.clear();
    std::string error;
    if (!startPartyNamed(name, &error)) {
        // Returns without configureButton, which would replace this error with the ordinary
        // stopped text.
        if (status_) status_->setText(error);
        return;
    }
    stopWhenNotAnnounced(partyServer());
    configureButton();
}

void StartPartyInfo::onStopParty() {
    // A stop by the DJ is not an announcement failure, so the screen should show the plain stopped
    // text.
    state().notAnnounced.clear();
    stopParty();
    configureButton();
}

void StartPartyInfo::configureButton() {
    bool started = partyServerStarted();
    if (status_) {
        const std::string& notAnnounced = state().notAnnounced;
        // A stored reason counts only while no party runs; it selects the text, frame, font and
        // line count below.
        bool failed = !started && !notAnnounced.empty();
        status_->setText(started ? kStartedText : failed ? kNotAnnouncedText + notAnnounced : kStoppedText);
        status_->setTextColor(started ? Color::fromRGB24(0x00FF00) : Color::fromRGB24(0xFF0000));
        // The reason takes more lines than the states' one: the label reaches down the screen, in
        // a smaller face.
        platform::Rect frame = statusFrame_;
        // Stretches the label to 8 points above the view's bottom, but never below its own height.
        // With a view 416 high and the label at y 300, the height becomes at least 108.
        if (failed && view()) frame.size.height = std::max(frame.size.height, view()->bounds().size.height - frame.origin.y - 8);
        // A height of zero means no usable frame was saved, so the label keeps the one it has.
        if (statusFrame_.size.height > 0) status_->setFrame(frame);
        status_->setFont(failed ? platform::Font::systemFont(14) : platform::Font::boldSystemFont(17));
        status_->setNumberOfLines(failed ? 0 : 2);
    }
    if (button_) button_->setTitle(started ? kStopTitle : kStartTitle);
    // The name is locked while the party runs, since startPartyNamed uses it to tell whether the
    // server must be replaced.
    if (partyName_) partyName_->setEnabled(!started);
}

// --- The introduction ---------------------------------------------------------------------------

std::shared_ptr<PartyIntro> PartyIntro::initWithNibName(const std::string& nibName) {
    return std::make_shared<PartyIntro>(nibName);
}

PartyIntro::PartyIntro(const std::string& nibName) : platform::ViewController(nibName) {
    addAction("startParty", [this] { startParty(); });
    addAction("onMoreInfoTapped", [this] { onMoreInfoTapped(); });
}

void PartyIntro::viewDidLoad() {
    setTitle("WiFi Party");
    // The cast yields null when the tagged view is missing or is not a button, and the styling is
    // then skipped.
    if (auto* b = dynamic_cast<platform::Button*>(view()->viewWithTag(1))) Controls::makeBlack(*b);
    setContentSizeForViewInPopover(Size(320, 420));
}

void PartyIntro::viewWillAppear(bool animated) {
    platform::ViewController::viewWillAppear(animated);
    setContentSizeForViewInPopover(Size(320, 420));
}

void PartyIntro::startParty() {
    // Works only inside a StartPartyNavController; in another container, or in none, the tap does
    // nothing.
    if (auto* nav = dynamic_cast<StartPartyNavController*>(navigationController())) nav->onGetStartedPressed();
}

std::string PartyIntro::moreInfoUrl() { return UserData::webServiceBaseUrl() + "wifiparty/overview/"; }

void PartyIntro::onMoreInfoTapped() { platform::Application::shared().openURL(moreInfoUrl()); }

// --- The container ------------------------------------------------------------------------------

std::shared_ptr<StartPartyNavController> StartPartyNavController::initWithIntro() {
    return std::make_shared<StartPartyNavController>(PartyIntro::initWithNibName());
}

StartPartyNavController::StartPartyNavController(const platform::ViewControllerPtr& root)
    : platform::NavigationController(root) {}

// The container is its own delegate, so it clears that before the base class is torn down.
StartPartyNavController::~StartPartyNavController() { setDelegate(nullptr); }

void StartPartyNavController::viewDidLoad() {
    platform::NavigationController::viewDidLoad();
    navigationBar().setBarStyle(platform::Toolbar::BarStyle::Black);
    // Being its own delegate brings willShowViewController here for the controllers it shows,
    // which is where they get their Close button.
    setDelegate(this);
    setContentSizeForViewInPopover(Size(320, 480));
}

void StartPartyNavController::onGetStartedPressed() {
    // Makes a new screen for each press; a party already running still shows as started, because
    // that state is held outside the screen.
    startPartyInfo_ = StartPartyInfo::initWithNibName("StartPartyInfo");
    pushViewController(startPartyInfo_, true);
}

void StartPartyNavController::onCloseButtonTapped() { dismissModalViewControllerAnimated(true); }

void StartPartyNavController::willShowViewController(platform::NavigationController&, platform::ViewController& vc, bool) {
    // Only devices other than the iPad get a Close button, which dismisses the whole container and
    // leaves the party as it is.
    if (!Utils::isiPad()) {
        auto close = platform::BarButtonItem::withTitle("Close", platform::BarButtonItem::Style::Done);
        close->setHandler([this](platform::BarButtonItem*) { onCloseButtonTapped(); });
        vc.navigationItem().setRightBarButtonItem(close);
    }
    vc.setContentSizeForViewInPopover(Size(320, 420));
}
