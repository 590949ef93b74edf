// version.h - the version of Tarn Samples and its tools.
#pragma once

extern const char kTarnVersion[];
