// ScratchAcceleration: one step of a scratch-speed ramp (where the speed is heading, how much time
// is left to get there, and whether reaching it ends the scratch). A plain value.
#pragma once

class ScratchAcceleration {
public:
    ScratchAcceleration() = default;
    ScratchAcceleration(double targetSpeed, double accelerationPeriodSec, bool end)
        : _accelDuration(accelerationPeriodSec), _speedTarget(targetSpeed), _endScratch(end) {}

    static ScratchAcceleration scratchAccelerationWithTargetSpeed(double speed, double periodSec, bool end) {
        return ScratchAcceleration(speed, periodSec, end);
    }

    double accelerationPeriod() const { return _accelDuration; }
    double speedTarget() const { return _speedTarget; }
    bool endScratch() const { return _endScratch; }

private:
    double _accelDuration = 0.0;  // seconds left to reach the target
    double _speedTarget = 1.0;
    bool _endScratch = false;
};
