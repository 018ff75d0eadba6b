#include "RZCrypto.h"

#include <cstring>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "RZProcess.h"

namespace ktl::util {

namespace {

const char kSourceFile[] = "..\\..\\..\\util\\RZCrypto";

// Fetched once: implicit fetches on every call cost a provider lookup each.
EVP_MD* sha256Md() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

EVP_MAC* hmacMac() {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

// RC4 lives in the legacy provider. It is loaded into a library context of its own so that
// the default context keeps loading its default provider by itself.
EVP_CIPHER* rc4Cipher() {
    static EVP_CIPHER* cipher = [] {
        OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
        if (!ctx) return static_cast<EVP_CIPHER*>(nullptr);
        if (!OSSL_PROVIDER_load(ctx, "legacy")) return static_cast<EVP_CIPHER*>(nullptr);
        return EVP_CIPHER_fetch(ctx, "RC4", nullptr);
    }();
    return cipher;
}

bool hmacInit(EVP_MAC_CTX* ctx, const uint8_t* key, size_t keyLength) {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty key is a valid HMAC key; libcrypto wants a non-null pointer for it.
    static const uint8_t kEmpty[1] = {0};
    return EVP_MAC_init(ctx, keyLength ? key : kEmpty, keyLength, params) == 1;
}

bool hmacFinal(EVP_MAC_CTX* ctx, uint8_t* out) {
    size_t length = 0;
    if (EVP_MAC_final(ctx, out, &length, kSha256Length) != 1) {
        std::memset(out, 0, kSha256Length);
        return false;
    }
    if (length != kSha256Length) rzAssertFailed(kSourceFile, __LINE__);
    return true;
}

const uint8_t kOakley2Prime[kDhKeyLength] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x0F, 0xDA, 0xA2, 0x21, 0x68, 0xC2, 0x34,
    0xC4, 0xC6, 0x62, 0x8B, 0x80, 0xDC, 0x1C, 0xD1, 0x29, 0x02, 0x4E, 0x08, 0x8A, 0x67, 0xCC, 0x74,
    0x02, 0x0B, 0xBE, 0xA6, 0x3B, 0x13, 0x9B, 0x22, 0x51, 0x4A, 0x08, 0x79, 0x8E, 0x34, 0x04, 0xDD,
    0xEF, 0x95, 0x19, 0xB3, 0xCD, 0x3A, 0x43, 0x1B, 0x30, 0x2B, 0x0A, 0x6D, 0xF2, 0x5F, 0x14, 0x37,
    0x4F, 0xE1, 0x35, 0x6D, 0x6D, 0x51, 0xC2, 0x45, 0xE4, 0x85, 0xB5, 0x76, 0x62, 0x5E, 0x7E, 0xC6,
    0xF4, 0x4C, 0x42, 0xE9, 0xA6, 0x37, 0xED, 0x6B, 0x0B, 0xFF, 0x5C, 0xB6, 0xF4, 0x06, 0xB7, 0xED,
    0xEE, 0x38, 0x6B, 0xFB, 0x5A, 0x89, 0x9F, 0xA5, 0xAE, 0x9F, 0x24, 0x11, 0x7C, 0x4B, 0x1F, 0xE6,
    0x49, 0x28, 0x66, 0x51, 0xEC, 0xE6, 0x53, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

// A DH key of the group: parameters only (publicKey null) or a public key.
EVP_PKEY* makeGroupKey(const uint8_t* publicKey, uint32_t publicLength) {
    OpenSslPtr<BIGNUM> p(BN_bin2bn(kOakley2Prime, kDhKeyLength, nullptr));
    const uint8_t two = 2;
    OpenSslPtr<BIGNUM> g(BN_bin2bn(&two, 1, nullptr));
    OpenSslPtr<BIGNUM> pub(publicKey ? BN_bin2bn(publicKey, static_cast<int>(publicLength), nullptr) : nullptr);
    OpenSslPtr<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (!p || !g || !bld || (publicKey && !pub)) return nullptr;
    if (!OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_FFC_G, g.get()))
        return nullptr;
    if (publicKey && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub.get())) return nullptr;
    OpenSslPtr<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    OpenSslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
    EVP_PKEY* key = nullptr;
    int selection = publicKey ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEY_PARAMETERS;
    if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1) return nullptr;
    return key;
}

}  // namespace

void OpenSslFree::operator()(BIGNUM* p) const { BN_free(p); }
void OpenSslFree::operator()(BIO* p) const { BIO_free_all(p); }
void OpenSslFree::operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
void OpenSslFree::operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
void OpenSslFree::operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
void OpenSslFree::operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
void OpenSslFree::operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
void OpenSslFree::operator()(X509* p) const { X509_free(p); }
void OpenSslFree::operator()(X509_STORE* p) const { X509_STORE_free(p); }
void OpenSslFree::operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }

