/*
 * Builds four function buttons for one deck and enables them together or one by one. attachChannel
 * has to come first: it stores the deck and delegate that setupToolbar hands to each item, and
 * only then sets the enabled state, since the items must exist by that time.
 */
#include "Mixer/DeckFunctionsToolbar.h"

#include "AudioUtils/Channel.h"

bool deckHasTrack(MixerChannelInfo* channel) {
    // The cast yields null both for a null pointer and for a MixerChannelInfo that isn't a
    // Channel, so either counts as no track.
    auto* deck = dynamic_cast<Channel*>(channel);
    return deck && deck->mediaItem();
}

void DeckFunctionsToolbar::attachChannel(MixerChannelInfo* channel, DeckToolBarDelegate* delegate) {
    _ch = channel;
    _deckDelegate = delegate;
    setupToolbar();
    setEnabled(deckHasTrack(channel));
}

void DeckFunctionsToolbar::setupToolbar() {
    _bbiSetCue = DeckToolbarButtonItem::initWithTitle("SET CUE", _ch, DeckFunctionButton::kSetCue, _deckDelegate);
    _bbiLoop = DeckToolbarButtonItem::initWithTitle("LOOP", _ch, DeckFunctionButton::kLoop, _deckDelegate);
    _bbiBPM = DeckToolbarButtonItem::initWithTitle("BPM", _ch, DeckFunctionButton::kBPM, _deckDelegate);
    _bbiPitch = DeckToolbarButtonItem::initWithTitle("PITCH", _ch, DeckFunctionButton::kPitch, _deckDelegate);
    using platform::BarButtonItem;
    setItems({_bbiSetCue, BarButtonItem::flexibleSpace(), _bbiLoop, BarButtonItem::flexibleSpace(), _bbiBPM,
              BarButtonItem::flexibleSpace(), _bbiPitch});
}

void DeckFunctionsToolbar::setEnabled(bool e) {
    for (auto& item : items()) item->setEnabled(e);
}

// Only the SET CUE item is asked, so switching another function alone doesn't change the answer.
bool DeckFunctionsToolbar::enabled() const { return _bbiSetCue && _bbiSetCue->isEnabled(); }

void DeckFunctionsToolbar::setFunctionEnabled(int function, bool e) {
    // The flexible spaces are among the items too; the cast skips them.
    for (auto& item : items())
        if (auto* b = dynamic_cast<DeckFunctionButton*>(item.get()); b && b->function() == function) b->setFunctionEnabled(e);
}

DeckToolbarButtonItem* DeckFunctionsToolbar::itemForFunction(int function) const {
    for (auto* item : {_bbiSetCue.get(), _bbiLoop.get(), _bbiBPM.get(), _bbiPitch.get()})
        if (item && item->function() == function) return item;
    return nullptr;
}
