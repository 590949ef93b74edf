// posix_test.cpp - the recorder that the native tests link in place of posix_console.cpp: boxes
// recorded (and written to stderr), choosers answered from a queue, sounds recorded instead
// of played, tool runs recorded (and failed on request), the executable's path as set.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/posix.h"
#include "platform/posix_test.h"

static std::vector<PlatBox> boxes;
static std::vector<PlatChooserCall> choosers;
static std::vector<PlatRun> runs;
static std::vector<std::string> sounds;
static std::deque<std::string> choiceQueue;
static std::deque<bool> choiceIsCancel;
static std::deque<int> boxAnswers;
static std::string modulePathOverride;
static int failRuns;

std::vector<PlatBox>& PlatTestBoxes() { return boxes; }
std::vector<PlatChooserCall>& PlatTestChoosers() { return choosers; }
std::vector<PlatRun>& PlatTestRuns() { return runs; }
std::vector<std::string>& PlatTestSounds() { return sounds; }

void PlatTestQueueChoice(const char* path)
{
    choiceQueue.push_back(path ? path : "");
    choiceIsCancel.push_back(path == nullptr);
}

void PlatTestQueueBoxAnswer(int answer) { boxAnswers.push_back(answer); }

void PlatTestSetModulePath(const char* path) { modulePathOverride = path ? path : ""; }
void PlatTestFailNextRuns(int n) { failRuns = n; }

void PlatTestReset()
{
    boxes.clear();
    choosers.clear();
    runs.clear();
    sounds.clear();
    choiceQueue.clear();
    choiceIsCancel.clear();
    boxAnswers.clear();
    modulePathOverride.clear();
    failRuns = 0;
}

int PlatMessageBox(PlatWindow owner, const char* text, const char* caption, uint32_t flags)
{
    boxes.push_back({owner, text ? text : "", caption ? caption : "", flags});
    PosixWriteBox(text, caption);
    if (boxAnswers.empty()) return PLAT_IDOK;
    int answer = boxAnswers.front();
    boxAnswers.pop_front();
    return answer;
}

int PlatOpenFileDialog(PlatWindow owner, const char* filter, char* name, uint32_t nameSize,
                       uint32_t flags, uint32_t structSize)
{
    std::string f;
    for (const char* p = filter; p && *p; p += strlen(p) + 1) f.append(p, strlen(p) + 1);
    f.push_back('\0');
    choosers.push_back({owner, f, name ? std::string(name) : std::string(), nameSize, flags,
                        structSize});
    if (PosixConsoleMode() || choiceQueue.empty()) return 0;
    std::string answer = choiceQueue.front();
    bool cancel = choiceIsCancel.front();
    choiceQueue.pop_front();
    choiceIsCancel.pop_front();
    if (cancel) return 0;
    // The real chooser only returns a name that fits its buffer.
    if (answer.size() + 1 > nameSize) return 0;
    // OFN_FILEMUSTEXIST: only an existing file can be accepted.
    if ((flags & PLAT_OFN_FILEMUSTEXIST) && !PlatPathExists(answer.c_str())) return 0;
    memcpy(name, answer.c_str(), answer.size() + 1);
    return 1;
}

void PlatPlaySound(const char* wavPath, uint32_t) { sounds.push_back(wavPath ? wavPath : ""); }

int PlatRunHidden(const char* tool, const char* params, const char* const* argv,
                  uint32_t* exitCode)
{
    PlatRun rec{tool, params ? params : "", {}};
    for (const char* const* a = argv; a && *a; ++a) rec.argv.push_back(*a);
    runs.push_back(rec);
    if (failRuns > 0) {
        --failRuns;
        return PLAT_RUN_NOT_STARTED;
    }
    return PosixRunTool(tool, argv, exitCode);
}

uint32_t PlatModulePath(char* buf, uint32_t size)
{
    return PosixModulePath(buf, size, modulePathOverride.empty() ? nullptr : modulePathOverride.c_str());
}
