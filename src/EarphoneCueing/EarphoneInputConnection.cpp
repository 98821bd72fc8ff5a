/*
 * Receives ADPCM audio from the mixing device and queues it for playback at the right local time.
 * Stream events enter at streamHandleEvent(); handleIncomingBytes() appends what was read to
 * packetBuffer_, and parsePackets() cuts it into packets and hands each to its reader. Audio is
 * dropped until a series of sync calls has measured the offset between the two clocks. Any reader
 * or delegate call may close the streams, so the loops test inputStream_ again before going on.
 * The player is shared by all connections and outlives each of them.
 */
#include "EarphoneCueing/EarphoneInputConnection.h"

#include <sys/socket.h>

#include <cmath>
#include <cstdio>
#include <mutex>

#include "EarphoneCueing/ADPCMCodec.h"
#include "EarphoneCueing/EarphoneConnectionServer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Value.h"

using namespace headphones_protocol;
using platform::NetError;

namespace {
// Guards the gPlayer pointer only; calls on the player itself run outside this lock.
std::mutex gPlayerMutex;
std::unique_ptr<AQPlayer> gPlayer;

constexpr size_t kReadChunk = 16384;
constexpr size_t kMaxReadPerNotice = 65536;
constexpr size_t kOutputBytes = 1024;
}  // namespace

// The returned reference is good only until terminate() destroys the player; a call after that
// makes a new one.
AQPlayer& EarphoneInputConnection::sharedPlayer() {
    std::lock_guard lock(gPlayerMutex);
    if (!gPlayer) gPlayer = std::make_unique<AQPlayer>();
    return *gPlayer;
}

void EarphoneInputConnection::terminate() {
    // Declared outside the locked block so that the player is destroyed after the mutex is
    // released.
    std::unique_ptr<AQPlayer> player;
    {
        std::lock_guard lock(gPlayerMutex);
        player = std::move(gPlayer);
    }
}

// Must run on the thread that will serve the connection, since both streams are scheduled in the
// current run loop. The streams get a raw delegate pointer, which closeStreams() has to clear
// before the object goes.
std::shared_ptr<EarphoneInputConnection> EarphoneInputConnection::connectionWithInputStream(
    std::shared_ptr<platform::InputStream> input, std::shared_ptr<platform::OutputStream> output) {
    std::shared_ptr<EarphoneInputConnection> c(new EarphoneInputConnection());
    sharedPlayer();  // made on first use of the class, before any audio arrives
    c->syncCount_ = 0;
    c->packetBuffer_.reserve(kPacketBufferBytes + kAudioHeaderBytes + 4 + kMaxReadPerNotice + kReadChunk);
    c->out_.reserve(kOutputBytes);
    c->inputStream_ = std::move(input);
    c->outputStream_ = std::move(output);
    for (platform::Stream* s : {(platform::Stream*)c->inputStream_.get(), (platform::Stream*)c->outputStream_.get()}) {
        s->setDelegate(c.get());
        s->scheduleInRunLoop(platform::RunLoop::current());
        s->open();
    }
    return c;
}

EarphoneInputConnection::~EarphoneInputConnection() {
    close();
    server_ = nullptr;
}

void EarphoneInputConnection::resetAudioQueue() { sharedPlayer().reset(); }

// Does nothing once both streams are gone, so the destructor sends no second status after an
// explicit close. The delegate is not told; callers that need a report make it themselves.
void EarphoneInputConnection::close() {
    if (!inputStream_ && !outputStream_) return;
    resetAudioQueue();
    if (outputStream_) sendStatus(int32_t(kStatusClosedByUser));
    closeStreams();
}

