// version.cpp - the version text shared by the tools and the About box.
#include "brr/version.h"

const char kTarnVersion[] = "1.0.0";
