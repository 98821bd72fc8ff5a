/*
 * Runs the transfer server while the screen is shown and turns the server's notifications into a
 * status line, a spinner and a progress bar. The constructor makes the server and subscribes to
 * the notifications; viewWillAppear starts the server and shows how to reach it, and
 * viewWillDisappear stops and drops it. Each notification handler ends in updateStatus and
 * showShare, apart from transferDone, which changes nothing. The Done button leaves at once unless
 * an upload is being received, in which case the answer to an alert decides.
 */
#include "Networking/DesktopTransferViewController.h"

#include <algorithm>
#include <mutex>

#include "Mixer/Controls.h"
#include "Networking/MyHTTPConnection.h"
#include "Networking/TransferImports.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace {

// Guards configurator, which setServerConfigurator writes and makeServer reads and calls.
std::mutex configuratorMutex;
std::function<void(MyHttpServer&)> configurator;

}  // namespace

DesktopTransferViewControllerPtr DesktopTransferViewController::initWithNibName(const std::string& nibName) {
    return std::make_shared<DesktopTransferViewController>(nibName);
}

DesktopTransferViewController::DesktopTransferViewController(const std::string& nibName)
    : platform::ViewController(nibName) {
    addOutlet("progress", progress_);
    addOutlet("done", done_);
    addAction("doneTouched", [this] { doneTouched(); });
    // The server exists from construction on but does not listen until viewWillAppear starts it.
    makeServer();
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observers are registered under this object's address, so the single removeObserver(this)
    // in the destructor takes all five away.
    center.addObserver(this, MyHTTPConnection::kTransferInProgress, nullptr,
                       [this](const platform::Notification& n) { transferInProgress(n); });
    center.addObserver(this, MyHTTPConnection::kTransferProgress, nullptr,
                       [this](const platform::Notification& n) { transferProgress(n); });
    center.addObserver(this, MyHTTPConnection::kTransferDone, nullptr,
                       [this](const platform::Notification& n) { transferDone(n); });
    center.addObserver(this, MyHTTPConnection::kSongDone, nullptr,
                       [this](const platform::Notification& n) { songDone(n); });
    center.addObserver(this, MyHTTPConnection::kSongFailed, nullptr,
                       [this](const platform::Notification& n) { songFailed(n); });
}

DesktopTransferViewController::~DesktopTransferViewController() {
    *alive_ = false;
    // The handlers capture a plain this, so they must be unregistered before the members go.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The exit question holds this screen as its delegate; clearing it keeps an alert that
    // outlives the screen from calling back into it.
    if (alert_) alert_->setDelegate(nullptr);
    // Covers a screen destroyed without having disappeared; after viewWillDisappear the pointer is
    // null and nothing is left to stop.
    if (httpServer_) httpServer_->startStopServer(false);
}

void DesktopTransferViewController::makeServer() {
    httpServer_ = MyHttpServer::init();
    // The lock stays held while the configurator runs, and the mutex is not recursive: a
    // configurator must not call setServerConfigurator itself.
    std::lock_guard lock(configuratorMutex);
    if (configurator) configurator(*httpServer_);
}

void DesktopTransferViewController::setServerConfigurator(std::function<void(MyHttpServer&)> configure) {
    std::lock_guard lock(configuratorMutex);
    configurator = std::move(configure);
}

std::string DesktopTransferViewController::supportEmail() {
    std::string v = platform::bundle::infoValue("SupportEmail").stringOr("");
    // An empty Info.plist value counts as a missing one.
    return v.empty() ? kDefaultSupportEmail : v;
}

std::string DesktopTransferViewController::failedMessage(const std::string& reason) {
    // The reason is expected without a final period, because one is added here: "port in use"
    // gives "The transfer server could not listen: port in use.", followed by the support
    // sentence.
    std::string why = reason.empty() ? "The transfer server could not listen on any port."
                                     : "The transfer server could not listen: " + reason + ".";
    return why + " " + kFailedSupportPrefix + supportEmail() + ".";
}

platform::Label* DesktopTransferViewController::label(int tag) {
    // Null when the tag is missing or belongs to another kind of view; callers test the result
    // before using it.
    return dynamic_cast<platform::Label*>(view()->viewWithTag(tag));
}

platform::ActivityIndicatorView* DesktopTransferViewController::activity() {
    return dynamic_cast<platform::ActivityIndicatorView*>(view()->viewWithTag(15));
}

void DesktopTransferViewController::viewDidLoad() {
    showAddress("", "");
    if (auto* l = label(2)) l->setText("");
}

void DesktopTransferViewController::showAddress(const std::string& text, const std::string& browserText) {
    if (auto* l = label(1)) l->setText(text);
    if (auto* l = label(3)) l->setText(browserText);
}

void DesktopTransferViewController::showAlert(const std::string& title, const std::string& message) {
    // The null delegate means that closing this alert triggers nothing here. It replaces whatever
    // alert_ held before.
    alert_ = std::make_shared<platform::AlertView>(title, message, nullptr, "OK");
    alert_->show();
}

void DesktopTransferViewController::viewWillAppear(bool animated) {
    platform::ViewController::viewWillAppear(animated);
    if (done_) Controls::customizeButton(*done_, false, nullptr);
    if (progress_) progress_->setHidden(true);
    // Set again only once the server listens and an address is known. In the other outcomes it
    // stays false, and doneTouched then leaves without asking.
    serverStarted_ = false;
    // A screen shown again after it went runs a server of its own again.
    if (!httpServer_) makeServer();
    if (httpServer_->startStopServer(true)) {
        if (auto address = MyHttpServer::localWiFiIPAddress()) {
            updateStatus(kWaiting, true);
            // The server may not listen on the first port of its list (another program holds
            // it): the port is part of what a desktop program or a browser is given.
            std::string reach = *address + ":" + std::to_string(httpServer_->port());
            showAddress(reach, kBrowserPrefix + std::string("http://") + reach + "/test/");
            QV_LOG("Desktop-transfer screen shows %s", reach.c_str());
            serverStarted_ = true;
        } else {
            updateStatus(kNoWiFi, false);
            showAddress("", "");
            showAlert(kNoWiFiTitle, kNoWiFiMessage);
        }
    } else {
        showAddress("", "");
        updateStatus(kFailed, false);
        showAlert(kFailed, failedMessage(httpServer_->startError()));
    }
}

