// lock_holder.cpp - a native program for the Wine tests: holds PATH under the lock that the
// changing runs of every build take, says "held" on stdout, and lets go once the file STOP
// exists (or after a minute). Exit status 0 when it held the file, 1 when it could not.
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: lock_holder PATH STOP\n");
        return 2;
    }
    // The test that started it may be probing the lock itself at this moment; a probe holds
    // it only for a few milliseconds, so keep trying for a while before giving up.
    PlatHeldFile held;
    int got = PlatHoldFile(argv[1], PLAT_HOLD_WRITE, &held);
    for (int i = 0; got == PLAT_HOLD_IN_USE && i < 1000; i++) {
        usleep(10000);
        got = PlatHoldFile(argv[1], PLAT_HOLD_WRITE, &held);
    }
    if (got != PLAT_HELD) return 1;
    printf("held\n");
    fflush(stdout);
    for (int i = 0; i < 6000 && access(argv[2], F_OK) != 0; i++) usleep(10000);
    PlatReleaseFile(&held);
    return 0;
}
