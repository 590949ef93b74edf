// cli.h - the pieces of the tarnsamples command line shared between its source files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Exit codes of every command.
enum CliExit { kCliDone = 0, kCliFailed = 1, kCliUsage = 2 };

// Prints "Error: <text>" on stderr, the way the core's message boxes appear in console mode.
#ifdef __MINGW32__
#define CLI_PRINTF_FORMAT __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#else
#define CLI_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#endif
void CliError(const char* fmt, ...) CLI_PRINTF_FORMAT;
// Prints "Warning: <text>" on stderr, after the context prefix as CliError does.
void CliWarning(const char* fmt, ...) CLI_PRINTF_FORMAT;
// Puts prefix (such as "bank.toml:12: ") before the text of every later CliError; null: none.
void CliErrorContext(const char* prefix);

// A slot as the window's list names it: one or two hexadecimal digits, 00 to 3F. Decimal is
// not accepted ("10" is slot 10h). False for anything else.
bool CliParseSlot(const char* text, int* slot);
// Decimal digits only (no sign, no blanks), at most max. False for anything else.
bool CliParseDecimal(const char* text, uint32_t max, uint32_t* value);
// The text as a JSON string literal, quotes included. Bytes that are not valid UTF-8 are
// taken as Latin-1, so every input gives valid JSON.
std::string CliJsonString(const char* text);

// Opens the ROM file and makes its whole content the core's ROM image (FIOAdoptImage).
// forWrite: opened for writing and locked against other tarnsamples runs until
// CliReleaseRom, as the window holds it. Refused files get the window's messages.
// 0 loaded, 1 refused (message printed).
int CliLoadRom(const char* path, bool forWrite);
// Writes the core's whole ROM image to a new file beside the ROM and renames it over the
// ROM, keeping the file's permissions. On failure the ROM file is as it was and no new
// file is left. 0 written, 1 failed (message printed).
int CliReplaceRom();
// Closes the ROM file and drops its lock.
void CliReleaseRom();
// 1 when path names the loaded ROM file itself (so writing it would overwrite the ROM).
int CliIsRomFile(const char* path);
// Writes size bytes to path the same atomic way (a new file renamed over any old one).
// 0 written, 1 failed (message printed).
int CliWriteFile(const char* path, const uint8_t* data, size_t size);