std::string openSslErrorText() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string();
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Digests and MACs

bool sha256Digest(const uint8_t* data, size_t length, uint8_t* out) {
    OpenSslPtr<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    unsigned int outLength = 0;
    bool ok = ctx && sha256Md() && EVP_DigestInit_ex(ctx.get(), sha256Md(), nullptr) == 1 &&
              EVP_DigestUpdate(ctx.get(), data, length) == 1 && EVP_DigestFinal_ex(ctx.get(), out, &outLength) == 1;
    if (!ok) {
        std::memset(out, 0, kSha256Length);
        return false;
    }
    if (outLength != kSha256Length) rzAssertFailed(kSourceFile, __LINE__);
    return true;
}

bool hmacSha256(const uint8_t* data, size_t length, const uint8_t* key, size_t keyLength, uint8_t* out) {
    HmacSha256Context ctx;
    return hmacSha256Init(ctx, key, keyLength) && hmacSha256Update(ctx, data, length) &&
           hmacSha256Final(ctx, out);
}

HmacSha256Context::~HmacSha256Context() { cleanup(); }

void HmacSha256Context::cleanup() {
    EVP_MAC_CTX_free(m_ctx);
    m_ctx = nullptr;
}

bool hmacSha256Init(HmacSha256Context& context, const uint8_t* key, size_t keyLength) {
    context.cleanup();
    if (!hmacMac()) return false;
    context.m_ctx = EVP_MAC_CTX_new(hmacMac());
    if (!context.m_ctx) return false;
    if (!hmacInit(context.m_ctx, key, keyLength)) {
        context.cleanup();
        return false;
    }
    return true;
}

bool hmacSha256Update(HmacSha256Context& context, const uint8_t* data, size_t length) {
    if (!context.m_ctx) return false;
    if (length == 0) return true;
    return EVP_MAC_update(context.m_ctx, data, length) == 1;
}

bool hmacSha256Final(HmacSha256Context& context, uint8_t* out) {
    if (!context.m_ctx) {
        std::memset(out, 0, kSha256Length);
        return false;
    }
    bool ok = hmacFinal(context.m_ctx, out);
    context.cleanup();
    return ok;
}

int randomBytes(uint8_t* buffer, int count) { return RAND_bytes(buffer, count); }

// Diffie-Hellman

const uint8_t* DiffieHellman::prime() { return kOakley2Prime; }

DiffieHellman::DiffieHellman() {
    OpenSslPtr<EVP_PKEY> params(makeGroupKey(nullptr, 0));
    if (!params) return;
    OpenSslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, params.get(), nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_generate(ctx.get(), &key) != 1) {
        rzAssertFailed(kSourceFile, __LINE__);
        return;
    }
    m_key = key;
}

DiffieHellman::~DiffieHellman() { EVP_PKEY_free(m_key); }

bool DiffieHellman::getPublicKey(uint8_t* buffer, uint32_t& length) const {
    if (!m_key || !buffer || length < kDhKeyLength) return false;
    BIGNUM* pub = nullptr;
    if (EVP_PKEY_get_bn_param(m_key, OSSL_PKEY_PARAM_PUB_KEY, &pub) != 1) return false;
    OpenSslPtr<BIGNUM> owned(pub);
    if (BN_num_bytes(pub) > static_cast<int>(kDhKeyLength)) {
        rzAssertFailed(kSourceFile, __LINE__);
        return false;
    }
    if (BN_bn2binpad(pub, buffer, kDhKeyLength) != static_cast<int>(kDhKeyLength)) return false;
    length = kDhKeyLength;
    return true;
}

bool DiffieHellman::computeSharedKey(const uint8_t* peer, uint32_t peerLength, uint8_t* buffer,
                                     uint32_t& length) const {
    if (peerLength != kDhKeyLength) {
        rzAssertFailed(kSourceFile, __LINE__);
        return false;
    }
    if (!m_key || !peer || !buffer || length < kDhKeyLength) return false;
    OpenSslPtr<EVP_PKEY> peerKey(makeGroupKey(peer, peerLength));
    if (!peerKey) return false;
    OpenSslPtr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, m_key, nullptr));
    // The peer's key is checked against the group (1 < y < p - 1) before it is used.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peerKey.get()) != 1)
        return false;
    uint8_t secret[kDhKeyLength];
    size_t secretLength = sizeof secret;
    if (EVP_PKEY_derive(ctx.get(), secret, &secretLength) != 1 || secretLength == 0 ||
        secretLength > kDhKeyLength)
        return false;
    // Right-aligned: a secret with leading zero bytes still fills the whole 128 bytes.
    size_t pad = kDhKeyLength - secretLength;
    std::memset(buffer, 0, pad);
    std::memcpy(buffer + pad, secret, secretLength);
    OPENSSL_cleanse(secret, sizeof secret);
    length = kDhKeyLength;
    return true;
}

