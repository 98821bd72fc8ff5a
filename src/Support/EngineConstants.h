// Numbers that the engine, the library and the screens share: position sentinels, channel
// numbers, the codes of "notifyOfUpdate" and the recording warning limits.
#pragma once

#include <cstdint>

// --- Position sentinels ------------------------------------------------------------------------
// An empty buffer's positions, a deck's pending seek target when there is none, and its
// remote-cue position when not cueing.
inline constexpr double kEmptyPosition = -0.1;
// An unset loop position, display position or user cue point; no remembered start in stretch
// processing.
inline constexpr double kUnsetPosition = -1.0;

// --- Channel numbers -------------------------------------------------------------------------------
inline constexpr int kChannelDeckA = 0;
inline constexpr int kChannelDeckB = 1;
inline constexpr int kChannelSamplePlayer = 2;
inline constexpr int kChannelMaster = 100;             // the mixer as a volume source
inline constexpr int kChannelDemonstrationDeck = 101;  // the main menu's demonstration turntable
inline constexpr int kChannelNone = 1000;              // no deck

// --- "notifyOfUpdate" event codes (its "value") -------------------------------------------------------
enum NotifyOfUpdateCode : int {
    kUpdateLoopCreated = 1,
    kUpdateLoopChanged = 2,
    kUpdateLoopRemoved = 3,
    kUpdateStretchedStreamWillChange = 4,  // before the pitch update
    kUpdateStretchedStreamDidChange = 5,   // after the pitch update
    kUpdateUserCuePointStored = 6,
    kUpdateTempoChanged = 7,
};

// --- Recording warnings ------------------------------------------------------------------------------
// A recording this long, or this little free storage, is worth a warning: the recording time turns
// the warning colour, and in the background the user is notified.
inline constexpr double kLongRecordingWarningThresholdSec = 3600.0;
inline constexpr uint64_t kFreeBytesWarningThresholdBytes = 67108864;  // 64 MiB
