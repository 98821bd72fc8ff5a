#include "AudioUtils/EQState.h"

#include <cmath>
#include <cstring>

namespace {
// A tiny offset added to the first pole of each chain keeps the state away from denormals.
constexpr double kVsa = 1.0 / 4294967295.0;
constexpr double kLowSplitHz = 750.0;
constexpr double kHighSplitHz = 3000.0;
constexpr double kSampleRate = 44100.0;
}  // namespace

void initEQState(tagEQState* s) {
    std::memset(s, 0, sizeof *s);
    s->lg = s->mg = s->hg = 1.0;
    s->lf = 2.0 * std::sin(M_PI * kLowSplitHz / kSampleRate);
    s->hf = 2.0 * std::sin(M_PI * kHighSplitHz / kSampleRate);
}

double eqStateProcessSample(tagEQState* s, double sample) {
    s->f1p0 += s->lf * (sample - s->f1p0) + kVsa;
    s->f1p1 += s->lf * (s->f1p0 - s->f1p1);
    s->f1p2 += s->lf * (s->f1p1 - s->f1p2);
    s->f1p3 += s->lf * (s->f1p2 - s->f1p3);
    double low = s->f1p3;

    s->f2p0 += s->hf * (sample - s->f2p0) + kVsa;
    s->f2p1 += s->hf * (s->f2p0 - s->f2p1);
    s->f2p2 += s->hf * (s->f2p1 - s->f2p2);
    s->f2p3 += s->hf * (s->f2p2 - s->f2p3);
    double high = s->sdm3 - s->f2p3;

    double mid = s->sdm3 - (high + low);

    s->sdm3 = s->sdm2;
    s->sdm2 = s->sdm1;
    s->sdm1 = sample;

    return low * s->lg + mid * s->mg + high * s->hg;
}
