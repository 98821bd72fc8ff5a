#include "platform/ui/Application.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Alert.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

extern char** environ;

namespace platform {

Application& Application::shared() {
    static Application a;
    return a;
}

void Application::configure(DeviceIdiom idiom, double scale) {
    idiom_ = idiom;
    scale_ = scale == 2 ? 2 : 1;
    interfaceOrientation_ = idiom == DeviceIdiom::Pad ? orientation::LandscapeLeft : orientation::Portrait;
    deviceOrientation_ = interfaceOrientation_;
    setDefaultContentsScale(scale_);
    Image::setScreenScale(scale_);
}

Rect Application::screenBounds() const {
    bool landscape = orientation::isLandscape(interfaceOrientation_);
    if (idiom_ == DeviceIdiom::Pad) return landscape ? Rect(0, 0, 1024, 768) : Rect(0, 0, 768, 1024);
    return landscape ? Rect(0, 0, 480, 320) : Rect(0, 0, 320, 480);
}

Rect Application::applicationFrame() const {
    Rect b = screenBounds();
    if (statusBarHidden_) return b;
    return Rect(b.x(), b.y() + kStatusBarHeight, b.width(), b.height() - kStatusBarHeight);
}

void Application::windowGone(Window* w) {
    if (keyWindow_ == w) keyWindow_ = nullptr;
}

void Application::setDeviceOrientation(int o) {
    QV_ASSERT_MAIN();
    if (o < orientation::Unknown || o > orientation::FaceDown) return;
    deviceOrientation_ = o;
    NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification);
    if (!orientation::isInterface(o) || o == interfaceOrientation_) return;
    ViewController* root = keyWindow_ ? keyWindow_->rootViewController() : nullptr;
    // The window turns only when both its root and the screen in front take the orientation: a
    // landscape-only screen shown inside a container that allows portrait stays as it is (it
    // would be cut by a window of the other shape).
    ViewController* front = root ? root->frontViewController() : nullptr;
    if (root && root->shouldAutorotateToInterfaceOrientation(o) && front->shouldAutorotateToInterfaceOrientation(o)) {
        int from = interfaceOrientation_;
        setStatusBarOrientation(o);
        root->rotate(from, o);
    }
}

void Application::setStatusBarOrientation(int o) {
    if (!orientation::isInterface(o) || o == interfaceOrientation_) return;
    bool turned = orientation::isLandscape(o) != orientation::isLandscape(interfaceOrientation_);
    interfaceOrientation_ = o;
    if (turned && keyWindow_) {
        keyWindow_->setFrame(screenBounds());
        if (auto root = keyWindow_->rootViewController(); root && root->isViewLoaded())
            root->view()->setFrame(applicationFrame());
    }
    NotificationCenter::defaultCenter().post(kStatusBarOrientationDidChangeNotification);
}

void Application::setStatusBarHidden(bool h) {
    if (h == statusBarHidden_) return;
    statusBarHidden_ = h;
    if (keyWindow_)
        if (auto root = keyWindow_->rootViewController(); root && root->isViewLoaded())
            root->view()->setFrame(applicationFrame());
    Layer::noteChange();
}

void Application::simulateMemoryWarning() {
    QV_ASSERT_MAIN();
    QV_LOG("memory warning");
    if (delegate_) delegate_->applicationDidReceiveMemoryWarning();
    NotificationCenter::defaultCenter().post(kMemoryWarningNotification);
    // A controller may be destroyed by another's warning: go over a snapshot, skipping the gone.
    auto snapshot = controllers_;
    for (auto* vc : snapshot)
        if (std::find(controllers_.begin(), controllers_.end(), vc) != controllers_.end()) vc->didReceiveMemoryWarning();
}

void Application::enterBackground() {
    QV_ASSERT_MAIN();
    if (inBackground_) return;
    inBackground_ = true;
    if (delegate_) delegate_->applicationDidEnterBackground();
    NotificationCenter::defaultCenter().post(kDidEnterBackgroundNotification);
}

void Application::enterForeground() {
    QV_ASSERT_MAIN();
    if (!inBackground_) return;
    inBackground_ = false;
    if (delegate_) delegate_->applicationWillEnterForeground();
    NotificationCenter::defaultCenter().post(kWillEnterForegroundNotification);
}

