#include "EarphoneCueing/EarphoneOutputConnection.h"

#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>

#include "EarphoneCueing/ADPCMCodec.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Value.h"

using namespace headphones_protocol;
using platform::NetError;
using platform::StreamEvent;

std::shared_ptr<EarphoneOutputConnection> EarphoneOutputConnection::connectionWithNetService(
    const platform::ServiceRecord& service, EarphoneOutputConnectionDelegate* delegate) {
    if (service.host.empty() || service.port == 0) return nullptr;
    auto pair = platform::makeStreamPairToHost(service.host, service.port);
    if (!pair) return nullptr;
    auto c = initWithInputStream(pair.input, pair.output, delegate);
    c->peerName_ = service.name;
    return c;
}

std::shared_ptr<EarphoneOutputConnection> EarphoneOutputConnection::initWithInputStream(
    std::shared_ptr<platform::InputStream> input, std::shared_ptr<platform::OutputStream> output,
    EarphoneOutputConnectionDelegate* delegate) {
    std::shared_ptr<EarphoneOutputConnection> c(new EarphoneOutputConnection());
    c->delegate_ = delegate;
    c->out_.resize(kOutputBufferBytes);
    c->connectionThread_ = &platform::RunLoop::current();
    c->inputStream_ = std::move(input);
    c->outputStream_ = std::move(output);
    for (platform::Stream* s : {(platform::Stream*)c->inputStream_.get(), (platform::Stream*)c->outputStream_.get()}) {
        s->setDelegate(c.get());
        s->scheduleInRunLoop(*c->connectionThread_);
        s->open();
    }
    return c;
}

EarphoneOutputConnection::~EarphoneOutputConnection() {
    // Releasing the last reference closes the streams; nobody is told any more.
    std::lock_guard lock(lock_);
    for (platform::Stream* s : {(platform::Stream*)inputStream_.get(), (platform::Stream*)outputStream_.get()})
        if (s) {
            s->setDelegate(nullptr);
            s->close();
        }
}

bool EarphoneOutputConnection::isOpen() const {
    std::lock_guard lock(lock_);
    return outputStream_ != nullptr;
}

bool EarphoneOutputConnection::queueEmpty() const {
    std::lock_guard lock(lock_);
    return queueBack_ == queueFront_;
}

uint32_t EarphoneOutputConnection::queueSize() const {
    std::lock_guard lock(lock_);
    return (queueBack_ + kQueueSlots - queueFront_) % kQueueSlots;
}

void EarphoneOutputConnection::sendAudio(const short* samples, uint32_t frames, double startDate,
                                         const Headphones::StreamFormat& format) {
    assert(format.linearPCM && "format->mFormatID==kAudioFormatLinearPCM");
    if (!format.linearPCM || format.channelsPerFrame == 0 || format.bitsPerChannel != 16) return;
    // Decimation is a plain stride: only whole multiples of the link's rate can be reduced so.
    double ratio = format.sampleRate / kSampleRate;
    if (!(ratio >= 1.0) || ratio != std::floor(ratio) || ratio > 64) return;
    uint32_t b = uint32_t(ratio);
    uint32_t n = frames / b;
    if (n > kMaxChunkSamples) return;
    {
        std::lock_guard lock(lock_);
        if (!outputStream_) return;
        // A full ring (15 waiting) loses its oldest chunk, not all of them.
        if ((queueBack_ + 1) % kQueueSlots == queueFront_) queueFront_ = (queueFront_ + 1) % kQueueSlots;
        AudioChunkForADPCM& slot = audioChunkQueue_[queueBack_];
        queueBack_ = (queueBack_ + 1) % kQueueSlots;
        slot.timestampSinceReferenceTime = startDate;
        slot.cSamples = n;
        uint32_t stride = b * format.channelsPerFrame;
        for (uint32_t i = 0; i < n; ++i) slot.audioData[i] = samples[size_t(i) * stride];
        slot.bFilled = 1;
        slot.bSent = 0;
        // Queued while the lock holds the stream open: close() (on the connection thread, under
        // this lock) has not run, so that thread and its run loop still exist.
        scheduleSend();
    }
}

