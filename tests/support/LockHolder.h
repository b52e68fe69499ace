/*
 * Runs a second lock taker in a forked child. The child tries JournalLock::Take for up to sixty
 * seconds, writes 'h' (held) or 'x' through the ready pipe, then blocks reading the letGo pipe.
 * The parent keeps only the letGo write end and stores the answer in held. Closing that end in
 * LetGo gives the child end of file, so it exits, and waitpid reaps it.
 */
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "update/UpdateRecords.h"

namespace corvane_test {

// Another instance in a process of its own: takes the lock on the program folder (the working
// directory) and holds it until LetGo or its destruction.
class LockHolder {
public:
    LockHolder()
    {
        int ready[2];
        int letGo[2];
        if (::pipe(ready) != 0 || ::pipe(letGo) != 0) throw std::runtime_error("no pipe");
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            ::close(letGo[1]);
            JournalLock lock;
            std::string error;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            char answer = lock.Take(deadline, error) == JournalLock::Taken::held ? 'h' : 'x';
            if (::write(ready[1], &answer, 1) != 1 || ::read(letGo[0], &answer, 1) < 0) ::_exit(1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(letGo[0]);
        letGoPipe = letGo[1];
        char answer = 0;
        held = ::read(ready[0], &answer, 1) == 1 && answer == 'h';
        ::close(ready[0]);
    }
    ~LockHolder() { LetGo(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool Holds() const { return held; }
    void LetGo()
    {
        // Set to -1 after the first call, so the destructor after an explicit LetGo neither closes
        // nor waits again.
        if (letGoPipe < 0) return;
        ::close(letGoPipe);
        letGoPipe = -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

private:
    pid_t pid = -1;
    int letGoPipe = -1;
    bool held = false;
};

}  // namespace corvane_test
