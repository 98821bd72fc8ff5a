#include "AudioUtils/MixRecorder.h"

#include <thread>

#include "AudioUtils/MusicMixer.h"
#include "Support/UserData.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DocumentsFolder.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

struct MixRecorder::State {
    platform::WaveFileWriter writer;
    std::atomic<bool> recording{false};
    std::atomic<bool> fileOpen{false};
    std::atomic<int> inTap{0};  // render cycles inside the tap right now
    std::atomic<uint64_t> frames{0};
    // The file's creation and close: the main thread's, and the end's from another thread.
    std::mutex fileMutex;
    bool closedForExit = false;  // under fileMutex

    // Render thread.
    void tap(const int16_t* data, uint32_t frames_) {
        inTap.fetch_add(1, std::memory_order_acq_rel);
        if (recording.load(std::memory_order_acquire) && fileOpen.load(std::memory_order_acquire)) {
            if (writer.writeAsync(data, frames_) == 0) frames.fetch_add(frames_, std::memory_order_relaxed);
        }
        inTap.fetch_sub(1, std::memory_order_acq_rel);
    }
    // Control thread: after this no render cycle touches the writer until fileOpen is set again.
    void quiesce() {
        fileOpen.store(false, std::memory_order_release);
        while (inTap.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    }
};

std::shared_ptr<MixRecorder> MixRecorder::create(const std::shared_ptr<MusicMixer>& mixer) {
    std::shared_ptr<MixRecorder> r(new MixRecorder(mixer));
    std::shared_ptr<State> state = r->state_;
    mixer->setRecorderTap([state](const int16_t* data, uint32_t frames) { state->tap(data, frames); });
    return r;
}

MixRecorder::MixRecorder(const std::shared_ptr<MusicMixer>& mixer) : mixer_(mixer), state_(std::make_shared<State>()) {}

MixRecorder::~MixRecorder() {
    platform::RunLoop::main().cancelPerforms(this);
    state_->recording.store(false);
    state_->quiesce();
    state_->writer.close();
}

std::string MixRecorder::mixFileNameForDate(platform::Date date) {
    return UserData::productName() + ".mix." + date.localText("%Y%m%d_%H%M%S") + ".wav";
}

bool MixRecorder::startRecordingMix() {
    std::string name = mixFileNameForDate(platform::Date::now());
    // Two starts within one second would otherwise erase the earlier mix.
    std::string folder = platform::paths::documentsFolder();
    std::string base = name.substr(0, name.size() - 4);
    for (int n = 2; platform::files::exists(platform::paths::append(folder, name)); ++n)
        name = base + "-" + std::to_string(n) + ".wav";
    return startRecordingMixToFileNamed(name);
}

bool MixRecorder::startRecordingMixToFileNamed(const std::string& name) {
    if (hasFile()) {
        pauseRecording();
        closeFileOnMainThread();
    }
    std::string path = platform::paths::append(platform::paths::documentsFolder(), name);
    std::lock_guard file(state_->fileMutex);
    if (state_->closedForExit) return false;
    state_->quiesce();
    std::weak_ptr<MixRecorder> weak = weak_from_this();
    state_->writer.setErrorHandler([weak](platform::OSStatus) {
        platform::performOnMainThread(
            [weak] {
                if (auto self = weak.lock()) self->onWriterError();
            },
            false);
    });
    platform::OSStatus status = state_->writer.create(path);
    if (status != 0) {
        QV_WARN("mix recording: cannot create %s: %s", path.c_str(), platform::statusDescription(status).c_str());
        state_->writer.close();
        return false;
    }
    currentPath_ = path;
    recordedMixFileNames_.push_back(name);
    state_->frames.store(0);
    state_->fileOpen.store(true, std::memory_order_release);
    // The first moments after the start are left out, as the engine settles.
    platform::RunLoop::current().performAfter(kResumeDelaySec, this, [weak] {
        if (auto self = weak.lock()) {
            if (self->hasFile()) self->resumeRecording();
        }
    });
    return true;
}

void MixRecorder::setRecording(bool recording) {
    if (state_->recording.exchange(recording) == recording) return;
    auto mixer = mixer_.lock();
    platform::postOnMainThread(platform::Notification{recording ? "mixerRecordStarted" : "mixerRecordEnded", mixer, std::nullopt});
}

void MixRecorder::stopRecordingMix() {
    // A stop before the delayed resume must not start a recording without a file.
    platform::RunLoop::current().cancelPerforms(this);
    platform::RunLoop::main().cancelPerforms(this);
    pauseRecording();
    closeFileOnMainThread();
}

void MixRecorder::closeForExit() {
    state_->recording.store(false);
    {
        std::lock_guard file(state_->fileMutex);
        state_->closedForExit = true;
    }
    closeFile();
}

bool MixRecorder::closeFile() {
    std::lock_guard file(state_->fileMutex);
    platform::WaveFileWriter& writer = state_->writer;
    if (!state_->fileOpen.load() && !writer.isOpen()) return false;
    state_->quiesce();
    platform::OSStatus status = writer.close();
    const std::string& begun = writer.path();
    if (status != 0)
        QV_WARN("mix recording: %s ended with error %s", begun.c_str(), platform::statusDescription(status).c_str());
    // What became of the file is said as it is closed: the user may have moved or removed it,
    // or the documents folder it is in, while it was recorded.
    const std::string& now = writer.closedPath();
    const double seconds = double(writer.framesWritten()) / 44100.0;
    if (writer.framesWritten() == 0) {
        // Nothing reached it (a run that ended before the recording began): no empty file is
        // left to pile up beside the mixes.
        if (!now.empty() && !platform::files::remove(now))
            QV_WARN("no mix recorded, and its empty file %s cannot be removed", now.c_str());
        else
            QV_LOG("no mix recorded: the recording ended before any audio reached it");
        return true;
    }
    if (now.empty()) {
        QV_ERROR("the mix recording %s (%.1f s) is lost: %s while it was recorded", begun.c_str(), seconds,
                 platform::documentsFolderGone() ? "the documents folder was removed" : "it was removed");
    } else if (now != begun) {
        QV_WARN("mix recorded to %s (%.1f s), moved there while it was recorded from %s", now.c_str(), seconds,
                begun.c_str());
    } else {
        QV_LOG("mix recorded to %s (%.1f s)", now.c_str(), seconds);
    }
    return false;
}

void MixRecorder::closeFileOnMainThread() {
    // A file not kept is no recording of this run's.
    if (closeFile() && !recordedMixFileNames_.empty()) recordedMixFileNames_.pop_back();
}

void MixRecorder::onWriterError() {
    QV_WARN("mix recording: writing %s stopped (%s)", currentPath_.c_str(),
            state_->writer.reachedSizeLimit() ? "size limit" : "write error");
    stopRecordingMix();
}

bool MixRecorder::isRecording() const { return state_->recording.load(); }
bool MixRecorder::hasFile() const { return state_->fileOpen.load(); }
uint64_t MixRecorder::recordedFrames() const { return state_->frames.load(); }
double MixRecorder::currentRecordingDuration() const { return double(recordedFrames()) / 44100.0; }
std::vector<std::string> MixRecorder::recordedMixFileNames() const { return recordedMixFileNames_; }
std::string MixRecorder::currentFilePath() const { return currentPath_; }
