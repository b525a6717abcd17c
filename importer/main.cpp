#include <cstdio>

#include "tarnwick.h"

int main(int argc, char** argv) {
    // Progress lines stay in order with the diagnostics when both go to one log.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return tarnwick_run(argc, argv);
}
