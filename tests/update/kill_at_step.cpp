// Loaded into the updater or the program by the kill tests (LD_PRELOAD). Counts the steps the
// process takes in its working folder, each rename or removal of a relative path, and kills
// the process with SIGKILL just before step CORVANE_KILL_AT_STEP (just after it when
// CORVANE_KILL_AFTER_STEP is "1"). Paths of libraries and the system are absolute and do not
// count, so the steps are the program's own and come in the same order at every run.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<long> steps{0};

long Setting(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::atol(value) : 0;
}

template <typename Call>
int Step(const char* path, Call call)
{
    static const long target = Setting("CORVANE_KILL_AT_STEP");
    static const bool after = Setting("CORVANE_KILL_AFTER_STEP") == 1;
    const bool counted = path && path[0] != '/';
    const long step = counted ? ++steps : 0;
    if (step != 0 && step == target && !after) kill(getpid(), SIGKILL);
    const int result = call();
    if (step != 0 && step == target && after) kill(getpid(), SIGKILL);
    return result;
}

template <typename Function>
Function Next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to)
{
    static const auto real = Next<int (*)(const char*, const char*)>("rename");
    return Step(from, [&] { return real(from, to); });
}

extern "C" int remove(const char* path)
{
    static const auto real = Next<int (*)(const char*)>("remove");
    return Step(path, [&] { return real(path); });
}

extern "C" int unlink(const char* path)
{
    static const auto real = Next<int (*)(const char*)>("unlink");
    return Step(path, [&] { return real(path); });
}
