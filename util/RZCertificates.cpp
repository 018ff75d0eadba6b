#include "RZCertificates.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "Base64.h"

namespace ktl::util {

namespace {

constexpr int kRsaBits = 2048;
constexpr int kKeyAttempts = 100;
constexpr size_t kOaepOverhead = 42;  // 2 × SHA-1 length + 2
constexpr size_t kMaxCommonName = 255;

std::mutex g_encryptKeyLock;
OpenSslPtr<EVP_PKEY> g_encryptKey;
std::atomic<bool> g_trustDefaultPaths{false};

OpenSslPtr<EVP_PKEY> encryptKey() {
    std::lock_guard<std::mutex> lock(g_encryptKeyLock);
    if (!g_encryptKey || EVP_PKEY_up_ref(g_encryptKey.get()) != 1) return nullptr;
    return OpenSslPtr<EVP_PKEY>(g_encryptKey.get());
}

// Keys and PEM texts come from files and peers: a pass phrase is never asked for (libcrypto's
// default would prompt on the terminal and block the thread).
int refusePassphrase(char*, int, int, void*) { return -1; }

// A byte range libcrypto may read even when the caller's is empty.
const uint8_t* bytesOrEmpty(const uint8_t* p) {
    static const uint8_t kNone[1] = {0};
    return p ? p : kNone;
}

bool validRange(const uint8_t* p, int32_t length) { return length >= 0 && (p || length == 0); }

// Hands buffer out (or frees it) as the raw bytes or, with base64, as their Base64 text.
bool handOut(uint8_t* buffer, int32_t length, bool base64, uint8_t** out, int32_t* outLength) {
    if (base64) {
        int32_t count = length;
        char* text = Base64().encode(buffer, &count);
        delete[] buffer;
        if (!text) return false;
        buffer = new uint8_t[static_cast<size_t>(count) + 1];
        std::memcpy(buffer, text, static_cast<size_t>(count) + 1);
        delete[] text;
        length = count;
    }
    if (out)
        *out = buffer;
    else
        delete[] buffer;
    *outLength = length;
    return true;
}

uint8_t* exportDer(const EVP_PKEY* key, int32_t* length, int (*encode)(const EVP_PKEY*, unsigned char**)) {
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return nullptr;
    int size = encode(key, nullptr);
    if (size <= 0) return nullptr;
    auto* buffer = new uint8_t[static_cast<size_t>(size)]();
    unsigned char* p = buffer;
    if (encode(key, &p) != size) {
        delete[] buffer;
        return nullptr;
    }
    if (length) *length = size;
    return buffer;
}

bool verifyWithKey(EVP_PKEY* key, const uint8_t* signature, int32_t signatureLength, const uint8_t* message,
                   int32_t messageLength, bool base64) {
    if (!key || !signature || signatureLength < 0 || !validRange(message, messageLength)) return false;
    const uint8_t* sig = signature;
    size_t sigLength = static_cast<size_t>(signatureLength);
    std::unique_ptr<uint8_t[]> decoded;
    if (base64) {
        int32_t count = 0;
        decoded.reset(Base64().decode(reinterpret_cast<const char*>(signature), sigLength, &count));
        if (!decoded) return false;
        sig = decoded.get();
        sigLength = static_cast<size_t>(count);
    }
    OpenSslPtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    // SHA-1 for every key kind: DSA keys take it too.
    return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key) == 1 &&
           EVP_DigestVerify(ctx.get(), bytesOrEmpty(sig), sigLength, bytesOrEmpty(message),
                            static_cast<size_t>(messageLength)) == 1;
}

OpenSslPtr<X509> readCertificate(BIO* bio) {
    if (!bio) return nullptr;
    return OpenSslPtr<X509>(PEM_read_bio_X509(bio, nullptr, refusePassphrase, nullptr));
}

OpenSslPtr<X509> certificateFromText(const char* pem, int32_t pemLength) {
    if (!pem || pemLength <= 0) return nullptr;
    OpenSslPtr<BIO> bio(BIO_new_mem_buf(pem, pemLength));
    return readCertificate(bio.get());
}

OpenSslPtr<X509> certificateFromFile(const char* path) {
    if (!path) return nullptr;
    OpenSslPtr<BIO> bio(BIO_new_file(path, "r"));
    return readCertificate(bio.get());
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// Two labels or more, none empty, no further star.
bool isWildcardBase(std::string_view rest) {
    if (rest.empty() || rest.find('*') != std::string_view::npos) return false;
    if (rest.front() == '.' || rest.back() == '.' || rest.find("..") != std::string_view::npos) return false;
    return rest.find('.') != std::string_view::npos;
}

bool matchName(std::string_view pattern, std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos || pattern.find('\0') != std::string_view::npos)
        return false;
    if (pattern.size() > 2 && pattern[0] == '*' && pattern[1] == '.' && isWildcardBase(pattern.substr(2))) {
        const size_t dot = name.find('.');
        if (dot == std::string_view::npos || dot == 0) return false;
        return equalsIgnoreAsciiCase(name.substr(dot + 1), pattern.substr(2));
    }
    return equalsIgnoreAsciiCase(pattern, name);
}

std::string_view viewOf(const ASN1_STRING* s) {
    return std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                            static_cast<size_t>(ASN1_STRING_length(s)));
}