// AES-128 in counter mode

AES128CTR::AES128CTR(const uint8_t* key, const uint8_t* initialCounter, bool encrypting)
    : m_encrypting(encrypting) {
    std::memcpy(m_counter, initialCounter, kAesBlockLength);
    m_schedule = EVP_CIPHER_CTX_new();
    if (!m_schedule || EVP_EncryptInit_ex(m_schedule, EVP_aes_128_ecb(), nullptr, key, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(m_schedule, 0) != 1) {
        rzAssertFailed(kSourceFile, __LINE__);
        EVP_CIPHER_CTX_free(m_schedule);
        m_schedule = nullptr;
    }
}

AES128CTR::~AES128CTR() {
    EVP_CIPHER_CTX_free(m_schedule);
    OPENSSL_cleanse(m_keystream, sizeof m_keystream);
}

void AES128CTR::incrementCounter(uint8_t* counter) {
    for (int i = kAesBlockLength - 1; i >= 0; --i) {
        if (++counter[i] != 0) break;
    }
}

bool AES128CTR::encrypt(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t& outputLength) {
    if (!m_encrypting) return false;
    return transform(input, length, output, outputLength);
}

bool AES128CTR::decrypt(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t& outputLength) {
    if (m_encrypting) return false;
    return transform(input, length, output, outputLength);
}

bool AES128CTR::transform(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t& outputLength) {
    if (outputLength < length || !m_schedule) return false;
    if (length && (!input || !output)) return false;
    for (uint32_t i = 0; i < length; ++i) {
        if (m_position == 0) {
            int n = 0;
            if (EVP_EncryptUpdate(m_schedule, m_keystream, &n, m_counter, kAesBlockLength) != 1 ||
                n != static_cast<int>(kAesBlockLength))
                return false;
            incrementCounter(m_counter);
        }
        output[i] = m_keystream[m_position] ^ input[i];
        m_position = (m_position + 1) % kAesBlockLength;
    }
    outputLength = length;
    return true;
}

// RC4

RC4::RC4(const uint8_t* key, uint32_t keyLength, bool encrypting) : m_encrypting(encrypting) {
    if (!key || keyLength == 0) {
        rzAssertFailed(kSourceFile, __LINE__);
        return;
    }
    // The cipher's 16-byte key: a longer key counts with its first 16 bytes (as peers use it),
    // a shorter one with its own length, never with bytes beyond it.
    m_keyLength = keyLength < kRc4KeyLength ? keyLength : kRc4KeyLength;
    m_key = new uint8_t[m_keyLength];
    std::memcpy(m_key, key, m_keyLength);
    EVP_CIPHER* cipher = rc4Cipher();
    m_ctx = EVP_CIPHER_CTX_new();
    // The key length is set before the key goes in, so exactly m_keyLength bytes are read.
    bool ok = cipher && m_ctx &&
              EVP_CipherInit_ex(m_ctx, cipher, nullptr, nullptr, nullptr, encrypting ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_key_length(m_ctx, static_cast<int>(m_keyLength)) == 1 &&
              EVP_CipherInit_ex(m_ctx, nullptr, nullptr, m_key, nullptr, encrypting ? 1 : 0) == 1;
    if (!ok) {
        rzAssertFailed(kSourceFile, __LINE__);
        return;
    }
    m_ready = true;
}

RC4::~RC4() {
    EVP_CIPHER_CTX_free(m_ctx);
    if (m_key) {
        OPENSSL_cleanse(m_key, m_keyLength);
        delete[] m_key;
    }
}

bool RC4::encrypt(const uint8_t* input, int length, uint8_t* output, int& outputLength) {
    if (!m_ready || !m_encrypting || length < 0 || outputLength < length) return false;
    return EVP_EncryptUpdate(m_ctx, output, &outputLength, input, length) == 1;
}

bool RC4::decrypt(const uint8_t* input, int length, uint8_t* output, int& outputLength) {
    if (!m_ready || m_encrypting || length < 0 || outputLength < length) return false;
    return EVP_DecryptUpdate(m_ctx, output, &outputLength, input, length) == 1;
}

}  // namespace ktl::util
