/*
 * Stores keychain items in the desktop's Secret Service by turning a query into string attributes,
 * letting the service narrow the search, and then applying the exact keychain match to what comes
 * back. Each public operation holds one process-wide mutex while it connects, searches and acts.
 * Reading goes by D-Bus item path to save round trips, while update, remove and add work on item
 * objects. Items in keyrings whose attributes are shown only as digests are searched separately,
 * so that they count as locked rather than absent. Failures from libsecret and D-Bus are turned
 * into keychain statuses in one place.
 */
#include "platform/keychain/SecretServiceKeychain.h"

// The D-Bus path calls (search and read by item path) are marked unstable, yet unchanged since
// libsecret 0.18.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/Hex.h"

namespace orvane::platform {

namespace {

// Attribute names of the schema.
constexpr const char* kClass = "class";
constexpr const char* kService = "service";
constexpr const char* kAccount = "account";
constexpr const char* kAccessGroup = "access-group";
constexpr const char* kSynchronizable = "synchronizable";
constexpr const char* kApplicationTag = "application-tag";
constexpr const char* kAccessible = "accessible";

// These values are written into stored items and compared when items are searched or read back, so
// changing one leaves the items already stored under the old text unmatched.
constexpr const char* kGenericPasswordClass = "generic-password";
constexpr const char* kKeyClass = "key";
constexpr const char* kAfterFirstUnlockThisDeviceOnly = "after-first-unlock-this-device-only";

// Built once, on first use, and handed out by pointer for the life of the process. The name points
// into a string literal, which keeps it valid and NUL-terminated for the C library.
const SecretSchema* schema() {
    static const SecretSchema instance = [] {
        // Zeroing the structure matters: libsecret reads the attribute list up to the first entry
        // without a name, and only the first seven entries are filled below.
        SecretSchema s{};
        s.name = SecretServiceKeychain::kSchemaName.data();
        s.flags = SECRET_SCHEMA_NONE;
        const char* names[] = {kClass, kService, kAccount, kAccessGroup, kSynchronizable, kApplicationTag, kAccessible};
        for (size_t i = 0; i < std::size(names); ++i) s.attributes[i] = {names[i], SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &instance;
}

// libsecret keeps one connection per process; its synchronous calls are serialised here so
// that a read-check-write (the duplicate check of add) is not interleaved within the process.
std::mutex& serviceMutex() {
    // This mutex is not recursive. The public methods take it, so the helpers they call must run
    // under it without locking it again.
    static std::mutex mutex;
    return mutex;
}

// The deleters below let unique_ptr own C objects on every return path. unique_ptr skips the
// deleter for a null pointer, so none of them has to check for one.
struct GObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease>;

struct HashTableRelease {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableRelease>;

// An ErrorPtr has to be built after the call that may set the error, because it copies the
// pointer's value at that moment. The raw pointer stays readable until the owner goes out of
// scope.
struct ErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorRelease>;

struct ValueRelease {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueRelease>;

// Only libsecret's own error domain is told apart. Errors of other domains, such as a D-Bus
// failure, and a null error all become notAvailable, so a failed call is never reported as
// success.
KeychainStatus statusFor(const GError* error) {
    if (error != nullptr && error->domain == SECRET_ERROR) {
        switch (error->code) {
            case SECRET_ERROR_IS_LOCKED:
                return keychain_status::interactionNotAllowed;
            case SECRET_ERROR_NO_SUCH_OBJECT:
                return keychain_status::itemNotFound;
            case SECRET_ERROR_ALREADY_EXISTS:
                return keychain_status::duplicateItem;
            default:
                break;
        }
    }
    return keychain_status::notAvailable;
}

// The table frees its keys and values itself, so whatever is inserted must be allocated by GLib.
// Going through put, which duplicates both strings, keeps to that.
HashTablePtr newAttributeTable() { return HashTablePtr(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)); }

// Inserting a name that is already present replaces its value and frees the old one, so a table
// holds one value per name.
void put(GHashTable* table, const char* name, const std::string& value) {
    g_hash_table_insert(table, g_strdup(name), g_strdup(value.c_str()));
}

// The Secret Service attributes that narrow a search for `query`; the exact keychain
// matching is applied to the results afterwards.
HashTablePtr searchAttributes(const KeychainQuery& query) {
    // A field the query leaves out is not added, since the service returns only items that hold
    // every attribute it is given. A query with just a service therefore searches by class and
    // service and finds all of its accounts.
    HashTablePtr table = newAttributeTable();
    put(table.get(), kClass, query.itemClass == KeychainItemClass::key ? kKeyClass : kGenericPasswordClass);
    if (query.service) put(table.get(), kService, *query.service);
    if (query.account) put(table.get(), kAccount, *query.account);
    if (query.accessGroup) put(table.get(), kAccessGroup, *query.accessGroup);
    // The tag travels as hex text because attribute values are strings; storedAttributes must
    // encode it the same way or the search would miss the item.
    if (query.applicationTag) put(table.get(), kApplicationTag, lowerHex(*query.applicationTag));
    if (query.synchronizable != KeychainSynchronizable::any)
        put(table.get(), kSynchronizable, query.synchronizable == KeychainSynchronizable::yes ? "1" : "0");
    return table;
}

// Counterpart of searchAttributes for writing. What is written here must stay readable by
// itemAttributes and comparable with the search table, so the three change together.
HashTablePtr storedAttributes(const KeychainItemAttributes& attributes) {
    HashTablePtr table = newAttributeTable();
    put(table.get(), kClass, attributes.itemClass == KeychainItemClass::key ? kKeyClass : kGenericPasswordClass);
    if (attributes.service) put(table.get(), kService, *attributes.service);
    if (attributes.account) put(table.get(), kAccount, *attributes.account);
    if (attributes.accessGroup) put(table.get(), kAccessGroup, *attributes.accessGroup);
    if (attributes.applicationTag) put(table.get(), kApplicationTag, lowerHex(*attributes.applicationTag));
    // Written for both states, unlike in a search: an item without this attribute would not be
    // found by a query that asks for "0".
    put(table.get(), kSynchronizable, attributes.synchronizable ? "1" : "0");
    // The default accessibility is stored as the absence of the attribute, and itemAttributes
    // reads a missing value back as keychainDefault.
    if (attributes.accessibility == KeychainAccessibility::afterFirstUnlockThisDeviceOnly)
        put(table.get(), kAccessible, kAfterFirstUnlockThisDeviceOnly);
    return table;
}

// Returns a copy, so the result outlives the table, and keeps a missing attribute apart from one
// that is present but empty.
std::optional<std::string> lookup(GHashTable* table, const char* name) {
    auto* value = static_cast<const char*>(g_hash_table_lookup(table, name));
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The keychain attributes of a stored item; nullopt for an item this layer did not write.
std::optional<KeychainItemAttributes> itemAttributes(GHashTable* table) {
    if (!table) return std::nullopt;
    KeychainItemAttributes attributes;
    // A missing class compares unequal to both names and so ends in the nullopt branch, like an
    // unknown class.
    auto itemClass = lookup(table, kClass);
    if (itemClass == kGenericPasswordClass)
        attributes.itemClass = KeychainItemClass::genericPassword;
    else if (itemClass == kKeyClass)
        attributes.itemClass = KeychainItemClass::key;
    else
        return std::nullopt;
    attributes.service = lookup(table, kService);
    attributes.account = lookup(table, kAccount);
    attributes.accessGroup = lookup(table, kAccessGroup);
    // A tag that does not decode from hex makes the whole item foreign. Dropping only the tag
    // would let the item pass as one that has none.
    if (auto tag = lookup(table, kApplicationTag)) {
        attributes.applicationTag = fromLowerHex(*tag);
        if (!attributes.applicationTag) return std::nullopt;
    }
    attributes.synchronizable = lookup(table, kSynchronizable) == "1";
    attributes.accessibility = lookup(table, kAccessible) == kAfterFirstUnlockThisDeviceOnly
                                   ? KeychainAccessibility::afterFirstUnlockThisDeviceOnly
                                   : KeychainAccessibility::keychainDefault;
    return attributes;
}

// The call hands over its own reference to the table, which HashTablePtr gives back once the
// values have been copied out.
std::optional<KeychainItemAttributes> itemAttributes(SecretItem* item) {
    HashTablePtr table(secret_item_get_attributes(item));
    return itemAttributes(table.get());
}

struct Found {
    // Both absent for a locked item whose attributes the keyring shows only hashed.
    GObjectPtr<SecretItem> item;
    // Callers must check this before reading it: searchHashed adds entries without attributes,
    // while search fills them in for the items it reads itself.
    std::optional<KeychainItemAttributes> attributes;

    // An entry without an item counts as locked. That is what keeps update and remove from using a
    // null item, since findUnlocked refuses any result that contains one.
    bool locked() const { return !item || secret_item_get_locked(item.get()); }
};

// gnome-keyring keeps the attributes of a keyring that has not been unlocked since the daemon
// started only as MD5 digests, shown as "gkr:compat:hashed:<name>", and its searches do not
// find such items. Whether one is ours and matches a query is told from the digests.
constexpr std::string_view kHashedPrefix = "gkr:compat:hashed:";

// The length -1 makes GLib read up to the terminating NUL. The digest comes back as lowercase hex
// in a newly allocated string; the value "1", for example, gives c4ca4238a0b923820dcc509a6f75849b.
std::string md5Hex(const char* value) {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_MD5, value, -1);
    std::string text(digest);
    g_free(digest);
    return text;
}

// Whether `stored` (an item's attributes, some or all hashed) holds every attribute of
// `wanted` with the same value.
bool hashedAttributesMatch(GHashTable* stored, GHashTable* wanted) {
    // The loop runs over the wanted attributes, so extra ones on the stored item do not prevent a
    // match. Swapping the two tables would demand that the query names everything the item has.
    GHashTableIter iterator;
    gpointer name = nullptr, value = nullptr;
    g_hash_table_iter_init(&iterator, wanted);
    while (g_hash_table_iter_next(&iterator, &name, &value)) {
        auto* wantedValue = static_cast<const char*>(value);
        // The digest, when there is one, is the stored value; a plain attribute of the same
        // name (gnome-keyring shows a generic xdg:schema) is not.
        std::string hashedName = std::string(kHashedPrefix) + static_cast<const char*>(name);
        if (auto* hashed = static_cast<const char*>(g_hash_table_lookup(stored, hashedName.c_str()))) {
            // A digest that differs settles the answer at once, without falling back to a plain
            // attribute of the same name.
            if (md5Hex(wantedValue) != hashed) return false;
            continue;
        }
        auto* plain = static_cast<const char*>(g_hash_table_lookup(stored, name));
        // The view makes this a comparison of text; comparing the two pointers would compare
        // addresses.
        if (plain == nullptr || std::string_view(plain) != wantedValue) return false;
    }
    return true;
}

// Returns null exactly when status holds a failure, so callers test the pointer and pass the
// status on. The session is opened here because secrets can only be transferred within one.
GObjectPtr<SecretService> connect(KeychainStatus& status) {
    GError* error = nullptr;
    GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    ErrorPtr owned(error);
    status = service ? keychain_status::success : statusFor(error);
    if (!service && status == keychain_status::success) status = keychain_status::notAvailable;
    return service;
}

struct VariantRelease {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantRelease>;

// A property read straight from the service. libsecret's cached proxies are not used here:
// without a main loop their properties would go stale once loaded.
VariantPtr property(SecretService* service, const char* path, const char* interface, const char* name,
                    GError** error) {
    // The service object is itself a D-Bus proxy, so the connection and the bus name to ask are
    // taken from it instead of being set up again.
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    // The timeout of -1 is GLib's default, and the flag keeps the call from launching a service
    // that is not running. On failure the result is null and error is set; the caller then owns
    // that error.
    GVariant* reply = g_dbus_connection_call_sync(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), path,
                                                  "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, error);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    // Get answers with the property wrapped in a variant. Unpacking yields a separate reference to
    // the inner value, so the reply can be released first: a reply of (<true>,) leaves plain true.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return VariantPtr(value);
}

// A value of another type gives an empty list rather than an error. The "&o" format borrows each
// path from the variant, and the strings copied here remain valid after it is released.
std::vector<std::string> objectPaths(GVariant* value) {
    std::vector<std::string> paths;
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE("ao"))) return paths;
    GVariantIter iterator;
    const char* path = nullptr;
    g_variant_iter_init(&iterator, value);
    while (g_variant_iter_next(&iterator, "&o", &path)) paths.emplace_back(path);
    return paths;
}

// The type is checked first because g_variant_get_boolean may only be called on a boolean.
bool isTrue(GVariant* value) { return g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value); }

// An item's "Attributes" property as a table; none when it is not one.
HashTablePtr attributeTable(GVariant* stored) {
    // Callers must expect null here. The keys and texts are borrowed from the variant, and put
    // copies them, so the table does not depend on it afterwards.
    if (!g_variant_is_of_type(stored, G_VARIANT_TYPE("a{ss}"))) return nullptr;
    HashTablePtr table = newAttributeTable();
    GVariantIter pairs;
    const char* key = nullptr;
    const char* text = nullptr;
    g_variant_iter_init(&pairs, stored);
    while (g_variant_iter_next(&pairs, "{&s&s}", &key, &text)) put(table.get(), key, text);
    return table;
}

// The locked items, in keyrings locked since the daemon started, that match `attributes` (the
// search attributes of a query) by their hashed attributes.
KeychainStatus searchHashed(SecretService* service, GHashTable* attributes, std::vector<Found>& found) {
    // Works on a copy, because the schema name is added below and the caller's table must stay as
    // it was.
    HashTablePtr wanted = newAttributeTable();
    GHashTableIter iterator;
    gpointer name = nullptr, value = nullptr;
    g_hash_table_iter_init(&iterator, attributes);
    while (g_hash_table_iter_next(&iterator, &name, &value))
        put(wanted.get(), static_cast<const char*>(name), static_cast<const char*>(value));
    // libsecret adds the schema itself in an ordinary search, but this comparison is done by hand.
    // Without the schema, another program's item with the same class and service could match.
    put(wanted.get(), "xdg:schema", std::string(SecretServiceKeychain::kSchemaName));
    const std::string hashedSchema = std::string(kHashedPrefix) + "xdg:schema";

    GError* error = nullptr;
    // Takes ownership of the error and returns its status. Each use returns from the function
    // straight away, so the error is freed once and is still null before every property read.
    auto fail = [&error] {
        ErrorPtr owned(error);
        return statusFor(error);
    };
    VariantPtr collections = property(service, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                      "Collections", &error);
    if (!collections) return fail();
    for (const std::string& collection : objectPaths(collections.get())) {
        VariantPtr locked = property(service, collection.c_str(), "org.freedesktop.Secret.Collection", "Locked", &error);
        if (!locked) return fail();
        // Unlocked keyrings show their attributes in the clear and are covered by the ordinary
        // search, so skipping them saves one request per item.
        if (!isTrue(locked.get())) continue;
        VariantPtr items = property(service, collection.c_str(), "org.freedesktop.Secret.Collection", "Items", &error);
        if (!items) return fail();
        for (const std::string& item : objectPaths(items.get())) {
            VariantPtr stored = property(service, item.c_str(), "org.freedesktop.Secret.Item", "Attributes", &error);
            // An unreadable item ends the search with a failure instead of being passed over,
            // because the caller could otherwise take the result for proof that nothing matches.
            if (!stored) return fail();
            HashTablePtr table = attributeTable(stored.get());
            if (!table) continue;
            // Items whose attributes are readable are found by the search itself.
            if (g_hash_table_lookup(table.get(), hashedSchema.c_str()) == nullptr) continue;
            // Only the fact of a match is recorded. The attributes cannot be recovered from
            // digests, so the entry carries neither item nor attributes and counts as locked.
            if (hashedAttributesMatch(table.get(), wanted.get())) found.push_back({nullptr, std::nullopt});
        }
    }
    return keychain_status::success;
}

// Every item of our schema that the keychain query matches, locked or not, including those of
// keyrings locked since the daemon started, whose attributes are unreadable: a locked keyring
// never reads as one without the item.
KeychainStatus search(SecretService* service, const KeychainQuery& query, bool loadSecrets, std::vector<Found>& found) {
    // The same table serves both searches, so the digest search asks for the same attributes as
    // the ordinary one.
    HashTablePtr attributes = searchAttributes(query);
    GError* error = nullptr;
    int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    GList* items = secret_service_search_sync(service, schema(), attributes.get(), static_cast<SecretSearchFlags>(flags),
                                              nullptr, &error);
    ErrorPtr owned(error);
    if (error != nullptr) {
        g_list_free_full(items, g_object_unref);
        return statusFor(error);
    }
    for (GList* node = items; node != nullptr; node = node->next) {
        // Each item moves from the list into a GObjectPtr and its slot is cleared, so that the
        // list gives up its reference. Afterwards only the list nodes are left to free, and items
        // that do not match are released at the end of their turn.
        GObjectPtr<SecretItem> item(SECRET_ITEM(node->data));
        node->data = nullptr;
        auto itemAttributesValue = itemAttributes(item.get());
        if (itemAttributesValue && keychainQueryMatches(query, *itemAttributesValue))
            found.push_back({std::move(item), std::move(*itemAttributesValue)});
    }
    g_list_free(items);
    return searchHashed(service, attributes.get(), found);
}

bool anyLocked(const std::vector<Found>& found) {
    for (const auto& entry : found)
        if (entry.locked()) return true;
    return false;
}

// The items an update or a delete changes: every match, none of them locked.
KeychainStatus findUnlocked(const KeychainQuery& query, std::vector<Found>& found) {
    KeychainStatus status = keychain_status::success;
    auto service = connect(status);
    if (!service) return status;
    if ((status = search(service.get(), query, false, found)) != keychain_status::success) return status;
    if (found.empty()) return keychain_status::itemNotFound;
    if (anyLocked(found)) return keychain_status::interactionNotAllowed;
    return keychain_status::success;
}

// The size is passed explicitly, so a secret may contain NUL bytes. libsecret copies the bytes,
// and the caller's buffer is not needed afterwards.
ValuePtr newValue(const Bytes& value) {
    return ValuePtr(secret_value_new(reinterpret_cast<const gchar*>(value.data()), static_cast<gssize>(value.size()),
                                     "application/octet-stream"));
}

// The label is for people who look through their keyring; no search or match in this code reads
// it. Service "mail" and account "ann" give "orvane mail ann", and absent parts become empty text.
std::string labelFor(const KeychainItemAttributes& attributes) {
    if (attributes.itemClass == KeychainItemClass::key)
        return "orvane device key " + (attributes.applicationTag ? toString(*attributes.applicationTag) : std::string());
    return "orvane " + attributes.service.value_or("") + " " + attributes.account.value_or("");
}

}  // namespace

// Returns the first unlocked match. Only when there is none does a locked match, then a digest
// match, turn the answer into interactionNotAllowed; itemNotFound means that all three passes
// found nothing.
KeychainReadResult SecretServiceKeychain::copyMatching(const KeychainQuery& query) {
    std::lock_guard lock(serviceMutex());
    KeychainStatus status = keychain_status::success;
    auto service = connect(status);
    if (!service) return {status, std::nullopt};
    // Every request to the service reads its token here first: the read goes by item path,
    // which costs the Secret Service three questions (the search, the item's attributes, its
    // secret) where item objects cost nine, and looks through the keyrings locked since the
    // daemon started only when nothing else matched.
    HashTablePtr attributes = searchAttributes(query);
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    GError* error = nullptr;
    const gboolean searched = secret_service_search_for_dbus_paths_sync(service.get(), schema(), attributes.get(),
                                                                        nullptr, &unlocked, &locked, &error);
    // Both arrays get their owners before the result is checked, so they are freed on the error
    // path too. g_strfreev frees the strings along with the array, so the paths must not be used
    // beyond this scope.
    std::unique_ptr<gchar*, void (*)(gchar**)> unlockedPaths(unlocked, g_strfreev);
    std::unique_ptr<gchar*, void (*)(gchar**)> lockedPaths(locked, g_strfreev);
    if (!searched) {
        ErrorPtr owned(error);
        return {statusFor(error), std::nullopt};
    }
    // Whether the item at `path` is ours and what the query asks for.
    auto matches = [&](const char* path, KeychainStatus& failure) {
        GError* readError = nullptr;
        VariantPtr stored = property(service.get(), path, "org.freedesktop.Secret.Item", "Attributes", &readError);
        ErrorPtr owned(readError);
        if (!stored) {
            failure = statusFor(readError);
            return false;
        }
        // If the property has the wrong type the table is null, which itemAttributes answers with
        // nullopt, so such an item is simply no match.
        HashTablePtr table = attributeTable(stored.get());
        auto found = itemAttributes(table.get());
        return found && keychainQueryMatches(query, *found);
    };
    for (gchar** path = unlocked; path && *path; ++path) {
        // False has two meanings, and the status tells them apart: still success means the item
        // does not match and the loop goes on, anything else means its attributes could not be
        // read.
        if (!matches(*path, status)) {
            if (status != keychain_status::success) return {status, std::nullopt};
            continue;
        }
        // The error is still null here, as GLib requires, because the search succeeded and this
        // call is made at most once: each outcome below returns.
        ValuePtr value(secret_service_get_secret_for_dbus_path_sync(service.get(), *path, nullptr, &error));
        ErrorPtr owned(error);
        // No secret and no error is not treated as a failure: the answer is success without a
        // value, which callers must tell apart from itemNotFound.
        if (!value) {
            if (error != nullptr) return {statusFor(error), std::nullopt};
            return {keychain_status::success, std::nullopt};
        }
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        // The bytes are copied into the result before the SecretValue that owns them is released.
        return {keychain_status::success, Bytes(data, data + length)};
    }
    // These items have readable attributes although their secret is locked, so the exact match can
    // still be made and a locked item that does not match is passed over.
    for (gchar** path = locked; path && *path; ++path) {
        if (matches(*path, status)) return {keychain_status::interactionNotAllowed, std::nullopt};
        if (status != keychain_status::success) return {status, std::nullopt};
    }
    std::vector<Found> hashed;
    if ((status = searchHashed(service.get(), attributes.get(), hashed)) != keychain_status::success)
        return {status, std::nullopt};
    if (!hashed.empty()) return {keychain_status::interactionNotAllowed, std::nullopt};
    return {keychain_status::itemNotFound, std::nullopt};
}

// Changes every match, not just the first, and answers itemNotFound when there is none. It stops
// at the first failure without undoing earlier writes: if the second of three fails, the first
// keeps the new value and the third the old.
KeychainStatus SecretServiceKeychain::update(const KeychainQuery& query, const Bytes& value) {
    std::lock_guard lock(serviceMutex());
    std::vector<Found> found;
    if (KeychainStatus status = findUnlocked(query, found); status != keychain_status::success) return status;
    ValuePtr secret = newValue(value);
    for (const auto& entry : found) {
        GError* error = nullptr;
        gboolean stored = secret_item_set_secret_sync(entry.item.get(), secret.get(), nullptr, &error);
        ErrorPtr owned(error);
        if (!stored) return statusFor(error);
    }
    return keychain_status::success;
}

KeychainStatus SecretServiceKeychain::add(const KeychainQuery& query, const Bytes& value,
                                          KeychainAccessibility accessibility) {
    KeychainStatus status = keychain_status::success;
    // Done before the lock is taken, since it needs no service. When it yields no attributes,
    // status holds the reason.
    auto attributes = keychainAttributesForAdd(query, accessibility, status);
    if (!attributes) return status;

    std::lock_guard lock(serviceMutex());
    auto service = connect(status);
    if (!service) return status;

    GError* error = nullptr;
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    ErrorPtr collectionError(error);
    // There may be no default collection without that being an error, hence the separate answer
    // for a null error.
    if (!collection) return error != nullptr ? statusFor(error) : keychain_status::notAvailable;
    // Checked up front because creating an item in a locked collection would require unlocking it,
    // and that means a prompt.
    if (secret_collection_get_locked(collection.get())) return keychain_status::interactionNotAllowed;

    // The search is pinned to the synchronizable state the new item will have. If the query says
    // any and the attributes resolve to false, only items stored with "0" are considered, and one
    // stored with "1" is no obstacle.
    KeychainQuery sameItem = query;
    sameItem.synchronizable = attributes->synchronizable ? KeychainSynchronizable::yes : KeychainSynchronizable::no;
    std::vector<Found> found;
    if ((status = search(service.get(), sameItem, false, found)) != keychain_status::success) return status;
    for (const auto& entry : found) {
        // A locked item that may be this one: whether it is cannot be told.
        if (!entry.attributes) return keychain_status::interactionNotAllowed;
        // The query may match items that differ from the new one in some attribute, so a match
        // alone is not a duplicate; keychainSameItem decides.
        if (keychainSameItem(*entry.attributes, *attributes)) return keychain_status::duplicateItem;
    }

    HashTablePtr stored = storedAttributes(*attributes);
    ValuePtr secret = newValue(value);
    error = nullptr;
    // Without the replace flag the service does not overwrite an item with equal attributes but
    // adds another beside it. The check above is what prevents duplicates, and it must stay under
    // the same lock as this call.
    GObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), schema(), stored.get(),
                                                        labelFor(*attributes).c_str(), secret.get(),
                                                        SECRET_ITEM_CREATE_NONE, nullptr, &error));
    ErrorPtr createError(error);
    if (!item) return error != nullptr ? statusFor(error) : keychain_status::notAvailable;
    return keychain_status::success;
}

// Deletes every match under the same rules as update: nothing is touched if one of them is locked,
// and a failure part way leaves the earlier items deleted.
KeychainStatus SecretServiceKeychain::remove(const KeychainQuery& query) {
    std::lock_guard lock(serviceMutex());
    std::vector<Found> found;
    if (KeychainStatus status = findUnlocked(query, found); status != keychain_status::success) return status;
    for (const auto& entry : found) {
        GError* error = nullptr;
        gboolean deleted = secret_item_delete_sync(entry.item.get(), nullptr, &error);
        ErrorPtr owned(error);
        if (!deleted) return statusFor(error);
    }
    return keychain_status::success;
}

}  // namespace orvane::platform