void EarphoneInputConnection::abortForTesting() {
    if (inputStream_) {
        // Linger on with a zero timeout makes closing the socket reset the TCP connection, so the
        // far end sees a broken link instead of an orderly end.
        struct linger lg{1, 0};
        ::setsockopt(inputStream_->nativeSocket(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    }
    closeStreams();
}

void EarphoneInputConnection::closeStreams() {
    for (auto* s : {(platform::Stream*)inputStream_.get(), (platform::Stream*)outputStream_.get()})
        if (s) {
            // The delegate is cleared first so that closing cannot send an event back into this
            // object.
            s->setDelegate(nullptr);
            s->close();
        }
    inputStream_.reset();
    outputStream_.reset();
}

// Queues a whole packet or drops it, as a cut one would make the reader lose its place. With 1016
// bytes waiting, a 12-byte sync call would make 1028, over the 1024 limit, and is dropped.
// onlyWithRoom also drops the packet when older bytes are still waiting or the stream has no
// space.
void EarphoneInputConnection::sendBytes(const uint8_t* bytes, size_t length, bool onlyWithRoom) {
    if (!outputStream_) return;
    if (onlyWithRoom && (!out_.empty() || !outputStream_->hasSpaceAvailable())) return;
    if (out_.size() + length > kOutputBytes) return;  // whole packets only
    out_.insert(out_.end(), bytes, bytes + length);
    flushOutput();
}

void EarphoneInputConnection::flushOutput() {
    while (outputStream_ && !out_.empty()) {
        ssize_t n = outputStream_->write(out_.data(), out_.size());
        // What could not be written stays in out_ and is tried again at the next space-available
        // event or send.
        if (n <= 0) return;
        out_.erase(out_.begin(), out_.begin() + n);
    }
}

void EarphoneInputConnection::sendSyncCallForTimeStamp(double time) {
    uint8_t p[12];
    putTypeWord(p, kSyncCall);
    putLEDouble(p + 4, time);
    sendBytes(p, sizeof p, false);
}

void EarphoneInputConnection::sendStatus(int32_t status) {
    uint8_t p[8];
    putTypeWord(p, kHeadphoneStatus);
    putLE32(p + 4, uint32_t(status));
    sendBytes(p, sizeof p, true);
}

void EarphoneInputConnection::streamHandleEvent(platform::Stream& stream, platform::StreamEvent event) {
    auto self = weak_from_this().lock();  // a delegate may drop its last reference in a call below
    if (!self) return;                    // being destroyed
    switch (event) {
    case platform::kStreamEventOpenCompleted:
        if (&stream == outputStream_.get()) {
            // The count starts at -1 so that the first response is not used as a sample; see
            // readSyncResponse().
            syncCount_ = -1;
            clockDiff_ = 0;
            sendSyncCallForTimeStamp(nowSinceReferenceDate());
        }
        break;
    case platform::kStreamEventHasBytesAvailable:
        handleIncomingBytes();
        break;
    case platform::kStreamEventHasSpaceAvailable:
        flushOutput();
        break;
    case platform::kStreamEventErrorOccurred:
        if (isDisconnectError(stream.streamError().code)) {
            // Copied now, because the calls below can release the stream that owns the error.
            NetError e = stream.streamError();
            // A write that finds the mixer gone can come before the reading of what the mixer
            // said last, its "closed by user": that is read first, so a deliberate close is not
            // taken for a broken link.
            if (&stream == outputStream_.get() && inputStream_) {
                handleIncomingBytes();
                if (!inputStream_) break;  // read to its status or its end, and reported
            }
            closeStreams();
            if (delegate_) delegate_->earphoneInputConnectionDidClose(this, &e);
        }
        break;
    case platform::kStreamEventEndEncountered:
        if (&stream == inputStream_.get()) onInputStreamEndEncountered();
        break;
    default:
        break;
    }
}

void EarphoneInputConnection::onInputStreamEndEncountered() {
    // The far end has gone: our side closes too (no status: nobody reads it), so the streams
    // never outlive the thread that serves them.
    closeStreams();
    if (delegate_) delegate_->earphoneInputConnectionDidClose(this, nullptr);
    if (server_) server_->connectionEnded(this);
}

void EarphoneInputConnection::handleIncomingBytes() {
    if (!packetBuffer_.empty() && partialSinceHost_ != 0 &&
        platform::hostTime() - partialSinceHost_ > uint64_t(kPartialPacketTimeoutSec * 1e9)) {
        // A packet that never completed: its bytes are given up and reading starts again with
        // the bytes that follow the pause (a mixer that resumes sends whole packets).
        packetBuffer_.clear();
        parsed_ = 0;
        partialSinceHost_ = 0;
        blockReads_ = 0;
        if (delegate_) {
            NetError e = makeError(-3, "A packet stayed incomplete; its bytes were skipped.");
            delegate_->earphoneInputConnectionConnectionTrouble(this, &e);
        }
    }
    size_t total = 0;
    // The limit is tested before each read, so one notice takes at most 65535 + 16384 = 81919
    // bytes before the run loop gets its turn.
    while (inputStream_ && total < kMaxReadPerNotice) {
        size_t before = packetBuffer_.size();
        packetBuffer_.resize(before + kReadChunk);  // within the reserve: no allocation
        ssize_t n = inputStream_->read(packetBuffer_.data() + before, kReadChunk);
        packetBuffer_.resize(before + size_t(std::max<ssize_t>(n, 0)));
        if (n == 0) {
            onInputStreamEndEncountered();
            return;
        }
        // Tested ahead of the failure case so that a drained socket is not reported as trouble.
        if (n == platform::kStreamWouldBlock) break;
        if (n < 0) {
            if (delegate_) {
                NetError e = inputStream_->streamError();
                delegate_->earphoneInputConnectionConnectionTrouble(this, &e);
            }
            return;
        }
        total += size_t(n);
        lastReadBytes_ = size_t(n);
        if (!parsePackets()) return;
    }
}

// Consumes every whole packet in the buffer and keeps an incomplete tail for the next read.
// Returns false when a reader or the delegate closed the streams, and the caller must then stop
// reading.
bool EarphoneInputConnection::parsePackets() {
    const size_t size = packetBuffer_.size();
    bool incomplete = false;
    while (inputStream_) {
        size_t avail = size - parsed_;
        if (avail < 4) {
            incomplete = avail > 0;
            break;
        }
        const uint8_t* p = packetBuffer_.data() + parsed_;
        uint32_t type = typeOfWord(p);
        // Bytes needed before a packet can be looked at: a 4-byte type word plus two doubles for a
        // sync response (20), a double and a length for an audio header (16), or one word for a
        // status (8).
        size_t need = type == kSyncResponse ? 20 : type == kAudio ? 16 : type == kMixerStatus ? 8 : 4;
        if (type >= kTypeLimit || need == 4) {
            // Not a packet type, or a kind not handled here: its body (if any) is scanned too.
            parsed_ += 4;
            continue;
        }
        if (avail < need) {
            incomplete = true;
            break;
        }
        if (type == kAudio) {
            double start = getLEDouble(p + 4);
            uint32_t length = getBE32(p + 12);
            // Has to come before 16 + length is computed, since that 32-bit sum would wrap for a
            // huge length. It also bounds how much an unfinished block can hold in the buffer.
            if (length > kPacketBufferBytes) {
                parsed_ += 16;  // the block is not read; the bytes after the header are scanned
                continue;
            }
            if (avail < 16 + length) {
                // For a 1000-byte block with 400 bytes present, 600 are missing and nothing is
                // said. If the next read brings 200, the report reads 200 bytes instead of 600
                // after 1 retries, and lastMissing_ becomes 400.
                size_t missing = 16 + length - avail;
                if (blockReads_ == 0) {
                    blockReads_ = 1;  // the first incomplete read waits silently
                } else if (delegate_) {
                    char text[128];
                    std::snprintf(text, sizeof text, "Got only %u bytes of ADPCM data instead of %u after %u retries.",
                                  unsigned(lastReadBytes_), unsigned(lastMissing_), unsigned(blockReads_));
                    NetError e = makeError(-2, text);
                    ++blockReads_;
                    delegate_->earphoneInputConnectionConnectionTrouble(this, &e);
                }
                lastMissing_ = missing;
                incomplete = true;
                break;
            }
            blockReads_ = 0;
            // parsed_ moves on before the reader runs, while p stays valid because the buffer is
            // trimmed only after the loop.
            parsed_ += 16 + length;
            partialSinceHost_ = 0;
            readADPCM(start, p + 16, length);
        } else if (type == kSyncResponse) {
            parsed_ += 20;
            partialSinceHost_ = 0;
            readSyncResponse(p + 4);
        } else {
            parsed_ += 8;
            partialSinceHost_ = 0;
            readMixerStatus(getBE32(p + 4));
        }
    }
    if (!inputStream_) return false;
    // The time marks when a tail was first left over, and further reads that do not complete a
    // packet leave it alone. Zero means no tail is waiting, hence the minimum of 1.
    if (!incomplete)
        partialSinceHost_ = 0;
    else if (partialSinceHost_ == 0)
        partialSinceHost_ = std::max<uint64_t>(platform::hostTime(), 1);
    packetBuffer_.erase(packetBuffer_.begin(), packetBuffer_.begin() + long(parsed_));
    parsed_ = 0;
    return true;
}

// Takes the mixer's time as read halfway through the round trip. With a call at 100.00, a mixer
// time of 50.01 and the answer at 100.02, the sample is 50.01 - 0.01 = 50.00, which is what must
// be added to mixer times.
void EarphoneInputConnection::readSyncResponse(const uint8_t* body) {
    double tCall = getLEDouble(body);
    double tMixer = getLEDouble(body + 8);
    double now = nowSinceReferenceDate();
    if (syncCount_ >= 0) {
        double sample = now - tMixer - (now - tCall) / 2;
        // Running mean over syncCount_ earlier samples: with two averaging 50.0, a third of 50.3
        // gives (50.3 + 100.0) / 3 = 50.1.
        clockDiff_ = (sample + syncCount_ * clockDiff_) / (syncCount_ + 1);
    }
    ++syncCount_;
    // Each response triggers the next call until the count reaches 5, so six calls yield five
    // samples.
    if (syncCount_ < 5) sendSyncCallForTimeStamp(now);
}

// Blocks under 4 bytes are refused before the size 4 * length - 12 is computed, which would wrap
// below zero for a length of 2. A length of 4 gives 4, and 256 gives 1012.
void EarphoneInputConnection::readADPCM(double startTime, const uint8_t* block, uint32_t length) {
    if (length < 4 || !std::isfinite(startTime) || !syncDone()) return;
    double local = startTime + clockDiff_;
    double ahead = local - nowSinceReferenceDate();
    // Only blocks too far in the future are dropped here; one whose time has passed still goes to
    // the player.
    if (ahead > kMaxScheduleAheadSec) {
        if (delegate_) {
            char text[96];
            std::snprintf(text, sizeof text, "Timestamp is %f seconds ahead", ahead);
            NetError e = makeError(-5, text);
            delegate_->earphoneInputConnectionConnectionTrouble(this, &e);
        }
        return;
    }
    AQPlayer& player = sharedPlayer();
    platform::AudioQueue::BufferRef buffer = nullptr;
    NetError error;
    int16_t* samples = player.allocateBufferRef(&buffer, 4 * length - 12, &error);
    if (!samples) {
        if (delegate_) delegate_->earphoneInputConnectionConnectionTrouble(this, &error);
        return;
    }
    ADPCMCodec::decode(length, block, samples);
    if (player.enqueBufferRef(buffer, local, &error)) {
        if (delegate_) delegate_->earphoneInputConnectionActive(this);
    } else {
        // A buffer the queue did not accept is still ours and has to be given back.
        player.freeBufferRef(buffer);
        if (delegate_) delegate_->earphoneInputConnectionConnectionTrouble(this, &error);
    }
}

void EarphoneInputConnection::readMixerStatus(uint32_t status) {
    // A reset empties the player but keeps the link, so later audio plays with the same clock
    // offset.
    if (status == kStatusResetAudioQueue) {
        resetAudioQueue();
        return;
    }
    NetError e = makeError(100, std::string("Got mixer connection status: ") + statusText(status));
    if (status == kStatusClosedByUser) {
        // The mixing device has closed the link: it ends here, once (our status 1 answers, as
        // on any close). Nothing it sent after is read, so a peer that repeats the status cannot
        // ask the screen again and again.
        close();
        // The server may let go of its reference here; the one held in streamHandleEvent() keeps
        // this object alive for the delegate call.
        if (server_) server_->connectionEnded(this);
        if (delegate_) delegate_->earphoneInputConnectionClosedByMixer(this, &e);
        return;
    }
    if (delegate_) delegate_->earphoneInputConnectionConnectionTrouble(this, &e);
}
