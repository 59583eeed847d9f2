#include "platform/http/CurlHttpSession.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "common/AtomicFile.h"

namespace orvane {

namespace {

using SteadyClock = std::chrono::steady_clock;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw HttpTransportError(HttpTransportError::Kind::other, "libcurl could not be initialised");
    });
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Whether the URL, read as libcurl reads it, is plain HTTP to a loopback host.
bool urlHasLoopbackHost(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return false;
    bool loopback = false;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK)
        loopback = std::string_view(scheme) == "http" && isLoopbackHost(host);
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    return loopback;
}

}  // namespace

// DNS answers and TLS sessions are shared between the requests of one session.
struct CurlHttpSession::Shared {
    CURLSH* handle = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Shared() {
        handle = curl_share_init();
        if (!handle) throw HttpTransportError(HttpTransportError::Kind::other, "libcurl share could not be created");
        curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Shared() { curl_share_cleanup(handle); }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
    }
};

// The state a cancellation reaches from another thread. The multi handle is woken under the
// mutex, and the owner clears it under the same mutex before cleaning it up.
struct CurlHttpSession::Transfer {
    std::mutex mutex;
    CURLM* multi = nullptr;
    bool cancelled = false;

    void cancel() {
        std::lock_guard lock(mutex);
        cancelled = true;
        if (multi) curl_multi_wakeup(multi);
    }
    bool isCancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }
};

namespace {

// What the callbacks of one request write to; used only on the sending thread.
struct Exchange {
    HttpResponse response;
    int upload = -1;
    bool uploadFailed = false;
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;
    SteadyClock::time_point lastActivity = SteadyClock::now();
    CurlHttpSession::Transfer* transfer = nullptr;

    void touch() { lastActivity = SteadyClock::now(); }
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    exchange->response.body.append(data, size * count);
    exchange->touch();
    return size * count;
}

size_t readHeader(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    exchange->touch();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line (after an interim answer): only the final answer's headers count.
        exchange->response.headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        exchange->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return size * count;
}

size_t readUpload(char* buffer, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    for (;;) {
        const ssize_t read = ::read(exchange->upload, buffer, size * count);
        if (read >= 0) return static_cast<size_t>(read);
        if (errno == EINTR) continue;
        exchange->uploadFailed = true;
        return CURL_READFUNC_ABORT;
    }
}

int progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* exchange = static_cast<Exchange*>(user);
    if (downloaded != exchange->lastDownloaded || uploaded != exchange->lastUploaded) {
        exchange->lastDownloaded = downloaded;
        exchange->lastUploaded = uploaded;
        exchange->touch();
    }
    // Stops a transfer at once even inside a long send.
    return exchange->transfer->isCancelled() ? 1 : 0;
}

HttpTransportError::Kind classify(CURLcode code, long osErrno) {
    // A refusal comes from the host itself: the network works and the service is not
    // listening. Waiting for the network would wait for a change that never comes; the
    // processor retries it with back-off instead.
    if (code == CURLE_COULDNT_CONNECT && osErrno == ECONNREFUSED) return HttpTransportError::Kind::refused;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return HttpTransportError::Kind::offline;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpTransportError::Kind::timedOut;
        default:
            break;
    }
    switch (osErrno) {
        case ENETUNREACH:
        case ENETDOWN:
        case EHOSTUNREACH:
            return HttpTransportError::Kind::offline;
        default:
            break;
    }
    // The host answered the connection, then it broke before the answer was whole: reset or
    // closed while sending or receiving, closed with nothing sent back, or a body shorter than
    // announced (over HTTP/2 the same break surfaces as a stream that never closed cleanly).
    // TLS handshake and verification failures, framing errors and unreadable replies mean the
    // wrong server or a broken one, not a lost connection, and stay `other`.
    switch (code) {
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2_STREAM:
            return HttpTransportError::Kind::connectionLost;
        default:
            return HttpTransportError::Kind::other;
    }
}

// Request headers as libcurl takes them; libcurl's own defaults that would change the request
// (a form Content-Type on POST, Expect: 100-continue) are switched off.
curl_slist* buildHeaderList(const HttpRequest& request, bool hasBody) {
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) {
            curl_slist_free_all(list);
            throw HttpTransportError(HttpTransportError::Kind::other, "out of memory for request headers");
        }
        list = next;
    };
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos) {
            curl_slist_free_all(list);
            throw HttpTransportError(HttpTransportError::Kind::other, "malformed request header");
        }
        // "Name;" is how libcurl sends a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    append("Expect:");
    if (hasBody && !request.header("Content-Type")) append("Content-Type:");
    return list;
}

}  // namespace

CurlHttpSession::CurlHttpSession(CurlHttpSessionOptions options) : options_(std::move(options)) {
    initialiseCurlOnce();
    shared_ = std::make_unique<Shared>();
}

CurlHttpSession::~CurlHttpSession() = default;

namespace {

CurlHttpSessionOptions sharedSessionOptions() {
    CurlHttpSessionOptions options;
#ifdef ORVANE_TEST_SERVICE_OVERRIDE
    // Test builds only (never the release build): the end-to-end tests name the certificate
    // authority of their loopback test service, trusted instead of the system store.
    if (const char* file = std::getenv("ORVANE_TEST_SERVICE_CA_FILE"); file && *file)
        options.trustedCertificateFile = std::filesystem::path(file);
#endif
    return options;
}

}  // namespace

