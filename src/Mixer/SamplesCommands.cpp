/*
 * Offers fixed commands for one effect track in a table and runs the one touched. Each cell is
 * given its command's member function, which leads to plain play, rewind or mix. Those build their
 * sample object on first use and reuse it until the track changes or the view unloads.
 */
#include "Mixer/SamplesCommands.h"

#include "Mixer/TouchdownCell.h"

namespace {
struct Command {
    const char* text;
    const char* detail;
    void (SamplesCommands::*action)();
};
// The index is the row number, so the order here is the order on screen. The size 5 is repeated in
// numberOfRowsInSection and in the row check of cellForRowAtIndexPath; all three must change
// together.
const Command kCommands[5] = {
    {"Play", "Play sample over your mix", &SamplesCommands::onPlaySampleTapped},
    {"Play & Rewind Deck A", "Stop Deck A, play sample and rewind Deck A", &SamplesCommands::onRewindDeckATapped},
    {"Play & Rewind Deck B", "Stop Deck B, play sample and rewind Deck B", &SamplesCommands::onRewindDeckBTapped},
    {"Play & Mix Deck A to B", "Stop Deck A, play sample and mix to Deck B", &SamplesCommands::onMixAtoBTapped},
    {"Play & Mix Deck B to A", "Stop Deck B, play sample and mix to Deck A", &SamplesCommands::onMixBtoATapped},
};
}  // namespace

SamplesCommands::SamplesCommands() : platform::ViewController("SamplesCommands") {
    addOutlet("tableView", table_);
}

void SamplesCommands::viewDidLoad() {
    if (!table_) return;
    table_->setDataSource(this);
    table_->setDelegate(this);
    table_->setScrollEnabled(false);
}

void SamplesCommands::viewDidUnload() {
    // The chosen track is kept, so the commands can build their samples again after a reload.
    table_.reset();
    simpleSample_.reset();
    rewindEffect_.reset();
    mixSample_.reset();
}

void SamplesCommands::setMediaItem(const MediaItemPtr& item) {
    // Choosing the same track again returns early, which keeps its samples alive.
    if (item == mediaItem_) return;
    mediaItem_ = item;
    // Each sample was made with the old track and its name, so it must be dropped for the next
    // command to use the new one.
    simpleSample_.reset();
    rewindEffect_.reset();
    mixSample_.reset();
    setTitle(item ? item->title() : "");
}

std::string SamplesCommands::sampleName() const { return mediaItem_ ? mediaItem_->title() : ""; }

platform::TableViewCellPtr SamplesCommands::cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<TouchdownCell>(t.dequeueReusableCell("touchDownCell"));
    if (!cell) cell = std::make_shared<TouchdownCell>(platform::TableViewCell::Style::Subtitle, "touchDownCell");
    cell->setAccessoryType(platform::TableViewCell::Accessory::None);
    if (ip.row < 0 || ip.row >= 5) return cell;
    const Command& c = kCommands[ip.row];
    cell->textLabel().setText(c.text);
    if (auto* detail = cell->detailTextLabel()) detail->setText(c.detail);
    // The controller holds the table and the cell holds this action, so a weak pointer avoids
    // keeping the controller alive through its own cells. It also turns a late touch into a no-op.
    std::weak_ptr<platform::Object> weak = weak_from_this();
    auto action = c.action;
    cell->setAction([weak, action] {
        if (auto me = std::static_pointer_cast<SamplesCommands>(weak.lock())) ((*me).*action)();
    });
    return cell;
}

void SamplesCommands::onPlaySampleTapped() {
    if (!mediaItem_) return;
    if (!simpleSample_) simpleSample_ = SimpleSample::init(mediaItem_, sampleName());
    simpleSample_->start();
}

void SamplesCommands::rewind(int deck) {
    if (!mediaItem_) return;
    if (!rewindEffect_) rewindEffect_ = RewindEffect::init(mediaItem_, sampleName());
    // One object serves both decks, so the deck is set before every start: 0 for A, 1 for B.
    rewindEffect_->setSourceChannelNumber(deck);
    rewindEffect_->start();
}

void SamplesCommands::mix(int deck) {
    if (!mediaItem_) return;
    if (!mixSample_) mixSample_ = MixSample::init(mediaItem_, sampleName());
    // The source is the deck being left: 0 mixes from A to B, 1 from B to A. It is set on each
    // start because the object is reused.
    mixSample_->setSourceChannelNumber(deck);
    mixSample_->setSourceChannelLoadNextTrackOnDone(false);
    mixSample_->start();
}
