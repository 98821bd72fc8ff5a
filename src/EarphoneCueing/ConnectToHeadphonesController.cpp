/*
 * Finds headphones devices on the local network, lists them, connects to the one picked and, when
 * a connection ends without the user closing it, searches again and retries by name on a timer.
 * Browsing, resolving and the found services belong to the controller's connection thread, which
 * onConnectionThread reaches from the main thread. The table shows copies that
 * reloadTableFromConnectionThread posts back. The connection and the selected name are used from
 * both threads under connectionLock_.
 */
#include "EarphoneCueing/ConnectToHeadphonesController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "EarphoneCueing/HeadphonesProtocol.h"
#include "Support/Utils.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/Control.h"

using namespace platform;

namespace {
void showAlert(const std::string& title, const std::string& message) {
    auto alert = std::make_shared<AlertView>(title, message, nullptr, "OK");
    alert->show();
}
}  // namespace

ConnectToHeadphonesController::ConnectToHeadphonesController()
    : ViewController("ConnectToHeadphonesController"), tableCellFont_(Font::systemFont(17 + 2)) {}

std::shared_ptr<ConnectToHeadphonesController> ConnectToHeadphonesController::initWithConnectToHeadphonesDelegate(
    ConnectToHeadphonesDelegate* delegate) {
    // The connection thread is not started here; viewDidLoad or the first onConnectionThread call
    // does that.
    std::shared_ptr<ConnectToHeadphonesController> c(new ConnectToHeadphonesController());
    c->delegate_ = delegate;
    c->setModalPresentationStyle(ModalPresentationStyle::CurrentContext);
    c->setContentSizeForViewInPopover(Size(320, 480));
    return c;
}

ConnectToHeadphonesController::~ConnectToHeadphonesController() {
    // Comes first because work on that thread uses this object through plain pointers. The table's
    // pointers are cleared next, as the table may be held elsewhere and outlive the controller.
    stopConnectionThread();
    if (tableView) {
        tableView->setDataSource(nullptr);
        tableView->setDelegate(nullptr);
    }
}

// Tears the search, timer and connection down on the thread that uses them, waits for that and
// then stops the thread. A thread that is not running is left alone, so the destructor can follow
// terminate().
void ConnectToHeadphonesController::stopConnectionThread() {
    if (!connectionThread_.isRunning()) return;
    connectionThread_.perform([this] {
        serviceBrowser_.reset();
        resolving_.clear();
        foundServices_.clear();
        searchStarted_ = false;
        isSearching_ = false;
        if (reconnectTimer_) reconnectTimer_->invalidate();
        reconnectTimer_.reset();
        std::shared_ptr<EarphoneOutputConnection> c;
        {
            // The connection is taken out under the lock but closed after it is released: closing
            // calls back into earphoneOutputConnectionCompletedClosing, which takes the same lock.
            // With the member already empty, that callback returns at its first check.
            std::lock_guard lock(connectionLock_);
            c = std::move(outputConnection_);
        }
        if (c) c->close();
    }, true);
    connectionThread_.stop();
}

void ConnectToHeadphonesController::terminate() {
    // Set before the stop, so that neither viewDidLoad nor onConnectionThread starts the thread
    // again.
    terminated_ = true;
    stopConnectionThread();
}

// With wait true the caller blocks until fn has run, and the main thread does so when a row is
// picked. Work run here must therefore not wait for the main thread in turn. After terminate() the
// request is dropped and the call returns at once.
void ConnectToHeadphonesController::onConnectionThread(std::function<void()> fn, bool wait) {
    if (terminated_) return;
    if (!connectionThread_.isRunning()) {
        // The view has not loaded yet: the thread starts now.
        connectionThread_.setCatchesExceptionsPerSlice(true);
        connectionThread_.start("heaphone output connection thread");
    }
    connectionThread_.perform([fn = std::move(fn)] {
        // An exception is logged and ends this request alone; a waiting caller is not told and has
        // to look at the resulting state.
        try {
            fn();
        } catch (const std::exception& e) {
            QV_LOG("headphones connection thread: dropped exception: %s", e.what());
        } catch (...) {
            QV_LOG("headphones connection thread: dropped exception");
        }
    }, wait);
}

