// AudioBackend: where a graph's rendered frames go, and what drives its render cycles.
//
// The graph calls open() from initialize(), start()/stop() from its own start()/stop() and close()
// from uninitialize(); each backend then calls AudioGraph::render() on its render thread. Once
// stop() has returned the backend calls render() no more until the next start().
#pragma once

#include "platform/audio/AudioTypes.h"

namespace platform {

class AudioGraph;

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // Control thread (the graph's caller). The graph outlives the open..close span.
    virtual OSStatus open(AudioGraph* graph) = 0;
    virtual OSStatus start() = 0;
    virtual OSStatus stop() = 0;
    virtual void close() = 0;
    // Short name for logs: "offline", "null", "device".
    virtual const char* name() const = 0;
};

}  // namespace platform
