// SamplesViewControllerEx: the iPad list of every effect (first screen of the samples popover).
// Choosing one, or tapping its detail button, opens its SamplesCommands: pushed inside a
// navigation controller (the normal case), otherwise in a popover of its own. A completed
// effects-pack download refreshes the list. Layout "SamplesViewControllerEx". Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "Library/MediaItem.h"
#include "Mixer/SamplesCommands.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class SamplesViewControllerEx : public platform::ViewController,
                                public platform::TableViewDataSource,
                                public platform::TableViewDelegate,
                                public platform::PopoverControllerDelegate {
public:
    // initWithNibName:bundle:
    explicit SamplesViewControllerEx(std::string nibName = "SamplesViewControllerEx");
    ~SamplesViewControllerEx() override;
    std::string className() const override { return "SamplesViewControllerEx"; }

    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }

    const std::vector<MediaItemPtr>& items() const { return items_; }
    platform::TableView* tableView() const { return table_.get(); }
    const std::shared_ptr<SamplesCommands>& sampleCommands() const { return sampleCommands_; }
    platform::PopoverController* popover() const { return popover_.get(); }
    // Opens the commands of the row's effect.
    void chooseRow(int row);

    int numberOfRowsInSection(platform::TableView&, int) override { return int(items_.size()); }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    void didSelectRowAtIndexPath(platform::TableView&, platform::IndexPath ip) override { chooseRow(ip.row); }
    void accessoryButtonTappedForRowWithIndexPath(platform::TableView&, platform::IndexPath ip) override { chooseRow(ip.row); }
    bool popoverControllerShouldDismissPopover(platform::PopoverController& p) override;

private:
    void reloadItems();
    std::shared_ptr<platform::TableView> table_;
    std::vector<MediaItemPtr> items_;
    std::shared_ptr<SamplesCommands> sampleCommands_;
    std::shared_ptr<platform::PopoverController> popover_;
};
