/*
 * Shows short notices on the main thread, once or repeatedly, through a replaceable sink. A
 * request to show a text queues a block on the main run loop, and that block hands the text to the
 * installed sink or, without one, logs it and tries a desktop notice. mutex_ guards the sink and
 * the list of scheduled entries.
 */
#include "platform/ui/LocalNotifications.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/foundation/Log.h"

extern char** environ;

namespace platform {

namespace {

bool haveProgram(const char* name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string p(path);
    size_t start = 0;
    // For "/usr/bin:/bin" start goes 0, 9, then 14, which is past the size of 13 and ends the
    // loop.
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// A desktop notice, when the desktop can show one. The text is one argument of its own: it never
// passes through a shell.
void desktopNotice(const std::string& body) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!((display && *display) || (wayland && *wayland))) return;
    static const bool available = haveProgram("notify-send");
    if (!available) return;
    std::string app = "Quorvane";
    // The "--" ends the options, so a body that begins with a dash is still taken as text.
    char* argv[] = {const_cast<char*>("notify-send"), const_cast<char*>("--"), app.data(),
                    const_cast<char*>(body.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "notify-send", nullptr, nullptr, argv, environ) == 0) {
        int status = 0;
        // Collects the child so that it does not stay a zombie; the calling thread waits here
        // until it exits.
        waitpid(pid, &status, 0);
    }
}

}  // namespace

LocalNotifications& LocalNotifications::shared() {
    static auto* n = new LocalNotifications();
    return *n;
}

void LocalNotifications::setSink(Sink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void LocalNotifications::deliver(const std::string& body) {
    Sink sink;
    {
        // The sink is copied under the lock and called after its release: mutex_ is not recursive,
        // so a sink that called setSink would otherwise deadlock.
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    if (sink) {
        sink(body);
        return;
    }
    QV_LOG("notification: %s", body.c_str());
    desktopNotice(body);
}

void LocalNotifications::presentNow(const std::string& body) {
    RunLoop::main().perform([this, body] { deliver(body); });
}

void LocalNotifications::schedule(const std::string& body, double repeatIntervalSec) {
    RunLoop::main().perform([this, body, repeatIntervalSec] {
        deliver(body);
        Scheduled s{body, nullptr};
        if (repeatIntervalSec > 0)
            s.timer = RunLoop::main().addTimer(repeatIntervalSec, true, [this, body](Timer&) { deliver(body); });
        std::lock_guard lock(mutex_);
        scheduled_.push_back(std::move(s));
    });
}

void LocalNotifications::cancelAll() {
    RunLoop::main().perform([this] {
        std::vector<Scheduled> gone;
        {
            // The swap empties the list under the lock; the timers are stopped after its release.
            std::lock_guard lock(mutex_);
            gone.swap(scheduled_);
        }
        for (auto& s : gone)
            if (s.timer) s.timer->invalidate();
    });
}

std::vector<std::string> LocalNotifications::scheduledBodies() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto& s : scheduled_) out.push_back(s.body);
    return out;
}

}  // namespace platform
