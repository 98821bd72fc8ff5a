// AppServices: what the engine needs of the application delegate.
//
// The application shell registers its delegate here at launch; until then (and in engine tests)
// a plain default answers: no mixer factory, a headphones object with no connection, not in the
// background. shared() may be called from any thread; setShared() only at start-up or by tests,
// before any engine thread reads it.
#pragma once

#include <memory>

class Headphones;
class MusicMixer;

class AppServices {
public:
    virtual ~AppServices() = default;

    // The application's single instance; never null.
    static AppServices& appDelegate();
    // Installs the instance (nullptr restores the default). The previous one is kept alive
    // until the process ends, so a reader that still holds it stays valid.
    static void setAppDelegate(std::shared_ptr<AppServices> services);

    // The remote-headphones link, made on first use, never null.
    virtual Headphones& headphones() = 0;
    // True while the application is in the background.
    virtual bool isInBackground() const { return false; }
    // Shows the long-recording warning when the application is in the background (a mixer
    // background thread calls it).
    virtual void showRecordingOverflowNotification() {}
    // The one mixer, made on first use; null where no shell exists.
    virtual MusicMixer* getMusicMixer() { return nullptr; }
    // Runs the mixer start-up, on a new thread when async.
    virtual void initializeMusicMixerAsync(bool async) {}
};
