// RemoteHeadphones: the application's one entry to the remote-headphones feature (the real
// Headphones object behind AppServices::headphones()).
//
// On a device that is to serve as the headphones it stops the mixer and shows the headphones-mode
// screen; leaving that screen (after the user's "Yes") restarts the mixer when it had been
// running. On the mixing device it shows the connect screen, which finds a headphones device and
// owns the sending connection; the engine asks whether it is connected and sends through it.
//
// Threads: the main thread for everything but the engine's part; the remote-cue thread calls
// connectedToHeadphones, readAheadInterval and sendAudio, and the mixer's threads
// sendResetAudioQueue: those read the connect screen's connection under a small lock and hold it
// by shared ownership while they use it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "AudioUtils/Headphones.h"
#include "EarphoneCueing/ConnectToHeadphonesController.h"
#include "EarphoneCueing/HeadphonesModeController.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Popover.h"

class RemoteHeadphones : public Headphones,
                         public HeadphonesModeDelegate,
                         public ConnectToHeadphonesDelegate,
                         public platform::AlertViewDelegate {
public:
    static constexpr const char* kMixerDisconnectedMessage =
        "The mixer disconnected from the headphones. Do you want to exit headphones mode?";
    static constexpr const char* kExitMessage =
        "Are you sure you want to exit headphones mode? You will stop getting headphone audio from the remote device.";

    // What headphones mode does to the application's mixer; default: AppServices' mixer.
    struct MixerControl {
        std::function<bool()> isRunning;
        std::function<void()> stop;
        std::function<void()> restart;
    };

    RemoteHeadphones();  // Headphones::init
    explicit RemoteHeadphones(MixerControl mixer);
    ~RemoteHeadphones() override;

    // Engine side (any thread).
    bool connectedToHeadphones() const override;
    double readAheadInterval() const override { return 0.25; }
    void sendAudio(const short* samples, uint32_t frames, double startDate, const StreamFormat& format) override;
    void sendResetAudioQueue() override;
    std::shared_ptr<EarphoneOutputConnection> outputConnection() const;

    // Main thread.
    void disconnectFromRemoteHeadphones() override;
    bool headphonesModeOn() const override;
    void terminate() override;
    void startHeadphonesMode(platform::ViewController* presenter);
    // The iPad form, in a popover pointing at fromRect (in the presenter's view) with one of
    // `arrows` where the screen has room for it.
    void startHeadphonesModeUnder(platform::ViewController* presenter, const platform::Rect& fromRect,
                                  unsigned arrows = platform::ArrowAny);
    void connectToRemoteHeadphones(platform::ViewController* presenter);
    void connectToRemoteHeadphonesUnder(platform::ViewController* presenter, platform::BarButtonItem* fromButton);
    void stopMixerIfRunning();
    void dismissHeadphonesMode();
    bool restartMixerOnHeadphonesShutdown() const { return restartMixerOnHeadphonesShutdown_; }

    void headphonesModeCanceled(HeadphonesModeController* controller) override;
    // The mixer the screen stopped comes back as it was, whichever way the screen went.
    void headphonesModeClosed(HeadphonesModeController* controller) override;
    void onCancelConnection(ConnectToHeadphonesController* controller) override;
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;

    // The screens, made on first use (tests and the shell's navigation reach them here).
    std::shared_ptr<HeadphonesModeController> headphonesModeController();
    std::shared_ptr<ConnectToHeadphonesController> connectToHeadphonesController();
    platform::PopoverController* popover() const { return popover_.get(); }

private:
    void restartMixer();  // the mixer stopped for the headphones screen starts again, once

    MixerControl mixer_;
    std::shared_ptr<HeadphonesModeController> headphonesModeController_;
    mutable std::mutex connectLock_;  // the connect screen's pointer, read by engine threads
    std::shared_ptr<ConnectToHeadphonesController> connectToHeadphonesController_;
    std::shared_ptr<platform::PopoverController> popover_;
    bool restartMixerOnHeadphonesShutdown_ = false;
};