// Some subjectAltName DNS entry names the host (sawDns tells whether there was any).
// False, sawDns untouched, when the extension does not decode.
bool matchAltNames(X509_EXTENSION* extension, std::string_view host, bool& sawDns) {
    auto* names = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(extension));
    if (!names) return false;
    bool matched = false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && !matched; ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
        if (entry->type != GEN_DNS) continue;
        sawDns = true;
        matched = matchName(viewOf(entry->d.dNSName), host);
    }
    GENERAL_NAMES_free(names);
    return matched;
}

bool matchCommonName(X509* certificate, std::string_view host) {
    X509_NAME* subject = X509_get_subject_name(certificate);
    if (!subject) return false;
    int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) return false;
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    int length = data ? ASN1_STRING_to_UTF8(&utf8, data) : -1;
    if (length < 0) return false;
    std::string commonName(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    // A longer name is never cut to fit: its prefix could name another host.
    return commonName.size() <= kMaxCommonName && matchName(commonName, host);
}

bool loadStore(X509_STORE* store, const char* caFile, const char* caFolder) {
    if (X509_STORE_load_locations(store, caFile, caFolder) != 1) return false;
    return !g_trustDefaultPaths.load() || X509_STORE_set_default_paths(store) == 1;
}

}  // namespace

// RSA encryption and keys

bool setRSAEncryptKey(const uint8_t* der, int32_t length) {
    OpenSslPtr<EVP_PKEY> key;
    bool ok = true;
    if (der && length > 0) {
        const unsigned char* p = der;
        key.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, length));
        ok = key && EVP_PKEY_get_size(key.get()) > static_cast<int>(kOaepOverhead);
        if (!ok) key.reset();
    }
    std::lock_guard<std::mutex> lock(g_encryptKeyLock);
    g_encryptKey = std::move(key);
    return ok;
}

int32_t RSAEncrypt(const uint8_t* data, int32_t length, uint8_t** out) {
    if (!data || !out || length < 0) {
        std::fputs("Invalid input args to RSAEncrypt() !\n", stderr);
        return -1;
    }
    OpenSslPtr<EVP_PKEY> key = encryptKey();
    if (!key) return -1;
    ERR_clear_error();  // so a failure's text is this call's
    const size_t blockSize = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    const size_t chunkSize = blockSize - kOaepOverhead;
    const size_t chunks = (static_cast<size_t>(length) + chunkSize - 1) / chunkSize;
    if (chunks * blockSize > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return -1;
    if (chunks == 0) {
        *out = nullptr;
        return 0;
    }
    OpenSslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    bool ok = ctx && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
              EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) == 1 &&
              EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) == 1;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[chunks * blockSize]);
    for (size_t i = 0; ok && i < chunks; ++i) {
        const size_t offset = i * chunkSize;
        const size_t n = std::min(chunkSize, static_cast<size_t>(length) - offset);
        size_t written = blockSize;
        ok = EVP_PKEY_encrypt(ctx.get(), buffer.get() + i * blockSize, &written, data + offset, n) == 1 &&
             written == blockSize;
    }
    if (!ok) {
        std::fprintf(stderr, "Failed to encrypt : %s\n", openSslErrorText().c_str());
        return -1;
    }
    *out = buffer.release();
    return static_cast<int32_t>(chunks * blockSize);
}

