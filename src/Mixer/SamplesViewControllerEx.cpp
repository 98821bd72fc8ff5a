/*
 * Lists the catalogue's media items from items_, this screen's own copy, which is refilled at
 * construction and on each download notice while the view is loaded. Choosing a row hands its item
 * to a single SamplesCommands screen, made on first use and kept for later choices, and shows it
 * by a push or in a popover. The notification centre and the popover both refer back to this
 * object, so unloading and destruction undo both links.
 */
#include "Mixer/SamplesViewControllerEx.h"

#include "AudioUtils/Samples.h"
#include "platform/foundation/NotificationCenter.h"

SamplesViewControllerEx::SamplesViewControllerEx(std::string nibName) : platform::ViewController(std::move(nibName)) {
    addOutlet("tableView", table_);
    reloadItems();
    setTitle("Samples");
    // Its size in the pro DJ screen's popover; the navigation controller adds its bar (360 x 660).
    setContentSizeForViewInPopover(platform::Size(360, 616));
}

SamplesViewControllerEx::~SamplesViewControllerEx() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (popover_) popover_->setDelegate(nullptr);
}

// Without a catalogue the list becomes empty, so the table shows no rows.
void SamplesViewControllerEx::reloadItems() {
    auto samples = Samples::getSamples();
    items_ = samples ? samples->arrMediaItems() : std::vector<MediaItemPtr>{};
}

void SamplesViewControllerEx::viewDidLoad() {
    if (table_) {
        table_->setDataSource(this);
        table_->setDelegate(this);
    }
    // Registering again (a view loaded again) replaces the observation, so it is delivered once.
    platform::NotificationCenter::defaultCenter().addObserver(this, "effectsPackDownloadComplete", nullptr,
                                                              [this](const platform::Notification&) {
                                                                  // The list is refilled before the table reloads,
                                                                  // because the row count and the cells are read from
                                                                  // items_.
                                                                  reloadItems();
                                                                  if (table_) table_->reloadData();
                                                              });
}

void SamplesViewControllerEx::viewDidUnload() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    table_.reset();
    sampleCommands_.reset();
    // The delegate is cleared before the pointer is dropped, in case something else still holds
    // the popover. chooseRow makes a new popover and commands screen when next needed.
    if (popover_) popover_->setDelegate(nullptr);
    popover_.reset();
}

void SamplesViewControllerEx::viewWillDisappear(bool) {
    if (popover_ && popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(true);
}

platform::TableViewCellPtr SamplesViewControllerEx::cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) {
    auto cell = t.dequeueReusableCell("idSampleCell");
    if (!cell) cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Value1, "idSampleCell");
    cell->setAccessoryType(platform::TableViewCell::Accessory::DetailDisclosureButton);
    // Set on every request, since a reused cell may come from a row of the other parity: odd rows
    // are light grey, even rows white.
    cell->setBackgroundColor(ip.row % 2 ? platform::Color::white(0.9) : platform::Color::whiteColor());
    if (ip.row >= 0 && size_t(ip.row) < items_.size()) {
        cell->textLabel().setText(items_[ip.row]->title());
        if (auto* detail = cell->detailTextLabel()) detail->setText(items_[ip.row]->durationString());
    }
    return cell;
}

void SamplesViewControllerEx::chooseRow(int row) {
    if (row < 0 || size_t(row) >= items_.size()) return;
    if (!sampleCommands_) sampleCommands_ = std::make_shared<SamplesCommands>();
    // The one commands screen is given the new item before it is shown, whichever way it is
    // presented.
    sampleCommands_->setMediaItem(items_[row]);
    if (auto* nav = navigationController()) {
        nav->pushViewController(sampleCommands_, true);
        return;
    }
    if (!popover_) {
        popover_ = std::make_shared<platform::PopoverController>(sampleCommands_);
        popover_->setDelegate(this);
    } else {
        popover_->setContentViewController(sampleCommands_);
    }
    popover_->setPopoverContentSize({320, 220});
    // Without a table there is no row to point at, so the popover is prepared but not shown.
    if (!table_) return;
    platform::Rect r = table_->rectForRowAtIndexPath({0, row});
    // The anchor is one point square at the row's centre: a row 320 wide and 44 high at y 88 gives
    // (160, 110).
    popover_->presentFromRect({r.size.width / 2, r.origin.y + r.size.height / 2, 1, 1}, table_.get(), platform::ArrowAny, true);
}

// Clears the selection that chose the row, then lets the popover close.
bool SamplesViewControllerEx::popoverControllerShouldDismissPopover(platform::PopoverController&) {
    if (table_) {
        if (auto selected = table_->indexPathForSelectedRow()) table_->deselectRowAtIndexPath(*selected, true);
    }
    return true;
}
