// Bundle: the edition's facts from "Info.plist" in the resources folder (paths::resourcePath).
//
// The file is read afresh at every call, so a test (or a tool) that points the resources folder
// elsewhere sees that folder's Info.plist at once. Any thread.
#pragma once

#include <string_view>

#include "platform/foundation/Value.h"

namespace platform::bundle {

// The whole Info.plist dictionary; an empty dictionary when the file is missing or unreadable.
Value infoDictionary();
// One key of it; a null Value when absent.
Value infoValue(std::string_view key);

}  // namespace platform::bundle
