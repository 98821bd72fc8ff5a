// Digests of file contents, to recognise the same bytes under another name, and keyed digests.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The SHA-256 of the file's bytes as 64 lower-case hex digits; nullopt when it cannot be read.
// Reads in blocks (no whole-file buffer). Any thread.
std::optional<std::string> sha256OfFile(const std::string& path);
// HMAC-SHA256 of message under key, as 64 lower-case hex digits. Any thread.
std::string hmacSha256Hex(const std::string& key, const std::string& message);

}  // namespace platform
