#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace platform {

namespace {
LogLevel initialLevel() {
    const char* env = std::getenv("QUORVANE_LOG");
    if (!env) return LogLevel::Info;
    if (!strcmp(env, "debug")) return LogLevel::Debug;
    if (!strcmp(env, "warning")) return LogLevel::Warning;
    if (!strcmp(env, "error")) return LogLevel::Error;
    return LogLevel::Info;
}
std::atomic<LogLevel> gLevel{initialLevel()};
std::mutex gLogMutex;
}  // namespace

void setLogLevel(LogLevel level) { gLevel.store(level); }
LogLevel logLevel() { return gLevel.load(); }

void logv(LogLevel level, const char* fmt, va_list ap) {
    if (level < gLevel.load()) return;
    char msg[2048];
    vsnprintf(msg, sizeof msg, fmt, ap);
    static const char* names[] = {"debug", "info", "warning", "error"};
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t;
    localtime_r(&ts.tv_sec, &t);
    std::lock_guard lock(gLogMutex);
    std::fprintf(stderr, "%02d:%02d:%02d.%03ld quorvane[%s] %s\n", t.tm_hour, t.tm_min, t.tm_sec,
                 ts.tv_nsec / 1000000, names[int(level)], msg);
}

void log(LogLevel level, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    logv(level, fmt, ap);
    va_end(ap);
}

}  // namespace platform
