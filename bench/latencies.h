// Request latencies of a benchmark, in milliseconds, and their quantiles.
#pragma once

#include <algorithm>
#include <vector>

struct Latencies {
    std::vector<double> ms;
    // The p-quantile (0.99: the p99); 0 without samples.
    double pct(double p) {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, static_cast<size_t>(p * static_cast<double>(ms.size())))];
    }
};
