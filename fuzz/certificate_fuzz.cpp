// Certificate checks on arbitrary PEM text: the chain check against a CA made at start, host
// matching and signature checks on whatever certificate the text holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "RZCertificates.h"

using namespace ktl::util;

namespace {

std::string g_caFile;

// A self-signed CA in a scratch file, so the store load succeeds and the chain check runs.
void makeCaFile() {
    OpenSslPtr<EVP_PKEY> key(EVP_EC_gen("P-256"));
    OpenSslPtr<X509> ca(X509_new());
    // The version field is zero-based, so 2 means X.509 v3.
    X509_set_version(ca.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(ca.get()), 1);
    // The validity runs from one day before start to one day after, in seconds, so the CA is
    // current when inputs are checked.
    X509_gmtime_adj(X509_getm_notBefore(ca.get()), -86400);
    X509_gmtime_adj(X509_getm_notAfter(ca.get()), 86400);
    X509_set_pubkey(ca.get(), key.get());
    X509_NAME* name = X509_get_subject_name(ca.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("fuzz CA"), -1, -1, 0);
    // Issuer equal to subject makes it self-signed. All fields must be set before X509_sign, since
    // the signature covers them.
    X509_set_issuer_name(ca.get(), name);
    X509_sign(ca.get(), key.get(), EVP_sha256());
    char path[] = "/tmp/zel-fuzz-ca-XXXXXX";
    // mkstemp replaces the X characters in place, so path must be a writable array; afterwards it
    // holds the real name.
    int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    OpenSslPtr<BIO> bio(BIO_new_file(path, "w"));
    PEM_write_bio_X509(bio.get(), ca.get());
    g_caFile = path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    makeCaFile();
    // The lambda captures nothing and reads the global, which still exists then because it was
    // constructed before this registration.
    std::atexit([] { std::remove(g_caFile.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The shift binds first, so the limit is 65536 bytes, which also keeps the int32_t cast below
    // exact.
    if (size > 1 << 16) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const auto length = static_cast<int32_t>(size);
    (void)verifyCertificateText(text, length, g_caFile.c_str(), nullptr, "a.b.c");

    OpenSslPtr<BIO> bio(BIO_new_mem_buf(data, length));
    // The callback returns -1 to refuse encrypted PEM; OpenSSL's default one would prompt on the
    // terminal and stall the run.
    OpenSslPtr<X509> certificate(PEM_read_bio_X509(bio.get(), nullptr, [](char*, int, int, void*) { return -1; }, nullptr));
    if (!certificate) return 0;
    for (const char* host : {"a.b.c", "localhost", "EXAMPLE.com", "x.example.com"})
        (void)matchCertificateHost(certificate.get(), host);
    // The array includes a terminating NUL, so the calls pass sizeof minus 1, the 12 visible
    // characters.
    const uint8_t signature[] = "c2lnbmF0dXJl";
    (void)verifyWithCertificate(certificate.get(), signature, sizeof signature - 1, data, length, true);
    (void)verifyWithCertificate(certificate.get(), signature, sizeof signature - 1, data, length, false);
    return 0;
}
