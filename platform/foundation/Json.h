// A small JSON reader into Value and writer from Value, for the layout files and the loopback
// service registry (whose files python3 peers read and write). Objects become dictionaries,
// arrays arrays, integers Int, other numbers Real, true/false Bool, null Null. Errors carry the
// line and column of the fault; nothing is half-returned.
//
// Threads: every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform::json {

struct ParseResult {
    std::optional<Value> value;  // nullopt on error
    std::string error;           // "line L, column C: what"
};

struct ParseOptions {
    // "//" to the end of a line counts as white space (the layout files are written by hand).
    // Off for files that other programs write: those are plain JSON.
    bool lineComments = false;
};

ParseResult parse(std::string_view text, ParseOptions options = {});

// The value as one line of JSON, with ", " and ": " between items as python3's json.dumps writes
// them. Dictionary keys come out in the Value's (sorted) order. Strings are copied byte for byte
// but for the quote, the backslash and control characters, which are escaped; so UTF-8 stays as
// it is. Data, dates and objects, and numbers JSON cannot hold (infinities, NaN), are written as
// null.
std::string write(const Value& value);

// A string as a JSON string literal, quotes included, appended to `out` (the escaping of write).
void appendString(std::string& out, std::string_view text);

}  // namespace platform::json
