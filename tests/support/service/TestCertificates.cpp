/*
 * Builds a two-certificate chain in memory: a self-signed P-256 authority, then a server
 * certificate signed with the authority's key. Each certificate gets its key and subject first,
 * then its issuer and extensions, and its signature last, because the signature covers everything
 * set before it. A failed check throws std::runtime_error. The PEM text of the authority is what a
 * client needs to accept the server's chain.
 */
#include "support/service/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace orvane::testing {

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

std::unique_ptr<EVP_PKEY, OpenSslDeleter> newKey() {
    std::unique_ptr<EVP_PKEY, OpenSslDeleter> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context tells OpenSSL which certificates to read when a value such as "hash" or
    // "keyid:always" has to be computed from a key.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    // X509_add_ext stores its own copy, at the end of the list for -1, so the extension made here
    // is freed afterwards.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

std::unique_ptr<X509, OpenSslDeleter> newCertificate(EVP_PKEY* key, const char* commonName) {
    std::unique_ptr<X509, OpenSslDeleter> certificate(X509_new());
    check(certificate != nullptr, "certificate");
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clearing the top bit keeps the serial positive in 16 DER octets; a first byte of 0xff
    // becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Starting an hour back tolerates a small clock difference between the two ends.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    return certificate;
}

}  // namespace

TestCertificates TestCertificates::generate() {
    TestCertificates result;
    result.authorityKey = newKey();
    result.authority = newCertificate(result.authorityKey.get(), "orvane test authority");
    X509* authority = result.authority.get();
    X509_set_issuer_name(authority, X509_get_subject_name(authority));
    addExtension(authority, authority, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(authority, authority, NID_key_usage, "critical,keyCertSign,cRLSign");
    // This must come before the server's authority key identifier, which is copied from it;
    // "keyid:always" fails when the issuer has none.
    addExtension(authority, authority, NID_subject_key_identifier, "hash");
    check(X509_sign(authority, result.authorityKey.get(), EVP_sha256()) > 0, "authority signature");

    result.serverKey = newKey();
    result.server = newCertificate(result.serverKey.get(), "localhost");
    X509* server = result.server.get();
    X509_set_issuer_name(server, X509_get_subject_name(authority));
    addExtension(server, authority, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server, authority, NID_key_usage, "critical,digitalSignature");
    addExtension(server, authority, NID_ext_key_usage, "serverAuth");
    // Clients connect by address, so the IP entry is the one matched; a DNS entry does not cover
    // an address.
    addExtension(server, authority, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    addExtension(server, authority, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(server, result.authorityKey.get(), EVP_sha256()) > 0, "server signature");
    return result;
}

std::string TestCertificates::authorityPem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio != nullptr && PEM_write_bio_X509(bio, authority.get()) == 1, "PEM");
    char* data = nullptr;
    // The pointer leads into memory the BIO owns, so the text is copied before the BIO is freed.
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    return pem;
}

}  // namespace orvane::testing
