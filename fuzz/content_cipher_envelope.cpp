// Saved ciphertexts come back from the service. Opening one must give UTF-8 text or fail with
// ContentCipherError or the cryptography layer's error, never anything worse; sealing any text
// must open to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/UnicodeText.h"
#include "identity/ContentCipher.h"
#include "platform/crypto/CryptoError.h"
#include "platform/keychain/Keychain.h"

using namespace orvane;

namespace {

// The cipher under a test key never calls the keychain.
class NoKeychain final : public platform::Keychain {
public:
    platform::KeychainReadResult copyMatching(const platform::KeychainQuery&) override { std::abort(); }
    platform::KeychainStatus update(const platform::KeychainQuery&, const Bytes&) override { std::abort(); }
    platform::KeychainStatus add(const platform::KeychainQuery&, const Bytes&, platform::KeychainAccessibility) override {
        std::abort();
    }
    platform::KeychainStatus remove(const platform::KeychainQuery&) override { std::abort(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NoKeychain keychain;
    // The all-zero key of the published GCM vectors, so their envelopes seed the corpus.
    static ContentCipher cipher(keychain, Bytes(32, 0));
    static const std::string identifier = ContentCipher::keyIdentifier(Bytes(32, 0));
    static const Uuid account;

    std::string input(reinterpret_cast<const char*>(data), size);
    try {
        std::string text = cipher.decrypt(input, identifier, account);
        if (!isValidUtf8(text)) std::abort();
    } catch (const ContentCipherError&) {
    } catch (const platform::CryptoError&) {
    }
    if (isValidUtf8(input)) {
        auto sealed = cipher.encrypt(input, account);
        if (cipher.decrypt(sealed.ciphertext, sealed.keyIdentifier, account) != input) std::abort();
    }
    return 0;
}
