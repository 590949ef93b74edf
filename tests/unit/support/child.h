// child.h - runs built programs as child processes for the tests: their standard streams into
// files, a descriptor or nowhere, their working folder, a cap on the files they write, a time
// limit, and how they ended.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// What a child is started with. A stream named by a path goes to that file (created or
// emptied; read for stdin); an empty path leaves the test's own stream.
struct ChildDesc {
    std::vector<std::string> args;  // args[0]: the program's path
    std::string dir;                // working folder; empty: the test's own
    std::string in;                 // stdin
    std::string out = "/dev/null";  // stdout
    std::string err = "/dev/null";  // stderr
    int errFd = -1;                 // >= 0: stderr is this descriptor instead (a terminal, say)
    long fileLimit = 0;             // > 0: RLIMIT_FSIZE, so that any longer write fails
};

// How a child ended.
struct ChildEnd {
    bool exited = false;  // by exit, with its status in code
    int code = -1;        // the exit status, -1 when it did not exit
    int signal = 0;       // the signal that ended it, or 0
    bool hung = false;    // it still ran at the time limit and was killed
};

// A child run to its end, with what it wrote to stdout and stderr.
struct ChildRun : ChildEnd {
    bool started = false;
    std::string out, err;
};

// Starts the child; its process id, or -1 when it could not be started (no such program, a
// stream that cannot be opened, a folder that is not there).
pid_t StartChild(const ChildDesc& desc);
// Waits for the child to end. seconds > 0: kills it (SIGKILL) when it still runs after them.
ChildEnd WaitChild(pid_t pid, int seconds = 0);
// Starts the child with stdout and stderr in scratch/.stdout and scratch/.stderr, waits as
// WaitChild does, and returns both texts; the two files are removed.
ChildRun RunChild(ChildDesc desc, const std::string& scratch, int seconds = 0);
// The exit status of an exited child, else minus its signal; -1000 when it cannot be told.
int ExitOrSignal(const ChildEnd& end);
