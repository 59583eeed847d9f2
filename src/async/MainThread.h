#pragma once
// The Qt main thread, as the async helpers see it: the thread of the QCoreApplication.

#include <functional>

namespace orvane {

// Queues `call` to run on the main thread's event loop; callable from any thread. Requires a
// QCoreApplication (or a subclass) to exist; a call queued after it is gone never runs.
//   postToMainThread([weak] { if (auto state = weak.lock()) state->finish(); });
void postToMainThread(std::function<void()> call);

// True on the thread of the QCoreApplication.
bool isMainThread();

}  // namespace orvane
