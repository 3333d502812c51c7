/*
 * Opens a named file for reading after ruling out a folder.
 */
#include "input/open.h"

#include <filesystem>
#include <system_error>

#include "base/error.h"

std::ifstream openInputFile(const std::string& name, const std::string& what,
                            const std::string& longText, const std::string& shortText) {
    // With an error code, a path that cannot be examined counts as no folder instead of throwing.
    std::error_code ignored;
    if (!name.empty() && std::filesystem::is_directory(name, ignored)) {
        const std::string text = "The " + what + " " + name + " is a folder, not a file.";
        fail("ERROR: " + text, text);
    }
    std::ifstream in(name);
    if (!in) fail(longText, shortText);
    return in;
}