uint8_t* exportRSAPublicKey(const EVP_PKEY* key, int32_t* length) { return exportDer(key, length, i2d_PublicKey); }

uint8_t* exportRSAPrivateKey(const EVP_PKEY* key, int32_t* length) { return exportDer(key, length, i2d_PrivateKey); }

bool generateRSAKeyPair(uint8_t** publicKey, int32_t* publicLength, uint8_t** privateKey, int32_t* privateLength) {
    OpenSslPtr<EVP_PKEY> key;
    for (int attempt = 0; attempt < kKeyAttempts && !key; ++attempt) {
        key.reset(EVP_RSA_gen(kRsaBits));
        if (!key) continue;
        OpenSslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
        if (!ctx || EVP_PKEY_private_check(ctx.get()) <= 0) key.reset();
    }
    if (!key) return false;
    std::unique_ptr<uint8_t[]> pub(exportRSAPublicKey(key.get(), publicLength));
    std::unique_ptr<uint8_t[]> priv(exportRSAPrivateKey(key.get(), privateLength));
    if (!pub || !priv) return false;
    if (publicKey) *publicKey = pub.release();
    if (privateKey) *privateKey = priv.release();
    return true;
}

// Signatures

bool verifyWithCertificate(X509* certificate, const uint8_t* signature, int32_t signatureLength,
                           const uint8_t* message, int32_t messageLength, bool base64) {
    if (!certificate) return false;
    OpenSslPtr<EVP_PKEY> key(X509_get_pubkey(certificate));
    return verifyWithKey(key.get(), signature, signatureLength, message, messageLength, base64);
}

bool verifyWithCertificateText(const char* pem, int32_t pemLength, const uint8_t* signature,
                               int32_t signatureLength, const uint8_t* message, int32_t messageLength, bool base64) {
    OpenSslPtr<X509> certificate = certificateFromText(pem, pemLength);
    return verifyWithCertificate(certificate.get(), signature, signatureLength, message, messageLength, base64);
}

bool verifyWithCertificateFile(const char* path, const uint8_t* signature, int32_t signatureLength,
                               const uint8_t* message, int32_t messageLength, bool base64) {
    OpenSslPtr<X509> certificate = certificateFromFile(path);
    return verifyWithCertificate(certificate.get(), signature, signatureLength, message, messageLength, base64);
}

bool verifyWithRSAKey(OpenSslPtr<EVP_PKEY> key, const uint8_t* signature, int32_t signatureLength,
                      const uint8_t* message, int32_t messageLength, bool base64) {
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return false;
    return verifyWithKey(key.get(), signature, signatureLength, message, messageLength, base64);
}

bool signData(EVP_PKEY* key, const uint8_t* message, int32_t messageLength, uint8_t** signature,
              int32_t* signatureLength, bool base64, int32_t* notDsa) {
    if (!signatureLength || !key || !validRange(message, messageLength)) return false;
    if (notDsa) *notDsa = EVP_PKEY_get_base_id(key) == EVP_PKEY_DSA ? 0 : 1;
    const int size = EVP_PKEY_get_size(key);
    OpenSslPtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size > 0 ? static_cast<size_t>(size) : 1]);
    size_t length = size > 0 ? static_cast<size_t>(size) : 0;
    if (size <= 0 || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), buffer.get(), &length, bytesOrEmpty(message), static_cast<size_t>(messageLength)) !=
            1) {
        std::fputs("Error: EVP_SignFinal() failed.\n", stderr);
        return false;
    }
    return handOut(buffer.release(), static_cast<int32_t>(length), base64, signature, signatureLength);
}