// --- View -----------------------------------------------------------------------------------------

void ConnectToHeadphonesController::loadView() {
    // Laid out for the popover's 320 x 480; on the iPhone the view gets only the room between the
    // navigation bar and the tab bar, so the list takes what is left and Cancel keeps to the
    // bottom, whole.
    auto v = std::make_shared<View>(Rect(0, 0, 320, 480));
    v->setBackgroundColor(Color(0.12, 0.12, 0.14));
    v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    auto title = std::make_shared<Label>(Rect(16, 12, 288, 32));
    title->setText("Send headphones audio to");
    title->setFont(Font::boldSystemFont(18));
    title->setTextColor(Color::whiteColor());
    title->setBackgroundColor(Color(0, 0, 0, 0));
    title->setAutoresizingMask(FlexibleWidth);
    v->addSubview(title);
    // The list ends at 52 + 364 = 416, leaving 8 above the Cancel button at 424.
    tableView = std::make_shared<TableView>(Rect(0, 52, 320, 364), TableView::Style::Plain);
    tableView->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    tableView->setDataSource(this);
    tableView->setDelegate(this);
    v->addSubview(tableView);
    // Below the list's first row ("Searching for headphones..." while a search runs).
    emptyLabel = std::make_shared<Label>(Rect(16, 108, 288, 300));
    emptyLabel->setNumberOfLines(0);
    emptyLabel->setFont(Font::systemFont(16));
    emptyLabel->setTextColor(Color(0.35, 0.35, 0.37));  // on the list's white
    emptyLabel->setBackgroundColor(Color(0, 0, 0, 0));
    emptyLabel->setTextAlignment(TextAlignment::Center);
    emptyLabel->setAutoresizingMask(FlexibleWidth);
    emptyLabel->setHidden(true);
    v->addSubview(emptyLabel);
    // One cell kept for the controller's life, outside the table's reuse, and returned by
    // cellForRowAtIndexPath for the searching row.
    searchingCell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "searching");
    searchingCell->textLabel().setText("Searching for headphones...");
    searchingCell->setSelectionStyle(TableViewCell::SelectionStyle::None);
    cancelButton = std::make_shared<Button>(Rect(16, 424, 288, 44));
    cancelButton->setTitle("Cancel");
    cancelButton->setTitleColor(Color(0.1, 0.1, 0.1));
    cancelButton->setBackgroundColor(Color(0.9, 0.9, 0.9));
    cancelButton->setAutoresizingMask(FlexibleWidth | FlexibleTopMargin);
    cancelButton->addHandler([this](Control*, Event*) { cancel(); }, TouchUpInside);
    v->addSubview(cancelButton);
    setView(v);
    showListState();
}

bool ConnectToHeadphonesController::cancelKey() {
    cancel();
    return true;
}

std::string ConnectToHeadphonesController::emptyListText() const {
    if (!shownFailure_.empty()) return "No headphones can be found: " + shownFailure_;
    return "No headphones found yet. On the other device, on the same Wi-Fi network, turn headphones mode on: "
           "\"Use this device as headphones\" in Settings, or \"Use as Headphones\" in the main menu.";
}

void ConnectToHeadphonesController::showListState() {
    // An update posted by the connection thread can arrive before the view is loaded; loadView
    // calls this again once the label exists.
    if (!emptyLabel) return;
    bool empty = shownNames_.empty();
    emptyLabel->setText(empty ? emptyListText() : "");
    emptyLabel->setHidden(!empty);
    // As high as its lines, from the top of its place down to the list's end at most: the words
    // stand right under the list's first row.
    if (tableView) {
        Rect f = emptyLabel->frame();
        // In the original layout the room is 416 - 108 = 308. If the list ends above the label's
        // top, the difference is negative and the label gets height 0.
        double room = std::max(0.0, tableView->frame().maxY() - f.y());
        double h = emptyLabel->sizeThatFits(Size(f.width(), room)).height;
        emptyLabel->setFrame(Rect(f.x(), f.y(), f.width(), std::min(room, std::ceil(h))));
    }
}

