// posix_thread.cpp - the POSIX side of the encoder's threads: a detached C++ thread, and the
// signal that the encoder's caller waits on (a mutex and a condition variable).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/platform.h"

int PlatStartThread(void (*fn)(void*), void* arg)
{
    try {
        std::thread(fn, arg).detach();
    } catch (...) {
        return 0;
    }
    return 1;
}

struct PlatSignal {
    std::mutex mutex;
    std::condition_variable raised;
    bool up = false;
};

PlatSignal* PlatNewSignal() { return new (std::nothrow) PlatSignal; }

void PlatRaiseSignal(PlatSignal* signal)
{
    std::lock_guard<std::mutex> lock(signal->mutex);
    signal->up = true;
    signal->raised.notify_all();
}

void PlatWaitSignal(PlatSignal* signal)
{
    std::unique_lock<std::mutex> lock(signal->mutex);
    signal->raised.wait(lock, [signal] { return signal->up; });
}

int PlatWaitSignalFor(PlatSignal* signal, unsigned ms)
{
    std::unique_lock<std::mutex> lock(signal->mutex);
    return signal->raised.wait_for(lock, std::chrono::milliseconds(ms), [signal] { return signal->up; });
}

void PlatFreeSignal(PlatSignal* signal) { delete signal; }
