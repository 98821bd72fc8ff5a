// SamplesCommands: five commands for one effect track (iPad samples popover): play it plainly, as
// a rewind of deck A or B, or as a mix from A to B or from B to A. The commands fire at touch-down.
// One sample per kind is made on first use and kept until another track is chosen or the view
// unloads, so an effect started here runs to its end even when the popover closes.
// Layout "SamplesCommands". Main thread only.
#pragma once

#include <memory>

#include "AudioUtils/MixSample.h"
#include "AudioUtils/RewindEffect.h"
#include "AudioUtils/SimpleSample.h"
#include "Library/MediaItem.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class SamplesCommands : public platform::ViewController,
                        public platform::TableViewDataSource,
                        public platform::TableViewDelegate {
public:
    SamplesCommands();
    std::string className() const override { return "SamplesCommands"; }

    const MediaItemPtr& mediaItem() const { return mediaItem_; }
    void setMediaItem(const MediaItemPtr& item);
    void onPlaySampleTapped();
    void onRewindDeckATapped() { rewind(0); }
    void onRewindDeckBTapped() { rewind(1); }
    void onMixAtoBTapped() { mix(0); }
    void onMixBtoATapped() { mix(1); }

    platform::Size contentSizeForViewInPopover() const override { return {320, 220}; }
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }
    void viewDidLoad() override;
    void viewDidUnload() override;
    platform::TableView* tableView() const { return table_.get(); }
    const std::shared_ptr<SimpleSample>& simpleSample() const { return simpleSample_; }
    const std::shared_ptr<RewindEffect>& rewindEffect() const { return rewindEffect_; }
    const std::shared_ptr<MixSample>& mixSample() const { return mixSample_; }

    int numberOfRowsInSection(platform::TableView&, int) override { return 5; }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    void didSelectRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override { t.deselectRowAtIndexPath(ip, true); }

private:
    void rewind(int deck);
    void mix(int deck);
    std::string sampleName() const;
    std::shared_ptr<platform::TableView> table_;
    MediaItemPtr mediaItem_;
    std::shared_ptr<SimpleSample> simpleSample_;
    std::shared_ptr<RewindEffect> rewindEffect_;
    std::shared_ptr<MixSample> mixSample_;
};
