// LibraryServices: what the library needs of the parts above it (the mixer, the application
// shell, the alert views and the analytics client), which are built later than the library and
// install their answers here at start-up. Until then the defaults answer: no deck is audible,
// an alert that needs an answer is answered with its cancel button, analytics events are logged.
//
// Threads: shared() may be called from any thread; setShared() at start-up or by tests.
// isChannelAudible may be asked from any thread. presentAlert is called on the main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class ConfirmChannelPlayingAlert;

// The delegate of an alert view: told which button was pressed (index 0 is the cancel button),
// on the main thread.
class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertView(const std::shared_ptr<ConfirmChannelPlayingAlert>& alertView, int clickedButtonAtIndex) = 0;
};

class LibraryServices {
public:
    virtual ~LibraryServices() = default;

    static LibraryServices& shared();
    // nullptr restores the defaults. The previous instance is kept alive until the process ends.
    static void setShared(std::shared_ptr<LibraryServices> services);

    // MusicMixer::isChannelAudible: of the current mixer: the deck is playing (or scratched at a
    // speed other than 0) and the crossfader is not fully on the other deck's side. NO without a
    // mixer.
    virtual bool isChannelAudible(int channel) { return false; }

    // Shows the alert (title, message, cancel button at index 0, other buttons after it); when the
    // user presses a button the presenter calls alert->clickButton(index). Main thread.
    virtual void presentAlert(const std::shared_ptr<ConfirmChannelPlayingAlert>& alert);

    // The usage-analytics client: a named event with text parameters.
    virtual void logEvent(const std::string& name, const platform::Value& parameters);
};
