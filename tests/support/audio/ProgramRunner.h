#pragma once
// Runs a program with an argument vector (no shell) and collects its output and its cost.

#include <string>
#include <vector>

namespace orvane::testing {

struct ProgramResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string standardOutput;
    std::string standardError;
    // The child's maximum resident set size as the kernel reports it at its end. A spawned
    // child is credited with the peak of the parent's memory at the moment it started, so
    // this overstates a small child of a large parent: a child of ours reports
    // ownPeakResidentKiB() itself instead.
    long peakResidentKiB = 0;
    double wallSeconds = 0;
};

// Searches PATH for arguments[0]. Throws std::runtime_error when the program cannot start.
ProgramResult runProgram(const std::vector<std::string>& arguments);

// This process's own peak resident size since it started its program (VmHWM), in KiB; -1
// when it cannot be read.
long ownPeakResidentKiB();

}  // namespace orvane::testing
