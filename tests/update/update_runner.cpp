// One start's update step in a program folder, as the program runs it: construct (clean-up),
// check, update. The kill tests start it as a process of its own and cut it off.
// Usage: update_runner <program folder> <update site address>; the CA bundle comes from
// CORVANE_CA_BUNDLE. Exit status 0 when an update was installed, 1 when there was none,
// 2 when it failed.

#include "update/AppUpdater.h"

#include <filesystem>
#include <iostream>
#include <stdexcept>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: update_runner <program folder> <update site address>\n";
        return 2;
    }
    try {
        std::filesystem::current_path(argv[1]);
        AppUpdater updater(argv[2], "1.0.3");
        return updater.CheckForUpdate() && updater.Update() ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 2;
    }
}
