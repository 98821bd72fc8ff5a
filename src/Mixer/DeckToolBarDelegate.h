// DeckToolBarDelegate: the screen that hosts a deck function toolbar; told on touch-up inside which
// function of which deck was asked for.
#pragma once

class DeckFunctionButton;

class DeckToolBarDelegate {
public:
    virtual ~DeckToolBarDelegate() = default;
    virtual void deckFunctionInvokedFrom(DeckFunctionButton* button) = 0;
};
