/*
 * Drives ContentCipher with GoogleTest against an in-memory keychain and compares what it returns,
 * throws and stores. Keys belong to accounts: a "current:" item holds the identifier of the key
 * that encrypt uses, and a "key:" item named by account and identifier holds the key bytes, which
 * decrypt looks up by the identifier it is given. A fixture test therefore calls ensureKey before
 * it seals anything, and then changes the envelope, the stored items or the next keychain status
 * to reach one failure. Other tests pass the key to the constructor, which leaves the keychain out
 * of the path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "common/Hex.h"
#include "identity/ContentCipher.h"
#include "support/common/CaughtError.h"
#include "platform/crypto/CryptoError.h"
#include "support/keychain/InMemoryKeychain.h"

using namespace orvane;
using orvane::testing::caught;
using orvane::testing::InMemoryKeychain;
using platform::CryptoError;
namespace status = platform::keychain_status;

namespace {

Bytes hex(std::string_view text) { return fromLowerHex(text).value(); }

const Uuid kAccount = *Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
const Uuid kOtherAccount = *Uuid::parse("8b1e2c3d-0000-4000-8000-00000000000a");
// kAccount is parsed from upper-case text, but item names carry this lower-case form. Looking
// items up with it shows that the cipher writes the account in lower case, whatever spelling it
// was parsed from.
const std::string kAccountText = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

// GoogleTest builds a new fixture object for each test, so a test starts with an empty keychain
// and never sees keys made by another.
class ContentCipherTest : public ::testing::Test {
protected:
    // Puts a content-key item into the keychain as another device would have synchronised it.
    void storeItem(const std::string& account, const Bytes& value) {
        // These values must equal what the first test finds on items that ensureKey wrote. With
        // another service, access group or synchronizable flag, a refusal could come from a lookup
        // that missed the item and not from the rule under test.
        platform::KeychainItemAttributes attributes;
        attributes.service = "com.orvane.saved-content-v2";
        attributes.account = account;
        attributes.accessGroup = "ABCDE12345.com.orvane.shared";
        attributes.synchronizable = true;
        keychain.insert(attributes, value);
    }

    // Matches on the account name alone and returns the first hit. An absent item gives nullopt,
    // which stays distinct from an item with an empty value.
    std::optional<Bytes> item(const std::string& account) {
        for (const auto& stored : keychain.items())
            if (stored.attributes.account == account) return stored.value;
        return std::nullopt;
    }

    // Must stay declared before the cipher, which is built from it: members are initialised in
    // declaration order.
    InMemoryKeychain keychain;
    ContentCipher cipher{keychain};
};

}  // namespace

TEST_F(ContentCipherTest, EnsureKeyStoresAKeyAndItsPointerOnce) {
    EXPECT_FALSE(cipher.hasKey(kAccount));
    cipher.ensureKey(kAccount);
    ASSERT_TRUE(cipher.hasKey(kAccount));
    auto pointer = item("current:" + kAccountText);
    ASSERT_TRUE(pointer);
    // The pointer's bytes are the identifier as text, and that text completes the name of the key
    // item. Following it here walks the same two steps that a lookup of the current key depends
    // on.
    std::string identifier = toString(*pointer);
    auto key = item("key:" + kAccountText + ":" + identifier);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    EXPECT_EQ(ContentCipher::keyIdentifier(*key), identifier);
    for (const auto& stored : keychain.items()) {
        EXPECT_EQ(stored.attributes.service, "com.orvane.saved-content-v2");
        EXPECT_EQ(stored.attributes.accessGroup, "ABCDE12345.com.orvane.shared");
        EXPECT_TRUE(stored.attributes.synchronizable);
        EXPECT_EQ(stored.attributes.accessibility, platform::KeychainAccessibility::keychainDefault);
    }

    cipher.ensureKey(kAccount);
    // Two items are the pointer and the key. A second ensureKey that made another key would add a
    // third item and move the pointer, so both the count and the key read earlier are compared.
    EXPECT_EQ(keychain.items().size(), 2u);
    EXPECT_EQ(cipher.currentKey(kAccount), key);
    EXPECT_FALSE(cipher.hasKey(kOtherAccount));
}

TEST_F(ContentCipherTest, RoundTripsTextsUnderFreshNonces) {
    cipher.ensureKey(kAccount);
    // The samples cover several-byte characters, a combining accent that must not be normalised, a
    // long text and an embedded NUL. The last needs its explicit length of 4, because a plain C
    // string would end at the leading NUL and give an empty text.
    for (std::string text : {std::string("Audio is safe on this computer."), std::string("Grüße 👋🏽 e\xCC\x81"),
                             std::string(100'000, 'x'), std::string("\0nul", 4)}) {
        auto first = cipher.encrypt(text, kAccount);
        auto second = cipher.encrypt(text, kAccount);
        // Same text, same key: only a fresh nonce can make the two envelopes differ. If a nonce
        // were repeated under one key, GCM would lose its protection.
        EXPECT_NE(first.ciphertext, second.ciphertext);
        EXPECT_EQ(first.keyIdentifier, second.keyIdentifier);
        EXPECT_EQ(cipher.decrypt(first.ciphertext, first.keyIdentifier, kAccount), text);
        EXPECT_EQ(cipher.decrypt(second.ciphertext, second.keyIdentifier, kAccount), text);
        // The box is a 12-byte nonce, the ciphertext and a 16-byte tag, and GCM adds no padding.
        // The 4-byte sample gives 12 + 4 + 16 = 32 bytes; size() counts UTF-8 bytes, not
        // characters.
        EXPECT_EQ(base64Decode(first.ciphertext)->size(), 12 + text.size() + 16);
    }
}

TEST_F(ContentCipherTest, EmptyTextIsA28ByteBox) {
    cipher.ensureKey(kAccount);
    auto sealed = cipher.encrypt("", kAccount);
    // Base64 writes 4 characters for each 3 bytes begun. 28 bytes are nine full groups and one
    // byte over, so ten groups make 40 characters and the last one ends in two padding signs.
    EXPECT_EQ(sealed.ciphertext.size(), 40u);
    EXPECT_EQ(sealed.ciphertext.substr(38), "==");
    EXPECT_EQ(base64Decode(sealed.ciphertext)->size(), 28u);
    EXPECT_EQ(cipher.decrypt(sealed.ciphertext, sealed.keyIdentifier, kAccount), "");
}

// Bytes that are not UTF-8 would seal into an envelope that no device could ever open again.
TEST_F(ContentCipherTest, TextThatIsNotUtf8IsRefusedBeforeSealing) {
    cipher.ensureKey(kAccount);
    // In order: a lead byte with nothing after it, a lead byte followed by a non-continuation
    // byte, a byte that UTF-8 never uses, and an encoded surrogate. The third literal is split
    // because "b" would otherwise be read as part of the hex escape.
    for (std::string bad : {std::string("caf\xC3"), std::string("\xC3\x28"), std::string("a\xFF" "b"),
                            std::string("\xED\xA0\x80")}) {
        SCOPED_TRACE(::testing::PrintToString(bad));
        EXPECT_EQ(caught<ContentCipherError>([&] { cipher.encrypt(bad, kAccount); }),
                  ContentCipherError::invalidEnvelope());
    }
    // A cipher that got its key through the constructor applies the same check.
    ContentCipher testCipher(keychain, Bytes(32, 7));
    EXPECT_EQ(caught<ContentCipherError>([&] { testCipher.encrypt("\xC3\x28", kAccount); }),
              ContentCipherError::invalidEnvelope());
}

TEST_F(ContentCipherTest, AlteredOrShortEnvelopesFailWithTheCryptographyError) {
    cipher.ensureKey(kAccount);
    auto sealed = cipher.encrypt("keep this", kAccount);
    Bytes box = *base64Decode(sealed.ciphertext);
    // One position in each part of the box: 0 is in the nonce, 12 is the first ciphertext byte and
    // the last byte is in the tag. "keep this" has 9 bytes, so the box has 37 and the last index
    // is 36.
    for (size_t position : {size_t{0}, size_t{12}, box.size() - 1}) {
        Bytes altered = box;
        altered[position] ^= 0x01;
        auto error = caught<CryptoError>([&] { cipher.decrypt(base64Encode(altered), sealed.keyIdentifier, kAccount); });
        ASSERT_TRUE(error) << position;
        EXPECT_EQ(error->kind(), CryptoError::Kind::authenticationFailure);
    }
    // 27 bytes is one less than nonce and tag need together. The box is refused for its size, with
    // a different error kind than a box whose tag does not match.
    auto shortBox = caught<CryptoError>(
        [&] { cipher.decrypt(base64Encode(Bytes(box.begin(), box.begin() + 27)), sealed.keyIdentifier, kAccount); });
    ASSERT_TRUE(shortBox);
    EXPECT_EQ(shortBox->kind(), CryptoError::Kind::incorrectParameterSize);

    // Text that is not standard base64 (base64url included) is no envelope at all.
    std::string url = sealed.ciphertext;
    // A sealed text is different on each run and may hold neither "+" nor "/", so the replacement
    // alone might change nothing. The "_-" appended in the list below guarantees characters
    // outside the standard alphabet.
    std::replace(url.begin(), url.end(), '+', '-');
    std::replace(url.begin(), url.end(), '/', '_');
    for (const std::string& bad : {std::string("not base64!"), sealed.ciphertext + "=", url + "_-"})
        EXPECT_EQ(caught<ContentCipherError>([&] { cipher.decrypt(bad, sealed.keyIdentifier, kAccount); }),
                  ContentCipherError::keyUnavailable())
            << bad;
}

TEST_F(ContentCipherTest, WrongKeysAreRefusedBeforeOpening) {
    cipher.ensureKey(kAccount);
    auto sealed = cipher.encrypt("private", kAccount);
    const auto unavailable = ContentCipherError::keyUnavailable();

    // No such key for this account, or for that identifier.
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.decrypt(sealed.ciphertext, sealed.keyIdentifier, kOtherAccount); }),
              unavailable);
    // This identifier has the right form, so it gets as far as the keychain and fails there
    // because no item has that name.
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.decrypt(sealed.ciphertext, "0123456789abcdef", kAccount); }),
              unavailable);
    // Identifiers the service sends are never used as item names unless they have the identifier form.
    keychain.clearCalls();
    // Empty, upper-case, 15 characters, a path-like text and 17 characters: only 16 lower-case hex
    // digits may become part of an item name. The call log was cleared just before, so an empty
    // log afterwards proves that the form is checked before any lookup.
    for (const std::string& bad : std::vector<std::string>{"", "0123456789ABCDEF", "0123456789abcde", "../../key:other",
                                                          sealed.keyIdentifier + "0"})
        EXPECT_EQ(caught<ContentCipherError>([&] { cipher.decrypt(sealed.ciphertext, bad, kAccount); }), unavailable)
            << bad;
    EXPECT_TRUE(keychain.calls().empty());

    // A key stored under an identifier that is not its own, or of the wrong size.
    Bytes otherKey(32, 0x42);
    // Keeps the first 15 digits and changes the last one, to "1" if it was "0" and to "0"
    // otherwise. The result still has a valid form but is never the identifier of the sealing key.
    std::string misnamed = sealed.keyIdentifier.substr(0, 15) + (sealed.keyIdentifier.back() == '0' ? "1" : "0");
    storeItem("key:" + kAccountText + ":" + misnamed, otherKey);
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.decrypt(sealed.ciphertext, misnamed, kAccount); }), unavailable);
    Bytes shortKey(31, 0x42);
    // The identifier is computed from the short key itself, so name and content agree and the
    // 31-byte size is the only reason left to refuse it.
    std::string shortId = ContentCipher::keyIdentifier(shortKey);
    storeItem("key:" + kAccountText + ":" + shortId, shortKey);
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.decrypt(sealed.ciphertext, shortId, kAccount); }), unavailable);

    // A real key of the account that did not seal this box fails authentication.
    std::string otherId = ContentCipher::keyIdentifier(otherKey);
    // The same bytes that were refused under a wrong name are now stored under their own
    // identifier. The key passes the checks and is really tried on the box, so the error changes
    // from keyUnavailable to a CryptoError.
    storeItem("key:" + kAccountText + ":" + otherId, otherKey);
    auto wrongKey = caught<CryptoError>([&] { cipher.decrypt(sealed.ciphertext, otherId, kAccount); });
    ASSERT_TRUE(wrongKey);
    EXPECT_EQ(wrongKey->kind(), CryptoError::Kind::authenticationFailure);
}

TEST_F(ContentCipherTest, DecryptsWithAnOlderKeyThatIsNotCurrent) {
    Bytes oldKey(32, 0x07);
    std::string oldId = ContentCipher::keyIdentifier(oldKey);
    storeItem("key:" + kAccountText + ":" + oldId, oldKey);
    // A cipher with a constructor key writes no items, so the old key is readable through the
    // keychain only because storeItem put it there.
    ContentCipher oldDevice(keychain, oldKey);
    auto sealed = oldDevice.encrypt("from the other computer", kAccount);

    // An old key item without a "current:" pointer does not count as a current key, so ensureKey
    // makes a new one. The assertion after it makes sure that the decryption really needs a key
    // other than the current one.
    cipher.ensureKey(kAccount);
    ASSERT_NE(cipher.encrypt("x", kAccount).keyIdentifier, oldId);
    EXPECT_EQ(cipher.decrypt(sealed.ciphertext, sealed.keyIdentifier, kAccount), "from the other computer");
}

TEST_F(ContentCipherTest, UnusableCurrentPointersCountAsNoKey) {
    Bytes key(32, 0x11);
    std::string id = ContentCipher::keyIdentifier(key);
    std::string upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    struct Case {
        std::string name;
        // Here and in keyItem, nullopt means that the item is not stored at all.
        std::optional<Bytes> pointer;
        std::optional<Bytes> keyItem;
    };
    const Case cases[] = {
        {"no pointer", std::nullopt, key},
        {"upper-case pointer", toBytes(upper), key},
        {"short pointer", toBytes(id.substr(1)), key},
        {"pointer with a line feed", toBytes(id + "\n"), key},
        {"pointer not UTF-8", Bytes{0xFF, 0xFE}, key},
        {"no key item", toBytes(id), std::nullopt},
        {"key item of 31 bytes", toBytes(id), Bytes(31, 0x11)},
        {"key item of 33 bytes", toBytes(id), Bytes(33, 0x11)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own keychain, because the ensureKey call at the end repairs the
        // pointer and would hide the fault from the next case.
        InMemoryKeychain fresh;
        auto store = [&](const std::string& account, const Bytes& value) {
            platform::KeychainItemAttributes attributes;
            attributes.service = "com.orvane.saved-content-v2";
            attributes.account = account;
            attributes.accessGroup = "ABCDE12345.com.orvane.shared";
            attributes.synchronizable = true;
            fresh.insert(attributes, value);
        };
        if (c.pointer) store("current:" + kAccountText, *c.pointer);
        if (c.keyItem) store("key:" + kAccountText + ":" + id, *c.keyItem);
        ContentCipher subject(fresh);
        EXPECT_FALSE(subject.currentKey(kAccount));
        EXPECT_FALSE(subject.hasKey(kAccount));
        EXPECT_EQ(caught<ContentCipherError>([&] { subject.encrypt("t", kAccount); }),
                  ContentCipherError::keyUnavailable());

        // ensureKey replaces the pointer with a new key of its own.
        subject.ensureKey(kAccount);
        auto newKey = subject.currentKey(kAccount);
        ASSERT_TRUE(newKey);
        // In the first five cases the usable 32-byte key is still in the keychain. ensureKey must
        // not adopt it without a valid pointer, so the new key has to differ.
        EXPECT_NE(*newKey, key);
        auto sealed = subject.encrypt("t", kAccount);
        EXPECT_EQ(subject.decrypt(sealed.ciphertext, sealed.keyIdentifier, kAccount), "t");
    }
}

// The published 256-bit GCM test vectors (McGrew and Viega, test cases 13-15), read as envelopes.
TEST(ContentCipherVectors, OpensPublishedAesGcmVectors) {
    InMemoryKeychain keychain;
    struct Case {
        std::string name, key, nonce, ciphertext, tag;
        std::optional<std::string> plaintext;  // none: the vector's plaintext is not UTF-8
    };
    const std::string key15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
    const Case cases[] = {
        {"13", std::string(64, '0'), std::string(24, '0'), "", "530f8afbc74536b9a963b4f1c4cb738b", std::string()},
        {"14", std::string(64, '0'), std::string(24, '0'), "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919", std::string(16, '\0')},
        {"15", key15, "cafebabefacedbaddecaf888",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
         "0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("test case " + c.name);
        ContentCipher cipher(keychain, hex(c.key));
        // Joins the hex before decoding, which gives the nonce, ciphertext, tag order that decrypt
        // expects. Case 13 is 24 + 0 + 32 digits, or 28 bytes.
        std::string envelope = base64Encode(hex(c.nonce + c.ciphertext + c.tag));
        std::string identifier = ContentCipher::keyIdentifier(hex(c.key));
        if (c.plaintext) {
            EXPECT_EQ(cipher.decrypt(envelope, identifier, kAccount), *c.plaintext);
        } else {
            // The tag of case 15 is valid, so opening succeeds and the refusal comes from the
            // later UTF-8 check. That is why invalidEnvelope is expected and not an authentication
            // failure.
            EXPECT_EQ(caught<ContentCipherError>([&] { cipher.decrypt(envelope, identifier, kAccount); }),
                      ContentCipherError::invalidEnvelope());
        }
    }
    // Test case 13 is the empty text: 40 characters of envelope.
    EXPECT_EQ(base64Encode(hex(std::string(24, '0') + "530f8afbc74536b9a963b4f1c4cb738b")),
              "AAAAAAAAAAAAAAAAUw+K+8dFNrmpY7TxxMtziw==");
    EXPECT_TRUE(keychain.calls().empty());
}

TEST(ContentCipherKeyIdentifier, IsTheHexOfTheDigestsFirstEightBytes) {
    // SHA-256 of 32 zero bytes begins 66687aadf862bd77.
    EXPECT_EQ(ContentCipher::keyIdentifier(Bytes(32, 0)), "66687aadf862bd77");
    for (int i = 0; i < 20; ++i) {
        // The largest value is 19 * 13 = 247, so the cast to a byte loses nothing and the keys all
        // differ.
        Bytes key(32, static_cast<uint8_t>(i * 13));
        key[0] = static_cast<uint8_t>(i);
        std::string id = ContentCipher::keyIdentifier(key);
        EXPECT_EQ(id.size(), 16u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(ContentCipherTestKey, NeverTouchesTheKeychain) {
    InMemoryKeychain keychain;
    // A key handed to the constructor must have exactly 32 bytes; any other size tried here is
    // refused at construction, before a cipher exists.
    EXPECT_THROW(ContentCipher(keychain, Bytes(31, 1)), std::invalid_argument);
    EXPECT_THROW(ContentCipher(keychain, Bytes{}), std::invalid_argument);

    ContentCipher cipher(keychain, Bytes(32, 9));
    EXPECT_TRUE(cipher.hasKey(kAccount));
    cipher.ensureKey(kAccount);
    auto sealed = cipher.encrypt("text", kAccount);
    EXPECT_EQ(sealed.keyIdentifier, ContentCipher::keyIdentifier(Bytes(32, 9)));
    // The text was sealed for kAccount and opens for kOtherAccount, because a constructor key is
    // not tied to an account. The identifier still has to match, as the next check shows.
    EXPECT_EQ(cipher.decrypt(sealed.ciphertext, sealed.keyIdentifier, kOtherAccount), "text");
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.decrypt(sealed.ciphertext, "0000000000000000", kAccount); }),
              ContentCipherError::keyUnavailable());
    cipher.deleteAllKeys();
    EXPECT_TRUE(keychain.calls().empty());
    EXPECT_TRUE(keychain.items().empty());
}

TEST_F(ContentCipherTest, KeychainStatusesMapOntoTheKeychainCase) {
    using Op = InMemoryKeychain::Operation;
    cipher.ensureKey(kAccount);

    keychain.failNext(Op::copyMatching, status::interactionNotAllowed);
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.hasKey(kAccount); }),
              ContentCipherError::keychain(status::interactionNotAllowed));
    // Success without data must not be read as "no such item": that would make a broken answer
    // look like a missing key. It is reported with the status itself, 0.
    keychain.failNext(Op::copyMatching, status::success);  // success without data
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.encrypt("t", kAccount); }), ContentCipherError::keychain(0));
    keychain.failNext(Op::copyMatching, status::notAvailable);
    // "AAAA" is valid base64 and the identifier has the right form, so the call reaches the key
    // lookup. The keychain status is reported, although three bytes could never be a complete box.
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.decrypt("AAAA", "66687aadf862bd77", kAccount); }),
              ContentCipherError::keychain(status::notAvailable));

    // Update fails: nothing is added.
    keychain.failNext(Op::update, status::interactionNotAllowed);
    keychain.clearCalls();
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.writeItem(toBytes("v"), "probe"); }),
              ContentCipherError::keychain(status::interactionNotAllowed));
    // The single call is the update. writeItem goes on to add only when the update reports that
    // the item does not exist.
    EXPECT_EQ(keychain.calls().size(), 1u);
    // Add meets an item synchronised meanwhile: stored all the same.
    keychain.failNext(Op::add, status::duplicateItem);
    EXPECT_NO_THROW(cipher.writeItem(toBytes("v"), "probe"));
    // "probe" is still absent, because the scripted duplicate above stored nothing. The update
    // therefore misses again and this add status is reached.
    keychain.failNext(Op::add, status::notAvailable);
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.writeItem(toBytes("v"), "probe"); }),
              ContentCipherError::keychain(status::notAvailable));
    cipher.writeItem(toBytes("v"), "probe");
    // The first of these two writes adds the item and this one updates it, so reading back "w"
    // covers both branches.
    cipher.writeItem(toBytes("w"), "probe");
    EXPECT_EQ(cipher.readItem("probe"), toBytes("w"));
    EXPECT_FALSE(cipher.readItem("absent"));

    keychain.failNext(Op::remove, status::interactionNotAllowed);
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.deleteAllKeys(); }),
              ContentCipherError::keychain(status::interactionNotAllowed));
}

TEST_F(ContentCipherTest, HalfFinishedKeyCreationLeavesTheKeyWithoutPointer) {
    using Op = InMemoryKeychain::Operation;
    // ensureKey writes the key item before the pointer, and each write tries update and then add.
    // The three statuses are used up in that order; the reverse order could leave a pointer to a
    // key that was never stored.
    keychain.failNext(Op::update, status::success);  // the key item's update "succeeds"...
    keychain.failNext(Op::update, status::itemNotFound);
    keychain.failNext(Op::add, status::notAvailable);  // ...the pointer's add fails
    EXPECT_EQ(caught<ContentCipherError>([&] { cipher.ensureKey(kAccount); }),
              ContentCipherError::keychain(status::notAvailable));
    EXPECT_FALSE(cipher.hasKey(kAccount));
}

TEST_F(ContentCipherTest, DeleteAllKeysRemovesEveryContentKeyAndNothingElse) {
    cipher.ensureKey(kAccount);
    cipher.ensureKey(kOtherAccount);
    // Has the same service and name as the pointer ensureKey wrote, but is not marked
    // synchronizable, so it is a separate item. Deletion has to reach both sorts: of four key and
    // pointer items, this copy and the identity item, only the last may remain.
    platform::KeychainItemAttributes deviceOnlyCopy;
    deviceOnlyCopy.service = "com.orvane.saved-content-v2";
    deviceOnlyCopy.account = "current:" + kAccountText;
    deviceOnlyCopy.accessGroup = "ABCDE12345.com.orvane.shared";
    keychain.insert(deviceOnlyCopy, toBytes("x"));
    platform::KeychainItemAttributes identityItem;
    identityItem.service = "com.orvane.identity-v1";
    identityItem.account = "installation-id";
    keychain.insert(identityItem, toBytes("y"));

    cipher.deleteAllKeys();
    ASSERT_EQ(keychain.items().size(), 1u);
    EXPECT_EQ(keychain.items()[0].attributes.service, "com.orvane.identity-v1");
    EXPECT_FALSE(cipher.hasKey(kAccount));
    // With nothing left to delete, the call still succeeds, so it can be repeated.
    EXPECT_NO_THROW(cipher.deleteAllKeys());
}
