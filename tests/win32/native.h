// native.h - native Linux programs started from a test under Wine: where the native build's
// tools are, the Unix names of the test's files, and the exit code of a native run, which Wine
// does not hand back (it starts the program but gives no process handle for it).
#pragma once
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"

// The Unix name of a Windows path, through Wine's own kernel32 export; empty when there is
// none (not under Wine).
inline std::string UnixPath(const std::string& winPath)
{
    typedef char*(CDECL * ToUnix)(LPCWSTR);
    static ToUnix toUnix =
        (ToUnix)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    if (!toUnix) return "";
    wchar_t w[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, winPath.c_str(), -1, w, MAX_PATH)) return "";
    char* u = toUnix(w);
    if (!u) return "";
    std::string r = u;
    HeapFree(GetProcessHeap(), 0, u);
    return r;
}

// The Unix folder of the native build's tools: TARN_NATIVE_TOOLS when set (test.sh sets it),
// else the native build beside this one (build/native/tools, winToolDir being build/win32/tools).
inline std::string NativeTools(const std::string& winToolDir)
{
    const char* env = getenv("TARN_NATIVE_TOOLS");
    if (env && *env) return env;
    std::string tools = UnixPath(winToolDir + "\\..\\..\\native\\tools");
    return tools;
}

// True when the native tool exists (the native build is there to be run).
inline bool NativeToolThere(const std::string& unixPath)
{
    std::string win = "Z:" + unixPath;  // drive Z: is the root of the Unix file system
    for (char& c : win)
        if (c == '/') c = '\\';
    return GetFileAttributesA(win.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A native run: its stderr and, once it has ended, its exit code in files of the test's folder.
struct NativeRun {
    std::string scriptPath, errPath, statusPath;  // Windows names
    bool started = false;
};

// Starts the native program (a Unix path) with args (Unix paths where they name files),
// through /bin/sh, which writes its exit code when it ends. scratch: a Windows folder.
inline NativeRun StartNative(const std::string& program, const std::vector<std::string>& args,
                             const std::string& scratch)
{
    static int runs = 0;
    std::string n = std::to_string(++runs) + "-" + std::to_string(GetCurrentProcessId());
    NativeRun run;
    std::string script = run.scriptPath = scratch + "\\native-" + n + ".sh";
    run.errPath = scratch + "\\native-" + n + ".err";
    run.statusPath = scratch + "\\native-" + n + ".status";
    FILE* f = fopen(script.c_str(), "wb");
    if (!f) return run;
    fputs("err=$1; status=$2; shift 2\n"
          "\"$@\" </dev/null >/dev/null 2>\"$err\"\n"
          "echo $? >\"$status.tmp\"\n"
          "mv \"$status.tmp\" \"$status\"\n",
          f);
    fclose(f);
    std::vector<std::string> words = {"/bin/sh", UnixPath(script), UnixPath(run.errPath),
                                      UnixPath(run.statusPath), program};
    words.insert(words.end(), args.begin(), args.end());
    std::string line = CommandLine(words);
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof pi);
    run.started = CreateProcessA(NULL, buf.data(), NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi) != 0;
    // For a Unix program Wine fills in no handles to close.
    return run;
}

// Waits for a native run to end (timeoutMs at most): its exit code, or -1; *err its stderr.
inline int FinishNative(const NativeRun& run, std::string* err = nullptr, DWORD timeoutMs = 60000)
{
    if (!run.started) return -1;
    DWORD start = GetTickCount();
    while (GetFileAttributesA(run.statusPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (GetTickCount() - start > timeoutMs) return -1;
        Sleep(5);
    }
    int code = -1;
    if (FILE* f = fopen(run.statusPath.c_str(), "rb")) {
        if (fscanf(f, "%d", &code) != 1) code = -1;
        fclose(f);
    }
    if (err) {
        err->clear();
        if (FILE* f = fopen(run.errPath.c_str(), "rb")) {
            char buf[4096];
            size_t got;
            while ((got = fread(buf, 1, sizeof buf, f)) > 0) err->append(buf, got);
            fclose(f);
        }
    }
    DeleteFileA(run.statusPath.c_str());
    DeleteFileA(run.errPath.c_str());
    DeleteFileA(run.scriptPath.c_str());
    return code;
}
