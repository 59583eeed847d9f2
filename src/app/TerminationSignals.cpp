/*
 * The pipe and its notifier are ready before the handlers go in, so even the first signal has
 * somewhere to write; the destructor changes only what the signals do and leaves the pipe open.
 */
#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace orvane::app {

namespace {

int pipeEnds[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void handleSignal(int) {
    // write() may change errno while the interrupted code has yet to read its own.
    const int saved = errno;
    const char byte = 1;
    // On a full pipe this fails instead of blocking; the bytes already waiting wake the loop
    // anyway.
    [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent), onSignal_(std::move(onSignal)) {
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot create the signal pipe");
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Reads until the pipe is empty, so three signals waiting together give one onSignal_
        // call.
        while (::read(pipeEnds[0], buffer, sizeof buffer) > 0) {
        }
        onSignal_();
    });
    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    // Only the program's end outlives this: a late signal must not cut its last writes short.
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

}  // namespace orvane::app
