// BufferManagerDelegate: what a buffer manager asks its deck before reusing a buffer. Called on
// the deck's read thread while the manager's lock is held: answers must be quick and must not
// take the deck's channel lock.
#pragma once

class AudioFrameBuffer;

class BufferManagerDelegate {
public:
    virtual ~BufferManagerDelegate() = default;
    // The deck plays a loop that is switched on.
    virtual bool onLoop() = 0;
    // It does, and the play position is inside the loop.
    virtual bool inLoop() = 0;
    // Whether the buffer may be refilled now (NO keeps a looped buffer alive).
    virtual bool canOverwriteBuffer(AudioFrameBuffer* buffer) = 0;
};
