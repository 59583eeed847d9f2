/*
 * Talks to a llama.cpp server on this computer over HTTP and presents it as a language model. The
 * provider reads the server's address from the settings, accepts it only if it names a loopback
 * host, and otherwise hands out a model that is unavailable. Models and their sessions share one
 * HTTP session and keep no conversation state, so each answer is a single completion request
 * carrying the instructions and the prompt. Requests pass through one helper that turns transport
 * failures into model errors or cancellation; only the availability check swallows them.
 */
#include "platform/language_model/LlamaServerLanguageModel.h"

#include <charconv>

#include "common/Json.h"
#include "platform/http/CurlHttpSession.h"
#include "platform/language_model/UnavailableLanguageModel.h"

namespace orvane {

namespace {

using namespace std::chrono_literals;

// Questions about the server are quick; a generation may think for a while before its first
// token while a long prompt is read.
constexpr std::chrono::milliseconds kQueryTimeout = 10s;
// Set on the request by respond, in place of the shorter limit that post gives it.
constexpr std::chrono::milliseconds kGenerationTimeout = 180s;

// Returns the response whatever its status code, so callers must check it. The Accept header is
// added only when absent, which lets respond ask for an event stream instead of JSON.
HttpResponse exchange(HttpSession& session, HttpRequest request) {
    if (!request.header("Accept")) request.headers.emplace_back("Accept", "application/json");
    if (!request.body.empty()) request.headers.emplace_back("Content-Type", "application/json");
    try {
        return session.send(request);
    } catch (const HttpTransportError& error) {
        // Cancellation is kept apart from failure, so that a caller who gave up does not see it
        // reported as a model error.
        if (error.kind() == HttpTransportError::Kind::cancelled) throw CancellationError();
        throw LanguageModelError(std::string("The local model server did not answer: ") + error.what());
    }
}

// The server's own account of a failed request, when it gives one.
std::string failureOf(const HttpResponse& response) {
    // Starts with a message that is usable by itself. The body is only a bonus: if it is not JSON
    // or has another shape, the status line stands alone.
    std::string message = "The local model server answered " + std::to_string(response.statusCode);
    try {
        const Json body = Json::parse(response.body);
        if (body.contains("error") && body["error"].contains("message") && body["error"]["message"].is_string())
            message += ": " + body["error"]["message"].get<std::string>();
    } catch (const std::exception&) {
    }
    return message;
}

// For requests answered by one JSON document. Every failure except cancellation leaves as
// LanguageModelError, so callers only have to check the fields they need.
Json jsonAnswer(HttpSession& session, HttpRequest request) {
    const HttpResponse response = exchange(session, std::move(request));
    if (response.statusCode != 200) throw LanguageModelError(failureOf(response));
    try {
        return Json::parse(response.body);
    } catch (const std::exception&) {
        throw LanguageModelError("The local model server sent an unreadable answer");
    }
}

HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.timeout = kQueryTimeout;
    return request;
}

HttpRequest post(const std::string& url, const Json& body) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body.dump();
    request.timeout = kQueryTimeout;
    return request;
}

int64_t countTokens(HttpSession& session, const std::string& baseURL, std::string_view text) {
    // Without BOS and the like: the count is of the text alone, as the budget adds them up.
    const Json answer = jsonAnswer(session, post(baseURL + "/tokenize", {{"content", text}, {"add_special", false}}));
    if (!answer.contains("tokens") || !answer["tokens"].is_array())
        throw LanguageModelError("The local model server sent no tokens");
    // The server returns the tokens themselves, and the count is the length of that array; an
    // empty array is a valid count of 0.
    return static_cast<int64_t>(answer["tokens"].size());
}

