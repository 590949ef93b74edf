// posix_thread.cpp - the POSIX side of the encoder's thread start: a detached C++ thread.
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
