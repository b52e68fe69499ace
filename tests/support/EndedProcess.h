#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane_test {

// The number of a process that has ended, for the temporary names a writer that is gone leaves.
inline pid_t EndedProcess()
{
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace corvane_test
