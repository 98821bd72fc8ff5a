// SortPlaylistViewController: offers the twelve sort orders of a playlist in a picker. The picker's
// rows and the order numbers differ (row 2 is "Top Requested first", order 11): presenters sort by
// sortOrder, never by the row. It never closes itself: Done posts "SortPlaylistViewControllerDone",
// Cancel "SortPlaylistViewControllerCanceled" (object: the screen).
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/PickerView.h"
#include "platform/ui/ViewController.h"

class SortPlaylistViewController : public platform::ViewController,
                                   public platform::PickerViewDataSource,
                                   public platform::PickerViewDelegate {
public:
    static constexpr const char* kDone = "SortPlaylistViewControllerDone";
    static constexpr const char* kCanceled = "SortPlaylistViewControllerCanceled";
    static constexpr double kComponentWidth = 240;  // points
    static constexpr double kRowHeight = 40;        // points

    explicit SortPlaylistViewController(std::string nibName = "SortPlaylistViewController");
    std::string className() const override { return "SortPlaylistViewController"; }

    int sortOrder() const { return sortOrder_; }
    void setSortOrder(int order) { sortOrder_ = order; }
    bool usedInPopover() const { return usedInPopover_; }
    void setUsedInPopover(bool p) { usedInPopover_ = p; }
    const std::vector<std::string>& pickerItems() const { return pickerItems_; }
    const std::vector<int>& pickerValues() const { return pickerValues_; }
    platform::PickerView* pickerView() const { return pickerView_.get(); }

    void onDoneButtonTapped();
    void onCancelButtonTapped();

    void loadView() override;
    void viewDidLoad() override;
    void viewDidUnload() override { pickerView_.reset(); }
    platform::Size contentSizeForViewInPopover() const override { return platform::Size(320, 260); }

    // The picker's data source and delegate.
    int numberOfRowsInComponent(platform::PickerView&, int) override { return int(pickerItems_.size()); }
    std::string titleForRow(platform::PickerView&, int row, int) override;
    double rowHeightForComponent(platform::PickerView&, int) override { return kRowHeight; }
    double widthForComponent(platform::PickerView&, int) override { return kComponentWidth; }
    void didSelectRow(platform::PickerView&, int row, int) override;

private:

    std::shared_ptr<platform::PickerView> pickerView_;
    std::vector<std::string> pickerItems_;
    std::vector<int> pickerValues_;
    int sortOrder_ = 0;
    bool usedInPopover_ = false;
};