// The text of a streamed completion: one "data: {json}" event per piece, the last one with
// "stop": true. A stream that ends before that was cut off and is not an answer.
std::string streamedText(const std::string& body) {
    std::string text;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        // The last line may lack its newline. It then runs to the end of the body, and the next
        // start lies past the end, which finishes the loop.
        if (end == std::string::npos) end = body.size();
        std::string_view line(body.data() + start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.rfind("error:", 0) == 0) throw LanguageModelError("The local model server failed while answering");
        // Blank lines between events and other fields of the stream are skipped. Of "data: {...}"
        // the first five characters are removed, and the JSON parser ignores the space that
        // remains.
        if (line.rfind("data:", 0) != 0) continue;
        Json event;
        try {
            event = Json::parse(line.substr(5));
        } catch (const std::exception&) {
            throw LanguageModelError("The local model server sent an unreadable piece of its answer");
        }
        if (event.contains("error")) throw LanguageModelError("The local model server failed while answering");
        // Pieces are joined exactly as sent, since they carry their own spaces: "Hel" and "lo you"
        // become "Hello you".
        if (event.contains("content") && event["content"].is_string()) text += event["content"].get<std::string>();
        // Checked after the content is added, so text that arrives in the final event is kept.
        if (event.value("stop", false)) return text;
    }
    throw LanguageModelError("The local model server stopped before its answer was complete");
}

// Holds only what it needs to repeat the instructions with every prompt. Earlier prompts and
// answers are not remembered, so each call to respond stands alone.
class LlamaServerSession final : public LanguageModelPromptSession {
public:
    LlamaServerSession(std::string baseURL, std::shared_ptr<HttpSession> session, std::string instructions)
        : baseURL_(std::move(baseURL)), session_(std::move(session)), instructions_(std::move(instructions)) {}

    std::string respond(std::string_view prompt, const LanguageModelGenerationOptions& options,
                        const CancellationToken& cancellation) override {
        // Avoids sending a request at all when the caller has already cancelled.
        cancellation.throwIfCancelled();
        // A limit of 0, the default of the options, becomes -1, which the server takes as no
        // limit; 200 is passed on as 200. With cache_prompt the server can reuse the work for a
        // beginning it has already read, here the instructions.
        Json body = {
            {"prompt", llamaServerCompletionPrompt(instructions_, prompt)},
            {"n_predict", options.maximumResponseTokens > 0 ? options.maximumResponseTokens : int64_t{-1}},
            {"stream", true},
            {"cache_prompt", true},
        };
        // Greedy: always the most likely token.
        body["temperature"] = options.sampling == LanguageModelSampling::greedy ? 0.0 : options.temperature.value_or(0.0);
        body["top_k"] = 1;
        HttpRequest request = post(baseURL_ + "/completion", body);
        // Must be set before exchange, which would otherwise ask for JSON.
        request.headers.emplace_back("Accept", "text/event-stream");
        request.timeout = kGenerationTimeout;
        // Ending the request closes the connection, and the server stops generating.
        request.cancellation = cancellation;
        const HttpResponse response = exchange(*session_, std::move(request));
        if (response.statusCode != 200) throw LanguageModelError(failureOf(response));
        return streamedText(response.body);
    }

private:
    std::string baseURL_;
    std::shared_ptr<HttpSession> session_;
    std::string instructions_;
};

}  // namespace

std::optional<std::string> loopbackServerBaseURL(std::string_view address) {
    std::string_view rest = address;
    if (rest.rfind("http://", 0) == 0) rest.remove_prefix(7);
    else if (rest.find("://") != std::string_view::npos) return std::nullopt;
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    // After one trailing slash is removed, nothing but host and port may remain. An "@", for
    // instance, would make the part before it a user name, and the host checked below would not be
    // the one contacted.
    if (rest.find_first_of("/?#@ \t\r\n") != std::string_view::npos) return std::nullopt;

    std::string_view host = rest, port;
    // An IPv6 address contains colons itself, so its brackets mark where the host ends. They stay
    // part of the host, because the URL built at the end needs them.
    if (rest.rfind("[", 0) == 0) {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = rest.substr(0, close + 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty()) return std::nullopt;
    }
    // The host must pass this check before any URL is built, so an address on another computer
    // gives no base URL.
    if (!isLoopbackHost(host)) return std::nullopt;
    unsigned portNumber = 8080;
    if (!port.empty()) {
        // The number has to use up the whole text: "80x" stops at the x and is refused. 70000
        // parses but exceeds the largest port, and 0 is no port to connect to.
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
        if (error != std::errc() || end != port.data() + port.size() || portNumber == 0 || portNumber > 65535)
            return std::nullopt;
    }
    return "http://" + std::string(host) + ":" + std::to_string(portNumber);
}