void DesktopTransferViewController::viewWillDisappear(bool animated) {
    platform::ViewController::viewWillDisappear(animated);
    if (httpServer_) httpServer_->startStopServer(false);
    // Dropping the server makes the next viewWillAppear build and configure a new one.
    httpServer_.reset();
}

void DesktopTransferViewController::updateStatus(const std::string& text, bool showProgress) {
    // The members change at once, so statusText() and showProgress() answer the new state even
    // before the label shows it.
    statusText_ = text;
    showProgress_ = showProgress;
    // The queued block can run after the screen is gone. The weak pointer expires together with
    // alive_, so the block returns before touching this.
    std::weak_ptr<bool> alive = alive_;
    platform::performOnMainThread(
        [this, alive, text, showProgress] {
            if (alive.expired()) return;
            if (auto* l = label(2)) l->setText(text);
            QV_LOG("Desktop-transfer status: %s", text.c_str());
            if (auto* a = activity()) {
                if (showProgress) a->startAnimating();
                else a->stopAnimating();
            }
        },
        false);
}

void DesktopTransferViewController::transferInProgress(const platform::Notification& note) {
    const platform::Value* name = note.info("name");
    const std::string song = name ? name->stringOr("") : "";
    updateStatus(song.empty() ? std::string(kInProgress) : std::string(kInProgressOf) + song, true);
    showShare(0);
}

void DesktopTransferViewController::transferProgress(const platform::Notification& note) {
    const platform::Value* name = note.info("name");
    const platform::Value* received = note.info("received");
    const platform::Value* total = note.info("total");
    // An incomplete note leaves the status and the bar as they were, and a total of zero or less
    // never reaches the division.
    if (!name || !received || !total || total->intOr(0) <= 0) return;
    // 999 bytes of 1000 give 0.999, shown as 99% because the conversion to int cuts the fraction
    // off; 100% therefore means everything has arrived. The clamp holds the share at 1 if more
    // than the total is reported.
    const double share = std::clamp(double(received->intOr(0)) / double(total->intOr(1)), 0.0, 1.0);
    updateStatus(std::string(kInProgressOf) + name->stringOr("") + " (" + std::to_string(int(share * 100)) + "%)", true);
    showShare(share);
}

void DesktopTransferViewController::showShare(std::optional<double> share) {
    if (!progress_) return;
    // Tests whether a share was given, not its value: a share of 0 shows an empty bar, and nullopt
    // hides the bar.
    progress_->setHidden(!share);
    if (share) progress_->setProgress(float(*share));
}

void DesktopTransferViewController::transferDone(const platform::Notification&) {}

void DesktopTransferViewController::songDone(const platform::Notification& note) {
    // Done once no song sent is still being imported; a song the library held already says so.
    const platform::Value* message = note.info("message");
    const platform::Value* name = note.info("name");
    const std::string done = name ? std::string(kSongDone) + ": " + name->stringOr("") : std::string(kSongDone);
    showShare(std::nullopt);
    // While other songs are still being imported, the general progress text stands in for this
    // song's own message.
    if (TransferImports::running() > 0) updateStatus(kInProgress, true);
    else updateStatus(message ? message->stringOr(done) : done, false);
}

void DesktopTransferViewController::songFailed(const platform::Notification& note) {
    const platform::Value* message = note.info("errorMessage");
    showShare(std::nullopt);
    // The spinner goes on if another upload or import still runs, even though the text tells of a
    // failure.
    updateStatus(message ? message->stringOr("") : std::string(), transferRuns());
    // Leaving would cut off nothing any more: the question is moot.
    if (alert_ && alert_->isVisible() && alert_->title() == kConfirmTitle && MyHTTPConnection::uploadsUnderWay() == 0)
        alert_->dismissWithClickedButtonIndex(alert_->cancelButtonIndex(), true);
}

bool DesktopTransferViewController::transferRuns() {
    // The two counts cover successive stages, receiving a file and then importing it, so a song
    // counts in both stages.
    return MyHTTPConnection::uploadsUnderWay() > 0 || TransferImports::running() > 0;
}

void DesktopTransferViewController::doneTouched() {
    // Leaving stops the server, which cuts off the uploads it is receiving: those are what the
    // question is about. The imports of the songs received go on without the screen.
    if (serverStarted_ && MyHTTPConnection::uploadsUnderWay() > 0) {
        // "No" is the cancel button and "Yes" the first other one, which
        // alertViewClickedButtonAtIndex receives as index 1.
        alert_ = std::make_shared<platform::AlertView>(kConfirmTitle, kConfirmMessage, this, "No",
                                                       std::vector<std::string>{"Yes"});
        alert_->show();
        return;
    }
    dismissModalViewControllerAnimated(true);
}

void DesktopTransferViewController::alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) {
    // The title is checked because the index alone does not tell which alert was answered. Any
    // answer but "Yes" stays on the screen, including the cancel index that songFailed uses to
    // withdraw the question.
    if (alert.title() == kConfirmTitle && index == 1) dismissModalViewControllerAnimated(true);
}
