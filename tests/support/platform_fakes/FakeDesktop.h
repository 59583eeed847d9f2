#pragma once
// Fakes of the desktop layers for the controller's tests: each records its calls and answers
// what the test scripted.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/AccessibilityTrust.h"
#include "platform/desktop/Announcer.h"
#include "platform/desktop/ClipboardWriting.h"
#include "platform/desktop/DesktopPreferences.h"
#include "platform/desktop/HapticFeedback.h"
#include "platform/desktop/SettingsPaneOpener.h"

namespace orvane::testing {

class FakeClipboard final : public ClipboardWriting {
public:
    bool copy(const std::string& text) override {
        copies.push_back(text);
        if (!succeeds) return false;
        contents = text;
        return true;
    }
    bool succeeds = true;
    std::optional<std::string> contents;  // what a successful copy left
    std::vector<std::string> copies;      // every call, in order
};

class FakeSettingsPaneOpener final : public SettingsPaneOpener {
public:
    bool open(PrivacySettingsDestination destination) override {
        opened.push_back(destination);
        return succeeds;
    }
    bool succeeds = true;
    std::vector<PrivacySettingsDestination> opened;
};

class FakeAccessibilityTrust final : public AccessibilityTrust {
public:
    bool isTrusted() override {
        ++silentChecks;
        return trusted;
    }
    bool requestTrust() override {
        ++prompts;
        if (trustAfterPrompt) trusted = *trustAfterPrompt;
        return trusted;
    }
    bool trusted = true;
    std::optional<bool> trustAfterPrompt;  // the user's answer to the prompt, when scripted
    int silentChecks = 0;
    int prompts = 0;
};

class FakeAnnouncer final : public Announcer {
public:
    void announce(const std::string& text) override { announcements.push_back(text); }
    std::vector<std::string> announcements;
};

class FakeHapticFeedback final : public HapticFeedback {
public:
    void perform(HapticPattern pattern) override { performed.push_back(pattern); }
    std::vector<HapticPattern> performed;
};

// Preferences the test states, as a desktop would publish them.
class FakeDesktopPreferences final : public DesktopPreferences {
public:
    using DesktopPreferences::DesktopPreferences;
    void set(const DesktopAppearance& appearance) { setAppearance(appearance); }
};

}  // namespace orvane::testing
