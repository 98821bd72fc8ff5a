// UploadSpace: the bytes that uploads under way may still write, per file system, shared by every
// server of the process that takes files from peers (the party server and the desktop-transfer
// server, whose files both end in the documents folder). An upload is let in only when the free
// space, less what the uploads already under way will still write there, less its own size,
// stays above the reserve: uploads arriving together can no longer each pass a check of the free
// space alone and then fill the disk between them (and stop the mix recording).
//
// A Promise is one upload's share. It shrinks as the upload's bytes arrive (they are on the disk
// then, and the free space shows them) and is given back whole when the upload ends in any way:
// stored, refused or cut off (the Promise is released or destroyed).
//
// Threads: any; the ledger has a lock of its own, held for a few arithmetic steps only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class UploadSpace {
public:
    class Promise {
    public:
        Promise() = default;
        ~Promise() { release(); }
        Promise(Promise&& other) noexcept;
        Promise& operator=(Promise&& other) noexcept;
        Promise(const Promise&) = delete;
        Promise& operator=(const Promise&) = delete;

        // The upload's next bytes arrived: that much less is still to come.
        void consume(uint64_t bytes);
        // The upload ended: what was still promised is free for others.
        void release();
        // bytes more, when freeSpace less everything promised on the disk less bytes stays above
        // reserve; false (the promise as it was) otherwise, or when none is held.
        bool grow(uint64_t bytes, uint64_t freeSpace, uint64_t reserve);
        // Bytes still promised.
        uint64_t bytes() const { return bytes_; }
        bool held() const { return held_; }
        explicit operator bool() const { return held_; }

    private:
        friend class UploadSpace;
        uint64_t disk_ = 0;
        uint64_t bytes_ = 0;
        bool held_ = false;
    };

    // The room an upload holds on the disk beyond what it has sent: its declared length is not
    // held whole (a slow upload declaring a gigabyte would keep it from every other peer for as
    // long as it goes on); the room grows as the bytes come.
    static constexpr uint64_t kRoomAheadBytes = 8ull * 1024 * 1024;
    // Whether p holds room for the next size bytes of an upload that has toCome bytes still to
    // come (size among them): it is grown ahead of the bytes, by grow(more), to a full room (or
    // what is still to come) whenever less than half of one is left.
    static bool roomAhead(Promise& p, uint64_t size, uint64_t toCome, const std::function<bool(uint64_t more)>& grow);
    // A promise of bytes on the file system that holds folder, when freeSpace (that file system's
    // free bytes, or a stand-in's figure) less the bytes already promised there less bytes is
    // still above reserve; an empty (not held) promise otherwise.
    static Promise promise(const std::string& folder, uint64_t freeSpace, uint64_t bytes, uint64_t reserve);
    // The free bytes of the file system that holds folder: the stand-in's figure when one is set
    // (tests, and the application's option for trying low storage), for every server that takes
    // uploads; none when it cannot be told.
    static std::optional<uint64_t> freeSpace(const std::string& folder);
    // Sets the stand-in (none: the real free space again). Process-wide.
    static void setFreeSpaceProbe(std::function<uint64_t()> probe);
    // Bytes promised on the file system that holds folder.
    static uint64_t promisedBytes(const std::string& folder);
    // freeSpace less the bytes promised on folder's file system, less the caller's own share
    // (0 when less is promised than that).
    static uint64_t unpromisedSpace(const std::string& folder, uint64_t freeSpace, uint64_t ownShare = 0);
};
