// HeadphonesModeController: the headphones device's screen. It publishes the device, receives
// the cue stream (through its EarphoneConnectionServer) and shows the link's state with a status
// icon and an error label.
//
// Threads:
// - Main thread: the view, every label and icon change, cancel.
// - The connection thread ("heaphone input connection thread", 10-second slices): the server's
//   start (the main thread waits for it), stop and restart, and every server and connection
//   delegate call; the reactions move their interface work to the main thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "EarphoneCueing/EarphoneConnectionServer.h"
#include "platform/foundation/Thread.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"

class HeadphonesModeController;

class HeadphonesModeDelegate {
public:
    virtual ~HeadphonesModeDelegate() = default;
    virtual void headphonesModeCanceled(HeadphonesModeController* controller) = 0;
    // The screen went away, however it was closed (its Cancel, a tap outside its popover, the
    // popover's Escape): its server is stopped.
    virtual void headphonesModeClosed(HeadphonesModeController* controller) {}
};

class HeadphonesModeController : public platform::ViewController,
                                 public EarphoneConnectionServerDelegate,
                                 public EarphoneInputConnectionDelegate {
public:
    enum Color : int32_t { kGray = 0, kGreen = 1, kRed = 2, kBlue = 3 };
    static constexpr double kTroubleSeconds = 0.5;
    // The status while the headphones wait for a mixer.
    static std::string waitingText();
    // The headphones could not be published: this, then the reason.
    static constexpr const char* kNotAnnouncedText =
        "These headphones could not be announced on the network, so no mixer can find them. ";

    static std::shared_ptr<HeadphonesModeController> initWithHeadphonesModeDelegate(HeadphonesModeDelegate* delegate);
    ~HeadphonesModeController() override;
    std::string className() const override { return "HeadphonesModeController"; }

    // Main thread.
    bool startServer();
    void stopServer();
    void restartServerAsync(bool async);
    void shutDownWithError(const platform::NetError* error);
    void cancel();
    void turnToColor(int32_t color);
    void turnGray() { turnToColor(kGray); }
    void turnGreen() { turnToColor(kGreen); }
    void turnRed() { turnToColor(kRed); }
    void turnBlue() { turnToColor(kBlue); }
    int32_t color() const { return color_; }
    bool on() const;
    bool mixerDisconnected() const { return lastDisconnectionInitiatedByMixer_.load(); }
    static void terminate();
    // The application's end (main thread): the server and the link end on the connection thread,
    // which is joined and never started again, whoever still holds the screen.
    void endConnectionThread();

    EarphoneConnectionServer& connectionServer() { return connectionServer_; }
    // Runs fn on the connection thread and waits (tests).
    void performOnConnectionThread(std::function<void()> fn) { connectionThread_.perform(std::move(fn), true); }
    std::shared_ptr<EarphoneInputConnection> earphoneConnection() const;

    void loadView() override;
    void viewDidLoad() override;
    // Escape is Cancel.
    bool cancelKey() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Server and connection delegate (connection thread).
    void earphoneConnectionServer(EarphoneConnectionServer* server, std::shared_ptr<EarphoneInputConnection> didOpenConnection) override;
    void earphoneConnectionServer(EarphoneConnectionServer* server, const platform::ServiceRecord& didPublishNetService) override;
    void earphoneConnectionServerDidNotPublish(EarphoneConnectionServer* server, const platform::NetError& error) override;
    void earphoneInputConnectionClosedByMixer(EarphoneInputConnection* c, const platform::NetError* withError) override;
    void earphoneInputConnectionConnectionTrouble(EarphoneInputConnection* c, const platform::NetError* withError) override;
    void earphoneInputConnectionDidClose(EarphoneInputConnection* c, const platform::NetError* withError) override;
    void earphoneInputConnectionActive(EarphoneInputConnection* c) override;

    std::shared_ptr<platform::Label> errorLabel;
    std::shared_ptr<platform::ImageView> statusIcon;
    std::shared_ptr<platform::Button> cancelButton;
    std::shared_ptr<platform::View> volumeSlider;

private:
    HeadphonesModeController();
    void onMain(std::function<void(HeadphonesModeController&)> fn);
    void setErrorText(const std::string& text);

    EarphoneConnectionServer connectionServer_;
    mutable std::mutex connectionLock_;
    std::shared_ptr<EarphoneInputConnection> earphoneConnection_;
    int32_t color_ = kGray;
    platform::WorkerThread connectionThread_;
    std::atomic<bool> ended_{false};  // after endConnectionThread(): the thread stays stopped
    HeadphonesModeDelegate* delegate_ = nullptr;
    std::atomic<bool> lastDisconnectionInitiatedByMixer_{false};
    // Main thread: the blue period of troubles.
    uint64_t troubleSerial_ = 0;
    bool troubleActive_ = false;
    int32_t colorBeforeTrouble_ = kGray;
};
