#pragma once

#include <cstdio>
#include <cstring>

// "--help" or "-h" anywhere on the command line: the benchmark prints its
// usage and ends instead of starting a run that takes minutes.
inline bool benchAnswersHelp(int argc, char** argv, const char* usage) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return true;
        }
    }
    return false;
}