void ConnectToHeadphonesController::viewDidLoad() {
    if (!terminated_ && !connectionThread_.isRunning()) {
        connectionThread_.setCatchesExceptionsPerSlice(true);
        connectionThread_.start("heaphone output connection thread");
    }
}

void ConnectToHeadphonesController::viewDidAppear(bool) {
    // Queued without waiting, as is the stop in viewDidDisappear, so the main thread is not held
    // up by the search.
    onConnectionThread([this] { startSearch(); }, false);
}

void ConnectToHeadphonesController::viewDidDisappear(bool) {
    // Ends the search and empties the list; an open connection is left as it is.
    onConnectionThread([this] { stopSearch(); }, false);
}

// --- Searching (connection thread) ---------------------------------------------------------------

void ConnectToHeadphonesController::startSearch() {
    // Starts from an empty list, so a second call restarts the search; the assignment at the end
    // replaces the earlier browser. The handlers hold a plain this, which is why
    // stopConnectionThread drops the browser and the pending resolves before the controller goes.
    foundServices_.clear();
    resolving_.clear();
    searchStarted_ = true;
    searchFailure_.clear();
    ServiceDirectory::BrowseHandlers h;
    h.willSearch = [this] {
        QV_LOG("headphones: searching");
        isSearching_ = true;
        reloadTableFromConnectionThread();
    };
    h.stopped = [this] {
        isSearching_ = false;
        reloadTableFromConnectionThread();
    };
    h.failed = [this](const NetError& e) {
        QV_LOG("headphones search failed: %s", e.description.c_str());
        // The user is told why, not only that it failed: the local network's service directory
        // cannot be reached (no Avahi daemon, say) is something they can set right.
        std::string why = e.description.empty() ? std::string("The local network's device directory did not answer.")
                                                : e.description;
        showAlert("Search Failed", "Cannot look for headphones devices on the local network. " + why);
        // The list says it too, once the alert is gone.
        searchFailure_ = why;
        isSearching_ = false;
        reloadTableFromConnectionThread();
    };
    h.found = [this](const ServiceRecord& found) {
        // A service is listed once it has been resolved, not when it is first seen.
        auto op = ServiceDirectory::shared()->resolve(found, kResolveTimeoutSec,
                                                      [this](const ServiceRecord& r, const NetError* e) {
            // An answer arriving after stopSearch would otherwise put a service back into the
            // emptied list.
            if (e || !searchStarted_) return;  // not resolved: dropped
            // A second answer under the same name replaces the record instead of adding a row,
            // because connecting looks services up by name.
            auto same = std::find_if(foundServices_.begin(), foundServices_.end(),
                                     [&](const ServiceRecord& s) { return s.name == r.name; });
            if (same != foundServices_.end())
                *same = r;
            else
                foundServices_.push_back(r);
            reloadTableFromConnectionThread();
        });
        // Finished operations stay here as well, until the search is stopped or restarted.
        resolving_.push_back(op);
    };
    h.removed = [this](const ServiceRecord& gone) {
        foundServices_.erase(std::remove_if(foundServices_.begin(), foundServices_.end(),
                                            [&](const ServiceRecord& s) { return s.key() == gone.key(); }),
                             foundServices_.end());
        reloadTableFromConnectionThread();
    };
    serviceBrowser_ = ServiceDirectory::shared()->browse(headphones_protocol::kServiceType, "", h);
}

// Also clears the failure text, so a later visit does not begin with an old message. The closing
// reload empties the table on the main thread.
void ConnectToHeadphonesController::stopSearch() {
    serviceBrowser_.reset();
    resolving_.clear();
    foundServices_.clear();
    searchStarted_ = false;
    isSearching_ = false;
    searchFailure_.clear();
    reloadTableFromConnectionThread();
}

std::vector<std::string> ConnectToHeadphonesController::foundNames() const {
    std::vector<std::string> names;
    for (auto& s : foundServices_) names.push_back(s.name);
    return names;
}

