#pragma once
// The on-device language model served by a llama.cpp `llama-server` on this computer, over its
// HTTP API: /health (availability; loading is "not ready yet"), /props (context size),
// /tokenize (token counts) and /completion (greedy, capped at the caller's budget, streamed so
// that closing the request stops the generation).
//
// The user names the server in the settings file under kLanguageModelServerAddressKey, e.g.
// "http://127.0.0.1:8080". Without that setting the model is one this computer cannot run, as
// before; an address that is not on this computer is refused the same way, so no transcript
// ever leaves the machine over plain HTTP.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/HttpSession.h"
#include "platform/language_model/LanguageModel.h"
#include "platform/settings/UserDefaults.h"

namespace orvane {

inline constexpr std::string_view kLanguageModelServerAddressKey = "languageModelServerAddress";

// The base URL ("http://host:port") of a loopback server address: "http://" may be left out,
// the port defaults to llama-server's 8080, and a trailing "/" is allowed. None for anything
// else: another host, another scheme, user information, a path or a query.
std::optional<std::string> loopbackServerBaseURL(std::string_view address);

// The completion prompt that carries a session's instructions ahead of the caller's prompt.
std::string llamaServerCompletionPrompt(std::string_view instructions, std::string_view prompt);

class LlamaServerLanguageModel final : public LanguageModel {
public:
    // `baseURL` as loopbackServerBaseURL gives it; `session` speaks plain HTTP to loopback.
    LlamaServerLanguageModel(std::string baseURL, std::shared_ptr<HttpSession> session);

    // Never throws: a server that does not answer cannot be used now.
    LanguageModelAvailability availability() const override;
    // The model's languages are not known to the server: every locale is offered to it.
    bool supportsLocale(std::string_view localeIdentifier) const override;
    // Throws LanguageModelError.
    int64_t contextSize() const override;
    int64_t promptTokenCount(std::string_view prompt) const override;
    int64_t instructionsTokenCount(std::string_view instructions) const override;
    std::unique_ptr<LanguageModelPromptSession> makeSession(std::string_view instructions) override;

private:
    std::string baseURL_;
    std::shared_ptr<HttpSession> session_;
};

// Reads the address from the settings on every model made, so a change applies to the next job.
class LlamaServerLanguageModelProvider final : public LanguageModelProvider {
public:
    // `session` null: a libcurl session limited to plain HTTP on loopback.
    LlamaServerLanguageModelProvider(std::shared_ptr<const UserDefaults> settings,
                                     std::shared_ptr<HttpSession> session = nullptr);

    std::shared_ptr<LanguageModel> makeModel(const LanguageModelConfiguration& configuration) override;

private:
    std::shared_ptr<const UserDefaults> settings_;
    std::shared_ptr<HttpSession> session_;
};

}  // namespace orvane
