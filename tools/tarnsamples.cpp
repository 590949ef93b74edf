// tarnsamples.cpp - the command-line twin of the window: picks the command, whose file under
// tarnsamples/ parses its arguments, calls the core and prints.
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "brr/version.h"
#include "platform/platform.h"
#include "tools/tarnsamples/cli.h"
#include "tools/tarnsamples/commands.h"

// Runs the command-line program from start to exit code. main sets up the process, Run compares
// argv[1] with the known command names and hands the untouched argument list to the matching Cmd
// function, and the integer that comes back becomes the exit status. Help and the version are
// answered here without going to a command, while a missing or unknown command goes through Usage
// and Report to end as exit 2. This text has two uses: Help prints it whole, and Usage quotes
// everything before its first newline, so the first line must remain a complete one-line synopsis.
static const char kTopHelp[] =
    "Usage: tarnsamples COMMAND ROM [ARGUMENTS] [OPTIONS]\n"
    "Manages the instrument samples in the sample bank of a headered LoROM SNES ROM,\n"
    "with the same bank format, rules and messages as the Tarn Samples window.\n"
    "\n"
    "Commands:\n"
    "  list ROM [--json]           the bank's place, the free space and the 64 slots\n"
    "  setup ROM OFFSET [--force]  build a sample bank at a hexadecimal file offset\n"
    "  insert ROM SLOT WAV [--rate HZ | --fit] [--loop N|smpl [--loop-end M]]\n"
    "         [--loop-range R] [--gauss] [--replace] [--json]\n"
    "         [--root NOTE] [--tune NOTE@PITCH | --tune-to SLOT2]\n"
    "                              encode a WAV file and store it in an unused slot\n"
    "  insert ROM SLOT FILE.brr [--loop-block N] [--replace]\n"
    "                              store a BRR stream as it is, after checking it\n"
    "  delete ROM SLOT             delete a sample and close the gap it leaves\n"
    "  export ROM SLOT OUT [--pitch P] [--force]\n"
    "                              write a sample as raw BRR (.brr) or as WAV (.wav)\n"
    "  export ROM --all DIR [--pitch P] [--force]\n"
    "                              write every sample and a manifest, DIR/bank.toml\n"
    "  apply ROM MANIFEST [--dry-run] [--json] [--force]\n"
    "                              make the bank what a manifest says, in one step\n"
    "  notes ROM [SLOT] [--json]   the note each used slot (or SLOT) plays at pitch 1000\n"
    "\n"
    "SLOT is written as in the window's list: hexadecimal, 00 to 3F (one digit will do).\n"
    "Decimal is not accepted: 10 is slot 10h, the seventeenth. OFFSET and P are hexadecimal\n"
    "without a prefix; N, M, R and HZ are decimal.\n"
    "\n"
    "A command that changes the ROM writes the whole image to a new file in the ROM's\n"
    "directory and renames it over the ROM only after every step succeeded, so a failed\n"
    "command leaves the ROM file exactly as it was. While it works it locks the ROM with\n"
    "the lock that the window and both builds of tarnsamples (native, and tarnsamples.exe\n"
    "under Wine) take: a ROM that another program holds is refused at once, \"ROM is in use\n"
    "by another program\" (with its PID when known), unless --wait is given (setup, insert,\n"
    "delete, apply), which waits for it. A read-only ROM is refused for a change: \"ROM is\n"
    "read-only\". Exports never overwrite a file unless --force is given, and replace a\n"
    "link with a file rather than write through it.\n"
    "\n"
    "Every input must be a regular file (not a pipe, a device or a folder) of at most:\n"
    "a ROM 64 MiB, a WAV file 1 GiB, a .brr file 1 MiB, a manifest 1 MiB. Larger ones are\n"
    "refused before they are read.\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed (an \"Error:\" line on stderr says why),\n"
    "2 wrong usage. 'tarnsamples COMMAND --help' describes one command; --version.\n";

// The command's exit code, or the program's own for help, the version or no command at all.
static int Run(int argc, char** argv)
{
    // top.command stays null, which makes Usage point to the program's own --help instead of that
    // of a command.
    Args top;
    top.helpText = kTopHelp;
    // This test has to come before argv[1] is read, since with no arguments argv[1] is a null
    // pointer and strcmp would get it. Calling with nothing is wrong usage (2), unlike asking for
    // help (0).
    if (argc < 2) return Report(Usage(top, "No command given"));
    const char* cmd = argv[1];
    if (!strcmp(cmd, "--help") || !strcmp(cmd, "-h") || !strcmp(cmd, "help")) return Help(top);
    if (!strcmp(cmd, "--version")) {
        printf("%s (Tarn Samples) %s\n", kCliName, kTarnVersion);
        return kCliDone;
    }
    // Names match exactly and with case, so 'List' falls through to the unknown command. argc and
    // argv are passed on unshifted because ParseArgs starts at index 2, behind the program and the
    // command.
    if (!strcmp(cmd, "list")) return CmdList(argc, argv);
    if (!strcmp(cmd, "setup")) return CmdSetup(argc, argv);
    if (!strcmp(cmd, "insert")) return CmdInsert(argc, argv);
    if (!strcmp(cmd, "delete")) return CmdDelete(argc, argv);
    if (!strcmp(cmd, "export")) return CmdExport(argc, argv);
    if (!strcmp(cmd, "apply")) return CmdApply(argc, argv);
    if (!strcmp(cmd, "notes")) return CmdNotes(argc, argv);
    // The precision .40 cuts a long name, so the message always fits into the 96 bytes.
    char problem[96];
    snprintf(problem, sizeof problem, "Unknown command '%.40s'", cmd);
    return Report(Usage(top, problem));
}

int main(int argc, char** argv)
{
    // Any box of the core becomes an "Error: text" line on stderr; no chooser ever opens.
    PlatSetConsoleMode(1);
#ifdef SIGXFSZ
    // A file-size limit makes the write fail (and be reported) instead of killing the run.
    signal(SIGXFSZ, SIG_IGN);
#endif
    int r = Run(argc, argv);
    // Called here and not in Run, so that every return path of Run passes through it and a lock
    // taken for writing is dropped.
    CliReleaseRom();
    // Output is buffered, so a full disk may show only at this flush. It turns success into 1 but
    // leaves an earlier failure alone: a 2 for wrong usage stays 2.
    if (fflush(stdout) != 0 && r == kCliDone) r = kCliFailed;
    return r;
}
