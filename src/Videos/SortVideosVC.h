// SortVideosVC: the sort-order picker of the video library's Sort button. Each row reports the
// code that VideoPlaylist::sort understands; "Done" posts "vplst" (object: the picker). The last
// choice is kept between openings.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/PickerView.h"
#include "platform/ui/ViewController.h"

class SortVideosVC : public platform::ViewController,
                     private platform::PickerViewDataSource,
                     private platform::PickerViewDelegate {
public:
    static constexpr const char* kDoneNotification = "vplst";

    SortVideosVC();
    std::string className() const override { return "SortVideosVC"; }
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override { pickerView_.reset(); }

    int sortOrder() const { return sortOrder_; }
    void setSortOrder(int order) { sortOrder_ = order; }
    const std::vector<std::string>& pickerItems() const { return pickerItems_; }
    const std::vector<int>& pickerValues() const { return pickerValues_; }
    platform::PickerView* pickerView() const { return pickerView_.get(); }
    // A row chosen in the picker.
    void chooseRow(int row);
    void onDoneTapped();

private:
    int numberOfRowsInComponent(platform::PickerView&, int) override { return int(pickerItems_.size()); }
    std::string titleForRow(platform::PickerView&, int row, int) override;
    double rowHeightForComponent(platform::PickerView&, int) override { return 40; }
    double widthForComponent(platform::PickerView&, int) override { return 240; }
    void didSelectRow(platform::PickerView&, int row, int) override { chooseRow(row); }

    std::shared_ptr<platform::PickerView> pickerView_;
    std::vector<std::string> pickerItems_;
    std::vector<int> pickerValues_;
    int sortOrder_ = 0;
};
