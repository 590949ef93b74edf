// out.h - the shared text buffer in which messages, labels and tool parameters are built.
#pragma once
#include <cstddef>

// Every formatted text is built here just before it is used and is never kept across a
// call into another module. It holds the longest of them (an encode parameter text for a
// 259-character WAV path is 289 characters) with room to spare; always format with
// snprintf(out, OUT_SIZE, ...).
constexpr size_t OUT_SIZE = 1024;
extern char out[OUT_SIZE];