void EarphoneOutputConnection::scheduleSend() {
    if (sendScheduled_.exchange(true)) return;
    std::weak_ptr<EarphoneOutputConnection> weak = weak_from_this();
    connectionThread_->perform([weak] {
        if (auto self = weak.lock()) {
            self->sendScheduled_ = false;
            self->sendPackets();
        }
    });
}

bool EarphoneOutputConnection::appendPacket(const uint8_t* bytes, size_t length) {
    std::lock_guard lock(lock_);
    if (outEnd_ + length > out_.size() && outStart_ > 0) {
        std::memmove(out_.data(), out_.data() + outStart_, outEnd_ - outStart_);
        outEnd_ -= outStart_;
        outStart_ = 0;
    }
    if (outEnd_ + length > out_.size()) {
        dropped_.fetch_add(1);
        return false;
    }
    std::memcpy(out_.data() + outEnd_, bytes, length);
    outEnd_ += length;
    return true;
}

void EarphoneOutputConnection::flushOutput() {
    std::lock_guard lock(lock_);
    while (outputStream_ && outStart_ < outEnd_) {
        ssize_t n = outputStream_->write(out_.data() + outStart_, outEnd_ - outStart_);
        if (n <= 0) break;  // no room (a room notice follows) or an error (its event follows)
        outStart_ += size_t(n);
    }
    if (outStart_ == outEnd_) outStart_ = outEnd_ = 0;
}

void EarphoneOutputConnection::sendPackets() {
    std::lock_guard lock(lock_);
    flushOutput();
    while (outputStream_ && queueBack_ != queueFront_) {
        AudioChunkForADPCM& slot = audioChunkQueue_[queueFront_];
        if (slot.cSamples > 2 && slot.bFilled && !slot.bSent) {
            uint32_t length = ADPCMCodec::blockBytes(slot.cSamples);
            if (kAudioHeaderBytes + length > kMaxPacketBytes) {
                slot.bFilled = 0;
            } else {
                // Wait in the ring while the output buffer cannot take the whole packet.
                size_t packet = 4 + kAudioHeaderBytes + length;
                if (outEnd_ - outStart_ + packet > out_.size()) break;
                putTypeWord(packetBuffer_, kAudio);
                putLEDouble(packetBuffer_ + 4, slot.timestampSinceReferenceTime);
                putBE32(packetBuffer_ + 12, length);
                ADPCMCodec::encode(slot.cSamples, slot.audioData, packetBuffer_ + 16);
                appendPacket(packetBuffer_, packet);
                slot.bSent = 1;
                slot.bFilled = 0;
            }
        }
        queueFront_ = (queueFront_ + 1) % kQueueSlots;
        flushOutput();
    }
}

void EarphoneOutputConnection::sendStatus(uint32_t status) {
    uint8_t p[8];
    putTypeWord(p, kMixerStatus);
    putBE32(p + 4, status);
    std::lock_guard lock(lock_);
    if (!outputStream_) return;
    appendPacket(p, sizeof p);
    flushOutput();
}

void EarphoneOutputConnection::sendResetAudioQueue() {
    std::weak_ptr<EarphoneOutputConnection> weak = weak_from_this();
    std::lock_guard lock(lock_);
    if (!outputStream_) return;  // closed: the connection thread may be gone
    connectionThread_->perform([weak] {
        if (auto self = weak.lock()) self->resetAudioQueue();
    });
}

void EarphoneOutputConnection::resetAudioQueue() { sendStatus(kStatusResetAudioQueue); }

