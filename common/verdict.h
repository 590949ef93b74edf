// verdict.h - what an operation of the core gives back: done, or a failure's message and the
// exit code a command line ends with. A face turns it into a box, a stderr line or a JSON field.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct Verdict {
    int code = 0;          // 0: done; else the exit code of the failure
    std::string message;   // why it failed, one or more lines; empty when done
    explicit operator bool() const { return code == 0; }
};

// The exit code of a refusal: the ROM, a file or the bank does not allow what was asked.
constexpr int kVerdictRefused = 1;

#ifdef __MINGW32__
#define VERDICT_FORMAT(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#else
#define VERDICT_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

inline Verdict Done() { return Verdict(); }

// A failure with code and message.
inline Verdict FailedWith(int code, std::string message)
{
    Verdict v;
    v.code = code;
    v.message = std::move(message);
    return v;
}

// A failure with code and the message formatted as printf formats it.
inline Verdict Failed(int code, const char* fmt, ...) VERDICT_FORMAT(2, 3);
inline Verdict Failed(int code, const char* fmt, ...)
{
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    char text[512];
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::vector<char> longer;
    if (n >= int(sizeof text)) {
        longer.resize(size_t(n) + 1);
        vsnprintf(longer.data(), longer.size(), fmt, again);
    }
    va_end(again);
    if (n < 0) n = 0;
    return FailedWith(code, std::string(longer.empty() ? text : longer.data(), size_t(n)));
}

// v with prefix (such as "bank.toml:12: ") before its message when it failed; v itself when
// it is done.
inline Verdict Within(const std::string& prefix, Verdict v)
{
    if (!v) v.message = prefix + v.message;
    return v;
}
