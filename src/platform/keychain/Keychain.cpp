/*
 * Holds the rules for finding, comparing and creating keychain items as pure functions over
 * attributes, with no storage access. Finding treats an absent query field as a wildcard, while
 * comparing for identity treats absence as a value of its own. Creating turns a query into the
 * attributes of a new item, or refuses it.
 */
#include "platform/keychain/Keychain.h"

namespace orvane::platform {

namespace {

// A given value must be present and equal: an empty string does not match an absent attribute.
template <class T>
bool matchesIfGiven(const std::optional<T>& wanted, const std::optional<T>& actual) {
    return !wanted || wanted == actual;
}

}  // namespace

bool keychainQueryMatches(const KeychainQuery& query, const KeychainItemAttributes& attributes) {
    if (query.itemClass != attributes.itemClass) return false;
    switch (query.synchronizable) {
        case KeychainSynchronizable::no:
            if (attributes.synchronizable) return false;
            break;
        case KeychainSynchronizable::yes:
            if (!attributes.synchronizable) return false;
            break;
        case KeychainSynchronizable::any:
            break;
    }
    return matchesIfGiven(query.service, attributes.service) && matchesIfGiven(query.account, attributes.account) &&
           matchesIfGiven(query.accessGroup, attributes.accessGroup) &&
           matchesIfGiven(query.applicationTag, attributes.applicationTag);
}

// Accessibility is left out, so two items that differ only there still count as the same one.
bool keychainSameItem(const KeychainItemAttributes& a, const KeychainItemAttributes& b) {
    return a.itemClass == b.itemClass && a.service == b.service && a.account == b.account &&
           a.accessGroup == b.accessGroup && a.synchronizable == b.synchronizable && a.applicationTag == b.applicationTag;
}

std::optional<KeychainItemAttributes> keychainAttributesForAdd(const KeychainQuery& query,
                                                               KeychainAccessibility accessibility,
                                                               KeychainStatus& refusal) {
    // "any" can select items but cannot say which flag a new one should carry.
    if (query.synchronizable == KeychainSynchronizable::any ||
        (query.synchronizable == KeychainSynchronizable::yes &&
         accessibility == KeychainAccessibility::afterFirstUnlockThisDeviceOnly)) {
        refusal = keychain_status::param;
        return std::nullopt;
    }
    refusal = keychain_status::success;
    // With "any" refused above, the comparison with yes maps the two remaining cases exactly: no
    // gives false, yes gives true. Fields absent from the query stay absent in the item.
    return KeychainItemAttributes{query.itemClass,
                                  query.service,
                                  query.account,
                                  query.accessGroup,
                                  query.synchronizable == KeychainSynchronizable::yes,
                                  query.applicationTag,
                                  accessibility};
}

}  // namespace orvane::platform
