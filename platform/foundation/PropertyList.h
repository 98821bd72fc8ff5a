// Property lists: the binary format ("bplist00", the files "data.bin", "playlists.bin",
// "videos.dat") and the XML format (Info.plist, exports).
//
// The binary reader and writer are our own: dates are 64-bit floats in the file, and the
// library's distant past (-63114076800 s) must survive a round trip, which libplist's 32-bit
// date interface cannot carry. XML is read through libplist and written by us.
//
// Every Value type except Object can be stored; null is refused by the writer (property lists
// have no null). Reading never throws: a damaged file answers nullopt with an error text.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platform::plist {

std::optional<Data> writeBinary(const Value& v, std::string* error = nullptr);
std::optional<std::string> writeXml(const Value& v, std::string* error = nullptr);
// Reads either format (binary when it starts with "bplist00").
std::optional<Value> read(const Data& bytes, std::string* error = nullptr);
std::optional<Value> read(std::string_view bytes, std::string* error = nullptr);
// Reads a file of either format.
std::optional<Value> readFile(const std::string& path, std::string* error = nullptr);
// Writes a binary property list atomically.
bool writeBinaryFile(const std::string& path, const Value& v, mode_t mode = 0644, std::string* error = nullptr);

}  // namespace platform::plist
