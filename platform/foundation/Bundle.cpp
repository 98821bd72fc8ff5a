/*
 * Reads Info.plist into a dictionary and looks up single keys in it, answering failures with empty
 * values.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace platform::bundle {

Value infoDictionary() {
    std::string path = paths::resourcePath("Info.plist");
    // An empty path is answered without a warning; an unreadable file or one without a dictionary
    // is logged.
    if (path.empty()) return Value::dict();
    std::string error;
    auto v = plist::readFile(path, &error);
    if (!v || !v->isDict()) {
        QV_WARN("cannot read %s: %s", path.c_str(), error.empty() ? "not a dictionary" : error.c_str());
        return Value::dict();
    }
    return *v;
}

Value infoValue(std::string_view key) {
    Value info = infoDictionary();
    const Value* v = info.get(key);
    return v ? *v : Value();
}

}  // namespace platform::bundle
