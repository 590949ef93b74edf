// posix_test.h - what the tests' recorder (posix_test.cpp) records and answers for the tests that
// drive the core.
#pragma once
#include <string>
#include <vector>

#include "platform/platform.h"

struct PlatBox {
    PlatWindow owner;
    std::string text;
    std::string caption;
    uint32_t flags;
};

struct PlatChooserCall {
    PlatWindow owner;
    std::string filter;       // the whole filter list, NULs kept
    std::string initialName;  // what the name buffer held when the chooser opened
    uint32_t nameSize;
    uint32_t flags;
    uint32_t structSize;
};

struct PlatRun {
    std::string tool;
    std::string params;
    std::vector<std::string> argv;
};

// Every box shown, in order.
std::vector<PlatBox>& PlatTestBoxes();
// Every chooser opened, in order.
std::vector<PlatChooserCall>& PlatTestChoosers();
// Every tool run, in order.
std::vector<PlatRun>& PlatTestRuns();
// Every sound played (the path handed over), in order.
std::vector<std::string>& PlatTestSounds();
// Queues the answer of the next chooser: a path, or null for "cancelled".
// An empty queue answers "cancelled".
void PlatTestQueueChoice(const char* path);
// Queues the answer of the next message box (PLAT_IDYES, PLAT_IDNO, ...). An empty queue
// answers IDOK, which a Yes/No box takes as not Yes.
void PlatTestQueueBoxAnswer(int answer);
// Makes PlatModulePath report this executable path (empty: the real one).
void PlatTestSetModulePath(const char* path);
// Makes the next n tool runs fail to start (for refusal tests).
void PlatTestFailNextRuns(int n);
// Clears every record and queue above and restores the real module path.
void PlatTestReset();
