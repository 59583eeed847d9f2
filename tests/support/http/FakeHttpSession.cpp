/*
 * Holds the scripted outcomes, the handler and the record of requests behind one mutex, so a test
 * can script and inspect while other threads send. send() uses up the front outcome, returning a
 * response or throwing an error, and turns to the handler only when the queue is empty.
 */
#include "support/http/FakeHttpSession.h"

namespace orvane::testing {

void FakeHttpSession::enqueue(HttpResponse response) {
    std::lock_guard lock(mutex_);
    outcomes_.emplace_back(std::move(response));
}

void FakeHttpSession::enqueue(int status, std::string body) {
    HttpResponse response;
    response.statusCode = status;
    response.body = std::move(body);
    enqueue(std::move(response));
}

void FakeHttpSession::enqueueError(HttpTransportError error) {
    std::lock_guard lock(mutex_);
    outcomes_.emplace_back(std::move(error));
}

void FakeHttpSession::setHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

HttpResponse FakeHttpSession::send(const HttpRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        // Recorded before an outcome is chosen, so requests() also lists requests that ended in an
        // error.
        requests_.push_back(request);
        if (!outcomes_.empty()) {
            auto outcome = std::move(outcomes_.front());
            outcomes_.pop_front();
            if (auto* error = std::get_if<HttpTransportError>(&outcome)) throw *error;
            return std::get<HttpResponse>(std::move(outcome));
        }
        // Copied so that the handler runs without the lock: it may call enqueue() or requests(),
        // which take this non-recursive mutex.
        handler = handler_;
    }
    if (!handler) throw HttpTransportError(HttpTransportError::Kind::other, "no scripted answer");
    return handler(request);
}

void FakeHttpSession::cancelAll() {
    std::lock_guard lock(mutex_);
    ++cancelAllCount_;
}

std::vector<HttpRequest> FakeHttpSession::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int FakeHttpSession::cancelAllCount() const {
    std::lock_guard lock(mutex_);
    return cancelAllCount_;
}

}  // namespace orvane::testing
