// MixRecorder: records the mix as heard (the mixer unit's summed output) into a WAVE file in the
// documents folder, named "<product>.mix.<yyyyMMdd_HHmmss>.wav".
//
// Threads:
// - Main thread: startRecordingMix, startRecordingMixToFileNamed, stopRecordingMix, the 0.3 s
//   delayed resume and the "mixerRecordStarted"/"mixerRecordEnded" posts.
// - Render thread: the tap installed on the mixer copies each cycle into the writer's ring while
//   recording; it never allocates, locks or waits. It works on a shared state that outlives the
//   recorder, so the tap stays valid whatever order things are torn down in.
// - The writer's own thread: file writes and periodic header patches; a write error or the size
//   limit hands the stop over to the main thread.
// Any thread may read isRecording, currentRecordingDuration and recordedFrames.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/WaveFileWriter.h"
#include "platform/foundation/Value.h"

class MusicMixer;

class MixRecorder : public std::enable_shared_from_this<MixRecorder> {
public:
    static constexpr double kResumeDelaySec = 0.3;

    // Installs the recorder's tap on the mixer; call before the mixer's graph starts (the tap is
    // installed once and never swapped while rendering).
    static std::shared_ptr<MixRecorder> create(const std::shared_ptr<MusicMixer>& mixer);
    ~MixRecorder();

    // "<product>.mix.<yyyyMMdd_HHmmss>.wav" for that date, in local time.
    static std::string mixFileNameForDate(platform::Date date);

    // Main thread. Names the file after now; a name already used (same second) gets "-2", "-3"...
    // Answers false when the file cannot be created (then nothing else happens).
    bool startRecordingMix();
    bool startRecordingMixToFileNamed(const std::string& name);
    // Closes the file (a start closes the one before it the same way), and the log says what
    // became of it: "mix recorded to <path> (<seconds> s)", where it is now when it was moved
    // while it was recorded, or that it is lost when it was removed. A file that no audio
    // reached is removed, and its name taken off recordedMixFileNames.
    void stopRecordingMix();
    void pauseRecording() { setRecording(false); }
    void resumeRecording() { setRecording(true); }
    void setRecording(bool recording);
    // Any thread, when the process must end at once (platform/foundation/LastSaves.h): the render
    // thread stops writing, the file gets its last frames and its final header (and is said or
    // removed as by stopRecordingMix), and no recording starts after it.
    void closeForExit();

    bool isRecording() const;
    bool hasFile() const;
    double currentRecordingDuration() const;  // seconds
    uint64_t recordedFrames() const;          // frames in the current file
    std::vector<std::string> recordedMixFileNames() const;
    std::string currentFilePath() const;

    struct State;  // shared with the render-thread tap

private:
    explicit MixRecorder(const std::shared_ptr<MusicMixer>& mixer);
    // Closes the file and says in the log what became of it: where it is (recorded there, or
    // moved while it was recorded) or that it is lost; one that holds no audio is removed
    // (answers true then).
    bool closeFile();
    void closeFileOnMainThread();  // closeFile, and a removed file's name off the list
    void onWriterError();

    std::weak_ptr<MusicMixer> mixer_;
    std::shared_ptr<State> state_;
    std::vector<std::string> recordedMixFileNames_;  // main thread
    std::string currentPath_;                         // main thread
};
