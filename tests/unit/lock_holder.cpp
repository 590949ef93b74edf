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
    PlatHeldFile held;
    if (PlatHoldFile(argv[1], PLAT_HOLD_WRITE, &held) != PLAT_HELD) return 1;
    printf("held\n");
    fflush(stdout);
    for (int i = 0; i < 6000 && access(argv[2], F_OK) != 0; i++) usleep(10000);
    PlatReleaseFile(&held);
    return 0;
}
