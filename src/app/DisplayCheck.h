#pragma once
// Whether a graphical session is reachable, decided before the toolkit starts (which would
// abort without one) and before anything is written.

#include <string>

namespace orvane::app {

// Empty when a display answers; otherwise the sentence to print.
std::string displayProblem();

}  // namespace orvane::app
