#pragma once
// The keychain over the desktop's Secret Service (gnome-keyring, KWallet's bridge, ...) through
// libsecret. Every item carries the schema "com.orvane.Keychain" and the keychain attributes as
// Secret Service attributes; the value is the item's secret, sent over an encrypted session.
//
// No prompt is ever shown: an item in a locked keyring answers interactionNotAllowed. Where no
// Secret Service answers, every call fails with notAvailable; nothing falls back to a file.

#include <string_view>

#include "platform/keychain/Keychain.h"

namespace orvane::platform {

class SecretServiceKeychain final : public Keychain {
public:
    static constexpr std::string_view kSchemaName = "com.orvane.Keychain";

    KeychainReadResult copyMatching(const KeychainQuery& query) override;
    KeychainStatus update(const KeychainQuery& query, const Bytes& value) override;
    KeychainStatus add(const KeychainQuery& query, const Bytes& value, KeychainAccessibility accessibility) override;
    KeychainStatus remove(const KeychainQuery& query) override;
};

}  // namespace orvane::platform
