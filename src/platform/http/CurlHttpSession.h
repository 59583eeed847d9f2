#pragma once
// The HTTP session over libcurl. HTTPS only (or, for the local model server alone, plain HTTP
// to loopback hosts only), peer and host verification always on, redirects
// never followed, no verbose output. The application trusts the system's CA store; tests trust
// their own certificate authority through the options.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "platform/http/HttpSession.h"

namespace orvane {

struct CurlHttpSessionOptions {
    // A PEM file of certificate authorities trusted instead of the system store.
    std::optional<std::filesystem::path> trustedCertificateFile;
    // Plain HTTP to loopback hosts, never through a proxy, and nothing else: for a model server
    // on this computer. Every other client keeps HTTPS.
    bool plainHttpToLoopbackOnly = false;
};

class CurlHttpSession final : public HttpSession {
public:
    explicit CurlHttpSession(CurlHttpSessionOptions options = {});
    ~CurlHttpSession() override;
    CurlHttpSession(const CurlHttpSession&) = delete;
    CurlHttpSession& operator=(const CurlHttpSession&) = delete;

    HttpResponse send(const HttpRequest& request) override;
    void cancelAll() override;

    // The one session the application's clients share (system CA store).
    static std::shared_ptr<HttpSession> shared();

    struct Transfer;  // one request in flight

private:
    struct Shared;
    CurlHttpSessionOptions options_;
    std::unique_ptr<Shared> shared_;
    std::mutex mutex_;
    std::set<std::shared_ptr<Transfer>> inFlight_;
};

}  // namespace orvane
