// RSA encryption to a configured public key, RSA key pairs, SHA-1 signatures (raw or Base64),
// certificate chains checked against a CA file or folder with the host name, digests by name and
// a 32-bit string hash. Results are plain: false, -1 or a null buffer, never an exception.
//
// Buffers handed out through an out pointer are new[] arrays the caller delete[]s; a Base64 form
// is followed by a NUL that its length does not count.
#pragma once

#include <cstdint>

#include <openssl/types.h>

#include "RZCrypto.h"

namespace ktl::util {

// The key RSAEncrypt uses: a PKCS #1 RSAPublicKey in DER, parsed here once. False (and no key)
// when it does not parse; a null or empty key removes it.
bool setRSAEncryptKey(const uint8_t* der, int32_t length);

// OAEP (SHA-1) to the key set above, in chunks of key size - 42 bytes, one key-size block per
// chunk. The number of bytes in *out (null for an empty input), or -1 (no key, bad arguments,
// failure).
int32_t RSAEncrypt(const uint8_t* data, int32_t length, uint8_t** out);

// PKCS #1 DER forms of an RSA key; null for another kind of key. length may be null.
uint8_t* exportRSAPublicKey(const EVP_PKEY* key, int32_t* length);
uint8_t* exportRSAPrivateKey(const EVP_PKEY* key, int32_t* length);
// A checked 2048-bit key pair (exponent 65537), exported; a null out pointer drops that form.
bool generateRSAKeyPair(uint8_t** publicKey, int32_t* publicLength, uint8_t** privateKey, int32_t* privateLength);

// SHA-1 signatures (PKCS #1 v1.5 for RSA). With base64 the signature is Base64 text of at most
// signatureLength characters.
bool verifyWithCertificate(X509* certificate, const uint8_t* signature, int32_t signatureLength,
                           const uint8_t* message, int32_t messageLength, bool base64);
bool verifyWithCertificateText(const char* pem, int32_t pemLength, const uint8_t* signature,
                               int32_t signatureLength, const uint8_t* message, int32_t messageLength, bool base64);
bool verifyWithCertificateFile(const char* path, const uint8_t* signature, int32_t signatureLength,
                               const uint8_t* message, int32_t messageLength, bool base64);
bool verifyWithRSAKey(OpenSslPtr<EVP_PKEY> key, const uint8_t* signature, int32_t signatureLength,
                      const uint8_t* message, int32_t messageLength, bool base64);

// notDsa, when given, receives 1 for a key that is not DSA and 0 for DSA.
bool signData(EVP_PKEY* key, const uint8_t* message, int32_t messageLength, uint8_t** signature,
              int32_t* signatureLength, bool base64, int32_t* notDsa = nullptr);
bool signWithDERKey(const uint8_t* der, int32_t derLength, const uint8_t* message, int32_t messageLength,
                    uint8_t** signature, int32_t* signatureLength, bool base64, int32_t* notDsa = nullptr);
// An encrypted key file gives false: no pass phrase is ever asked for.
bool signWithKeyFile(const char* path, const uint8_t* message, int32_t messageLength, uint8_t** signature,
                     int32_t* signatureLength, bool base64, int32_t* notDsa = nullptr);

// Whether chain checks also trust the system's default CA locations (SSL_CERT_FILE and
// SSL_CERT_DIR when set). Off by default, so the caller's CA file and folder alone decide.
void setTrustDefaultCaPaths(bool on);
bool trustsDefaultCaPaths();

// The certificate's chain verifies against the CA file and/or folder and it names the host.
bool verifyCertificateChain(X509* certificate, const char* caFile, const char* caFolder, const char* host);
bool verifyCertificateText(const char* pem, int32_t pemLength, const char* caFile, const char* caFolder,
                           const char* host);
bool verifyCertificateFile(const char* path, const char* caFile, const char* caFolder, const char* host);

// DNS names of subjectAltName decide when there are any; the common name only without them.
// Names compare without ASCII case.
bool matchCertificateHost(X509* certificate, const char* host);
// "*" counts only as the whole left-most label, followed by two labels or more ("*.b.c" matches
// "a.b.c"); anything else compares as text, ignoring ASCII case.
bool matchWildcard(const char* pattern, const char* name);

// The digest of that name (as libcrypto names it) in a 64-byte buffer, or its Base64 text.
bool digestData(const uint8_t* data, int32_t length, uint8_t** digest, int32_t* digestLength, bool base64,
                const char* digestName);

// h = h * 16777619 xor the byte sign-extended, over the text's bytes.
uint32_t stringHash(const char* text);

}  // namespace ktl::util
