#pragma once
// Times as whole counts of a time scale, so ranges pass from the caller to the media library
// without drifting through repeated double arithmetic.

#include <cmath>
#include <cstdint>

namespace orvane {

struct MediaTime {
    int64_t value = 0;
    int32_t timescale = 1;

    // The nearest value in `timescale` units; halves round away from zero.
    static MediaTime fromSeconds(double seconds, int32_t timescale) {
        return MediaTime{static_cast<int64_t>(std::llround(seconds * timescale)), timescale};
    }
    double seconds() const { return static_cast<double>(value) / timescale; }

    friend bool operator==(const MediaTime&, const MediaTime&) = default;
};

struct MediaTimeRange {
    MediaTime start;
    MediaTime duration;

    friend bool operator==(const MediaTimeRange&, const MediaTimeRange&) = default;
};

}  // namespace orvane
