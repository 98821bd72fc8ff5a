// Logging to standard error (the platform log). Free text, printf-style. Never call from the
// render thread.
#pragma once

#include <cstdarg>

namespace platform {

enum class LogLevel { Debug, Info, Warning, Error };

void log(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void logv(LogLevel level, const char* fmt, va_list ap);
// Messages below this level are dropped. Default Info; QUORVANE_LOG=debug|info|warning|error.
void setLogLevel(LogLevel level);
LogLevel logLevel();

}  // namespace platform

#define QV_LOG(...) ::platform::log(::platform::LogLevel::Info, __VA_ARGS__)
#define QV_WARN(...) ::platform::log(::platform::LogLevel::Warning, __VA_ARGS__)
#define QV_ERROR(...) ::platform::log(::platform::LogLevel::Error, __VA_ARGS__)
#define QV_DEBUG(...) ::platform::log(::platform::LogLevel::Debug, __VA_ARGS__)
