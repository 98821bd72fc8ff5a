// Logging to standard error (the platform log). Free text, printf-style. Never call from the
// render thread.
//
// Every message is one line: its control characters are escaped (see escapeControlCharacters),
// because messages carry text from outside (file names, tags, peer names) that could otherwise
// clear or retitle the terminal, or forge log lines.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace platform {

enum class LogLevel { Debug, Info, Warning, Error };

void log(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void logv(LogLevel level, const char* fmt, va_list ap);
// Messages below this level are dropped. Default Info; QUORVANE_LOG=debug|info|warning|error.
void setLogLevel(LogLevel level);
LogLevel logLevel();

// The text with its control characters made visible: newline, carriage return and tab as "\\n",
// "\\r", "\\t", every other C0 control, DEL and the C1 controls (as bytes 0x80-0x9F of invalid
// UTF-8 or as code points U+0080-U+009F) as "\\xHH" of each byte. Printable text, including
// any other UTF-8, is unchanged. For outside text printed anywhere but the log (status lines).
std::string escapeControlCharacters(std::string_view text);

}  // namespace platform

#define QV_LOG(...) ::platform::log(::platform::LogLevel::Info, __VA_ARGS__)
#define QV_WARN(...) ::platform::log(::platform::LogLevel::Warning, __VA_ARGS__)
#define QV_ERROR(...) ::platform::log(::platform::LogLevel::Error, __VA_ARGS__)
#define QV_DEBUG(...) ::platform::log(::platform::LogLevel::Debug, __VA_ARGS__)
