/*
 * Serves the sample table from the shared catalogue and plays or alters a sample when one of its
 * row's buttons is pressed. Counts, titles and cells are looked up in samples_ on each request, so
 * nothing is cached per row. The catalogue is fetched in viewDidLoad; before that, and after
 * releaseObjects, the table has no sections. A button press is turned back into a row by where its
 * touch lies in the table, and from there into a sample through sampleAt.
 */
#include "Mixer/SamplesViewController.h"

#include <typeinfo>

#include "AudioUtils/MixSample.h"
#include "AudioUtils/RewindEffect.h"
#include "Mixer/Controls.h"
#include "Mixer/MixerVCBase.h"
#include "platform/ui/Layout.h"

namespace {
// Compares the dynamic type, so an object of a class derived from t does not match. The null test
// must come first, because typeid(*s) needs an object.
bool isExactly(const SamplePtr& s, const std::type_info& t) { return s && typeid(*s) == t; }
// Source numbers count from 0 and the titles from 1: source 1 reads "Channel 2 to 1", and any
// other value reads "Channel 1 to 2".
std::string directionTitle(const Sample& s) { return s.sourceChannelNumber() == 1 ? "Channel 2 to 1" : "Channel 1 to 2"; }
}  // namespace

SamplesViewController::SamplesViewController() {
    addOutlet("table", table_);
    addOutlet("simpleSampleCell", simpleSampleCell);
    addOutlet("rewindEffectCell", rewindEffectCell);
    addOutlet("mixSampleCell", mixSampleCell);
    addAction("onActionButton1Clicked:withEvent:", [this](platform::Object* s, platform::Event* e) { onActionButton1Clicked(s, e); });
    addAction("onActionButton2Clicked:withEvent:", [this](platform::Object* s, platform::Event* e) { onActionButton2Clicked(s, e); });
}

void SamplesViewController::viewDidLoad() {
    if (table_) table_->setRowHeight(kRowHeight);
    samples_ = Samples::getSamples();
}

void SamplesViewController::viewWillAppear(bool) {
    if (table_) table_->reloadData();
}

// Later table requests then find no catalogue and answer with zero rows or an empty cell, and
// touches find no row. viewDidLoad fetches the catalogue again.
void SamplesViewController::releaseObjects() {
    simpleSampleCell.reset();
    rewindEffectCell.reset();
    mixSampleCell.reset();
    table_.reset();
    samples_.reset();
}

void SamplesViewController::setTable(std::shared_ptr<platform::TableView> t) {
    table_ = std::move(t);
    if (!table_) return;
    table_->setDataSource(this);
    table_->setDelegate(this);
    table_->setRowHeight(kRowHeight);
}

int SamplesViewController::numberOfSectionsInTableView(platform::TableView&) {
    return samples_ ? int(samples_->validSectionCount()) : 0;
}

int SamplesViewController::numberOfRowsInSection(platform::TableView&, int section) {
    if (!samples_ || section < 0) return 0;
    auto s = samples_->getSection(size_t(section));
    return s ? int(s->count()) : 0;
}

std::string SamplesViewController::titleForHeaderInSection(platform::TableView&, int section) {
    if (!samples_ || section < 0) return "";
    auto s = samples_->getSection(size_t(section));
    return s ? s->sectionName() : "";
}

// Negative indexes are refused before the cast, since -1 as size_t would become a huge index.
SamplePtr SamplesViewController::sampleAt(platform::IndexPath ip) const {
    if (!samples_ || ip.section < 0 || ip.row < 0) return nullptr;
    return samples_->getSampleFromSection(size_t(ip.section), size_t(ip.row));
}

// The outlet works as a mailbox: loading the layout with this controller as owner fills it, and
// the cell is then moved out. It is emptied first so that a load that connects nothing gives null,
// not an earlier cell. shared_from_this needs the controller to be held by a shared_ptr.
platform::TableViewCellPtr SamplesViewController::loadCell(const std::string& layoutName, platform::TableViewCellPtr& outlet) {
    outlet.reset();
    platform::layout::load(layoutName, shared_from_this());
    platform::TableViewCellPtr cell = std::move(outlet);
    outlet.reset();
    if (!cell) return nullptr;
    for (int tag : {3, 4}) {
        if (auto* b = dynamic_cast<platform::Button*>(cell->viewWithTag(tag))) Controls::customizeButton(*b, true, nullptr);
    }
    customizeCell(*cell);
    return cell;
}

