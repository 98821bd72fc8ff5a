// MixerControls: the commands the mixer screens, the library and the samples give the mixer.
//
// MusicMixer implements it. Unless a method says otherwise it is called on the main thread or the
// mixer's work thread; reads may come from any thread.
#pragma once

class Channel;

class MixerControls {
public:
    virtual ~MixerControls() = default;

    // Crossfader: 0 = deck A only, 1 = deck B only.
    virtual void faderFunction(float position) = 0;
    virtual void setFaderPosition(float position) = 0;
    virtual void updatePlaybackVolume() = 0;
    virtual float crossFaderPosition() const = 0;
    virtual float targetXFaderPositionForChannel(int number) const = 0;

    virtual void setMixerMasterVolume(float volume) = 0;
    virtual float getMixerMasterVolume() const = 0;

    virtual bool isChannelAudible(int number) const = 0;
    virtual bool isMixerAudible() const = 0;

    // 1 play/pause, 2 back to the start, 3 next track, 4 previous track.
    virtual void transportControl(int command, int number) = 0;
    virtual void loadNextTrack(int number, bool play) = 0;
    virtual void loadPreviousTrack(int number, bool play) = 0;
    virtual void playPause(int number, bool play) = 0;
    virtual void copyTrackFromChannel(int number) = 0;
    virtual void changePitch(int number, float deltaSemitones) = 0;
    virtual void changeTempo(int number, float bpmDelta) = 0;
    virtual void resetBPMForChannel(int number) = 0;
    virtual void syncBPM(int number) = 0;
    virtual void syncBars(int number) = 0;
    virtual void syncChannelsByXFaderPosition() = 0;
    virtual void setEqualizer(int number, int preset) = 0;

    virtual bool mixSampleInProgress() const = 0;
    virtual void setMixSampleInProgress(bool inProgress) = 0;

    virtual Channel* getChannel(int number) = 0;
};
