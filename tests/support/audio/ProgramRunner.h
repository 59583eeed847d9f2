#pragma once
// Runs a program with an argument vector (no shell) and collects its output and its cost.

#include <string>
#include <vector>

namespace orvane::testing {

struct ProgramResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string standardOutput;
    std::string standardError;
    long peakResidentKiB = 0;  // the child's maximum resident set size
    double wallSeconds = 0;
};

// Searches PATH for arguments[0]. Throws std::runtime_error when the program cannot start.
ProgramResult runProgram(const std::vector<std::string>& arguments);

}  // namespace orvane::testing
