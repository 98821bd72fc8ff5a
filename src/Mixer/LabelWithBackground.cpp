/*
 * Moves a label's text and look into an inner label, once only; later calls return early.
 */
#include "Mixer/LabelWithBackground.h"

void LabelWithBackground::setupSublabel() {
    if (_sublabel) return;
    _sublabel = std::make_shared<platform::Label>(bounds());
    _sublabel->setFont(font());
    _sublabel->setTextAlignment(textAlignment());
    _sublabel->setTextColor(textColor());
    _sublabel->setText(text());
    _sublabel->setBackgroundColor(backgroundColor());
    addSubview(_sublabel);
    // Emptied after the copy, so the text is not drawn twice.
    platform::Label::setText("");
}

void LabelWithBackground::setLabelText(const std::string& text) {
    if (_sublabel) _sublabel->setText(text);
}
