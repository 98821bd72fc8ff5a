/*
 * Runs the stored action once per change from unhighlighted to highlighted.
 */
#include "Mixer/TouchdownCell.h"

void TouchdownCell::setHighlighted(bool h, bool animated) {
    bool was = isHighlighted();
    platform::TableViewCell::setHighlighted(h, animated);
    if (h && !was && action_) action_();
}
