// EarphoneOutputConnection: the sending end of the remote-headphones link, on the mixing device.
//
// It holds the stream pair to one headphones device, takes cue audio from the engine's remote-cue
// thread, reduces it to 22050 Hz mono, queues it in a ring of 16 chunks, encodes each chunk as an
// ADPCM block and writes it as an audio packet; it answers the device's clock-sync calls at once
// and tells its delegate when the link ends.
//
// Threads:
// - The remote-cue thread calls sendAudio() (and sendResetAudioQueue()); both only copy into the
//   ring under the lock or queue work, never wait on the network and allocate nothing on the
//   audio path beyond the queued call. The caller holds the connection by shared ownership.
// - Everything else runs on the connection thread, the thread that made the connection: its run
//   loop serves both streams; packet writing, reading, closing and every delegate call happen
//   there.
// - One recursive lock guards the ring, both indexes, the output buffer and the presence of the
//   streams.
// Writing: packets go into an output buffer of kOutputBufferBytes that takes whole packets only
// and is written to the socket as far as it takes; a packet that does not fit whole is dropped,
// so the far end never sees half a packet. Chunks wait in the ring while the buffer is full; a
// chunk arriving with the ring full drops only the oldest waiting chunk.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AudioUtils/Headphones.h"
#include "EarphoneCueing/HeadphonesProtocol.h"
#include "platform/net/ServiceDirectory.h"
#include "platform/net/TcpStream.h"

class EarphoneOutputConnection;

// Connection thread. Both required.
class EarphoneOutputConnectionDelegate {
public:
    virtual ~EarphoneOutputConnectionDelegate() = default;
    // Closing has finished; the streams are gone.
    virtual void earphoneOutputConnectionCompletedClosing(EarphoneOutputConnection* connection) = 0;
    // The link ended from the far side or the network; heard once per connection. streamEvent is
    // the event that showed it: 2 bytes available (a read), 8 error, 16 end of stream.
    virtual void earphoneOutputConnection(EarphoneOutputConnection* connection, bool didCloseByUser,
                                          const platform::NetError* withError, platform::StreamEvent streamEvent) = 0;
};

struct AudioChunkForADPCM {
    double timestampSinceReferenceTime = 0;  // seconds since 2001-01-01, the mixing device's clock
    uint32_t cSamples = 0;
    int16_t audioData[headphones_protocol::kMaxChunkSamples];  // mono, 22050 Hz
    uint8_t bFilled = 0;
    uint8_t bSent = 0;
};

class EarphoneOutputConnection : public std::enable_shared_from_this<EarphoneOutputConnection>,
                                 public platform::StreamDelegate {
public:
    static constexpr uint32_t kQueueSlots = 16;
    static constexpr size_t kOutputBufferBytes = 64 * 1024;
    // How long close() waits on the connection thread for its last statuses to leave: a close
    // right after connecting, or behind audio the far end has not taken yet, would otherwise lose
    // them and the headphones would take a deliberate close for a broken link.
    static constexpr double kCloseFlushSeconds = 0.5;

    // Connection thread (the caller's, which must serve its run loop). Null when the resolved
    // service yields no stream pair.
    static std::shared_ptr<EarphoneOutputConnection> connectionWithNetService(const platform::ServiceRecord& service,
                                                                            EarphoneOutputConnectionDelegate* delegate);
    // Takes both streams, schedules and opens them on the calling thread's run loop.
    static std::shared_ptr<EarphoneOutputConnection> initWithInputStream(std::shared_ptr<platform::InputStream> input,
                                                                       std::shared_ptr<platform::OutputStream> output,
                                                                       EarphoneOutputConnectionDelegate* delegate);
    ~EarphoneOutputConnection() override;

    // Any thread (the remote-cue thread). Copies what it needs before returning.
    void sendAudio(const short* samples, uint32_t frames, double startDate, const Headphones::StreamFormat& format);
    // Any thread: mixer status 2 is sent on the connection thread.
    void sendResetAudioQueue();
    // Connection thread: mixer status 2 and 1, streams closed, then the delegate hears of it.
    void close();

    bool queueEmpty() const;
    uint32_t queueSize() const;
    const std::string& peerName() const { return peerName_; }
    bool isOpen() const;
    // Whole packets dropped because the output buffer had no room for them.
    uint64_t droppedPackets() const { return dropped_.load(); }

    // Connection thread.
    void streamHandleEvent(platform::Stream& stream, platform::StreamEvent event) override;

private:
    EarphoneOutputConnection() = default;
    void sendPackets();
    void handleIncomingPackets();
    void sendStatus(uint32_t status);
    bool appendPacket(const uint8_t* bytes, size_t length);
    void flushOutput();
    void resetAudioQueue();
    void reportClosed(bool byUser, const platform::NetError* error, platform::StreamEvent event);
    void scheduleSend();

    std::string peerName_;
    std::shared_ptr<platform::InputStream> inputStream_;
    std::shared_ptr<platform::OutputStream> outputStream_;
    platform::RunLoop* connectionThread_ = nullptr;
    std::array<AudioChunkForADPCM, kQueueSlots> audioChunkQueue_;
    uint32_t queueBack_ = 0;
    uint32_t queueFront_ = 0;
    EarphoneOutputConnectionDelegate* delegate_ = nullptr;
    uint8_t packetBuffer_[headphones_protocol::kMaxPacketBytes + 4];
    mutable std::recursive_mutex lock_;
    // Output buffer: preallocated, bytes [outStart_, outEnd_) wait for the socket.
    std::vector<uint8_t> out_;
    size_t outStart_ = 0, outEnd_ = 0;
    // Incoming bytes of a packet not complete yet (the longest body read here is 8 bytes).
    uint8_t in_[16];
    size_t inLength_ = 0;
    bool reportedClose_ = false;
    std::atomic<bool> sendScheduled_{false};
    std::atomic<uint64_t> dropped_{0};
};
