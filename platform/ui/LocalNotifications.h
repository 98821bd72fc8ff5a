// LocalNotifications: the stand-in for the device's local notifications (a short text shown to
// the user while the application is in the background).
//
// presentNow shows a text at once; schedule shows it at once and again every repeatIntervalSec on
// the main run loop until cancelAll (the text stays the one given when it was scheduled).
// Delivery goes to the installed sink: the default one shows a desktop notice through
// "notify-send" when that program exists and a display is reachable, and always writes the text
// to the log. Tests install a sink that records.
//
// Any thread: the work happens on the main thread (queued, never inside the caller's call).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"

namespace platform {

class LocalNotifications {
public:
    using Sink = std::function<void(const std::string& body)>;

    static LocalNotifications& shared();

    void presentNow(const std::string& body);
    void schedule(const std::string& body, double repeatIntervalSec);
    // Cancels every scheduled notification of the application.
    void cancelAll();
    // The texts of the repeating notifications still scheduled (main thread).
    std::vector<std::string> scheduledBodies() const;
    // null restores the default sink.
    void setSink(Sink sink);

private:
    LocalNotifications() = default;
    void deliver(const std::string& body);
    struct Scheduled {
        std::string body;
        TimerPtr timer;
    };
    mutable std::mutex mutex_;
    Sink sink_;
    std::vector<Scheduled> scheduled_;  // main thread
};

}  // namespace platform
