/*
 * Prepares one side's filter state for 44100 Hz input and offers the inline step as a plain
 * function call.
 */
#include "AudioUtils/EQState.h"

#include <cmath>
#include <cstring>

namespace {
constexpr double kLowSplitHz = 750.0;
constexpr double kHighSplitHz = 3000.0;
constexpr double kSampleRate = 44100.0;
}  // namespace

void initEQState(tagEQState* s) {
    std::memset(s, 0, sizeof *s);
    s->lg = s->mg = s->hg = 1.0;
    // About 0.107 here and 0.424 below.
    s->lf = 2.0 * std::sin(M_PI * kLowSplitHz / kSampleRate);
    s->hf = 2.0 * std::sin(M_PI * kHighSplitHz / kSampleRate);
}

double eqStateProcessSample(tagEQState* s, double sample) { return eqStateStep(*s, sample); }
