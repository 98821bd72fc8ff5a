// ConnectToHeadphonesController: the mixing device's connect screen. It lists the headphones
// devices published on the network, connects to the one the user picks by making the sending
// connection on its own connection thread, owns that connection for as long as it lasts,
// reconnects by name (every 1.0 s) when the link drops without the far end's user closing it,
// and posts "headphoneStatusUpdated" whenever the link may have been made or lost.
//
// Threads:
// - Main thread: the view, the table, the alerts, the notification (posted through Utils).
// - The connection thread ("heaphone output connection thread", 10-second slices, an exception
//   of a slice is caught and dropped): the browsing and resolving, the found list, connecting,
//   the connection's stream work and its delegate reports, the close and the reconnect timer.
//   The found list lives on that thread only; the table shows a copy of its names that the
//   connection thread hands to the main thread with each reload.
// - Any thread: outputConnection() (the engine's cue thread asks it), under a small lock.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EarphoneCueing/EarphoneOutputConnection.h"
#include "platform/foundation/Thread.h"
#include "platform/net/ServiceDirectory.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class ConnectToHeadphonesController;

class ConnectToHeadphonesDelegate {
public:
    virtual ~ConnectToHeadphonesDelegate() = default;
    virtual void onCancelConnection(ConnectToHeadphonesController* controller) = 0;
};

class ConnectToHeadphonesController : public platform::ViewController,
                                      public platform::TableViewDataSource,
                                      public platform::TableViewDelegate,
                                      public EarphoneOutputConnectionDelegate {
public:
    static constexpr const char* kHeadphoneStatusUpdated = "headphoneStatusUpdated";
    static constexpr double kResolveTimeoutSec = 5.0;
    static constexpr double kReconnectIntervalSec = 1.0;

    // ConnectToHeadphonesController::initWithConnectToHeadphonesDelegate:
    static std::shared_ptr<ConnectToHeadphonesController> initWithConnectToHeadphonesDelegate(
        ConnectToHeadphonesDelegate* delegate);
    ~ConnectToHeadphonesController() override;
    std::string className() const override { return "ConnectToHeadphonesController"; }

    // Any thread.
    std::shared_ptr<EarphoneOutputConnection> outputConnection() const;
    // Asks the connection to close, on the connection thread, without waiting.
    void closeConnection();
    // The application's end (main thread): the search, the reconnect timer and the connection end
    // on the connection thread, which is then joined and never started again, whoever still holds
    // the screen (a window's presented screens last until the process's globals go).
    void terminate();
    // Connection thread.
    bool connectToServiceByName(const std::string& name);
    std::vector<std::string> foundNames() const;
    void startSearch();
    void stopSearch();
    void setupReconnectTimer();
    void cancelReconnectTimer();
    void attemptToReconnect(platform::Timer& timer);
    // Main thread.
    void cancel();
    void onStatusUpdated();
    // Main thread: the names the table shows, and whether a search runs.
    const std::vector<std::string>& shownNames() const { return shownNames_; }
    bool isSearching() const { return shownSearching_; }
    const std::string& selectedConnectionName() const { return selectedConnectionName_; }
    platform::WorkerThread& connectionThread() { return connectionThread_; }

    // View controller.
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    // Escape is Cancel.
    bool cancelKey() override;
    // Table.
    int numberOfRowsInSection(platform::TableView& t, int section) override;
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    std::optional<platform::IndexPath> willSelectRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    void didSelectRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    // Connection delegate (connection thread).
    void earphoneOutputConnectionCompletedClosing(EarphoneOutputConnection* connection) override;
    void earphoneOutputConnection(EarphoneOutputConnection* connection, bool didCloseByUser,
                                  const platform::NetError* withError, platform::StreamEvent streamEvent) override;

    std::shared_ptr<platform::TableView> tableView;
    std::shared_ptr<platform::TableViewCell> searchingCell;
    std::shared_ptr<platform::Button> cancelButton;
    // Over the list while it is empty: why, and how a device shows up in it.
    std::shared_ptr<platform::Label> emptyLabel;
    // Main thread: what emptyLabel says when the list is empty.
    std::string emptyListText() const;

private:
    ConnectToHeadphonesController();
    void setOutputConnection(std::shared_ptr<EarphoneOutputConnection> c);
    void reloadTableFromConnectionThread();
    void stopConnectionThread();  // what the search and the link hold ends on the thread; joined
    void onConnectionThread(std::function<void()> fn, bool wait);

    platform::Font tableCellFont_;
    // Connection thread only.
    platform::ServiceOperationPtr serviceBrowser_;
    std::vector<platform::ServiceOperationPtr> resolving_;
    std::vector<platform::ServiceRecord> foundServices_;
    bool searchStarted_ = false;
    bool isSearching_ = false;
    std::string searchFailure_;  // why the last search failed; empty when it did not
    platform::TimerPtr reconnectTimer_;
    // Shared.
    mutable std::mutex connectionLock_;
    std::shared_ptr<EarphoneOutputConnection> outputConnection_;
    std::string selectedConnectionName_;
    platform::WorkerThread connectionThread_;
    std::atomic<bool> terminated_{false};  // after terminate(): the thread stays stopped
    ConnectToHeadphonesDelegate* delegate_ = nullptr;
    // Main thread.
    std::vector<std::string> shownNames_;
    bool shownSearching_ = false;
    std::string shownFailure_;
    void showListState();
};
