// A port of 127.0.0.1 that nothing listens on at the moment of asking, for a benchmark's own
// servers and the tools it starts.
#pragma once

#include <cstdint>

#include "platform/net/HttpServer.h"

namespace qvbench {

inline uint16_t freeLoopbackPort() {
    platform::net::HttpServer probe;
    probe.setInterface("127.0.0.1");
    probe.start();
    uint16_t port = probe.port();
    probe.stop();
    return port;
}

}  // namespace qvbench
