/*
 * Drives the loop of one deck from a set of buttons. updateUiForChannel binds the deck and reads
 * its loop back into the buttons; the length, out and active commands change the loop and then
 * call it, while onInTapped sets its two buttons directly. The channel pointer may be null, and
 * the commands then do nothing.
 */
#include "Mixer/LoopsBeatsPanelEx.h"

#include <cmath>
#include <limits>

#include "AudioUtils/Channel.h"
#include "Mixer/ButtonAdditions.h"

LoopsBeatsPanelEx::LoopsBeatsPanelEx() : platform::ViewController("LoopsBeatsPanelEx") {
    addOutlet("btnIn", _btnIn);
    addOutlet("btnOut", _btnOut);
    addOutlet("btnActive", _btnActive);
    addOutlet("btn1Beat", _btn1Beat);
    addOutlet("btn2Beats", _btn2Beats);
    addOutlet("btn4Beats", _btn4Beats);
    addOutlet("btn8Beats", _btn8Beats);
    addOutlet("btn16Beats", _btn16Beats);
    addOutlet("btn32Beats", _btn32Beats);
    addOutlet("btn1_2Beat", _btn1_2Beat);
    addOutlet("btn1_4Beat", _btn1_4Beat);
    addOutlet("btn1_8Beat", _btn1_8Beat);
    addOutlet("btn1_16Beat", _btn1_16Beat);
    addOutlet("btn1_32Beat", _btn1_32Beat);
    addAction("onBeatsLengthButtonTapped:", [this](platform::Object* s, platform::Event*) { onBeatsLengthButtonTapped(s); });
    addAction("onInTapped", [this] { onInTapped(); });
    addAction("onOutTapped", [this] { onOutTapped(); });
    addAction("onActiveTapped:", [this](platform::Object* s, platform::Event*) { onActiveTapped(s); });
}

// The order must match kLoopLengths index for index, since both the tap handler and the refresh
// pair them that way: index 6 is _btn1_2Beat and 0.5. Entries are null while the view is not
// loaded.
std::array<platform::ButtonPtr, 11> LoopsBeatsPanelEx::loopSizeButtons() const {
    return {_btn1Beat, _btn2Beats, _btn4Beats, _btn8Beats, _btn16Beats, _btn32Beats,
            _btn1_2Beat, _btn1_4Beat, _btn1_8Beat, _btn1_16Beat, _btn1_32Beat};
}

void LoopsBeatsPanelEx::viewDidLoad() {
    for (auto& b : loopSizeButtons())
        if (b) appearAsToolbarButtonWithSelectedState(*b, 2);
    // A deck may have been bound before the buttons existed; this applies its state to them now.
    updateUiForChannel(channel);
}

void LoopsBeatsPanelEx::viewDidUnload() {
    _btnIn.reset(), _btnOut.reset(), _btnActive.reset();
    _btn1Beat.reset(), _btn2Beats.reset(), _btn4Beats.reset(), _btn8Beats.reset(), _btn16Beats.reset();
    _btn32Beats.reset(), _btn1_2Beat.reset(), _btn1_4Beat.reset(), _btn1_8Beat.reset(), _btn1_16Beat.reset();
    _btn1_32Beat.reset();
}

int LoopsBeatsPanelEx::channelNumber() const { return channel ? channel->number() : kNoChannel; }

void LoopsBeatsPanelEx::onBeatsLengthButtonTapped(platform::Object* sender) {
    auto buttons = loopSizeButtons();
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (!buttons[i] || buttons[i].get() != sender) continue;
        if (!channel) return;
        LoopPtr loop = channel->loop();
        // A running loop keeps its start, so a new length resizes it in place: with a loop on from
        // 0.25 and the play position at 0.26, the new loop still starts at 0.25. Otherwise it
        // starts at the play position.
        double start = loop && loop->on() ? loop->startPos() : channel->getPlaybackPositionPercent();
        channel->createLoopFromPositionBeats(start, kLoopLengths[i]);
        updateUiForChannel(channel);
        return;
    }
}

void LoopsBeatsPanelEx::onInTapped() {
    if (!channel) return;
    channel->setLoopInPoint();
    if (_btnOut) _btnOut->setEnabled(true);
    if (_btnIn) _btnIn->setSelected(true);
}

void LoopsBeatsPanelEx::onOutTapped() {
    if (!channel) return;
    double p = channel->getPlaybackPositionPercent();
    LoopPtr loop = channel->loop();
    // A tempInPos of 1.0 means that no in-point is pending. In at 0.3 and out at 0.4 loops between
    // the two; with no in-point, or one at 0.5 that lies after the out position, create is called
    // with 4.0 and the out position instead.
    if (loop && loop->tempInPos() != 1.0 && loop->tempInPos() <= p)
        channel->createLoopFromPosition(loop->tempInPos(), p);
    else
        channel->create(4.0f, p);
    updateUiForChannel(channel);
    // This follows the refresh, which would select In again if the loop still held an in-point.
    if (_btnIn) _btnIn->setSelected(false);
}

void LoopsBeatsPanelEx::onActiveTapped(platform::Object* sender) {
    auto* button = dynamic_cast<platform::Button*>(sender);
    if (!button || !channel) return;
    LoopPtr loop = channel->loop();
    if (!loop) return;
    // The new state is the opposite of what the button shows, not of loop->on(); the refresh at
    // the end then sets the button from the loop.
    bool on = !button->isSelected();
    loop->setOn(on);
    button->setSelected(on);
    channel->onLoopAdjusted();
    updateUiForChannel(channel);
}

// Null is accepted: it unbinds the deck, disables the length and active buttons and clears the
// selections.
void LoopsBeatsPanelEx::updateUiForChannel(Channel* ch) {
    channel = ch;
    LoopPtr loop = channel ? channel->loop() : nullptr;
    // A pending in-point (set by In, kept until the loop changes) shows as a selected In.
    if (_btnIn) _btnIn->setSelected(loop && loop->tempInPos() != 1.0);
    if (_btnActive) {
        _btnActive->setEnabled(loop && loop->valid());
        _btnActive->setSelected(loop && loop->on());
    }
    auto buttons = loopSizeButtons();
    for (size_t i = 0; i < buttons.size(); ++i) {
        if (!buttons[i]) continue;
        buttons[i]->setEnabled(bool(loop));
        // The lengths are powers of two, which a float holds exactly, so the tiny tolerance is
        // enough to match one button. A length not in the table, such as 3 beats, selects none.
        buttons[i]->setSelected(loop && std::fabs(loop->beatsLength() - kLoopLengths[i]) < std::numeric_limits<float>::epsilon());
    }
}
