/*
 * Wraps one non-blocking eventfd counter: signal() adds to it, consume() empties it, and wait()
 * loops over both reading and polling.
 */
#include "AudioUtils/RtSignal.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

RtSignal::RtSignal() { fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

RtSignal::~RtSignal() {
    if (fd_ >= 0) ::close(fd_);
}

void RtSignal::signal() {
    uint64_t one = 1;
    // A full counter (practically impossible) still leaves the descriptor readable.
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

bool RtSignal::consume() {
    uint64_t v = 0;
    return ::read(fd_, &v, sizeof v) == ssize_t(sizeof v);
}

bool RtSignal::wait() {
    if (fd_ < 0) return false;
    for (;;) {
        // Reading before polling catches a signal raised earlier, and reading again after poll()
        // covers another thread having consumed it first.
        if (consume()) return true;
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, -1);
        if (r < 0 && errno != EINTR) return false;
    }
}
