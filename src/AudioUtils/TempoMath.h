// TempoMath: the deck's tempo, BPM and pitch arithmetic and the texts the screens show for them.
// Pure functions of the values the deck holds, callable from any thread.
#pragma once

#include <optional>
#include <string>

class TempoMath {
public:
    static constexpr float kMaxPitchSemitones = 12.0f;
    static constexpr float kTempoMatchTolerance = 0.1f;

    // A number is whole when converting it to an integer and back gives the same value.
    static bool isWhole(double v);

    // The track's BPM at the tempo (percent); 0 without a BPM.
    static float currentBPM(float trackBpm, float tempoPercent);
    // The tempo delta (percent) that moves a deck from tempo 100 to the given BPM.
    static float tempoDeltaForBPM(float bpm, float trackBpm);
    // The pitch to set after changing by delta semitones, or nothing when it stays.
    static std::optional<float> pitchAfterChange(float pitch, float deltaSemitones);
    // Both BPMs known and within 10 % of the other's.
    static bool canTempoMatch(float myBpm, float otherBpm);
    // Seconds of one beat at the track's own speed (0.6 s without a BPM).
    static double singleBeatUnstretchedDuration(float trackBpm);
    // ... and at the tempo.
    static double singleBeatDuration(float trackBpm, float tempoPercent);

    // "132 BPM (10% faster)", "96.5%", "" without a track.
    static std::string getBPM(bool hasTrack, float trackBpm, float tempoPercent);
    // "128 BPM", "127.500 BPM", "100%" without a BPM, "" without a track.
    static std::string getOriginalBPM(bool hasTrack, float trackBpm);
    // "" at 0, "+2.0 PITCH", "-1.5 PITCH".
    static std::string getPitchDispText(float pitch);
    // getBPM, a space, getPitchDispText.
    static std::string getBPMandPitch(bool hasTrack, float trackBpm, float tempoPercent, float pitch);
    // "No pitch change", "Pitch shift: +2", "Pitch shift: -1.5".
    static std::string getPitchDispString(float pitch);
};
