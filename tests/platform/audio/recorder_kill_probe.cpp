// Records the default microphone into the file named by its argument and prints the seconds
// captured, one line about every 20 ms, until it is killed. The recorder tests kill it with
// SIGKILL at random moments and read what it left behind.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/audio/PulseAudioRecorder.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    orvane::PulseAudioRecorderFactory factory([](std::function<void()>) {});
    auto recorder = factory.makeRecorder(argv[1], {}, {});
    if (!recorder->record()) return 1;
    for (;;) {
        std::printf("%.6f\n", recorder->currentTime());
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
