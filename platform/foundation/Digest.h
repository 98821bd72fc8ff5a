// Digests of file contents, to recognise the same bytes under another name, and keyed digests.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The SHA-256 of the file's bytes as 64 lower-case hex digits; nullopt when it cannot be read.
// Reads in blocks (no whole-file buffer). Only a regular file is read: a FIFO or a device is
// refused without blocking. The reading stops (nullopt) once *cancel becomes true. Any thread.
std::optional<std::string> sha256OfFile(const std::string& path, const std::atomic<bool>* cancel = nullptr);
// HMAC-SHA256 of message under key, as 64 lower-case hex digits. Any thread.
std::string hmacSha256Hex(const std::string& key, const std::string& message);
// The MD5 digest (RFC 1321) of the bytes; nullopt when the crypto library offers no MD5. Any thread.
std::optional<std::array<uint8_t, 16>> md5Digest(const void* bytes, size_t length);

}  // namespace platform
