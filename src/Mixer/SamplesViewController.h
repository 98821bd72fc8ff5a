// SamplesViewController: runs the table of the iPhone samples panel: one section per shown
// catalogue section, one 80-point row per sample with buttons. In the spinbacks section a rewind's
// two buttons rewind deck B and deck A, and a mix's second button flips its direction.
//
// Cells come from the layouts "SimpleSampleCell", "RewindEffectCell" and "MixSampleCell", which
// hand their cell over through this controller's outlets; views by tag: 1 name, 2 detail,
// 3 first button, 4 second button, 5 direction button. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "AudioUtils/Samples.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class SamplesViewController : public platform::ViewController,
                              public platform::TableViewDataSource,
                              public platform::TableViewDelegate {
public:
    static constexpr double kRowHeight = 80;
    SamplesViewController();
    std::string className() const override { return "SamplesViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override { releaseObjects(); }
    void releaseObjects();
    void setTable(std::shared_ptr<platform::TableView> t);
    platform::TableView* table() const { return table_.get(); }

    // Hooks every new cell and every cell handed out pass through.
    virtual void customizeCell(platform::TableViewCell&) {}
    virtual void updateCell(platform::TableViewCell&) {}

    void onActionButton1Clicked(platform::Object* sender, platform::Event* event);
    void onActionButton2Clicked(platform::Object* sender, platform::Event* event);
    std::optional<platform::IndexPath> getRowForEvent(platform::Event* event) const;

    int numberOfSectionsInTableView(platform::TableView&) override;
    int numberOfRowsInSection(platform::TableView&, int section) override;
    std::string titleForHeaderInSection(platform::TableView&, int section) override;
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }
    bool canMoveRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }
    double heightForRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return kRowHeight; }
    platform::TableViewCell::EditingStyle editingStyleForRowAtIndexPath(platform::TableView&, platform::IndexPath) override {
        return platform::TableViewCell::EditingStyle::None;
    }

private:
    platform::TableViewCellPtr loadCell(const std::string& layoutName, platform::TableViewCellPtr& outlet);
    SamplePtr sampleAt(platform::IndexPath ip) const;

    std::shared_ptr<platform::TableView> table_;
    platform::TableViewCellPtr simpleSampleCell, rewindEffectCell, mixSampleCell;
    std::shared_ptr<Samples> samples_;
};
