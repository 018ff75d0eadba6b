// SHA-256, HMAC-SHA256, Diffie-Hellman, AES-128 in counter mode, RC4 and random bytes on
// libcrypto's EVP interfaces, behind plain pointer-and-length calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <openssl/types.h>

namespace ktl::util {

// One deleter for every libcrypto object the utilities own, so each type is freed the one way
// libcrypto wants it.
struct OpenSslFree {
    void operator()(BIGNUM* p) const;
    void operator()(BIO* p) const;
    void operator()(EVP_MD_CTX* p) const;
    void operator()(EVP_PKEY* p) const;
    void operator()(EVP_PKEY_CTX* p) const;
    void operator()(OSSL_PARAM* p) const;
    void operator()(OSSL_PARAM_BLD* p) const;
    void operator()(X509* p) const;
    void operator()(X509_STORE* p) const;
    void operator()(X509_STORE_CTX* p) const;
};
template <class T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

// The text of the calling thread's earliest libcrypto error ("" when there is none); the rest of
// the thread's error queue is dropped, so it never describes a later failure.
std::string openSslErrorText();

constexpr uint32_t kSha256Length = 32;
constexpr uint32_t kDhKeyLength = 128;  // the 1024-bit group: every key and secret is 128 bytes
constexpr uint32_t kAesBlockLength = 16;
constexpr uint32_t kRc4KeyLength = 16;  // the cipher's key length; longer keys are cut to it

// out receives 32 bytes. False (out zeroed) only when libcrypto fails.
bool sha256Digest(const uint8_t* data, size_t length, uint8_t* out);
bool hmacSha256(const uint8_t* data, size_t length, const uint8_t* key, size_t keyLength, uint8_t* out);

// A caller's HMAC-SHA256 context for the step-wise form. Final cleans it up, so it can be
// prepared again with Init afterwards.
class HmacSha256Context {
public:
    HmacSha256Context() = default;
    ~HmacSha256Context();
    HmacSha256Context(const HmacSha256Context&) = delete;
    HmacSha256Context& operator=(const HmacSha256Context&) = delete;

    bool isReady() const { return m_ctx != nullptr; }

private:
    friend bool hmacSha256Init(HmacSha256Context&, const uint8_t*, size_t);
    friend bool hmacSha256Update(HmacSha256Context&, const uint8_t*, size_t);
    friend bool hmacSha256Final(HmacSha256Context&, uint8_t*);
    void cleanup();

    EVP_MAC_CTX* m_ctx = nullptr;
};

bool hmacSha256Init(HmacSha256Context& context, const uint8_t* key, size_t keyLength);
bool hmacSha256Update(HmacSha256Context& context, const uint8_t* data, size_t length);
// Writes the MAC of everything added since Init (32 bytes) and cleans the context up.
bool hmacSha256Final(HmacSha256Context& context, uint8_t* out);

// libcrypto's RAND_bytes: 1 on success.
int randomBytes(uint8_t* buffer, int count);

// Key agreement over the 1024-bit MODP group of RFC 2409 (generator 2). The key pair is made
// with the object; the private key never leaves it.
class DiffieHellman {
public:
    DiffieHellman();
    virtual ~DiffieHellman();
    DiffieHellman(const DiffieHellman&) = delete;
    DiffieHellman& operator=(const DiffieHellman&) = delete;

    bool isValid() const { return m_key != nullptr; }
    // Exactly 128 bytes big-endian, left-padded with zeros; length becomes 128.
    bool getPublicKey(uint8_t* buffer, uint32_t& length) const;
    // peer must be 128 bytes; the secret is right-aligned in 128 bytes; length becomes 128.
    bool computeSharedKey(const uint8_t* peer, uint32_t peerLength, uint8_t* buffer, uint32_t& length) const;

    // The group's prime, 128 bytes big-endian.
    static const uint8_t* prime();

private:
    EVP_PKEY* m_key = nullptr;  // null when making the parameters or the key pair failed
};

// AES-128 in counter mode with the whole 16-byte block as one big-endian counter
// (NIST SP 800-38A). Stream state carries over between calls; one direction per object.
class AES128CTR {
public:
    AES128CTR(const uint8_t* key, const uint8_t* initialCounter, bool encrypting);
    virtual ~AES128CTR();
    AES128CTR(const AES128CTR&) = delete;
    AES128CTR& operator=(const AES128CTR&) = delete;

    bool encrypt(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t& outputLength);
    bool decrypt(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t& outputLength);

    const uint8_t* counter() const { return m_counter; }
    uint32_t position() const { return m_position; }

    // Adds one to a 16-byte big-endian counter.
    static void incrementCounter(uint8_t* counter);

private:
    bool transform(const uint8_t* input, uint32_t length, uint8_t* output, uint32_t& outputLength);

    bool m_encrypting;
    EVP_CIPHER_CTX* m_schedule = nullptr;  // AES-128 single-block encryption under the key
    uint8_t m_counter[kAesBlockLength];
    uint8_t m_keystream[kAesBlockLength] = {};
    uint32_t m_position = 0;
};

// RC4 from libcrypto's legacy provider. The first 16 bytes of the key count; a shorter key
// counts with its own length.
class RC4 {
public:
    RC4(const uint8_t* key, uint32_t keyLength, bool encrypting);
    virtual ~RC4();
    RC4(const RC4&) = delete;
    RC4& operator=(const RC4&) = delete;

    bool isValid() const { return m_ready; }
    bool encrypt(const uint8_t* input, int length, uint8_t* output, int& outputLength);
    bool decrypt(const uint8_t* input, int length, uint8_t* output, int& outputLength);

private:
    bool m_encrypting;
    EVP_CIPHER_CTX* m_ctx = nullptr;
    uint32_t m_keyLength = 0;
    uint8_t* m_key = nullptr;
    bool m_ready = false;
};

}  // namespace ktl::util
