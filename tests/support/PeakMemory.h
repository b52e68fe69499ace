#pragma once

#include <fstream>
#include <string>

namespace corvane_test {

// Starts a new measure of the process's peak resident memory (Linux: clear_refs 5).
inline bool ResetPeakMemory()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// The process's peak resident memory in KiB since the last reset (VmHWM), -1 when unknown.
inline long PeakMemoryKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace corvane_test
