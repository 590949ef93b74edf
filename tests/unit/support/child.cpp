// child.cpp - the tests' child processes: fork, the streams and limits set in the child, exec,
// and an exec failure reported back through a pipe that the exec closes.
#include "support/child.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Points descriptor fd at path opened with flags; true when path is empty (fd kept as is).
// Only async-signal-safe calls: it runs between fork and exec.
bool Redirect(int fd, const std::string& path, int flags)
{
    if (path.empty()) return true;
    int f = open(path.c_str(), flags, 0644);
    if (f < 0) return false;
    bool ok = f == fd || dup2(f, fd) == fd;
    if (f != fd) close(f);
    return ok;
}

// The child's side: sets it up, becomes the program, and reports errno on the pipe when any
// step fails.
[[noreturn]] void BecomeChild(const ChildDesc& desc, char* const* argv, int report)
{
    const int create = O_WRONLY | O_CREAT | O_TRUNC;
    bool ok = Redirect(0, desc.in, O_RDONLY) && Redirect(1, desc.out, create) &&
              (desc.errFd >= 0 ? dup2(desc.errFd, 2) == 2 : Redirect(2, desc.err, create)) &&
              (desc.dir.empty() || chdir(desc.dir.c_str()) == 0);
    if (ok && desc.fileLimit > 0) {
        struct rlimit rl = {rlim_t(desc.fileLimit), rlim_t(desc.fileLimit)};
        ok = setrlimit(RLIMIT_FSIZE, &rl) == 0;
    }
    if (ok) execv(argv[0], argv);
    int e = errno;
    ssize_t told = write(report, &e, sizeof e);
    (void)told;  // nothing more to do when even that fails
    _exit(127);
}

std::string Slurp(const std::string& path)
{
    std::string s;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
    }
    return s;
}

}  // namespace

pid_t StartChild(const ChildDesc& desc)
{
    if (desc.args.empty()) return -1;
    // Everything the child needs is made here: after fork it may not allocate.
    std::vector<std::string> args = desc.args;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        BecomeChild(desc, argv.data(), report[1]);
    }
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return -1;
    }
    // The pipe closes at the exec; a number on it is the errno of a step that failed.
    int err = 0;
    ssize_t n;
    while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n > 0) {
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

ChildEnd WaitChild(pid_t pid, int seconds)
{
    ChildEnd end;
    int status = 0;
    pid_t r;
    if (seconds > 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while ((r = waitpid(pid, &status, WNOHANG)) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                end.hung = true;
                kill(pid, SIGKILL);
                r = waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else {
        while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
    }
    if (r != pid) return end;
    end.exited = WIFEXITED(status);
    end.code = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return end;
}

ChildRun RunChild(ChildDesc desc, const std::string& scratch, int seconds)
{
    desc.out = scratch + "/.stdout";
    desc.err = scratch + "/.stderr";
    ChildRun run;
    pid_t pid = StartChild(desc);
    run.started = pid > 0;
    if (run.started) static_cast<ChildEnd&>(run) = WaitChild(pid, seconds);
    run.out = Slurp(desc.out);
    run.err = Slurp(desc.err);
    unlink(desc.out.c_str());
    unlink(desc.err.c_str());
    return run;
}

int ExitOrSignal(const ChildEnd& end)
{
    if (end.exited) return end.code;
    return end.signal ? -end.signal : -1000;
}
