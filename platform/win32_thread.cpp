// win32_thread.cpp - the Windows side of the encoder's threads: a system thread with a small
// stack, which under Wine starts in half the time of the C++ runtime's thread, and the signal
// that the encoder's caller waits on (a manual-reset event).
#include <windows.h>

#include <new>

#include "platform/platform.h"

namespace {

struct Start {
    void (*fn)(void*);
    void* arg;
};

DWORD WINAPI RunStart(LPVOID p)
{
    Start start = *(Start*)p;
    delete (Start*)p;
    start.fn(start.arg);
    return 0;
}

}  // namespace

// The stack reserved for a thread: the encoder's threads keep their work on the heap.
constexpr SIZE_T kThreadStack = 256 * 1024;

int PlatStartThread(void (*fn)(void*), void* arg)
{
    Start* start = new (std::nothrow) Start{fn, arg};
    if (!start) return 0;
    HANDLE h = CreateThread(NULL, kThreadStack, RunStart, start,
                            STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (!h) {
        delete start;
        return 0;
    }
    CloseHandle(h);
    return 1;
}

struct PlatSignal {
    HANDLE event;
};

PlatSignal* PlatNewSignal()
{
    HANDLE event = CreateEventW(NULL, TRUE, FALSE, NULL);
    if (!event) return nullptr;
    PlatSignal* signal = new (std::nothrow) PlatSignal{event};
    if (!signal) CloseHandle(event);
    return signal;
}

void PlatRaiseSignal(PlatSignal* signal) { SetEvent(signal->event); }

void PlatWaitSignal(PlatSignal* signal) { WaitForSingleObject(signal->event, INFINITE); }

int PlatWaitSignalFor(PlatSignal* signal, unsigned ms)
{
    return WaitForSingleObject(signal->event, ms) == WAIT_OBJECT_0;
}

void PlatFreeSignal(PlatSignal* signal)
{
    CloseHandle(signal->event);
    delete signal;
}
