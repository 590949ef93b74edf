// progress.h - the one-line progress that the command-line tools show for long work: on stderr
// only where it is a terminal and only once the work has run for about a second, redrawn in
// place ("\r") as the share done grows, and cleared when the work ends, so that what the tool
// prints next starts on a clean line. Nothing at all otherwise.
#pragma once
#include <cstdio>

// Starts a piece of work named what ("Encoding"); nothing is shown yet.
void ProgressBegin(const char* what);
// The share done (0 to 1), with the encoder's callback's shape (context unused).
void ProgressTell(void* context, double done);
// Clears the line, if one was shown.
void ProgressEnd();

// ProgressBegin writing to out, as if out were a terminal or not, shown after delay seconds.
void ProgressBeginOn(FILE* out, bool terminal, double delay, const char* what);
