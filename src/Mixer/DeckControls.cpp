/*
 * Makes the loaded view's background clear, then refreshes it through updateUI.
 */
#include "Mixer/DeckControls.h"

void DeckControls::viewDidLoad() {
    view()->setBackgroundColor(platform::Color::clear());
    updateUI();
}
