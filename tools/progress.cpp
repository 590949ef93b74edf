// progress.cpp - the tools' progress line: the work's name and its share done in whole percent,
// written again only when the percent changes.
#include "tools/progress.h"

#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

// The work under way: where the line goes, whether it may be shown, when it may be, and what
// it shows now (-1: nothing yet).
static FILE* progressOut = nullptr;
static bool progressTerminal = false;
static std::chrono::steady_clock::time_point progressFrom;
static char progressWhat[64];
static int progressShown = -1;
static size_t progressWidth = 0;

// The delay before the line shows: work done in less time needs none.
constexpr double kProgressDelay = 1.0;

void ProgressBeginOn(FILE* out, bool terminal, double delay, const char* what)
{
    progressOut = out;
    progressTerminal = terminal;
    progressFrom = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(delay));
    snprintf(progressWhat, sizeof progressWhat, "%s", what);
    progressShown = -1;
    progressWidth = 0;
}

void ProgressBegin(const char* what)
{
#ifdef _WIN32
    const bool terminal = _isatty(_fileno(stderr)) != 0;
#else
    const bool terminal = isatty(fileno(stderr)) != 0;
#endif
    ProgressBeginOn(stderr, terminal, kProgressDelay, what);
}

void ProgressTell(void*, double done)
{
    if (!progressOut || !progressTerminal) return;
    if (progressShown < 0 && std::chrono::steady_clock::now() < progressFrom) return;
    const int percent = done <= 0 ? 0 : done >= 1 ? 100 : int(done * 100);
    if (percent == progressShown) return;
    char line[96];
    snprintf(line, sizeof line, "%s... %d%%", progressWhat, percent);
    fprintf(progressOut, "\r%s", line);
    fflush(progressOut);
    progressShown = percent;
    progressWidth = strlen(line);
}

void ProgressEnd()
{
    if (progressOut && progressShown >= 0) {
        fprintf(progressOut, "\r%*s\r", int(progressWidth), "");
        fflush(progressOut);
    }
    progressOut = nullptr;
    progressShown = -1;
}
