// out.cpp - storage of the shared text buffer.
#include "common/out.h"

char out[OUT_SIZE];
