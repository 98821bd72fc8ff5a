// EarphoneInputConnection: one mixing device's connection on the headphones device. It parses
// the packets of the link, measures the offset between the two devices' clocks (six sync calls:
// the first answer is discarded, the next five averaged), decodes each audio block straight into
// a buffer of the shared player and schedules it at the time the mixing device named.
//
// Threads: everything runs on the connection thread (the headphones-mode screen's), whose run
// loop serves both streams; every delegate call comes on it. Reading never waits: bytes are
// gathered until a packet is whole. A packet still incomplete kPartialPacketTimeoutSec after its
// first byte is given up when the next bytes arrive (trouble -3): the bytes gathered for it are
// dropped (never more than are buffered) and parsing starts again with the new bytes.
// Mixer status 1 (the mixing device closed the link) ends the connection as close() does: the
// server forgets it, the delegate hears of it once, and no byte after it is read.
// The shared player (one for the process) is made on first use and released by terminate().
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "EarphoneCueing/AQPlayer.h"
#include "EarphoneCueing/HeadphonesProtocol.h"
#include "platform/net/TcpStream.h"

class EarphoneInputConnection;
class EarphoneConnectionServer;

// Connection thread. All required; the error may be null.
class EarphoneInputConnectionDelegate {
public:
    virtual ~EarphoneInputConnectionDelegate() = default;
    virtual void earphoneInputConnectionClosedByMixer(EarphoneInputConnection* c, const platform::NetError* withError) = 0;
    virtual void earphoneInputConnectionConnectionTrouble(EarphoneInputConnection* c, const platform::NetError* withError) = 0;
    virtual void earphoneInputConnectionDidClose(EarphoneInputConnection* c, const platform::NetError* withError) = 0;
    virtual void earphoneInputConnectionActive(EarphoneInputConnection* c) = 0;
};

class EarphoneInputConnection : public std::enable_shared_from_this<EarphoneInputConnection>,
                                public platform::StreamDelegate {
public:
    static constexpr uint32_t kPacketBufferBytes = headphones_protocol::kMaxPacketBytes;
    static constexpr double kPartialPacketTimeoutSec = 2.0;
    // Blocks due further ahead than this are not scheduled (a wrong clock or a hostile peer would
    // otherwise fill the queue with buffers that play in hours).
    static constexpr double kMaxScheduleAheadSec = 5.0;

    // Takes both streams, schedules them on the calling thread's run loop and opens them.
    static std::shared_ptr<EarphoneInputConnection> connectionWithInputStream(std::shared_ptr<platform::InputStream> input,
                                                                             std::shared_ptr<platform::OutputStream> output);
    ~EarphoneInputConnection() override;

    void setDelegate(EarphoneInputConnectionDelegate* delegate) { delegate_ = delegate; }
    EarphoneInputConnectionDelegate* delegate() const { return delegate_; }
    void setServer(EarphoneConnectionServer* server) { server_ = server; }
    EarphoneConnectionServer* server() const { return server_; }

    // Sends headphone status 1 when the stream has room, then closes both streams.
    void close();
    // Tests: drops the connection the way a crashed device does (a reset, no status).
    void abortForTesting();
    bool syncDone() const { return syncCount_ > 4; }
    int syncCount() const { return syncCount_; }
    double clockDiff() const { return clockDiff_; }
    bool isOpen() const { return inputStream_ != nullptr; }
    // Asks the shared player to reset (which leaves scheduled blocks playing).
    void resetAudioQueue();

    // The process's player, made on first use; terminate() releases it (at the end of the app).
    static AQPlayer& sharedPlayer();
    static void terminate();

    // Connection thread.
    void streamHandleEvent(platform::Stream& stream, platform::StreamEvent event) override;

private:
    EarphoneInputConnection() = default;
    void handleIncomingBytes();
    // Handles every whole packet gathered so far; answers false when the connection ended.
    bool parsePackets();
    void readSyncResponse(const uint8_t* body);
    void readADPCM(double startTime, const uint8_t* block, uint32_t length);
    void readMixerStatus(uint32_t status);
    void sendSyncCallForTimeStamp(double time);
    void sendStatus(int32_t status);
    void sendBytes(const uint8_t* bytes, size_t length, bool onlyWithRoom);
    void flushOutput();
    void onInputStreamEndEncountered();
    void closeStreams();

    EarphoneConnectionServer* server_ = nullptr;
    std::shared_ptr<platform::InputStream> inputStream_;
    std::shared_ptr<platform::OutputStream> outputStream_;
    double clockDiff_ = 0;
    EarphoneInputConnectionDelegate* delegate_ = nullptr;
    int syncCount_ = 0;
    // Bytes read but not yet handled: at most one packet (header + 8192-byte block) and a read.
    std::vector<uint8_t> packetBuffer_;
    size_t parsed_ = 0;
    uint64_t partialSinceHost_ = 0;  // when the incomplete packet at the front began; 0: none
    uint32_t blockReads_ = 0;        // incomplete reads of the block being gathered
    size_t lastMissing_ = 0;         // bytes the block still wanted after the previous read
    size_t lastReadBytes_ = 0;       // bytes the latest read brought
    // Sync calls and statuses not yet taken by the socket (whole packets only).
    std::vector<uint8_t> out_;
};
