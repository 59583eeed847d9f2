#pragma once
// The keychain as the identity and content-key code sees it: generic-password items and key
// items, found by class, service, account, access group, synchronizable flag and application
// tag, answering with the numeric statuses the callers branch on.
//
// Matching follows the keychain's rules: an absent service, account, access group or tag in a
// query matches every value; `synchronizable` no matches only device-only items, yes only
// synchronisable ones, any both. Two items collide (duplicateItem) when class, service,
// account, access group, synchronizable flag and tag are all the same. Linux has no keychain
// sync: "synchronisable" and the access group are kept as attributes of the item.

#include <cstdint>
#include <optional>
#include <string>

#include "common/Base64.h"

namespace orvane::platform {

using KeychainStatus = int32_t;

namespace keychain_status {
inline constexpr KeychainStatus success = 0;
// A parameter combination the keychain refuses (adding with synchronizable "any", a
// synchronisable item that is this-device-only).
inline constexpr KeychainStatus param = -50;
inline constexpr KeychainStatus itemNotFound = -25300;
inline constexpr KeychainStatus duplicateItem = -25299;
// The keyring holding the item is locked and no prompt may be shown.
inline constexpr KeychainStatus interactionNotAllowed = -25308;
// Stored bytes that cannot be decoded; raised by the stores above this layer, never by it.
inline constexpr KeychainStatus decode = -26275;
// Every other failure of the Secret Service: no D-Bus session, no service answering, no
// default keyring, a protocol or transport error.
inline constexpr KeychainStatus notAvailable = -25291;
}  // namespace keychain_status

enum class KeychainItemClass { genericPassword, key };
enum class KeychainSynchronizable { no, yes, any };
enum class KeychainAccessibility {
    // No accessibility attribute: the keychain's default.
    keychainDefault,
    afterFirstUnlockThisDeviceOnly,
};

struct KeychainQuery {
    KeychainItemClass itemClass = KeychainItemClass::genericPassword;
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<std::string> accessGroup;
    KeychainSynchronizable synchronizable = KeychainSynchronizable::no;
    // Key items: the application tag they are kept under.
    std::optional<Bytes> applicationTag;
};

// The attributes of one stored item.
struct KeychainItemAttributes {
    KeychainItemClass itemClass = KeychainItemClass::genericPassword;
    std::optional<std::string> service;
    std::optional<std::string> account;
    std::optional<std::string> accessGroup;
    bool synchronizable = false;
    std::optional<Bytes> applicationTag;
    KeychainAccessibility accessibility = KeychainAccessibility::keychainDefault;

    friend bool operator==(const KeychainItemAttributes&, const KeychainItemAttributes&) = default;
};

// Whether an item with `attributes` is found by `query`.
bool keychainQueryMatches(const KeychainQuery& query, const KeychainItemAttributes& attributes);
// Whether two items would be the same item (everything but the accessibility).
bool keychainSameItem(const KeychainItemAttributes& a, const KeychainItemAttributes& b);
// The attributes an add of `query` creates, or nullopt with the status when the keychain
// refuses the combination (synchronizable any, or synchronisable and this-device-only).
std::optional<KeychainItemAttributes> keychainAttributesForAdd(const KeychainQuery& query,
                                                               KeychainAccessibility accessibility,
                                                               KeychainStatus& refusal);

struct KeychainReadResult {
    KeychainStatus status = keychain_status::itemNotFound;
    // Present with status success; a success without data is possible and left to the caller.
    std::optional<Bytes> data;
};

// Thread-safe. Values are secrets: implementations never log or print them.
class Keychain {
public:
    virtual ~Keychain() = default;

    // The value of one matching item; itemNotFound when none matches.
    virtual KeychainReadResult copyMatching(const KeychainQuery& query) = 0;
    // Replaces the value of every matching item; itemNotFound when none matches.
    virtual KeychainStatus update(const KeychainQuery& query, const Bytes& value) = 0;
    // Adds one item with the query's attributes; duplicateItem when that item exists.
    virtual KeychainStatus add(const KeychainQuery& query, const Bytes& value, KeychainAccessibility accessibility) = 0;
    // Deletes every matching item; itemNotFound when none matches.
    virtual KeychainStatus remove(const KeychainQuery& query) = 0;
};

}  // namespace orvane::platform