bool signWithDERKey(const uint8_t* der, int32_t derLength, const uint8_t* message, int32_t messageLength,
                    uint8_t** signature, int32_t* signatureLength, bool base64, int32_t* notDsa) {
    if (!der || derLength <= 0) return false;
    const unsigned char* p = der;
    OpenSslPtr<EVP_PKEY> key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, derLength));
    return key && signData(key.get(), message, messageLength, signature, signatureLength, base64, notDsa);
}

bool signWithKeyFile(const char* path, const uint8_t* message, int32_t messageLength, uint8_t** signature,
                     int32_t* signatureLength, bool base64, int32_t* notDsa) {
    if (!path) return false;
    OpenSslPtr<BIO> bio(BIO_new_file(path, "r"));
    if (!bio) return false;
    OpenSslPtr<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr));
    return key && signData(key.get(), message, messageLength, signature, signatureLength, base64, notDsa);
}

// Certificate chains and host names

void setTrustDefaultCaPaths(bool on) { g_trustDefaultPaths.store(on); }

bool trustsDefaultCaPaths() { return g_trustDefaultPaths.load(); }

bool verifyCertificateChain(X509* certificate, const char* caFile, const char* caFolder, const char* host) {
    if (!certificate || (!caFile && !caFolder)) return false;
    OpenSslPtr<X509_STORE> store(X509_STORE_new());
    if (!store || !loadStore(store.get(), caFile, caFolder)) return false;
    OpenSslPtr<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), certificate, nullptr) != 1) return false;
    if (X509_verify_cert(ctx.get()) != 1) return false;
    return matchCertificateHost(certificate, host);
}

bool verifyCertificateText(const char* pem, int32_t pemLength, const char* caFile, const char* caFolder,
                           const char* host) {
    OpenSslPtr<X509> certificate = certificateFromText(pem, pemLength);
    return verifyCertificateChain(certificate.get(), caFile, caFolder, host);
}

bool verifyCertificateFile(const char* path, const char* caFile, const char* caFolder, const char* host) {
    OpenSslPtr<X509> certificate = certificateFromFile(path);
    return verifyCertificateChain(certificate.get(), caFile, caFolder, host);
}

bool matchCertificateHost(X509* certificate, const char* host) {
    if (!certificate || !host || !*host) return false;
    const std::string_view name(host);
    bool sawDns = false;
    const int count = X509_get_ext_count(certificate);
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* extension = X509_get_ext(certificate, i);
        if (!extension) return false;
        const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
        if (!OBJ_nid2sn(nid)) return false;
        if (nid != NID_subject_alt_name) continue;
        if (matchAltNames(extension, name, sawDns)) return true;
    }
    return !sawDns && matchCommonName(certificate, name);
}

bool matchWildcard(const char* pattern, const char* name) {
    return pattern && name && matchName(pattern, name);
}

// Digests and the string hash

bool digestData(const uint8_t* data, int32_t length, uint8_t** digest, int32_t* digestLength, bool base64,
                const char* digestName) {
    if (!digestLength || !digestName || !validRange(data, length)) return false;
    const EVP_MD* md = EVP_get_digestbyname(digestName);
    if (!md) return false;
    OpenSslPtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[EVP_MAX_MD_SIZE]());
    unsigned int size = 0;
    // Some digests are known by name but have no provider loaded: their init fails.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), bytesOrEmpty(data), static_cast<size_t>(length)) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), buffer.get(), &size) != 1)
        return false;
    return handOut(buffer.release(), static_cast<int32_t>(size), base64, digest, digestLength);
}

uint32_t stringHash(const char* text) {
    uint32_t h = 0;
    if (!text) return h;
    for (const char* p = text; *p; ++p) {
        h *= 16777619u;
        h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(*p)));
    }
    return h;
}

}  // namespace ktl::util
