// LabelWithBackground: a label drawn through an inner label that covers it, so the outer label's
// background (and border) frame the text. Main thread only.
#pragma once

#include "platform/ui/Control.h"

class LabelWithBackground : public platform::Label {
public:
    LabelWithBackground() = default;  // from a layout: set up at awakeFromNib
    explicit LabelWithBackground(const platform::Rect& frame) : platform::Label(frame) { setupSublabel(); }
    std::string className() const override { return "LabelWithBackground"; }
    void awakeFromNib() override { setupSublabel(); }

    void setupSublabel();
    // Sets the inner label's text only.
    void setLabelText(const std::string& text);
    const platform::LabelPtr& subLabel() const { return _sublabel; }

private:
    platform::LabelPtr _sublabel;
};
