// SendDevicePickerVC: the parties found on the network, and the guest's nickname. Picking a
// party hands it to the link and goes on to the song screen. Main thread only.
#pragma once

#include <memory>

#include "Networking/Party/PartyServerBrowser.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/ViewController.h"

class SendDevicePickerVC : public platform::ViewController,
                           public platform::TableViewDataSource,
                           public platform::TableViewDelegate {
public:
    // When the search for parties cannot run (no service directory answers): the status line, and
    // the alert whose message goes on with the reason.
    static constexpr const char* kSearchFailedStatus = "Cannot search for parties.";
    static constexpr const char* kSearchFailedTitle = "Cannot Search for Parties";
    static constexpr const char* kSearchFailedMessage = "Cannot look for WiFi parties on the local network. ";

    SendDevicePickerVC();
    ~SendDevicePickerVC() override;
    std::string className() const override { return "SendDevicePickerVC"; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void beginSearchingForDevices();
    void endSearchingForDevices();
    void onServerFound(const platform::Notification& n);
    void onDJDevicePicked(const platform::ServiceRecord& service);
    size_t serverCount() const { return _serverBrowser->services().size(); }
    void resignResponder();
    PartyServerBrowser& browser() { return *_serverBrowser; }

    int numberOfRowsInSection(platform::TableView& t, int section) override;
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    void didSelectRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;

    std::shared_ptr<platform::TextField> textField;
    std::shared_ptr<platform::Label> statusLabel;
    std::shared_ptr<platform::ActivityIndicatorView> activityIndicator;
    std::shared_ptr<platform::TableView> table;

private:
    std::shared_ptr<PartyServerBrowser> _serverBrowser;
    bool _noDeviceAlertShown = false;
};
