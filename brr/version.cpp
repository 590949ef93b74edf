// version.cpp - the version text shared by the tools and the About box.
#include "brr/version.h"

#include "tarn_version.h"

const char kTarnVersion[] = TARN_VERSION;
