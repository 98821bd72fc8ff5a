/*
 * Makes a ready bar item whose handler passes the item itself to the delegate, which can then ask
 * it for its deck and function.
 */
#include "Mixer/DeckToolbarButtonItem.h"

std::shared_ptr<DeckToolbarButtonItem> DeckToolbarButtonItem::initWithTitle(const std::string& title, MixerChannelInfo* channel,
                                                                            int function, DeckToolBarDelegate* delegate) {
    auto item = std::make_shared<DeckToolbarButtonItem>();
    item->setTitle(title);
    item->setStyle(Style::Bordered);
    item->setWidth(kWidth);
    item->_channel = channel;
    item->_function = function;
    // The handler belongs to the item, so capturing the shared pointer would make the item keep
    // itself alive.
    DeckToolbarButtonItem* raw = item.get();
    // The delegate is the screen, which outlives its toolbar.
    item->setHandler([delegate, raw](platform::BarButtonItem*) {
        if (delegate) delegate->deckFunctionInvokedFrom(raw);
    });
    return item;
}