// Call on the connection thread: it copies names, search flag and failure there, so the posted
// work does not read foundServices_ while the search changes it.
void ConnectToHeadphonesController::reloadTableFromConnectionThread() {
    std::vector<std::string> names = foundNames();
    bool searching = isSearching_;
    std::string failure = searchFailure_;
    auto weak = weak_from_this();  // empty while the screen is being destroyed
    performOnMainThread([weak, names, searching, failure] {
        auto self = std::static_pointer_cast<ConnectToHeadphonesController>(weak.lock());
        if (!self) return;
        // Names, flag, label and table change in one main-thread step, so the row count and the
        // cells come from the same list.
        self->shownNames_ = names;
        self->shownSearching_ = searching;
        self->shownFailure_ = failure;
        self->showListState();
        if (self->tableView) self->tableView->reloadData();
    }, false);
}

// --- Connecting ----------------------------------------------------------------------------------

std::shared_ptr<EarphoneOutputConnection> ConnectToHeadphonesController::outputConnection() const {
    std::lock_guard lock(connectionLock_);
    return outputConnection_;
}

void ConnectToHeadphonesController::setOutputConnection(std::shared_ptr<EarphoneOutputConnection> c) {
    std::shared_ptr<EarphoneOutputConnection> old;
    {
        std::lock_guard lock(connectionLock_);
        // The new connection is in place before the old one is closed, outside the lock. The old
        // one's closing callback then no longer matches the member and cannot clear its successor.
        old = std::exchange(outputConnection_, std::move(c));
    }
    // Setting the connection that is already there does not close it.
    if (old && old != outputConnection()) old->close();
}

// Runs on the connection thread and succeeds just for a service in the current list. The name must
// not refer into foundServices_: stopSearch empties that list before the name is stored.
bool ConnectToHeadphonesController::connectToServiceByName(const std::string& name) {
    auto it = std::find_if(foundServices_.begin(), foundServices_.end(),
                           [&](const ServiceRecord& s) { return s.name == name; });
    if (it == foundServices_.end()) return false;
    auto c = EarphoneOutputConnection::connectionWithNetService(*it, this);
    // Done before the null check, so a failed opening still closes and drops the previous
    // connection.
    setOutputConnection(c);
    if (!c) return false;
    stopSearch();
    {
        std::lock_guard lock(connectionLock_);
        selectedConnectionName_ = name;
    }
    onStatusUpdated();
    return true;
}

void ConnectToHeadphonesController::closeConnection() {
    auto c = outputConnection();
    if (!c) return;
    // The captured reference keeps this connection alive until its close has run, whatever the
    // member holds by then.
    onConnectionThread([c] { c->close(); }, false);
}

void ConnectToHeadphonesController::earphoneOutputConnectionCompletedClosing(EarphoneOutputConnection* connection) {
    {
        std::lock_guard lock(connectionLock_);
        // A replaced connection may report late; its report must not clear the present one.
        if (outputConnection_.get() != connection) return;
    }
    // Released after this call returns: the connection is still inside its own close().
    auto keep = outputConnection();
    {
        std::lock_guard lock(connectionLock_);
        outputConnection_.reset();
    }
    connectionThread_.perform([keep] {}, false);
    onStatusUpdated();
}

void ConnectToHeadphonesController::earphoneOutputConnection(EarphoneOutputConnection* connection, bool didCloseByUser,
                                                             const NetError*, StreamEvent) {
    std::string name;
    {
        std::lock_guard lock(connectionLock_);
        if (outputConnection_.get() != connection) return;
        name = selectedConnectionName_;
    }
    // The close is queued, so the rest of this method runs before the member is cleared.
    closeConnection();
    if (!name.empty()) {
        foundServices_.erase(std::remove_if(foundServices_.begin(), foundServices_.end(),
                                            [&](const ServiceRecord& s) { return s.name == name; }),
                             foundServices_.end());
        // A close by the user ends it here. Otherwise a new search has to find the device again,
        // because attemptToReconnect passes over a name that is not listed.
        if (!didCloseByUser) {
            startSearch();
            onConnectionThread([this] { setupReconnectTimer(); }, false);
        }
    }
    onStatusUpdated();
}