void Application::terminate() {
    QV_ASSERT_MAIN();
    if (delegate_) delegate_->applicationWillTerminate();
    NotificationCenter::defaultCenter().post(kWillTerminateNotification);
}

namespace {
// An alert or an action sheet is up: the keys are theirs.
bool modalUp() { return AlertView::topAlert() || ActionSheet::topSheet(); }
}  // namespace

void Application::typeText(const std::string& text) {
    if (modalUp()) return;
    if (auto r = Responder::firstResponder()) r->insertText(text);
}
void Application::typeBackspace() {
    if (modalUp()) return;
    if (auto r = Responder::firstResponder()) r->deleteBackward();
}
void Application::typeReturn() {
    if (AlertViewPtr alert = AlertView::topAlert()) {
        if (int i = alert->defaultButtonIndex(); i >= 0) alert->pressButton(i);
        return;
    }
    if (ActionSheet::topSheet()) return;
    if (auto r = Responder::firstResponder()) r->returnKey();
}
void Application::typeEscape() {
    if (AlertViewPtr alert = AlertView::topAlert()) {
        if (int i = alert->escapeButtonIndex(); i >= 0) alert->pressButton(i);
        return;
    }
    if (ActionSheetPtr sheet = ActionSheet::topSheet()) {
        sheet->cancel();
        return;
    }
    if (auto r = Responder::firstResponder(); r && r->cancelKey()) return;
    if (auto popover = PopoverController::topPopover()) {
        popover->dismissAsOutsideTap();
        return;
    }
    // Else the screen in front, when it has a way back (its Cancel), takes it.
    if (Window* w = keyWindow(); w && w->rootViewController())
        if (ViewController* front = w->rootViewController()->frontViewController()) front->cancelKey();
}
void Application::typeSelectAll() {
    if (modalUp()) return;
    if (auto r = Responder::firstResponder()) r->selectAll();
}
void Application::typeMoveToEnd() {
    if (modalUp()) return;
    if (auto r = Responder::firstResponder()) r->moveToEnd();
}

void Application::setURLHandler(std::function<bool(const std::string&)> h) { urlHandler_ = std::move(h); }

// Posted on the main thread, userInfo {"url"}, when an allowed URL could not be opened: no opener
// on the desktop, the opener ending in failure (no browser could be started), or a test's handler
// refusing it. Screens that open links tell the user from it; the answer may come only once the
// opener has ended.
namespace {
constexpr const char* kOpenURLFailedNotification = "openURLFailed";

void reportOpenFailure(const std::string& url) {
    Value info = Value::dict();
    info.set("url", url);
    postOnMainThread(Notification{kOpenURLFailedNotification, nullptr, std::move(info)});
}
}  // namespace

bool Application::openURL(const std::string& url) {
    auto scheme = url.substr(0, url.find(':'));
    bool allowed = url.find(':') != std::string::npos &&
                   (scheme == "http" || scheme == "https" || scheme == "file" || scheme == "mailto");
    if (!allowed || url.find('\0') != std::string::npos) return false;
    if (!RunLoop::isMainThread()) {
        performOnMainThread([url] { Application::shared().openURL(url); }, false);
        return true;
    }
    if (urlHandler_) {
        bool opened = urlHandler_(url);
        if (!opened) reportOpenFailure(url);
        return opened;
    }
    // The desktop's opener, run without a shell so the URL is one argument whatever it holds.
    pid_t pid;
    std::string prog = "xdg-open";
    char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        QV_WARN("cannot open %s: xdg-open is missing", url.c_str());
        reportOpenFailure(url);
        return false;
    }
    // Reaped on a helper thread so no zombie stays behind; its exit status tells whether a browser
    // could be started.
    std::thread([pid, url] {
        int st = 0;
        if (waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0) return;
        QV_WARN("cannot open %s: no browser could be started", url.c_str());
        reportOpenFailure(url);
    }).detach();
    return true;
}

void Application::registerController(ViewController* vc) { controllers_.push_back(vc); }
void Application::unregisterController(ViewController* vc) {
    controllers_.erase(std::remove(controllers_.begin(), controllers_.end(), vc), controllers_.end());
}

}  // namespace platform
