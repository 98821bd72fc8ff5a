// A small JSON reader into Value, for the layout files. Objects become dictionaries, arrays
// arrays, integers Int, other numbers Real, true/false Bool, null Null. Errors carry the line and
// column of the fault; nothing is half-returned.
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

ParseResult parse(std::string_view text);

}  // namespace platform::json
