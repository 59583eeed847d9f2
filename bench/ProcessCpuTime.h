#pragma once
// The CPU time of this whole process, user and kernel, in seconds.

#include <time.h>

namespace orvane::bench {

inline double processCpuSeconds() {
    timespec time{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

}  // namespace orvane::bench
