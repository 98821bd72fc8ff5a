/*
 * Runs a guest's search for a party and carries the choice on to the song screen. Appearing starts
 * the service browser, whose list notifications reload the table and drive the spinner, status
 * line and alerts; disappearing stops it. The table reads the browser's own list each time, so no
 * second copy has to be kept in step. A tapped row is turned into a service record and passed on
 * the main thread to the step that checks the nickname, gives name and server to the container's
 * link and pushes the song screen.
 */
#include "Networking/Party/SendDevicePickerVC.h"

#include "Networking/Party/HTTPUtilities.h"
#include "Networking/Party/PlaylistBrowserVC.h"
#include "Networking/Party/SendNavController.h"
#include "Networking/Party/SendPickSongsVC.h"
#include "Support/AppUtils.h"
#include "Support/Branding.h"
#include "Support/Utils.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Alert.h"

using namespace platform;

SendDevicePickerVC::SendDevicePickerVC() : ViewController("SendDevicePickerVC"), _serverBrowser(PartyServerBrowser::init()) {
    setTitle("Join a party");
    setContentSizeForViewInPopover(Size(320, 420));
    addGuestCloseButton(*this);
}

// The observer's closure holds a bare this, so it has to be gone before the object is. The browser
// is stopped explicitly because it is shared and could outlive this screen.
SendDevicePickerVC::~SendDevicePickerVC() {
    NotificationCenter::defaultCenter().removeObserver(this);
    _serverBrowser->stop();
}

void SendDevicePickerVC::loadView() {
    auto v = std::make_shared<View>(Rect(0, 0, 320, 420));
    v->setBackgroundColor(Color(0.12, 0.12, 0.14));
    auto nickLabel = std::make_shared<Label>(Rect(12, 10, 100, 31));
    nickLabel->setText("Nickname:");
    nickLabel->setTextColor(Color::whiteColor());
    nickLabel->setBackgroundColor(std::nullopt);
    v->addSubview(nickLabel);
    textField = std::make_shared<TextField>(Rect(110, 10, 198, 31));
    // onDJDevicePicked finds the field again by this tag, so the number must be the same in both
    // places.
    textField->setTag(1);
    // The device's name is the starting nickname, so a guest can pick a party without typing.
    textField->setText(Utils::deviceFacts().deviceName);
    v->addSubview(textField);
    statusLabel = std::make_shared<Label>(Rect(12, 48, 260, 24));
    statusLabel->setTextColor(Color::whiteColor());
    statusLabel->setBackgroundColor(std::nullopt);
    v->addSubview(statusLabel);
    activityIndicator = std::make_shared<ActivityIndicatorView>();
    activityIndicator->setFrame(Rect(280, 48, 24, 24));
    v->addSubview(activityIndicator);
    table = std::make_shared<TableView>(Rect(0, 80, 320, 340), TableView::Style::Plain);
    table->setBackgroundColor(std::nullopt);
    table->setDataSource(this);
    table->setDelegate(this);
    v->addSubview(table);
    setView(v);
}

void SendDevicePickerVC::viewWillAppear(bool) {
    resignResponder();
    beginSearchingForDevices();
}

void SendDevicePickerVC::viewWillDisappear(bool) { _serverBrowser->stop(); }

void SendDevicePickerVC::resignResponder() {
    if (textField) textField->resignFirstResponder();
}

// Only notifications sent by this screen's own browser are observed. Each appearance counts as a
// new search, so the alert about an empty or failed search may be shown once more.
void SendDevicePickerVC::beginSearchingForDevices() {
    NotificationCenter::defaultCenter().addObserver(this, "partyServerListUpdated", _serverBrowser.get(),
                                                    [this](const Notification& n) { onServerFound(n); });
    _serverBrowser->start();
    if (statusLabel) statusLabel->setText("Searching for WiFi DJs...");
    _noDeviceAlertShown = false;
}

