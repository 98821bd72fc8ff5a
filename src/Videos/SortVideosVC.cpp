/*
 * Builds a picker and a Done button in code and remembers the sort code of the row last chosen. A
 * row number is not a sort code: chooseRow() translates it through pickerValues_. Done only posts
 * the notification; the choice is read from sortOrder().
 */
#include "Videos/SortVideosVC.h"

#include "Support/Utils.h"
#include "platform/ui/Control.h"

using namespace platform;

// Both lists are indexed by row, so they must keep the same length and order. Row 3 reports 4, and
// row 4 reports 3.
SortVideosVC::SortVideosVC()
    : pickerItems_{"By title",          "Shortest videos first", "Longest videos first", "Most viewed first",
                   "Least viewed first", "Most liked first",     "Least liked first",    "Top rated first",
                   "Lowest rating first", "Shuffle"},
      // The view-count rows report the codes the other way round: "Most viewed" is code 4.
      pickerValues_{0, 1, 2, 4, 3, 5, 6, 7, 8, 9} {}

void SortVideosVC::loadView() {
    auto root = std::make_shared<View>(Rect{0, 0, 320, 258});
    root->setBackgroundColor(Color::fromRGB24(0x202020));
    pickerView_ = std::make_shared<PickerView>(Rect{0, 0, 320, 214});
    root->addSubview(pickerView_);
    auto done = std::make_shared<Button>(Rect{110, 218, 100, 36});
    done->setTitle("Done");
    done->addHandler([this](Control*, Event*) { onDoneTapped(); }, ControlEvent::TouchUpInside);
    root->addSubview(done);
    setView(root);
}

void SortVideosVC::viewDidLoad() {
    pickerView_->setDataSource(this);
    pickerView_->setDelegate(this);
    pickerView_->selectRow(0, 0, true);
    setContentSizeForViewInPopover(Size{320, 258});
}

void SortVideosVC::viewWillAppear(bool) { setContentSizeForViewInPopover(Size{320, 258}); }

// The sign is checked before the cast, which would turn a negative row into a huge index.
std::string SortVideosVC::titleForRow(PickerView&, int row, int) {
    return row >= 0 && size_t(row) < pickerItems_.size() ? pickerItems_[size_t(row)] : "";
}

// A row outside the list leaves the previous choice in place.
void SortVideosVC::chooseRow(int row) {
    if (row >= 0 && size_t(row) < pickerValues_.size()) sortOrder_ = pickerValues_[size_t(row)];
}

void SortVideosVC::onDoneTapped() { Utils::sendNotification(kDoneNotification, shared_from_this()); }