void EarphoneOutputConnection::close() {
    std::shared_ptr<platform::OutputStream> out;
    std::vector<uint8_t> left;
    {
        // Under the lock only what never waits: the last statuses go into the output buffer and
        // the streams leave the connection, so that sendAudio() (the cue thread) finds it closed
        // at once instead of waiting here for the socket.
        std::lock_guard lock(lock_);
        if (outputStream_) {
            sendStatus(kStatusResetAudioQueue);
            sendStatus(kStatusClosedByUser);
            left.assign(out_.begin() + ptrdiff_t(outStart_), out_.begin() + ptrdiff_t(outEnd_));
            out = std::move(outputStream_);
            out->setDelegate(nullptr);
        }
        if (inputStream_) {
            inputStream_->setDelegate(nullptr);
            inputStream_->close();
            inputStream_.reset();
        }
        peerName_.clear();
        queueBack_ = queueFront_ = 0;
        outStart_ = outEnd_ = 0;
    }
    if (out) {
        // What the buffer still held goes out for up to kCloseFlushSeconds.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kCloseFlushSeconds);
        size_t at = 0;
        while (at < left.size()) {
            double wait = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (wait <= 0 || !out->waitUntilWritable(wait)) break;  // also once a write failed
            ssize_t n = out->write(left.data() + at, left.size() - at);
            if (n < 0) break;
            at += size_t(n);
        }
        out->close();
    }
    if (delegate_) delegate_->earphoneOutputConnectionCompletedClosing(this);
}

void EarphoneOutputConnection::reportClosed(bool byUser, const NetError* error, StreamEvent event) {
    if (reportedClose_) return;
    reportedClose_ = true;
    if (delegate_) delegate_->earphoneOutputConnection(this, byUser, error, event);
}

void EarphoneOutputConnection::handleIncomingPackets() {
    if (!inputStream_) return;
    uint8_t buf[512];
    ssize_t n = inputStream_->read(buf, sizeof buf);
    if (n == 0) {
        reportClosed(false, nullptr, platform::kStreamEventHasBytesAvailable);
        return;
    }
    if (n < 0) return;  // nothing waiting, or an error whose event follows
    for (ssize_t i = 0; i < n; ++i) {
        in_[inLength_++] = buf[i];
        if (inLength_ < 4) continue;
        uint32_t type = typeOfWord(in_);
        if (type == kSyncCall) {
            if (inLength_ < 12) continue;
            uint8_t reply[20];
            putTypeWord(reply, kSyncResponse);
            std::memcpy(reply + 4, in_ + 4, 8);
            putLEDouble(reply + 12, nowSinceReferenceDate());
            {
                std::lock_guard lock(lock_);
                if (outputStream_) {
                    appendPacket(reply, sizeof reply);
                    flushOutput();
                }
            }
        } else if (type == kHeadphoneStatus) {
            if (inLength_ < 8) continue;
            uint32_t status = getLE32(in_ + 4);
            inLength_ = 0;
            NetError e = makeError(100, std::string("Got headphone connection status: ") + statusText(status));
            reportClosed(status == kStatusClosedByUser, &e, platform::kStreamEventHasBytesAvailable);
            return;
        }
        inLength_ = 0;  // handled, or a word of no handled kind
    }
}

void EarphoneOutputConnection::streamHandleEvent(platform::Stream& stream, StreamEvent event) {
    switch (event) {
    case platform::kStreamEventHasSpaceAvailable: {
        std::lock_guard lock(lock_);
        if (queueBack_ != queueFront_ || outStart_ < outEnd_) sendPackets();
        break;
    }
    case platform::kStreamEventHasBytesAvailable:
        handleIncomingPackets();
        break;
    case platform::kStreamEventErrorOccurred:
        if (isDisconnectError(stream.streamError().code)) {
            NetError e = stream.streamError();
            // A write that finds the headphones gone can come before the reading of what they
            // said last, their "closed by user": that is read first, so their user's close is
            // not taken for a link to mend.
            if (&stream == outputStream_.get())
                while (!reportedClose_ && inputStream_ && inputStream_->hasBytesAvailable()) handleIncomingPackets();
            reportClosed(false, &e, platform::kStreamEventErrorOccurred);
        }
        break;
    case platform::kStreamEventEndEncountered:
        if (&stream == inputStream_.get()) reportClosed(false, nullptr, platform::kStreamEventEndEncountered);
        break;
    default:
        break;
    }
}
