/*
 * Words the log lines and user notes about damaged stored files, and has the copy made that they
 * mention. The path keepCopyAside() answers can go to readInPart() as kept, where an empty one
 * switches the note to say that the file is left as it was.
 */
#include "platform/foundation/StoredDamage.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"

namespace platform::storeddamage {

std::string keepCopyAside(const std::string& path, const std::string& label) {
    std::string kept = files::keepCopyAside(path);
    if (kept.empty())
        QV_ERROR("%s cannot be kept aside; it is not saved over", label.c_str());
    else
        QV_WARN("%s as it was is kept as %s", label.c_str(), paths::lastComponent(kept).c_str());
    return kept;
}

// An empty list gives "", as front() needs at least one element.
std::string firstOfProblems(const std::vector<std::string>& problems) {
    if (problems.empty()) return "";
    std::string text = problems.front();
    if (problems.size() > 1) text += " (and " + std::to_string(problems.size() - 1) + " more; the log names them all)";
    return text;
}

std::string readInPart(const std::string& fileName, const std::vector<std::string>& problems, const std::string& kept,
                       const std::string& store) {
    return fileName + " could not be read whole: " + firstOfProblems(problems) +
           (kept.empty() ? ". It is left as it was, and not saved over."
                         : ". The file as it was is kept as " + paths::lastComponent(kept) + "; what could be read is in the " +
                               store + ".");
}

std::string unreadable(const std::string& label, const std::string& error, const std::string& aside,
                       const std::string& outcome) {
    // The outcome follows whether or not the file was kept, so its wording has to fit after both
    // "It could not be kept aside; " and "It is kept as <name>; ".
    return label + " cannot be read (" + error + "). " +
           (aside.empty() ? std::string("It could not be kept aside") : "It is kept as " + paths::lastComponent(aside)) +
           "; " + outcome + ".";
}

}  // namespace platform::storeddamage
