#include "Support/MachTimer.h"

#include "platform/foundation/Clock.h"

namespace {
struct Timebase {
    uint32_t numer = platform::Clock::timebaseNumer;
    uint32_t denom = platform::Clock::timebaseDenom;
};
const Timebase& timebase() {
    static const Timebase tb;
    return tb;
}
}  // namespace

void MachTimer::initialize() { (void)timebase(); }
uint32_t MachTimer::timebaseNumer() { return timebase().numer; }
uint32_t MachTimer::timebaseDenom() { return timebase().denom; }

void MachTimer::start() { t0 = platform::hostTime(); }

double MachTimer::elapsedSec() const {
    // Signed: a clock installed after the start must not give a huge unsigned difference.
    int64_t ticks = int64_t(platform::hostTime() - t0);
    return double(ticks) * double(timebase().numer) / double(timebase().denom) / 1e9;
}
