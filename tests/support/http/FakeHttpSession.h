#pragma once
// An in-process HTTP session for unit tests: records every request and answers from a queue
// of scripted outcomes, then from a handler.

#include <deque>
#include <functional>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/http/HttpSession.h"

namespace orvane::testing {

class FakeHttpSession final : public HttpSession {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // The next request gets this response (or throws this error); outcomes are used in order.
    void enqueue(HttpResponse response);
    void enqueue(int status, std::string body);
    void enqueueError(HttpTransportError error);
    // Answers requests once the queue is empty; without one such a request fails as `other`.
    void setHandler(Handler handler);

    HttpResponse send(const HttpRequest& request) override;
    void cancelAll() override;

    std::vector<HttpRequest> requests() const;
    int cancelAllCount() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::variant<HttpResponse, HttpTransportError>> outcomes_;
    Handler handler_;
    std::vector<HttpRequest> requests_;
    int cancelAllCount_ = 0;
};

}  // namespace orvane::testing
