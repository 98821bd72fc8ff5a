/*
 * Shows a picker of sort orders and reports the outcome by notification. Choosing a row stores
 * that row's order code, and Done or Cancel then posts a notification with this controller as its
 * object. Closing the screen is left to whoever listens.
 */
#include "App/SortPlaylistViewController.h"

#include "Support/Utils.h"
#include "platform/ui/Bars.h"

using namespace platform;

// The two lists are parallel: the title and the code of a row share an index, so an entry must be
// added or moved in both. Codes do not follow row order; "Top Requested first" is row 2 with code
// 11, and "Shortest songs first" is row 3 with code 2.
SortPlaylistViewController::SortPlaylistViewController(std::string nibName)
    : ViewController(std::move(nibName)),
      pickerItems_{"By title",           "By artist",           "Top Requested first", "Shortest songs first",
                   "Longest songs first", "Slowest songs first", "Fastest songs first", "Most played first",
                   "Least played first",  "Recently played first", "Rarely played first", "Shuffle"},
      pickerValues_{0, 1, 11, 2, 3, 4, 5, 6, 7, 8, 9, 10} {
    // Named actions lead to the same two methods as the bar buttons built in loadView().
    addAction("onDoneButtonTapped", [this] { onDoneButtonTapped(); });
    addAction("onCancelButtonTapped", [this] { onCancelButtonTapped(); });
}

void SortPlaylistViewController::loadView() {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 460));
    root->setBackgroundColor(Color::fromRGB24(0x303030));
    auto bar = std::make_shared<NavigationBar>(Rect(0, 0, 320, NavigationBar::kHeight));
    auto item = std::make_shared<NavigationItem>();
    item->setTitle("Sort playlist");
    auto cancel = BarButtonItem::withTitle("Cancel", BarButtonItem::Style::Bordered);
    cancel->setHandler([this](BarButtonItem*) { onCancelButtonTapped(); });
    auto done = BarButtonItem::withTitle("Done", BarButtonItem::Style::Done);
    done->setHandler([this](BarButtonItem*) { onDoneButtonTapped(); });
    item->setLeftBarButtonItem(cancel);
    item->setRightBarButtonItem(done);
    bar->setItems({item});
    root->addSubview(bar);
    pickerView_ = std::make_shared<PickerView>(Rect(0, 44, 320, 216));
    root->addSubview(pickerView_);
    setView(root);
}

// Relies on loadView() having created the picker. The data source is set first so that row 0
// exists when it is selected.
void SortPlaylistViewController::viewDidLoad() {
    pickerView_->setDataSource(this);
    pickerView_->setDelegate(this);
    pickerView_->selectRow(0, 0, true);
}

std::string SortPlaylistViewController::titleForRow(PickerView&, int row, int) {
    return row >= 0 && size_t(row) < pickerItems_.size() ? pickerItems_[size_t(row)] : "";
}

// A row outside the list leaves the previous choice in place.
void SortPlaylistViewController::didSelectRow(PickerView&, int row, int) {
    if (row >= 0 && size_t(row) < pickerValues_.size()) sortOrder_ = pickerValues_[size_t(row)];
}

void SortPlaylistViewController::onDoneButtonTapped() { Utils::sendNotification(kDone, shared_from_this()); }
void SortPlaylistViewController::onCancelButtonTapped() { Utils::sendNotification(kCanceled, shared_from_this()); }