void SendDevicePickerVC::onServerFound(const Notification& n) {
    if (table) table->reloadData();
    const Value* more = n.info("partyServerMoreComing");
    // The search counts as finished only when the notification carries an explicit false. A
    // missing entry, or one that holds no bool, is taken as more to come and keeps the spinner
    // turning.
    if (more && !more->boolOr(true)) {
        if (activityIndicator) activityIndicator->stopAnimating();
        endSearchingForDevices();
    } else if (activityIndicator) {
        activityIndicator->startAnimating();
    }
}

void SendDevicePickerVC::endSearchingForDevices() {
    // Found parties come first: with one row in the table even a search error is not reported.
    // After that an error is told apart from an empty result. Both share one flag, so repeated
    // notifications of the same search renew the status line but raise at most one alert.
    if (serverCount() > 0) {
        if (statusLabel) statusLabel->setText("");
        return;
    }
    if (const auto& failed = _serverBrowser->searchError()) {
        // The search could not run at all: saying that no party is on the WiFi network would send
        // the guest to check the wrong thing.
        if (statusLabel) statusLabel->setText(kSearchFailedStatus);
        if (_noDeviceAlertShown) return;
        _noDeviceAlertShown = true;
        appUtils().showAlert(kSearchFailedTitle, std::string(kSearchFailedMessage) + failed->description);
        return;
    }
    if (statusLabel) statusLabel->setText("No devices found.");
    if (_noDeviceAlertShown) return;
    _noDeviceAlertShown = true;
    appUtils().showAlert("No Devices Found",
                      "Did not find any " + Branding::applicationName() +
                          " on your WiFi network. Please make sure you are on the same WiFi network as the DJ's "
                          "device and try again.");
}

int SendDevicePickerVC::numberOfRowsInSection(TableView&, int) { return int(serverCount()); }

TableViewCellPtr SendDevicePickerVC::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    auto cell = t.dequeueReusableCell("idDevicesCell");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "idDevicesCell");
    cell->setAccessoryType(TableViewCell::Accessory::None);
    const auto& services = _serverBrowser->services();
    // A row past the end of the list gets an empty text, as the browser's list may have become
    // shorter since the table asked for its row count.
    cell->textLabel().setText(size_t(ip.row) < services.size() ? services[size_t(ip.row)].name : "");
    return cell;
}

void SendDevicePickerVC::didSelectRowAtIndexPath(TableView& t, IndexPath ip) {
    resignResponder();
    t.deselectRowAtIndexPath(ip, true);
    const auto& services = _serverBrowser->services();
    if (size_t(ip.row) >= services.size()) return;
    // The record is copied and the closure owns the screen, so neither a changed browser list nor
    // a released controller can leave the later call with a dangling reference.
    platform::ServiceRecord service = services[size_t(ip.row)];
    auto self = std::static_pointer_cast<SendDevicePickerVC>(shared_from_this());
    performOnMainThread([self, service] { self->onDJDevicePicked(service); }, false);
}

// Nothing is changed on the link until a nickname is there; without one the guest gets an alert
// and stays on this screen. Outside a guest container there is no link to fill, and the pick is
// dropped.
void SendDevicePickerVC::onDJDevicePicked(const platform::ServiceRecord& service) {
    auto* nickname = view() ? dynamic_cast<TextField*>(view()->viewWithTag(1)) : nullptr;
    std::string name = nickname ? nickname->text() : "";
    if (name.empty()) {
        appUtils().showAlert("Missing Nickname",
                          "Please enter your nickname so the DJ can tell who added the tracks you are sharing with him.");
        return;
    }
    auto* nav = sendNavControllerOf(*this);
    if (!nav) return;
    auto link = nav->getSendMusic();
    link->setSharerName(name);
    auto current = link->server();
    // The comparison must come before setServer, which replaces the server it compares with. For a
    // first or different DJ the song and playlist screens are emptied so that they don't show the
    // previous party's rows; picking the same DJ again leaves them as they are.
    if (!current || !isSameServer(*current, service)) {
        nav->getPickSongVC()->clearSongsTable();
        nav->getPlaylistBrowser()->clearPlaylist();
    }
    link->setServer(service);
    nav->pushViewController(nav->getPickSongVC(), true);
}
