// VarloDeckToolbar: the deck function toolbar as four image buttons on a background image, with
// equal gaps before, between and after them. Main thread only.
#pragma once

#include <vector>

#include "Mixer/DeckToolBar.h"
#include "Mixer/VarloDeckToolbarButton.h"
#include "platform/ui/View.h"

class VarloDeckToolbar : public platform::View, public DeckToolBar {
public:
    using platform::View::View;
    std::string className() const override { return "VarloDeckToolbar"; }

    void attachChannel(MixerChannelInfo* channel, DeckToolBarDelegate* delegate) override;
    void setEnabled(bool enabled) override;
    bool enabled() const override;
    void setFunctionEnabled(int function, bool enabled) override;
    void setupToolbar();
    const std::vector<std::shared_ptr<VarloDeckToolbarButton>>& buttons() const { return _aButtons; }
    // The four button images (functions 1..4), loaded once for the class.
    static const std::vector<platform::ImagePtr>& buttonImages();

private:
    MixerChannelInfo* _channel = nullptr;
    DeckToolBarDelegate* _deckDelegate = nullptr;
    std::vector<std::shared_ptr<VarloDeckToolbarButton>> _aButtons;
};
