// The three-band equaliser's per-side filter state and its one-sample step.
//
// A low chain of four one-pole filters splits at 750 Hz, a high chain at 3000 Hz; the mid band is
// what is left of the input (delayed by three samples so the bands line up). With all three gains
// at 1.0 the output is the input three samples late.
#pragma once

// Sixteen doubles in this order; the fields keep their conventional short names.
struct tagEQState {
    double lf;                          // low split coefficient, 2 sin(pi 750 / 44100)
    double f1p0, f1p1, f1p2, f1p3;      // poles of the low chain
    double hf;                          // high split coefficient, 2 sin(pi 3000 / 44100)
    double f2p0, f2p1, f2p2, f2p3;      // poles of the high chain
    double sdm1, sdm2, sdm3;            // the last three input samples, sdm1 the newest
    double lg, mg, hg;                  // band gains, 1.0 = unchanged
};
static_assert(sizeof(tagEQState) == 16 * sizeof(double));

// Gains of the low, mid and high bands.
struct tagEQLevels {
    double low = 1.0;
    double mid = 1.0;
    double high = 1.0;
};

// All values 0, the gains 1.0, the two split coefficients set.
void initEQState(tagEQState* state);
// One sample (-1..1) through one side; answers the equalised sample.
double eqStateProcessSample(tagEQState* state, double sample);

// Added to the first pole of each chain: it keeps the states away from denormals.
inline constexpr double kEQStateVsa = 1.0 / 4294967295.0;

// The step itself, for loops that keep a state in locals (in registers) instead of calling the
// function above per sample. Its rounding is part of the equaliser's sound: build the file that
// uses it with floating-point contraction off, as EQState.cpp is.
inline double eqStateStep(tagEQState& s, double sample) {
    s.f1p0 += s.lf * (sample - s.f1p0) + kEQStateVsa;
    s.f1p1 += s.lf * (s.f1p0 - s.f1p1);
    s.f1p2 += s.lf * (s.f1p1 - s.f1p2);
    s.f1p3 += s.lf * (s.f1p2 - s.f1p3);
    const double low = s.f1p3;

    s.f2p0 += s.hf * (sample - s.f2p0) + kEQStateVsa;
    s.f2p1 += s.hf * (s.f2p0 - s.f2p1);
    s.f2p2 += s.hf * (s.f2p1 - s.f2p2);
    s.f2p3 += s.hf * (s.f2p2 - s.f2p3);
    const double high = s.sdm3 - s.f2p3;

    const double mid = s.sdm3 - (high + low);

    s.sdm3 = s.sdm2;
    s.sdm2 = s.sdm1;
    s.sdm1 = sample;

    return low * s.lg + mid * s.mg + high * s.hg;
}
