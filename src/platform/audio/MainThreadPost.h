#pragma once
// How the audio layers hand a report to the application's main thread without depending on
// the toolkit: the application passes a function that queues a call there (with Qt, a queued
// QMetaObject::invokeMethod on an object living on the main thread). It may be called from any
// thread and must not run the call before it returns.

#include <functional>

namespace orvane {

using MainThreadPost = std::function<void(std::function<void()>)>;

}  // namespace orvane
