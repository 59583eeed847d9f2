#pragma once
// Facts about a media file read through libavformat.

#include <filesystem>

#include "common/Cancellation.h"

namespace orvane {

// The duration in seconds: the audio stream's own duration when the container states it,
// else the container's, else the end of the last packet; never past the end of the last
// complete audio packet (a fragmented recording cut short by a crash states more than it
// holds). 0 for a file without streams. Throws AudioMediaError when the file
// cannot be read as media, CancellationError when cancelled.
double mediaDurationSeconds(const std::filesystem::path& path, const CancellationToken& cancellation = {});

}  // namespace orvane
