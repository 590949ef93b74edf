// run_program.h - runs a built program from the Win32 tests with its output caught: the exit
// code, stdout and stderr as text.
#pragma once
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "process.h"

struct Result {
    DWORD code = 0xFFFFFFFF;
    std::string out, err;
};

// The text of a file, with the CR of text-mode line ends dropped.
inline std::string ReadText(const std::string& path)
{
    std::string s;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    std::string t;
    for (char c : s)
        if (c != '\r') t += c;
    return t;
}

inline HANDLE Inheritable(const std::string& path)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, NULL);
}

// A program started with its stdout and stderr in files of scratch.
struct Started {
    HANDLE process = NULL;
    HANDLE thread = NULL;  // its first thread, while it waits to be resumed
    std::string outPath, errPath;
};

// Starts program; suspended: made but held before its first instruction until Resume, so that
// two programs can be set going within a moment of each other.
inline Started StartProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::string& scratch, bool suspended = false)
{
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    // Fresh names for every run, so no output of an earlier run is ever read.
    static int runs = 0;
    std::string n = std::to_string(++runs);
    Started s;
    s.outPath = scratch + "\\stdout" + n + ".txt";
    s.errPath = scratch + "\\stderr" + n + ".txt";
    HANDLE out = Inheritable(s.outPath), err = Inheritable(s.errPath);
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi;
    std::string cmd = CommandLine(words);
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    DWORD flags = CREATE_NO_WINDOW | (suspended ? CREATE_SUSPENDED : 0);
    if (CreateProcessA(NULL, line.data(), NULL, NULL, TRUE, flags, NULL, NULL, &si, &pi)) {
        s.process = pi.hProcess;
        if (suspended)
            s.thread = pi.hThread;
        else
            CloseHandle(pi.hThread);
    }
    CloseHandle(out);
    CloseHandle(err);
    return s;
}

// Lets a program started suspended run.
inline void Resume(Started& s)
{
    if (!s.thread) return;
    ResumeThread(s.thread);
    CloseHandle(s.thread);
    s.thread = NULL;
}

// Waits for a started program (a minute at most) and takes its output.
inline Result FinishProgram(Started& s)
{
    Resume(s);
    Result r;
    r.code = FinishProcess(s.process);
    s.process = NULL;
    r.out = ReadText(s.outPath);
    r.err = ReadText(s.errPath);
    DeleteFileA(s.outPath.c_str());
    DeleteFileA(s.errPath.c_str());
    return r;
}

// Runs program with args, its stdout and stderr caught in files, waiting at most a minute.
inline Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& scratch)
{
    Started s = StartProgram(program, args, scratch);
    return FinishProgram(s);
}
