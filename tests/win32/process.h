// process.h - starts the built tools from the Win32 tests: a command line of quoted words, a
// process started detached or with its output in files, and the wait for its exit code.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// A command line of quoted words, built by appending (g++ 12 at -O3 takes the operator+
// chains for overlapping copies).
inline std::string CommandLine(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& w : words) {
        if (!line.empty()) line.push_back(' ');
        line.push_back('"');
        line.append(w);
        line.push_back('"');
    }
    return line;
}

// Starts a command line; the process handle, or null. With out and err (inheritable handles)
// its output goes there and it shows no console window. Without them it starts detached from
// any console: no console host is made for it, so none can outlive a run that was terminated
// while it started, and its output goes nowhere.
inline HANDLE StartProcess(const std::string& cmd, HANDLE out = NULL, HANDLE err = NULL)
{
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    const bool handles = out || err;
    if (handles) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = out;
        si.hStdError = err;
    }
    PROCESS_INFORMATION pi;
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    const DWORD flags = handles ? CREATE_NO_WINDOW : DETACHED_PROCESS;
    if (!CreateProcessA(NULL, line.data(), NULL, NULL, handles, flags, NULL, NULL, &si, &pi))
        return NULL;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Waits up to timeoutMs for the process to end and releases its handle; its exit code, or
// 0xFFFFFFFF when there is none (a null handle, or a process that was still running and has
// been terminated).
inline DWORD FinishProcess(HANDLE process, DWORD timeoutMs = 60000)
{
    if (!process) return 0xFFFFFFFF;
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process, &code);
    else
        TerminateProcess(process, 99);
    CloseHandle(process);
    return code;
}
