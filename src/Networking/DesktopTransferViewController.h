// DesktopTransferViewController: the screen shown while a desktop program copies tracks in. It
// runs the desktop-transfer server (MyHttpServer) from its appearance to its disappearance, shows
// the address and port to type into the desktop program, the address of the upload page for a
// browser, and the state of the transfer (in progress until the songs sent are in the library),
// and asks before leaving while a file is being received (leaving cuts it off).
//
// Presented modally (the presenter makes a new screen for each presentation). Its interface file
// "DesktopTransferViewController" has the address label (tag 1, "address:port"), the status label
// (tag 2), the browser label (tag 3), the activity indicator (tag 15), the progress bar and the
// Done button.
//
// Main thread only. The server's connections post their notifications on the main thread, where
// the screen follows them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Networking/MyHttpServer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Control.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/ViewController.h"

class DesktopTransferViewController;
using DesktopTransferViewControllerPtr = std::shared_ptr<DesktopTransferViewController>;

class DesktopTransferViewController : public platform::ViewController, public platform::AlertViewDelegate {
public:
    static constexpr const char* kWaiting = "Waiting for Desktop to connect...";
    static constexpr const char* kNoWiFi = "No WiFi connection";
    static constexpr const char* kNoWiFiTitle = "No WiFi Connection";
    static constexpr const char* kNoWiFiMessage =
        "Please connect to the same WiFi network that your desktop computer is on and try again.";
    static constexpr const char* kFailed = "Failed to start server";
    // The alert's message: why the server could not start, then where to write when that does
    // not help ("If this keeps happening, write to " + the support address + ".").
    static constexpr const char* kFailedSupportPrefix = "If this keeps happening, write to ";
    static constexpr const char* kInProgress = "Song transfer in progress...";
    // Before the song's name while its file arrives; its share follows ("(45%)"), and the
    // progress bar shows it.
    static constexpr const char* kInProgressOf = "Song transfer in progress: ";
    static constexpr const char* kSongDone = "Song transfer done";
    // Before the upload page's address on the browser label.
    static constexpr const char* kBrowserPrefix = "In a browser: ";
    static constexpr const char* kConfirmTitle = "Confirm Exiting";
    static constexpr const char* kConfirmMessage =
        "Are you sure you want to exit the music transfer mode? Exiting will cancel any in-progress song transfers.";
    static constexpr const char* kDefaultSupportEmail = "support@quorvane.example";

    // initWithNibName:bundle: (the interface file of the class's name).
    static DesktopTransferViewControllerPtr initWithNibName(const std::string& nibName = "DesktopTransferViewController");
    explicit DesktopTransferViewController(const std::string& nibName);
    ~DesktopTransferViewController() override;
    std::string className() const override { return "DesktopTransferViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // The Done button's action.
    void doneTouched();
    // Stores the text and the flag; shows them (status label, activity indicator) on the main thread.
    void updateStatus(const std::string& text, bool showProgress);
    void transferInProgress(const platform::Notification& note);
    void transferDone(const platform::Notification& note);
    void transferProgress(const platform::Notification& note);
    void songDone(const platform::Notification& note);
    // A song that did not get into the library: its reason becomes the status, and a "Confirm
    // Exiting" asked about an upload that no longer runs goes.
    void songFailed(const platform::Notification& note);
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;

    // Whether a file is being received or a song sent is being imported.
    static bool transferRuns();
    // The product's support address: the Info.plist value "SupportEmail", else the default.
    static std::string supportEmail();
    // The "Failed to start server" alert's message for the server's reason.
    static std::string failedMessage(const std::string& reason);
    // Lets tests adjust each new server (ports, listening address) before it starts.
    static void setServerConfigurator(std::function<void(MyHttpServer&)> configure);

    const MyHttpServerPtr& httpServer() const { return httpServer_; }
    const std::string& statusText() const { return statusText_; }
    bool showProgress() const { return showProgress_; }
    bool serverStarted() const { return serverStarted_; }
    const std::shared_ptr<platform::ProgressView>& progress() const { return progress_; }
    const std::shared_ptr<platform::Button>& done() const { return done_; }

private:
    platform::Label* label(int tag);
    platform::ActivityIndicatorView* activity();
    void showAlert(const std::string& title, const std::string& message);
    void makeServer();
    void showAddress(const std::string& text, const std::string& browserText);
    // The progress bar at the share of the file received; hidden with none.
    void showShare(std::optional<double> share);

    MyHttpServerPtr httpServer_;
    std::shared_ptr<platform::ProgressView> progress_;
    std::shared_ptr<platform::Button> done_;
    bool showProgress_ = false;
    std::string statusText_;
    bool serverStarted_ = false;
    std::shared_ptr<platform::AlertView> alert_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
