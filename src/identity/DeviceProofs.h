#pragma once
// Device-integrity proofs of an installation: the nine-line device proof text, the choice of
// proof kind from the installation's integrity tier, the app-attestation operations, and the
// P-256 device key kept in the keychain with its SubjectPublicKeyInfo and signatures.
//
// `inference` picks the installation kind: false the Saved installation, true the anonymous
// inference installation (key-id item, device-key tag and where the tier is read).
//
// The identity client calls these as its own operations. Attestation calls wait for the
// service's completion, which may arrive on another thread, and continue exactly once.

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/Base64.h"
#include "common/Uuid.h"
#include "identity/IdentityKeychainStore.h"
#include "identity/IdentityWireRecords.h"
#include "platform/crypto/P256PrivateKey.h"
#include "platform/device_check/AppAttestService.h"

namespace orvane {

// Line 1 of every device proof text.
inline constexpr std::string_view kDeviceProofTextVersion = "orvane-device-proof-v2";

// The text every installation proof signs: version, purpose, challenge id, challenge (as sent),
// account line, installation (lower case), proof type, key line, each followed by a line feed.
std::string deviceProofText(std::string_view purpose, std::string_view challengeId, std::string_view challenge,
                            std::string_view account, const Uuid& installation, std::string_view proofType,
                            std::string_view keyLine);

class DeviceProofs {
public:
    DeviceProofs(const IdentityKeychainStore& store, platform::AppAttestService& attestService);

    // An app-attestation assertion when the tier is appAttest, else a device-key proof. Without
    // `installation` the Saved installation identifier is used (created on first use).
    InstallationProof makeInstallationProof(std::string_view purpose, std::string_view challengeId,
                                            std::string_view challenge, std::string_view account,
                                            std::optional<Uuid> installation, bool inference);
    // Attests the stored app-attestation key, making one when none is stored; a key the service
    // calls invalid is replaced once, an unavailable server is asked once more.
    InstallationProof attestAppAttestKey(std::string_view purpose, std::string_view challengeId,
                                         std::string_view challenge, std::string_view account,
                                         const Uuid& installation, bool inference);

    std::optional<InstallationIntegrityTier> installationTier(bool inference) const;
    std::optional<std::string> appAttestKeyID(bool inference) const;

    // The installation kind's device key, created and stored in the keychain on first use.
    platform::P256PrivateKey loadOrCreateDeviceKey(bool inference);
    // base64url of the 91-byte SubjectPublicKeyInfo.
    static std::string publicKeySPKI(const platform::P256PrivateKey& key);
    // ECDSA-SHA256 over the message, DER.
    static Bytes signWithDeviceKey(std::span<const uint8_t> message, const platform::P256PrivateKey& key);

    std::string generateAppAttestKey();
    Bytes attestKey(const std::string& keyID, const Bytes& clientDataHash);
    // An invalid key (DeviceCheck code 3) becomes IdentityClientError::appAttestKeyInvalid.
    Bytes generateAssertion(const std::string& keyID, const Bytes& clientDataHash);

private:
    const std::string& keyIDItem(bool inference) const;
    InstallationProof attestOnce(std::string_view purpose, std::string_view challengeId, std::string_view challenge,
                                 std::string_view account, const Uuid& installation, const std::string& keyID);
    std::string storeNewAppAttestKey(bool inference);

    const IdentityKeychainStore& store_;
    platform::AppAttestService& attestService_;
    // Serialises the find-or-create of device keys within the process.
    std::mutex deviceKeyMutex_;
};

}  // namespace orvane