// --- Reconnecting (connection thread) -------------------------------------------------------------

void ConnectToHeadphonesController::setupReconnectTimer() {
    // Leaves one timer at a time. It joins the current thread's run loop, so this has to run on
    // the connection thread.
    if (reconnectTimer_) reconnectTimer_->invalidate();
    reconnectTimer_ = RunLoop::current().addTimer(kReconnectIntervalSec, true, [this](Timer& t) { attemptToReconnect(t); });
}

void ConnectToHeadphonesController::cancelReconnectTimer() {
    if (reconnectTimer_) reconnectTimer_->invalidate();
    reconnectTimer_.reset();
}

void ConnectToHeadphonesController::attemptToReconnect(Timer& timer) {
    std::string name;
    {
        std::lock_guard lock(connectionLock_);
        name = selectedConnectionName_;
    }
    if (name.empty()) return;
    auto names = foundNames();
    // The timer repeats, so an absent device is looked for again at the next tick.
    if (std::find(names.begin(), names.end(), name) == names.end()) return;
    if (connectToServiceByName(name)) {
        stopSearch();
        // Cancels the timer if it is still the current one. This may drop its last reference held
        // here, so the timer is not used afterwards.
        if (&timer == reconnectTimer_.get()) cancelReconnectTimer();
    }
}

// --- Main thread ---------------------------------------------------------------------------------

void ConnectToHeadphonesController::cancel() {
    // Tells the delegate and announces the status; closing the connection or the screen is not
    // done here.
    if (delegate_) delegate_->onCancelConnection(this);
    onStatusUpdated();
}

void ConnectToHeadphonesController::onStatusUpdated() {
    // Finds no owner while the controller is being destroyed, so no notification goes out with a
    // dying object.
    auto self = weak_from_this().lock();
    if (!self) return;
    Utils::sendNotification(kHeadphoneStatusUpdated, self, std::nullopt, false);
    // Called on the connection thread too, where this reference may be the last one: the
    // controller must not be destroyed on the thread it owns (it would have to join itself), so
    // the reference is given back to the main thread.
    if (!platform::RunLoop::isMainThread()) platform::performOnMainThread([self = std::move(self)] {}, false);
}

int ConnectToHeadphonesController::numberOfRowsInSection(TableView&, int) {
    // The searching row appears just while the list is empty: no names give 1 row during a search
    // and 0 without one, three names give 3 either way.
    int n = int(shownNames_.size());
    return n == 0 && shownSearching_ ? 1 : n;
}

TableViewCellPtr ConnectToHeadphonesController::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    // Matches just the searching row, row 0 of an empty list; with three names the rows are 0 to
    // 2.
    if (ip.row == int(shownNames_.size())) return searchingCell;
    auto cell = t.dequeueReusableCell("headphones");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "headphones");
    cell->textLabel().setText(shownNames_[size_t(ip.row)]);
    cell->textLabel().setFont(tableCellFont_);
    return cell;
}

std::optional<IndexPath> ConnectToHeadphonesController::willSelectRowAtIndexPath(TableView&, IndexPath ip) {
    // With no names the searching row is row 0 and 0 >= 0 refuses it; a device with an empty name
    // is refused too.
    if (ip.row < 0 || ip.row >= int(shownNames_.size()) || shownNames_[size_t(ip.row)].empty()) return std::nullopt;
    return ip;
}

void ConnectToHeadphonesController::didSelectRowAtIndexPath(TableView& t, IndexPath ip) {
    if (ip.row < 0 || ip.row >= int(shownNames_.size())) return;
    std::string name = shownNames_[size_t(ip.row)];
    // Waits, so that a connection made by connectToServiceByName is already set when it is looked
    // up below. The name is captured by value, which also meets that method's demand on its
    // argument.
    onConnectionThread([this, name] { connectToServiceByName(name); }, true);
    if (!outputConnection()) {
        showAlert("Connection Failed", "Failed to open connection with device " + name);
        t.deselectRowAtIndexPath(ip, true);
    }
}
