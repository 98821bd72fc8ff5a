// TouchdownCell: a table cell that fires its action the moment the finger touches down (when it
// becomes highlighted), so sample commands play without the delay of a selection.
#pragma once

#include <functional>

#include "platform/ui/TableView.h"

class TouchdownCell : public platform::TableViewCell {
public:
    using platform::TableViewCell::TableViewCell;
    std::string className() const override { return "TouchdownCell"; }
    // The operation performed on touch-down (target and selector in one).
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    void setHighlighted(bool h, bool animated = false) override;

private:
    std::function<void()> action_;
};
