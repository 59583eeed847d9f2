#pragma once
// A throw-away certificate authority and a server certificate for 127.0.0.1 / localhost,
// generated in memory with OpenSSL when a test starts.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace orvane::testing {

struct OpenSslDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct TestCertificates {
    std::unique_ptr<X509, OpenSslDeleter> authority;
    std::unique_ptr<EVP_PKEY, OpenSslDeleter> authorityKey;
    std::unique_ptr<X509, OpenSslDeleter> server;
    std::unique_ptr<EVP_PKEY, OpenSslDeleter> serverKey;

    // A new authority and a server certificate it signed, valid for a day.
    static TestCertificates generate();
    // The authority's certificate in PEM form, for the client's trust store.
    std::string authorityPem() const;
};

}  // namespace orvane::testing