// Instructions "A" and prompt "B" give "A\n\nB\n\n". The instructions come first so that prompts
// under the same instructions share their beginning, and the closing blank line marks where the
// answer starts.
std::string llamaServerCompletionPrompt(std::string_view instructions, std::string_view prompt) {
    std::string text(instructions);
    text += "\n\n";
    text += prompt;
    text += "\n\n";
    return text;
}

LlamaServerLanguageModel::LlamaServerLanguageModel(std::string baseURL, std::shared_ptr<HttpSession> session)
    : baseURL_(std::move(baseURL)), session_(std::move(session)) {}

// Does not pass on a failed request: 200 means available, 503 not ready yet, and everything else,
// including a refused connection or a status of 500, counts as not enabled.
LanguageModelAvailability LlamaServerLanguageModel::availability() const {
    try {
        const HttpResponse response = exchange(*session_, get(baseURL_ + "/health"));
        if (response.statusCode == 200) return LanguageModelAvailability::available();
        // The server answers 503 while it loads its model.
        if (response.statusCode == 503)
            return LanguageModelAvailability::unavailable(LanguageModelUnavailableReason::modelNotReady);
    } catch (const std::exception&) {
        // Not running: the user has not started it.
    }
    return LanguageModelAvailability::unavailable(LanguageModelUnavailableReason::notEnabled);
}

// The server is not asked about languages, so no locale is ruled out here.
bool LlamaServerLanguageModel::supportsLocale(std::string_view) const { return true; }

// Asks the server on every call, so the answer follows a restart with other settings. Unlike
// availability, it throws when the server cannot be reached.
int64_t LlamaServerLanguageModel::contextSize() const {
    const Json props = jsonAnswer(*session_, get(baseURL_ + "/props"));
    const auto settings = props.find("default_generation_settings");
    if (settings != props.end() && settings->is_object()) {
        const auto size = settings->find("n_ctx");
        // Zero, negative and non-integer sizes are treated as missing, so callers get either a
        // positive size or an exception.
        if (size != settings->end() && size->is_number_integer() && size->get<int64_t>() > 0) return size->get<int64_t>();
    }
    throw LanguageModelError("The local model server did not say its context size");
}

int64_t LlamaServerLanguageModel::promptTokenCount(std::string_view prompt) const {
    return countTokens(*session_, baseURL_, prompt);
}

// Counts exactly as for a prompt, because the completion request sends both as plain text. The
// blank lines added between them are not part of either count.
int64_t LlamaServerLanguageModel::instructionsTokenCount(std::string_view instructions) const {
    return countTokens(*session_, baseURL_, instructions);
}

// Sends nothing to the server. The session copies the instructions and shares ownership of the
// HTTP session, so it may outlive this model.
std::unique_ptr<LanguageModelPromptSession> LlamaServerLanguageModel::makeSession(std::string_view instructions) {
    return std::make_unique<LlamaServerSession>(baseURL_, session_, std::string(instructions));
}

LlamaServerLanguageModelProvider::LlamaServerLanguageModelProvider(std::shared_ptr<const UserDefaults> settings,
                                                                   std::shared_ptr<HttpSession> session)
    : settings_(std::move(settings)), session_(std::move(session)) {
    // A session passed in is used as it is; only the one created here is limited to plain HTTP on
    // loopback.
    if (!session_) {
        CurlHttpSessionOptions options;
        options.plainHttpToLoopbackOnly = true;
        session_ = std::make_shared<CurlHttpSession>(options);
    }
}

// The address is read on each call, so a changed setting takes effect with the next model, while
// models already made keep their old address. The configuration does not influence the result.
std::shared_ptr<LanguageModel> LlamaServerLanguageModelProvider::makeModel(const LanguageModelConfiguration&) {
    const std::optional<std::string> address = settings_->stringValue(kLanguageModelServerAddressKey);
    const std::optional<std::string> baseURL = address ? loopbackServerBaseURL(*address) : std::nullopt;
    // A missing or refused address still gives a model object, so callers learn of it through the
    // model rather than through a null pointer.
    if (!baseURL) return std::make_shared<UnavailableLanguageModel>();
    return std::make_shared<LlamaServerLanguageModel>(*baseURL, session_);
}

}  // namespace orvane