std::shared_ptr<HttpSession> CurlHttpSession::shared() {
    static std::shared_ptr<HttpSession> session = std::make_shared<CurlHttpSession>(sharedSessionOptions());
    return session;
}

void CurlHttpSession::cancelAll() {
    std::lock_guard lock(mutex_);
    for (const auto& transfer : inFlight_) transfer->cancel();
}

HttpResponse CurlHttpSession::send(const HttpRequest& request) {
    using Kind = HttpTransportError::Kind;
    if (request.cancellation.isCancelled()) throw HttpTransportError(Kind::cancelled, "the request was cancelled");

    std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
    if (!easy) throw HttpTransportError(Kind::other, "libcurl handle could not be created");
    CURL* handle = easy.get();

    Exchange exchange;
    std::optional<OpenedFile> uploadFile;
    curl_off_t uploadSize = 0;
    if (request.bodyFile) {
        // Uploads come from the data folder, where other hands can put a link or a FIFO: only the
        // regular file itself is sent, read from the descriptor that was checked.
        try {
            uploadFile = openFile(*request.bodyFile, FinalLink::refuse);
        } catch (const std::filesystem::filesystem_error&) {
            throw HttpTransportError(Kind::other, "the upload file cannot be read");
        }
        uploadSize = static_cast<curl_off_t>(uploadFile->size);
        exchange.upload = uploadFile->fd.get();
    }

    const bool hasBody = request.bodyFile || !request.body.empty() || request.method == "POST" ||
                         request.method == "PUT" || request.method == "PATCH";
    std::unique_ptr<curl_slist, SlistDeleter> headerList(buildHeaderList(request, hasBody));

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    if (options_.plainHttpToLoopbackOnly) {
        if (!urlHasLoopbackHost(request.url))
            throw HttpTransportError(Kind::other, "plain HTTP goes only to this computer");
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http");
        curl_easy_setopt(handle, CURLOPT_PROXY, "");
    } else {
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (options_.trustedCertificateFile) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, options_.trustedCertificateFile->c_str());
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(handle, CURLOPT_SHARE, shared_->handle);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));

    if (hasBody) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        if (request.bodyFile) {
            curl_easy_setopt(handle, CURLOPT_READFUNCTION, &readUpload);
            curl_easy_setopt(handle, CURLOPT_READDATA, &exchange);
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, uploadSize);
        } else {
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        }
        if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &readHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);

    auto transfer = std::make_shared<Transfer>();
    exchange.transfer = transfer.get();
    CURLM* multi = curl_multi_init();
    if (!multi) throw HttpTransportError(Kind::other, "libcurl multi handle could not be created");
    curl_multi_add_handle(multi, handle);
    {
        std::lock_guard lock(transfer->mutex);
        transfer->multi = multi;
    }
    {
        std::lock_guard lock(mutex_);
        inFlight_.insert(transfer);
    }
    // Dropped when this call returns; a callback already taken by a cancel holds the transfer
    // only weakly.
    const CancellationRegistration cancelRegistration = request.cancellation.registerCallback(
        [weak = std::weak_ptr<Transfer>(transfer)] {
            if (auto alive = weak.lock()) alive->cancel();
        });

    auto finish = [&] {
        {
            std::lock_guard lock(mutex_);
            inFlight_.erase(transfer);
        }
        {
            std::lock_guard lock(transfer->mutex);
            transfer->multi = nullptr;
        }
        curl_multi_remove_handle(multi, handle);
        curl_multi_cleanup(multi);
    };

    CURLcode result = CURLE_OK;
    bool timedOut = false;
    try {
        exchange.touch();
        while (true) {
            int running = 0;
            CURLMcode multiCode = curl_multi_perform(multi, &running);
            if (multiCode != CURLM_OK) throw HttpTransportError(Kind::other, curl_multi_strerror(multiCode));
            if (transfer->isCancelled()) break;
            if (running == 0) {
                int queued = 0;
                while (CURLMsg* message = curl_multi_info_read(multi, &queued))
                    if (message->msg == CURLMSG_DONE) result = message->data.result;
                break;
            }
            auto idle = SteadyClock::now() - exchange.lastActivity;
            if (idle >= request.timeout) {
                timedOut = true;
                break;
            }
            auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout - idle);
            int waitMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(remaining.count() + 1, 1, 1000));
            multiCode = curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
            if (multiCode != CURLM_OK) throw HttpTransportError(Kind::other, curl_multi_strerror(multiCode));
        }
    } catch (...) {
        finish();
        throw;
    }
    const bool cancelled = transfer->isCancelled();
    long osErrno = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    finish();

    if (cancelled) throw HttpTransportError(Kind::cancelled, "the request was cancelled");
    if (timedOut) throw HttpTransportError(Kind::timedOut, "the request timed out");
    if (exchange.uploadFailed) throw HttpTransportError(Kind::other, "the upload file could not be read");
    if (result != CURLE_OK) throw HttpTransportError(classify(result, osErrno), curl_easy_strerror(result));
    exchange.response.statusCode = static_cast<int>(status);
    return std::move(exchange.response);
}

}  // namespace orvane
