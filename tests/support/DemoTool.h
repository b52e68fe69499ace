#pragma once

// Runs the program that writes the program folder's demonstration files, as the build does.

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace corvane_test {

// Returns the tool's exit status (-1 when it did not end normally); its output is dropped.
inline int RunDemoTool(const std::vector<std::string>& arguments)
{
    std::string command = "'" + std::string(CORVANE_DEMO_TOOL) + "'";
    for (const std::string& argument : arguments) {
        command += " '" + argument + "'";
    }
    command += " > /dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace corvane_test
