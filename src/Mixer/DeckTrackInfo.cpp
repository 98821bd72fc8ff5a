/*
 * Shows a deck's cover, title, artist and times in a view loaded from a layout.
 * getDeckTrackInfoFromNib swaps that view in for a placeholder, gives it the deck and calls setup,
 * which fills the labels and then subscribes to notifications. After that a chosen cover renews
 * only the picture, and in the iPad class a calculated BPM renews the time-based labels.
 */
#include "Mixer/DeckTrackInfo.h"

#include "AudioUtils/Channel.h"
#include "Library/MediaItem.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Layout.h"

namespace {

std::shared_ptr<MediaItem> itemOf(const platform::Notification& n) {
    // A missing "item" entry or an object of another type gives null, which sameTrack treats as no
    // match.
    const platform::Value* v = n.info("item");
    return v ? std::dynamic_pointer_cast<MediaItem>(v->asObject()) : nullptr;
}

bool sameTrack(const std::shared_ptr<MediaItem>& a, const std::shared_ptr<MediaItem>& b) {
    // Two nulls don't match, so an empty deck ignores a notification that carries no item.
    return a && b && (a == b || a->isEqual(b.get()));
}

}  // namespace

DeckTrackInfo::DeckTrackInfo() {
    // The strings are the names by which a layout connects its views to these members, so they
    // have to agree with the layout.
    addOutlet("imageView", imageView);
    addOutlet("deckTitle", deckTitle);
    addOutlet("titleLabel", titleLabel);
    addOutlet("artist", artist);
    addOutlet("playbackTimeLeft", playbackTimeLeft);
    addOutlet("playbackTime", playbackTime);
}

// The observer callbacks capture this, so they must be removed before the object is gone.
DeckTrackInfo::~DeckTrackInfo() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

void DeckTrackInfo::registerClass() {
    auto& r = platform::ClassRegistry::shared();
    if (!r.hasClass("DeckTrackInfo")) r.registerClass<DeckTrackInfo>("DeckTrackInfo");
    if (!r.hasClass("DeckTrackInfoIPad")) r.registerClass<DeckTrackInfoIPad>("DeckTrackInfoIPad");
}

bool DeckTrackInfo::getDeckTrackInfoFromNib(const std::string& layoutName, const std::shared_ptr<MixerChannelInfo>& channel,
                                            std::shared_ptr<platform::View>* to) {
    // The pointer works both ways: on entry it must hold the placeholder, and on success it holds
    // the new view. On failure it is left unchanged.
    if (!to || !*to) return false;
    registerClass();
    platform::LayoutResult result = platform::layout::load(layoutName, nullptr);
    if (!result.ok) return false;
    auto info = result.first<DeckTrackInfo>();
    if (!info) return false;
    if (!platform::layout::replacePlaceholder(to->get(), info)) return false;
    // The deck must be set before setup, which reads its track and uses it as the sender to
    // observe.
    info->setChannel(channel);
    *to = info;
    info->setup();
    return true;
}

std::shared_ptr<MediaItem> DeckTrackInfo::deckItem() const { return channel_ ? channel_->mediaItem() : nullptr; }

void DeckTrackInfo::setup() {
    if (overrideLabelFonts()) refreshLabelFonts();
    resetView();
    if (observing_) return;  // a second setup must not double the observers
    observing_ = true;
    auto& nc = platform::NotificationCenter::defaultCenter();
    const platform::Object* deck = dynamic_cast<const platform::Object*>(channel_.get());
    nc.addObserver(this, "trackLoaded", deck, [this](const platform::Notification&) { onChannelTrackLoaded(); });
    // Observed from any sender, since the handler itself compares the chosen track with the
    // deck's.
    nc.addObserver(this, "CoverArtSelectorDone", nullptr, [this](const platform::Notification& n) { onCoverArtSelectorDone(n); });
}

void DeckTrackInfo::resetView() { onMediaItemLoaded(deckItem()); }

void DeckTrackInfo::onMediaItemLoaded(const std::shared_ptr<MediaItem>& item) {
    if (item) {
        if (imageView) imageView->setImage(item->getSquareCoverImage());
        if (artist) artist->setText(processString(item->artist()));
        if (titleLabel) titleLabel->setText(processString(item->title()));
        onUpdateTimeBasedInfo();
        return;
    }
    if (imageView) imageView->setImage(nullptr);
    if (titleLabel) titleLabel->setText(noTrackLoadedText());
    for (auto* l : {artist.get(), playbackTime.get(), playbackTimeLeft.get()})
        if (l) l->setText("");
}

void DeckTrackInfo::onUpdateTimeBasedInfo() {
    // With no track, the texts set by onMediaItemLoaded stay as they are.
    if (!deckItem()) return;
    auto* deck = dynamic_cast<Channel*>(channel_.get());
    if (!deck) return;
    if (playbackTime) playbackTime->setText(deck->currentTimeWithPrecision(2));
    if (playbackTimeLeft) playbackTimeLeft->setText(deck->timeLeftWithPrecision(2));
}

void DeckTrackInfo::onCoverArtSelectorDone(const platform::Notification& n) {
    auto chosen = itemOf(n);
    auto mine = deckItem();
    // A match implies that both items are non-null, so mine can be dereferenced.
    if (sameTrack(chosen, mine) && imageView) imageView->setImage(mine->getSquareCoverImage());
}

void DeckTrackInfo::refreshLabelFonts() {
    // Entries 1 to 4 serve title, artist, elapsed and remaining time, and the iPad class reads
    // entry 5 for the BPM, so an override must keep this order.
    auto sizes = labelFontSizes();
    if (titleLabel) titleLabel->setFont(platform::Font(boldFontFamilyName(), sizes[1]));
    if (artist) artist->setFont(platform::Font(regularFontFamilyName(), sizes[2]));
    if (playbackTime) playbackTime->setFont(platform::Font(regularFontFamilyName(), sizes[3]));
    if (playbackTimeLeft) playbackTimeLeft->setFont(platform::Font(regularFontFamilyName(), sizes[4]));
}

DeckTrackInfoIPad::DeckTrackInfoIPad() { addOutlet("bpm", bpm); }

void DeckTrackInfoIPad::setup() {
    // Read before the base call, which sets observing_; read afterwards it would be true every
    // time and the BPM observer would never be added.
    bool first = !observing_;
    DeckTrackInfo::setup();
    if (first)
        platform::NotificationCenter::defaultCenter().addObserver(
            this, "bpmCalculated", nullptr, [this](const platform::Notification& n) { onBPMCalculated(n); });
}

void DeckTrackInfoIPad::onBPMCalculated(const platform::Notification& n) {
    if (sameTrack(itemOf(n), deckItem())) onUpdateTimeBasedInfo();
}

void DeckTrackInfoIPad::onUpdateTimeBasedInfo() {
    DeckTrackInfo::onUpdateTimeBasedInfo();
    if (!bpm) return;
    auto* deck = dynamic_cast<Channel*>(channel_.get());
    // The base leaves its time labels alone when the deck is empty, but this label is blanked.
    bpm->setText(deck && deckItem() ? deck->getBPMandPitch() : "");
}

void DeckTrackInfoIPad::refreshLabelFonts() {
    DeckTrackInfo::refreshLabelFonts();
    if (bpm) bpm->setFont(platform::Font(boldFontFamilyName(), labelFontSizes()[5]));
}
