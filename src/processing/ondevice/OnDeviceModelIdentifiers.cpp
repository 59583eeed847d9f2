/*
 * Composes each identifier from a fixed prefix and a three-part version taken from uname at the
 * time of the call. Both identifier functions go through operatingSystemVersionString, which
 * passes the kernel release to versionTripleFromRelease, so a distribution suffix never reaches an
 * identifier.
 */
#include "processing/ondevice/OnDeviceModelIdentifiers.h"

#include <sys/utsname.h>

#include <array>
#include <cctype>

namespace orvane {

std::string versionTripleFromRelease(std::string_view release) {
    std::array<unsigned long long, 3> parts{};
    size_t index = 0;
    size_t position = 0;
    // Reads up to three dot-separated numbers and stops at the first other character:
    // "6.1.0-18-amd64" ends at the first '-' with 6, 1, 0, and a text with no leading digit gives
    // "0.0.0".
    while (index < parts.size() && position < release.size() &&
           std::isdigit(static_cast<unsigned char>(release[position]))) {
        unsigned long long value = 0;
        while (position < release.size() && std::isdigit(static_cast<unsigned char>(release[position]))) {
            // Because the cap below applies after every digit, this never exceeds 10,000,000,009
            // and cannot overflow.
            value = value * 10 + static_cast<unsigned long long>(release[position] - '0');
            if (value > 1'000'000'000ULL) value = 1'000'000'000ULL;  // nonsense stays bounded
            ++position;
        }
        parts[index++] = value;
        if (position < release.size() && release[position] == '.') ++position;
        else break;
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

// Like the platform's process information on Linux, the operating system version is the
// running kernel's release.
std::string operatingSystemVersionString() {
    utsname name{};
    if (uname(&name) != 0) return "0.0.0";
    return versionTripleFromRelease(name.release);
}

std::string speechModelIdentifier(std::string_view localeIdentifier) {
    return "apple-speech-transcription-" + std::string(localeIdentifier) + "-" + operatingSystemVersionString();
}

std::string foundationModelIdentifier() { return "apple-foundation-model-" + operatingSystemVersionString(); }

}  // namespace orvane
