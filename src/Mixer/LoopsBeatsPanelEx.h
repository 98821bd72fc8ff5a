// LoopsBeatsPanelEx: the loops popover of the pro DJ screen: beat loops of 1/32 to 32 beats, a loop
// set by in and out points, and the loop's on/off switch. After every command the panel refreshes
// from the deck's loop, so it shows what the deck actually has. Layout "LoopsBeatsPanelEx".
// Main thread only.
#pragma once

#include <array>
#include <memory>

#include "Mixer/LoopsPanelInterface.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"

class LoopsBeatsPanelEx : public platform::ViewController, public LoopsPanelInterface {
public:
    static constexpr std::array<float, 11> kLoopLengths{1, 2, 4, 8, 16, 32, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f};
    LoopsBeatsPanelEx();
    std::string className() const override { return "LoopsBeatsPanelEx"; }
    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }

    int channelNumber() const override;
    void updateUiForChannel(Channel* channel) override;
    // The loop-length buttons in length order (1 .. 32, then 1/2 .. 1/32).
    std::array<platform::ButtonPtr, 11> loopSizeButtons() const;

    void onBeatsLengthButtonTapped(platform::Object* sender);
    void onInTapped();
    void onOutTapped();
    void onActiveTapped(platform::Object* sender);

    platform::ButtonPtr _btnIn, _btnOut, _btnActive;
    platform::ButtonPtr _btn1Beat, _btn2Beats, _btn4Beats, _btn8Beats, _btn16Beats, _btn32Beats, _btn1_2Beat,
        _btn1_4Beat, _btn1_8Beat, _btn1_16Beat, _btn1_32Beat;

private:
    Channel* channel = nullptr;  // not retained: the decks live as long as the mixer
};
