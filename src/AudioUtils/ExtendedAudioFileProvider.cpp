/*
 * Opens a track, measures how much of its reported length really decodes, and then serves frames
 * from framesReadIndex. The measurement runs inside openFile and moves both the read index and the
 * reader's position, so openFile puts both back to the start afterwards. Reads seek to the index
 * first, which makes it the one position that counts.
 */
#include "AudioUtils/ExtendedAudioFileProvider.h"

#include <algorithm>

#include "AudioUtils/SoundTouchSampleBuffer.h"

ExtendedAudioFileProvider::ExtendedAudioFileProvider() : mClientFormat(platform::engineAudioFormat()) {}

ExtendedAudioFileProvider::~ExtendedAudioFileProvider() { closeFile(); }

OSStatus ExtendedAudioFileProvider::openFile(const std::string& path) {
    if (mExtAudioFile) closeFile();
    auto file = std::make_unique<platform::AudioFileReader>();
    OSStatus st = file->open(path);
    if (st != platform::kAudioNoErr) {
        framesCount = 0;
        return st;
    }
    // Kept only after a successful open, so a failed one leaves the provider closed.
    mExtAudioFile = std::move(file);
    framesCount = mExtAudioFile->lengthFrames();
    mDataFormat = mExtAudioFile->fileDataFormat();
    mClientFormat = platform::engineAudioFormat();
    findPrimingAndRemainderFrameCounts();
    // With 100000 frames reported, no priming and a remainder of 1192, the track has 98808 frames.
    framesCount = std::max<int64_t>(0, framesCount + primingOffsetInFrames - remainderFrames);
    mTotalDuration = double(framesCount) / 44100.0;
    framesReadIndex = 0;
    return mExtAudioFile->seek(0);
}

void ExtendedAudioFileProvider::findPrimingAndRemainderFrameCounts() {
    remainderFrames = 0;
    mExtAudioFile->seek(0);
    primingOffsetInFrames = mExtAudioFile->tell();
    const int64_t length = mExtAudioFile->lengthFrames();
    // A track shorter than the test span is tested whole, from its first frame.
    const int64_t testStart = std::max<int64_t>(0, length - kRemainderTestFrames);
    const int64_t expected = length - testStart;
    // Reads through this provider start at framesReadIndex, so the test span is chosen by setting
    // it.
    framesReadIndex = testStart + primingOffsetInFrames;
    if (mExtAudioFile->seek(framesReadIndex) != platform::kAudioNoErr) return;
    auto buffer = std::make_unique<SoundTouchSampleBuffer>();
    OSStatus st = buffer->fillFromProvider(this, nullptr, false, false, SoundTouchSampleBuffer::kFrames);
    if (st == platform::kAudioNoErr && buffer->frameCount() > 0) {
        // If 7000 of the expected 8192 frames arrive, the remainder is 1192.
        remainderFrames = expected - int64_t(buffer->frameCount());
        return;
    }
    // Nothing decodes at the end: the file was cut off (or damaged) well before the length its
    // container reports. The track ends where its audio ends.
    remainderFrames = length + primingOffsetInFrames - decodableEnd(length + primingOffsetInFrames);
}

// Leaves the reader moved, so callers must seek again before reading on.
bool ExtendedAudioFileProvider::audioDecodesAt(int64_t frame) {
    int16_t probe[2 * kProbeFrames];
    uint32_t n = kProbeFrames;
    return mExtAudioFile->seek(frame) == platform::kAudioNoErr && mExtAudioFile->read(&n, probe) == platform::kAudioNoErr &&
           n > 0;
}

int64_t ExtendedAudioFileProvider::decodableEnd(int64_t reportedEnd) {
    // Halve the span between a frame that decodes and one that does not, then decode the last
    // stretch through: a few seeks instead of decoding the whole file.
    int64_t lo = primingOffsetInFrames, hi = reportedEnd;
    // Nothing decodes even at the start; with no priming the track's length becomes 0 and the file
    // counts as invalid.
    if (!audioDecodesAt(lo)) return lo;
    // lo decodes and hi does not, throughout. A span of 1000000 frames takes 7 halvings to reach
    // 7812 or so. This relies on the audio being unbroken up to the cut.
    while (hi - lo > kRemainderTestFrames) {
        int64_t mid = lo + (hi - lo) / 2;
        if (audioDecodesAt(mid))
            lo = mid;
        else
            hi = mid;
    }
    if (mExtAudioFile->seek(lo) != platform::kAudioNoErr) return lo;
    int16_t frames[2 * kProbeFrames];
    int64_t end = lo;
    for (;;) {
        // Reset on each pass because read overwrites it with the frames delivered.
        uint32_t n = kProbeFrames;
        if (mExtAudioFile->read(&n, frames) != platform::kAudioNoErr || n == 0) break;
        end += n;
    }
    return end;
}

void ExtendedAudioFileProvider::closeFile() {
    framesCount = 0;
    framesReadIndex = 0;
    mExtAudioFile.reset();
}

OSStatus ExtendedAudioFileProvider::seekToRelativePosition(double position) {
    // The index moves even when no file is open and the call reports an error.
    framesReadIndex = frameAtRelativePosition(position);
    if (!mExtAudioFile) return platform::kAudioErrNotOpen;
    return mExtAudioFile->seek(framesReadIndex);
}

OSStatus ExtendedAudioFileProvider::readAudioSampleFrames(uint32_t* ioFrames, int16_t* buffer) {
    if (!ioFrames) return platform::kAudioErrParam;
    if (!mExtAudioFile) {
        *ioFrames = 0;
        return platform::kAudioErrNotOpen;
    }
    OSStatus st = mExtAudioFile->seek(framesReadIndex);
    if (st != platform::kAudioNoErr) {
        *ioFrames = 0;
        return st;
    }
    uint32_t n = *ioFrames;
    st = mExtAudioFile->read(&n, buffer);
    if (st != platform::kAudioNoErr) {
        *ioFrames = 0;
        return st;
    }
    // Advances by the frames delivered, not those requested; after a failure the index stays put,
    // so a retry starts at the same frame.
    framesReadIndex += n;
    *ioFrames = n;
    return platform::kAudioNoErr;
}
