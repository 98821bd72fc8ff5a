// DeckFunctionsToolbar: the deck function toolbar as titled bar items on a transparent toolbar:
// SET CUE, LOOP, BPM, PITCH with flexible spaces between. Main thread only.
#pragma once

#include "Mixer/DeckToolBar.h"
#include "Mixer/DeckToolbarButtonItem.h"
#include "Mixer/TransparentToolbar.h"

class DeckFunctionsToolbar : public TransparentToolbar, public DeckToolBar {
public:
    using TransparentToolbar::TransparentToolbar;
    std::string className() const override { return "DeckFunctionsToolbar"; }

    void attachChannel(MixerChannelInfo* channel, DeckToolBarDelegate* delegate) override;
    // Every item, the spaces too.
    void setEnabled(bool enabled) override;
    bool enabled() const override;
    void setFunctionEnabled(int function, bool enabled) override;
    void setupToolbar();
    DeckToolbarButtonItem* itemForFunction(int function) const;

private:
    std::shared_ptr<DeckToolbarButtonItem> _bbiSetCue, _bbiLoop, _bbiBPM, _bbiPitch;
    DeckToolBarDelegate* _deckDelegate = nullptr;
    MixerChannelInfo* _ch = nullptr;
};
