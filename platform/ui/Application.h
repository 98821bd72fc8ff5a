// Application: the process-wide stand-in for the device: which device family and screen, the device
// orientation, the status bar, memory warnings, background/foreground/terminate, the key window and
// the URL opener.
//
// Device family is chosen once at start (Application::configure): iPad has a 1024 x 768 landscape
// screen, iPhone a 320 x 480 portrait screen (480 x 320 while the interface is in landscape).
// Orientation values: 1 portrait, 2 portrait upside down, 3 and 4 the landscape sides, 5 face up,
// 6 face down. Setting the device orientation posts kDeviceOrientationDidChangeNotification; when
// it is one of 1-4 and both the root controller and the screen in front of it
// (ViewController::frontViewController) allow it, the interface turns (will/didRotate).
//
// Events are delivered on the main thread: to the application delegate first, then as
// notifications, then (memory warning) to every live view controller.
//
// Main thread only, except where a method says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/ui/Window.h"

namespace platform {

inline constexpr const char* kDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";
inline constexpr const char* kMemoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* kDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* kStatusBarOrientationDidChangeNotification = "UIApplicationDidChangeStatusBarOrientationNotification";

enum class DeviceIdiom { Pad, Phone };

namespace orientation {
constexpr int Unknown = 0, Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 3, LandscapeRight = 4,
              FaceUp = 5, FaceDown = 6;
inline bool isLandscape(int o) { return o == LandscapeLeft || o == LandscapeRight; }
inline bool isPortrait(int o) { return o == Portrait || o == PortraitUpsideDown; }
inline bool isInterface(int o) { return o >= 1 && o <= 4; }
}  // namespace orientation

// A screen the application can show windows on. The desktop host has one: the main screen.
struct Screen {
    Rect bounds;         // points, in the present interface orientation
    double scale = 1;    // pixels per point
    bool isMain = true;
};

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidReceiveMemoryWarning() {}
    virtual void applicationDidEnterBackground() {}
    virtual void applicationWillEnterForeground() {}
    virtual void applicationWillTerminate() {}
};

class Application {
public:
    static Application& shared();

    // Chooses the device family and screen scale (1 or 2); call before any window is made. Tests
    // may call it again between cases.
    void configure(DeviceIdiom idiom, double scale = 1);
    DeviceIdiom idiom() const { return idiom_; }
    bool isPad() const { return idiom_ == DeviceIdiom::Pad; }
    double screenScale() const { return scale_; }
    // The screen in points for the present interface orientation.
    Rect screenBounds() const;
    // The screen less the status bar strip (20 points) when it is shown.
    Rect applicationFrame() const;
    // Every screen, the main one first (one on the desktop: no external screens).
    std::vector<Screen> screens() const { return {Screen{screenBounds(), scale_, true}}; }
    static constexpr double kStatusBarHeight = 20;

    // The delegate is not retained.
    void setDelegate(ApplicationDelegate* d) { delegate_ = d; }
    ApplicationDelegate* delegate() const { return delegate_; }

    // Windows.
    Window* keyWindow() const { return keyWindow_; }
    void setKeyWindow(Window* w) { keyWindow_ = w; }
    void windowGone(Window* w);

    // Orientation.
    int deviceOrientation() const { return deviceOrientation_; }
    // Orientation notifications are always posted here; these calls are counted for symmetry
    // with the original and change nothing.
    void beginGeneratingDeviceOrientationNotifications() { ++orientationWatchers_; }
    void endGeneratingDeviceOrientationNotifications() { if (orientationWatchers_ > 0) --orientationWatchers_; }
    void setDeviceOrientation(int o);
    int statusBarOrientation() const { return interfaceOrientation_; }
    void setStatusBarOrientation(int o);
    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool h);

    // Events (the host's keys and tests inject them).
    void simulateMemoryWarning();
    void enterBackground();
    void enterForeground();
    void terminate();
    bool isInBackground() const { return inBackground_; }

    // Typed text and keys go to the first responder, unless an alert or an action sheet is up:
    // they are modal, so then text and Backspace go nowhere, Return presses the newest alert's
    // default button (its one answer that is not cancel) and Escape its cancel button, or
    // cancels the sheet (the screen behind gets none of them). Otherwise Escape cancels the edit
    // of the field that has the focus, else closes the newest popover as a tap outside it does,
    // else goes to the screen in front (its cancelKey: a screen with a Cancel leaves by it).
    void typeText(const std::string& text);
    void typeBackspace();
    void typeReturn();
    void typeEscape();
    // Ctrl+A: the focused field's whole text selected; Right/End: the caret back to its end.
    void typeSelectAll();
    void typeMoveToEnd();

    // Opens a URL in the desktop's browser; any thread (the work runs on the main thread). Tests
    // install a handler that records instead. Answers false when the URL is empty or not http(s),
    // file or mailto.
    bool openURL(const std::string& url);
    void setURLHandler(std::function<bool(const std::string&)> handler);

    // Called by view controllers as they are made and destroyed, for memory warnings.
    void registerController(class ViewController* vc);
    void unregisterController(class ViewController* vc);

private:
    Application() = default;
    DeviceIdiom idiom_ = DeviceIdiom::Pad;
    double scale_ = 1;
    ApplicationDelegate* delegate_ = nullptr;
    Window* keyWindow_ = nullptr;
    int deviceOrientation_ = orientation::Unknown;
    int interfaceOrientation_ = orientation::LandscapeLeft;
    bool statusBarHidden_ = false;
    bool inBackground_ = false;
    int orientationWatchers_ = 0;
    std::function<bool(const std::string&)> urlHandler_;
    std::vector<class ViewController*> controllers_;
};

}  // namespace platform
