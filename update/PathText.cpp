/*
 * Shapes paths and names for messages and comparisons: an absolute path without "." steps, a
 * parent folder that falls back to ".", a quoted name, and ASCII-only lower case.
 */
#include "update/PathText.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string FullPath(const std::string& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    // When the absolute path cannot be built, the path comes back as given instead of failing.
    if (error) return path;
    fs::path full;
    for (const auto& step : absolute) {
        // With working folder "/opt/app", "./x.txt" becomes "/opt/app/./x.txt" and then
        // "/opt/app/x.txt"; ".." steps are kept.
        if (step != ".") full /= step;
    }
    return full.string();
}

std::string FolderOf(const std::string& path)
{
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

std::string LowerCase(std::string text)
{
    for (char& c : text) {
        // Only 'A' to 'Z' change, so bytes outside ASCII stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}
