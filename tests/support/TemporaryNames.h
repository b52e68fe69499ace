#pragma once

#include <filesystem>
#include <string>

#include "update/WholeFile.h"

namespace corvane_test {

// The path of the temporary file that WholeFile names for target and kind, written on this
// machine by process (its n-th one).
inline std::string TemporaryName(const std::string& target, const std::string& kind, long long process, int n = 0)
{
    const std::filesystem::path path(target);
    const std::string name = "." + path.filename().string() + "." + kind + "-" + ThisMachine() + "-" +
                             std::to_string(process) + "-" + std::to_string(n);
    return (path.parent_path() / name).string();
}

}  // namespace corvane_test
