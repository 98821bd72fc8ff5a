// SendNavController: the guest's screens in one navigation container: the start screen, the
// DJs found on the network with the guest's nickname, the song screen and the DJ's playlist. It
// owns the link with the DJ, which lives as long as the container (so the DJ, the queue and the
// server information survive closing and reopening it).
//
// Main thread only.
#pragma once

#include <memory>

#include "Library/ShareMusicServerInfo.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ViewController.h"

class SendStartupVC;
class SendDevicePickerVC;
class SendPickSongsVC;
class PlaylistBrowserVC;

class SendNavController : public platform::NavigationController,
                          public platform::NavigationControllerDelegate,
                          public platform::AlertViewDelegate {
public:
    // A new container with the start screen pushed and a black bar.
    static std::shared_ptr<SendNavController> sendNavController();
    SendNavController();
    ~SendNavController() override;
    std::string className() const override { return "SendNavController"; }

    std::shared_ptr<ShareMusicServerInfo> getSendMusic();
    std::shared_ptr<SendStartupVC> getStartupVC();
    std::shared_ptr<SendDevicePickerVC> getDevicePickerVC();
    std::shared_ptr<SendPickSongsVC> getPickSongVC();
    std::shared_ptr<PlaylistBrowserVC> getPlaylistBrowser();

    void pushDevicePickerVC();
    void showPlaylistBrowser();
    // The link's disconnection alert (once per link); with popView the top screen goes.
    void showDisconnectionAlertAndPopView(bool popView);
    // Closes, after asking when songs are being sent.
    void onDoneTapped();
    void releaseObjects();
    // The leave confirmation while shown (tests press its buttons).
    platform::AlertView* leaveAlert() const { return leaveAlert_.get(); }

    void didShowViewController(platform::NavigationController& nav, platform::ViewController& vc, bool animated) override;
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;
    void viewDidLoad() override;
    void viewDidUnload() override;

private:
    void close();
    std::shared_ptr<ShareMusicServerInfo> sendMusic;
    std::shared_ptr<SendStartupVC> startupVC;
    std::shared_ptr<SendDevicePickerVC> devicePickerVC;
    std::shared_ptr<SendPickSongsVC> pickSongsVC;
    std::shared_ptr<PlaylistBrowserVC> playlistBrowser;
    std::shared_ptr<platform::AlertView> leaveAlert_;
};

// The container a screen of the guest lives in (none outside one).
SendNavController* sendNavControllerOf(const platform::ViewController& screen);
// The iPhone's screens carry a "Close" button that closes the container; the iPad's popover
// has none.
void addGuestCloseButton(platform::ViewController& screen);