// The section is decided before the type: outside the spinbacks section even a RewindEffect gets
// the simple cell. Inside it, a sample that is neither exactly a RewindEffect nor a MixSample gets
// the empty cell, as does an index path without a sample.
platform::TableViewCellPtr SamplesViewController::cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) {
    SamplePtr sample = sampleAt(ip);
    auto section = samples_ && ip.section >= 0 ? samples_->getSection(size_t(ip.section)) : nullptr;
    bool spinbacks = section && samples_->spinbackSamples() && section == samples_->spinbackSamples();
    std::string id, layoutName;
    platform::TableViewCellPtr* outlet = nullptr;
    if (sample && !spinbacks) {
        id = "sampleCellId", layoutName = "SimpleSampleCell", outlet = &simpleSampleCell;
    } else if (sample && spinbacks && isExactly(sample, typeid(RewindEffect))) {
        id = "rewindCellId", layoutName = "RewindEffectCell", outlet = &rewindEffectCell;
    } else if (sample && spinbacks && isExactly(sample, typeid(MixSample))) {
        id = "spinbackCellId", layoutName = "MixSampleCell", outlet = &mixSampleCell;
    } else {
        auto cell = t.dequeueReusableCell("emptyCellId");
        if (!cell) cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Default, "emptyCellId");
        cell->setAccessoryType(platform::TableViewCell::Accessory::None);
        return cell;
    }
    // A reused cell skips loadCell and its button styling, so whatever depends on the row has to
    // be set below.
    auto cell = t.dequeueReusableCell(id);
    if (!cell) cell = loadCell(layoutName, *outlet);
    if (!cell) {
        cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Default, id);
        return cell;
    }
    if (auto* name = dynamic_cast<platform::Label*>(cell->viewWithTag(1))) name->setText(sample->name());
    // Written for the other cell kinds too, as empty text. A simple sample without a known
    // duration also shows nothing.
    if (auto* detail = dynamic_cast<platform::Label*>(cell->viewWithTag(2)))
        detail->setText(id == "sampleCellId" ? sample->durationString().value_or("") : "");
    if (auto* direction = dynamic_cast<platform::Button*>(cell->viewWithTag(5)))
        direction->setTitle(directionTitle(*sample), platform::StateNormal);
    // Runs last, so an override sees the row's texts already in place.
    updateCell(*cell);
    return cell;
}

std::optional<platform::IndexPath> SamplesViewController::getRowForEvent(platform::Event* event) const {
    if (!event || !table_) return std::nullopt;
    platform::Touch* touch = event->allTouches().anyObject();
    if (!touch) return std::nullopt;
    return table_->indexPathForRowAtPoint(touch->locationInView(table_.get()));
}

// The mixer is started before the sample. A rewind is pointed at source 1 first; other samples
// start with the source they already have.
void SamplesViewController::onActionButton1Clicked(platform::Object*, platform::Event* event) {
    auto ip = getRowForEvent(event);
    if (!ip) return;
    if (MusicMixer* m = MixerVCBase::mixer()) m->startMixerIfNeeded();
    SamplePtr sample = sampleAt(*ip);
    if (!sample) return;
    if (isExactly(sample, typeid(RewindEffect))) sample->setSourceChannelNumber(1);
    sample->start();
}

void SamplesViewController::onActionButton2Clicked(platform::Object*, platform::Event* event) {
    auto ip = getRowForEvent(event);
    if (!ip) return;
    if (MusicMixer* m = MixerVCBase::mixer()) m->startMixerIfNeeded();
    SamplePtr sample = sampleAt(*ip);
    if (!sample) return;
    if (isExactly(sample, typeid(RewindEffect))) {
        sample->setSourceChannelNumber(0);
        // Button 1 starts the same rewind object with source 1, so the source is set anew before
        // each start.
        sample->start();
    } else if (isExactly(sample, typeid(MixSample))) {
        // Here the button only flips the mix's direction and does not play it. The visible cell is
        // retitled in place, without a table reload; a row with no cell on screen gets its title
        // from cellForRowAtIndexPath later.
        sample->reverseDirection();
        if (platform::TableViewCell* cell = table_ ? table_->cellForRowAtIndexPath(*ip) : nullptr) {
            if (auto* direction = dynamic_cast<platform::Button*>(cell->viewWithTag(5)))
                direction->setTitle(directionTitle(*sample), platform::StateNormal);
            updateCell(*cell);
        }
    } else {
        sample->start();
    }
}
