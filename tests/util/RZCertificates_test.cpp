#include "RZCertificates.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "Base64.h"
#include "CaptureSink.h"

using namespace ktl::util;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string pemOf(X509* certificate) {
    OpenSslPtr<BIO> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

// The outside peer: the openssl command, run without a shell; its exit status, and its standard
// output and error in *output.
int runOpenssl(const std::vector<std::string>& args, const fs::path& scratch, std::string* output = nullptr) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    const fs::path log = scratch / "openssl.out";
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::fopen(log.c_str(), "wb");
        if (f) {
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
        }
        execvp("openssl", raw.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    if (output) *output = readFile(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

OpenSslPtr<EVP_PKEY> ecKey() { return OpenSslPtr<EVP_PKEY>(EVP_EC_gen("P-256")); }

struct CertificateShape {
    const char* commonName = nullptr;  // null: the subject has no common name
    std::vector<std::string> dnsNames; // subjectAltName DNS entries (may hold a NUL)
    bool ca = false;
    long notBeforeDays = -1;
    long notAfterDays = 30;
};

OpenSslPtr<X509> makeCertificate(const CertificateShape& shape, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
    static long serial = 1;
    OpenSslPtr<X509> cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), shape.notBeforeDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), shape.notAfterDays * 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("libzel tests"), -1,
                               -1, 0);
    if (shape.commonName)
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(shape.commonName),
                                   -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    };
    add(NID_basic_constraints, shape.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    if (shape.ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
    add(NID_subject_key_identifier, "hash");
    if (!shape.dnsNames.empty()) {
        GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
        for (const auto& dns : shape.dnsNames) {
            ASN1_IA5STRING* text = ASN1_IA5STRING_new();
            ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size()));
            GENERAL_NAME* entry = GENERAL_NAME_new();
            GENERAL_NAME_set0_value(entry, GEN_DNS, text);
            sk_GENERAL_NAME_push(names, entry);
        }
        X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names, 0, 0);
        GENERAL_NAMES_free(names);
    }
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

// Made once per test program: a CA, an intermediate, an unrelated CA, and leaves under the
// intermediate, with their files in a scratch folder.
struct Pki {
    fs::path dir;
    OpenSslPtr<EVP_PKEY> caKey = ecKey(), intermediateKey = ecKey(), otherCaKey = ecKey();
    OpenSslPtr<EVP_PKEY> leafKey{EVP_RSA_gen(2048)};
    OpenSslPtr<X509> ca, intermediate, otherCa;
    OpenSslPtr<X509> dnsLeaf, cnLeaf, starLeaf, noNameLeaf, nulLeaf, expiredLeaf, strangerLeaf;
    std::string rootOnlyFile, chainFile, otherCaFile, caFolder;

    Pki() {
        char pattern[] = "/tmp/zel-certs-XXXXXX";
        dir = mkdtemp(pattern);
        ca = makeCertificate({.commonName = "Test Root", .dnsNames = {}, .ca = true}, caKey.get(), nullptr, nullptr);
        intermediate = makeCertificate({.commonName = "Test Intermediate", .dnsNames = {}, .ca = true}, intermediateKey.get(), ca.get(),
                                       caKey.get());
        otherCa = makeCertificate({.commonName = "Stranger Root", .dnsNames = {}, .ca = true}, otherCaKey.get(), nullptr, nullptr);
        auto leaf = [&](CertificateShape shape, X509* issuer = nullptr, EVP_PKEY* issuerKey = nullptr) {
            return makeCertificate(shape, leafKey.get(), issuer ? issuer : intermediate.get(),
                                   issuerKey ? issuerKey : intermediateKey.get());
        };
        dnsLeaf = leaf({.commonName = "other.example.org", .dnsNames = {"exact.example.com", "*.b.c"}});
        cnLeaf = leaf({.commonName = "cn.example.net", .dnsNames = {}});
        starLeaf = leaf({.commonName = "star.example.net", .dnsNames = {"*", "*.*", "*.com", "f*.example.com"}});
        noNameLeaf = leaf({});
        nulLeaf = leaf({.dnsNames = {std::string("exact.example.com\0.evil.example", 30)}});
        expiredLeaf = leaf({.dnsNames = {"exact.example.com"}, .notBeforeDays = -30, .notAfterDays = -1});
        strangerLeaf = leaf({.dnsNames = {"exact.example.com"}}, otherCa.get(), otherCaKey.get());

        rootOnlyFile = (dir / "root.pem").string();
        chainFile = (dir / "chain.pem").string();
        otherCaFile = (dir / "other.pem").string();
        writeFile(rootOnlyFile, pemOf(ca.get()));
        writeFile(chainFile, pemOf(ca.get()) + pemOf(intermediate.get()));
        writeFile(otherCaFile, pemOf(otherCa.get()));
        // A hashed CA folder, as libcrypto looks certificates up in one.
        caFolder = (dir / "cas").string();
        fs::create_directory(caFolder);
        for (X509* c : {ca.get(), intermediate.get()}) {
            char name[16];
            std::snprintf(name, sizeof name, "%08lx.0", X509_NAME_hash_ex(X509_get_subject_name(c), nullptr, nullptr, nullptr));
            writeFile(fs::path(caFolder) / name, pemOf(c));
        }
    }
    ~Pki() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

Pki& pki() {
    static Pki p;
    return p;
}

std::string writeKeyPem(const fs::path& path, EVP_PKEY* key, const EVP_CIPHER* cipher = nullptr,
                        bool traditional = false) {
    OpenSslPtr<BIO> bio(BIO_new_file(path.c_str(), "w"));
    static unsigned char pass[] = "secret";
    if (traditional)
        PEM_write_bio_PrivateKey_traditional(bio.get(), key, cipher, pass, 6, nullptr, nullptr);
    else
        PEM_write_bio_PrivateKey(bio.get(), key, cipher, cipher ? pass : nullptr, cipher ? 6 : 0, nullptr, nullptr);
    return path.string();
}

}  // namespace

// --- Chains and host names ---

TEST(CertificateChain, ChainAndHostTable) {
    Pki& p = pki();
    const struct {
        const char* what;
        X509* leaf;
        const std::string& caFile;
        const char* host;
        bool ok;
    } cases[] = {
        {"good chain, exact DNS name", p.dnsLeaf.get(), p.chainFile, "exact.example.com", true},
        {"DNS name in other case", p.dnsLeaf.get(), p.chainFile, "EXACT.Example.com", true},
        {"*.b.c matches a.b.c", p.dnsLeaf.get(), p.chainFile, "a.b.c", true},
        {"*.b.c not x.a.b.c", p.dnsLeaf.get(), p.chainFile, "x.a.b.c", false},
        {"*.b.c not a.b.c.d", p.dnsLeaf.get(), p.chainFile, "a.b.c.d", false},
        {"*.b.c not b.c", p.dnsLeaf.get(), p.chainFile, "b.c", false},
        {"*.b.c not .b.c", p.dnsLeaf.get(), p.chainFile, ".b.c", false},
        {"DNS names decide over another CN", p.dnsLeaf.get(), p.chainFile, "other.example.org", false},
        {"unknown host", p.dnsLeaf.get(), p.chainFile, "example.com", false},
        {"empty host", p.dnsLeaf.get(), p.chainFile, "", false},
        {"* matches no dotless name", p.starLeaf.get(), p.chainFile, "localhost", false},
        {"*.* matches no two-label name", p.starLeaf.get(), p.chainFile, "a.b", false},
        {"*.com is no wildcard", p.starLeaf.get(), p.chainFile, "example.com", false},
        {"a partial label is no wildcard", p.starLeaf.get(), p.chainFile, "foo.example.com", false},
        {"CN only", p.cnLeaf.get(), p.chainFile, "cn.example.net", true},
        {"CN only, other case", p.cnLeaf.get(), p.chainFile, "CN.Example.NET", true},
        {"CN only, other host", p.cnLeaf.get(), p.chainFile, "x.example.net", false},
        {"no name at all", p.noNameLeaf.get(), p.chainFile, "exact.example.com", false},
        {"DNS name with a NUL", p.nulLeaf.get(), p.chainFile, "exact.example.com", false},
        {"unknown CA", p.strangerLeaf.get(), p.chainFile, "exact.example.com", false},
        {"good chain, wrong CA file", p.dnsLeaf.get(), p.otherCaFile, "exact.example.com", false},
        {"expired", p.expiredLeaf.get(), p.chainFile, "exact.example.com", false},
        {"missing intermediate", p.dnsLeaf.get(), p.rootOnlyFile, "exact.example.com", false},
    };
    for (const auto& c : cases) {
        std::string pem = pemOf(c.leaf);
        EXPECT_EQ(verifyCertificateText(pem.data(), static_cast<int32_t>(pem.size()), c.caFile.c_str(), nullptr, c.host),
                  c.ok)
            << c.what;
    }
    // Those refused for their chain do name the host.
    for (X509* leaf : {p.strangerLeaf.get(), p.expiredLeaf.get(), p.dnsLeaf.get()})
        EXPECT_TRUE(matchCertificateHost(leaf, "exact.example.com"));
}

TEST(CertificateChain, CaFolderFileAndRefusedArguments) {
    Pki& p = pki();
    EXPECT_TRUE(verifyCertificateChain(p.dnsLeaf.get(), nullptr, p.caFolder.c_str(), "exact.example.com"));
    EXPECT_FALSE(verifyCertificateChain(p.strangerLeaf.get(), nullptr, p.caFolder.c_str(), "exact.example.com"));
    EXPECT_FALSE(verifyCertificateChain(p.dnsLeaf.get(), nullptr, nullptr, "exact.example.com"));
    EXPECT_FALSE(verifyCertificateChain(nullptr, p.chainFile.c_str(), nullptr, "exact.example.com"));
    EXPECT_FALSE(verifyCertificateChain(p.dnsLeaf.get(), (p.dir / "missing.pem").c_str(), nullptr, "exact.example.com"));

    const fs::path leafFile = p.dir / "leaf.pem";
    writeFile(leafFile, pemOf(p.dnsLeaf.get()));
    EXPECT_TRUE(verifyCertificateFile(leafFile.c_str(), p.chainFile.c_str(), nullptr, "a.b.c"));
    EXPECT_FALSE(verifyCertificateFile((p.dir / "none.pem").c_str(), p.chainFile.c_str(), nullptr, "a.b.c"));
    const char junk[] = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    EXPECT_FALSE(verifyCertificateText(junk, sizeof junk - 1, p.chainFile.c_str(), nullptr, "a.b.c"));
}

TEST(CertificateChain, DefaultCaPathsOnlyWhenSwitchedOn) {
    Pki& p = pki();
    ASSERT_FALSE(trustsDefaultCaPaths());
    // The default locations point at the fixture's chain; the caller's own CA file is unrelated.
    setenv("SSL_CERT_FILE", p.chainFile.c_str(), 1);
    setenv("SSL_CERT_DIR", p.caFolder.c_str(), 1);
    EXPECT_FALSE(verifyCertificateChain(p.dnsLeaf.get(), p.otherCaFile.c_str(), nullptr, "a.b.c"));
    setTrustDefaultCaPaths(true);
    EXPECT_TRUE(verifyCertificateChain(p.dnsLeaf.get(), p.otherCaFile.c_str(), nullptr, "a.b.c"));
    setTrustDefaultCaPaths(false);
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    EXPECT_FALSE(verifyCertificateChain(p.dnsLeaf.get(), p.otherCaFile.c_str(), nullptr, "a.b.c"));
}

TEST(HostNames, MatchWildcardTable) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.b.c", "a.b.c", true},    {"*.b.c", "A.B.C", true},      {"*.B.c", "a.b.C", true},
        {"*.b.c", "x.a.b.c", false}, {"*.b.c", "a.b.c.d", false},   {"*.b.c", "b.c", false},
        {"*", "localhost", false},   {"*.*", "a.b", false},         {"*.c", "b.c", false},
        {"a*.b.c", "ab.b.c", false}, {"a.*.c", "a.b.c", false},     {"*.b..c", "a.b..c", false},
        {"Example.COM", "example.com", true}, {"example.com", "example.co", false},
        {"", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matchWildcard(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
    EXPECT_FALSE(matchWildcard(nullptr, "a"));
    EXPECT_FALSE(matchWildcard("a", nullptr));
    EXPECT_FALSE(matchCertificateHost(nullptr, "a.b.c"));
    EXPECT_FALSE(matchCertificateHost(pki().dnsLeaf.get(), nullptr));
}

// --- Signatures, against the openssl command ---

class Signatures : public ::testing::Test {
protected:
    void SetUp() override {
        Pki& p = pki();
        keyFile = writeKeyPem(p.dir / "leaf.key", p.leafKey.get());
        certFile = (p.dir / "leaf.crt").string();
        writeFile(certFile, pemOf(p.dnsLeaf.get()));
        pubFile = (p.dir / "leaf.pub").string();
        OpenSslPtr<BIO> bio(BIO_new_file(pubFile.c_str(), "w"));
        PEM_write_bio_PUBKEY(bio.get(), p.leafKey.get());
        bio.reset();
        messageFile = (p.dir / "message.txt").string();
        writeFile(messageFile, message);
    }

    // openssl's verdict on a raw signature of the message.
    bool peerVerifies(const Bytes& signature) {
        const fs::path sigFile = pki().dir / "ours.sig";
        writeFile(sigFile, std::string(signature.begin(), signature.end()));
        std::string out;
        int rc = runOpenssl({"dgst", "-sha1", "-verify", pubFile, "-signature", sigFile.string(), messageFile},
                            pki().dir, &out);
        return rc == 0 && out.find("Verified OK") != std::string::npos;
    }

    Bytes peerSignature() {
        const fs::path sigFile = pki().dir / "theirs.sig";
        EXPECT_EQ(runOpenssl({"dgst", "-sha1", "-sign", keyFile, "-out", sigFile.string(), messageFile}, pki().dir), 0);
        return bytesOf(readFile(sigFile));
    }

    bool oursVerify(const Bytes& signature, bool base64) {
        return verifyWithCertificateFile(certFile.c_str(), signature.data(), static_cast<int32_t>(signature.size()),
                                         reinterpret_cast<const uint8_t*>(message.data()),
                                         static_cast<int32_t>(message.size()), base64);
    }

    Bytes ourSignature(bool base64) {
        uint8_t* sig = nullptr;
        int32_t length = 0;
        int32_t notDsa = -1;
        EXPECT_TRUE(signWithKeyFile(keyFile.c_str(), reinterpret_cast<const uint8_t*>(message.data()),
                                    static_cast<int32_t>(message.size()), &sig, &length, base64, &notDsa));
        EXPECT_EQ(notDsa, 1);
        std::unique_ptr<uint8_t[]> owned(sig);
        return sig ? Bytes(sig, sig + length) : Bytes();
    }

    const std::string message = "the message that is signed\n";
    std::string keyFile, certFile, pubFile, messageFile;
};

TEST_F(Signatures, OursVerifyWithThePeerRawAndBase64) {
    Bytes raw = ourSignature(false);
    ASSERT_EQ(raw.size(), 256u);
    EXPECT_TRUE(peerVerifies(raw));
    raw[100] ^= 1;
    EXPECT_FALSE(peerVerifies(raw));

    Bytes text = ourSignature(true);
    ASSERT_EQ(text.size(), 344u);
    int32_t count = 0;
    std::unique_ptr<uint8_t[]> decoded(
        Base64().decode(reinterpret_cast<const char*>(text.data()), text.size(), &count));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(peerVerifies(Bytes(decoded.get(), decoded.get() + count)));
}

TEST_F(Signatures, TheirsVerifyWithOursRawAndBase64) {
    Bytes raw = peerSignature();
    ASSERT_EQ(raw.size(), 256u);
    EXPECT_TRUE(oursVerify(raw, false));

    const fs::path rawFile = pki().dir / "theirs.sig";
    std::string text;
    ASSERT_EQ(runOpenssl({"base64", "-A", "-in", rawFile.string()}, pki().dir, &text), 0);
    ASSERT_EQ(text.size(), 344u);
    EXPECT_TRUE(oursVerify(bytesOf(text), true));

    Bytes flipped = raw;
    flipped[7] ^= 0x80;
    EXPECT_FALSE(oursVerify(flipped, false));
    // A changed character changes the decoded signature.
    Bytes textFlipped = bytesOf(text);
    textFlipped[10] = textFlipped[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(oursVerify(textFlipped, true));
}

TEST_F(Signatures, Base64SignatureIsReadOnlyUpToItsLength) {
    Bytes text = ourSignature(true);
    ASSERT_EQ(text.size(), 344u);
    const auto* msg = reinterpret_cast<const uint8_t*>(message.data());
    const auto msgLength = static_cast<int32_t>(message.size());
    // A peer's bytes carry no terminator: what follows the given length is not the signature's.
    Bytes followed = text;
    for (char c : std::string("QUJDREVG")) followed.push_back(static_cast<uint8_t>(c));
    EXPECT_TRUE(verifyWithCertificateFile(certFile.c_str(), followed.data(), 344, msg, msgLength, true));
    EXPECT_FALSE(verifyWithCertificateFile(certFile.c_str(), text.data(), 340, msg, msgLength, true));
}

TEST_F(Signatures, DerKeyAndRsaKeyForms) {
    Pki& p = pki();
    int32_t derLength = 0;
    std::unique_ptr<uint8_t[]> der(exportRSAPrivateKey(p.leafKey.get(), &derLength));
    ASSERT_TRUE(der);
    uint8_t* sig = nullptr;
    int32_t sigLength = 0;
    ASSERT_TRUE(signWithDERKey(der.get(), derLength, reinterpret_cast<const uint8_t*>(message.data()),
                               static_cast<int32_t>(message.size()), &sig, &sigLength, false));
    std::unique_ptr<uint8_t[]> owned(sig);
    EXPECT_TRUE(peerVerifies(Bytes(sig, sig + sigLength)));

    int32_t pubLength = 0;
    std::unique_ptr<uint8_t[]> pub(exportRSAPublicKey(p.leafKey.get(), &pubLength));
    ASSERT_TRUE(pub);
    const unsigned char* q = pub.get();
    OpenSslPtr<EVP_PKEY> key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &q, pubLength));
    ASSERT_TRUE(key);
    EXPECT_TRUE(verifyWithRSAKey(std::move(key), sig, sigLength, reinterpret_cast<const uint8_t*>(message.data()),
                                 static_cast<int32_t>(message.size()), false));

    const uint8_t garbage[] = {0x30, 0x03, 0x02, 0x01, 0x00};
    EXPECT_FALSE(signWithDERKey(garbage, sizeof garbage, reinterpret_cast<const uint8_t*>(message.data()),
                                static_cast<int32_t>(message.size()), &sig, &sigLength, false));
    EXPECT_FALSE(signData(p.leafKey.get(), reinterpret_cast<const uint8_t*>(message.data()),
                          static_cast<int32_t>(message.size()), &sig, nullptr, false));
}

TEST_F(Signatures, EncryptedOrMissingKeyFilesGiveFalse) {
    Pki& p = pki();
    const std::string pkcs8 = writeKeyPem(p.dir / "pkcs8.key", p.leafKey.get(), EVP_aes_128_cbc());
    const std::string traditional = writeKeyPem(p.dir / "trad.key", p.leafKey.get(), EVP_aes_128_cbc(), true);
    ASSERT_NE(readFile(traditional).find("ENCRYPTED"), std::string::npos);
    for (const std::string& path : {pkcs8, traditional, (p.dir / "absent.key").string(), certFile}) {
        uint8_t* sig = nullptr;
        int32_t length = 0;
        EXPECT_FALSE(signWithKeyFile(path.c_str(), reinterpret_cast<const uint8_t*>(message.data()),
                                     static_cast<int32_t>(message.size()), &sig, &length, false))
            << path;
        EXPECT_EQ(sig, nullptr);
    }
}

TEST_F(Signatures, DsaKeysSignWithSha1) {
    OpenSslPtr<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
    ASSERT_TRUE(pctx);
    ASSERT_EQ(EVP_PKEY_paramgen_init(pctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 1024), 1);
    EVP_PKEY* params = nullptr;
    ASSERT_EQ(EVP_PKEY_paramgen(pctx.get(), &params), 1);
    OpenSslPtr<EVP_PKEY> ownedParams(params);
    OpenSslPtr<EVP_PKEY_CTX> kctx(EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr));
    EVP_PKEY* key = nullptr;
    ASSERT_EQ(EVP_PKEY_keygen_init(kctx.get()), 1);
    ASSERT_EQ(EVP_PKEY_keygen(kctx.get(), &key), 1);
    OpenSslPtr<EVP_PKEY> dsa(key);

    uint8_t* sig = nullptr;
    int32_t length = 0;
    int32_t notDsa = -1;
    ASSERT_TRUE(signData(dsa.get(), reinterpret_cast<const uint8_t*>(message.data()),
                         static_cast<int32_t>(message.size()), &sig, &length, true, &notDsa));
    std::unique_ptr<uint8_t[]> owned(sig);
    EXPECT_EQ(notDsa, 0);
    OpenSslPtr<X509> cert = makeCertificate({.commonName = "dsa", .dnsNames = {}}, dsa.get(), nullptr, pki().caKey.get());
    EXPECT_TRUE(verifyWithCertificate(cert.get(), sig, length, reinterpret_cast<const uint8_t*>(message.data()),
                                      static_cast<int32_t>(message.size()), true));
}

// --- RSA encryption and key pairs ---

TEST(RsaEncrypt, BlocksDecryptWithThePeer) {
    Pki& p = pki();
    uint8_t *pub = nullptr, *priv = nullptr;
    int32_t pubLength = 0, privLength = 0;
    ASSERT_TRUE(generateRSAKeyPair(&pub, &pubLength, &priv, &privLength));
    std::unique_ptr<uint8_t[]> ownedPub(pub), ownedPriv(priv);
    const fs::path pubFile = p.dir / "pair.pub.der", privFile = p.dir / "pair.der";
    writeFile(pubFile, std::string(reinterpret_cast<char*>(pub), pubLength));
    writeFile(privFile, std::string(reinterpret_cast<char*>(priv), privLength));
    // Both forms are the PKCS #1 ones.
    EXPECT_EQ(runOpenssl({"rsa", "-RSAPublicKey_in", "-inform", "DER", "-in", pubFile.string(), "-noout"}, p.dir), 0);
    EXPECT_EQ(runOpenssl({"rsa", "-inform", "DER", "-in", privFile.string(), "-check", "-noout"}, p.dir), 0);

    uint8_t* none = nullptr;
    const uint8_t byte = 1;
    ASSERT_TRUE(setRSAEncryptKey(nullptr, 0));
    EXPECT_EQ(RSAEncrypt(&byte, 1, &none), -1);  // no key set
    ASSERT_TRUE(setRSAEncryptKey(pub, pubLength));
    zeltest::StderrCapture err;
    EXPECT_EQ(RSAEncrypt(nullptr, 1, &none), -1);
    EXPECT_EQ(RSAEncrypt(&byte, 1, nullptr), -1);
    EXPECT_EQ(err.finish(), "Invalid input args to RSAEncrypt() !\nInvalid input args to RSAEncrypt() !\n");

    for (int32_t size : {0, 1, 214, 215, 700}) {
        std::string input;
        for (int32_t i = 0; i < size; ++i) input += static_cast<char>(i * 13 + size);
        uint8_t* out = nullptr;
        int32_t n = RSAEncrypt(reinterpret_cast<const uint8_t*>(input.data()), size, &out);
        std::unique_ptr<uint8_t[]> owned(out);
        ASSERT_EQ(n, (size + 213) / 214 * 256) << size;
        std::string decrypted;
        for (int32_t off = 0; off < n; off += 256) {
            const fs::path block = p.dir / "block.bin", plain = p.dir / "plain.bin";
            writeFile(block, std::string(reinterpret_cast<char*>(out) + off, 256));
            ASSERT_EQ(runOpenssl({"pkeyutl", "-decrypt", "-inkey", privFile.string(), "-keyform", "DER", "-pkeyopt",
                                  "rsa_padding_mode:oaep", "-pkeyopt", "rsa_oaep_md:sha1", "-in", block.string(),
                                  "-out", plain.string()},
                                 p.dir),
                      0);
            decrypted += readFile(plain);
        }
        EXPECT_EQ(decrypted, input) << size;
    }

    const uint8_t notAKey[] = {0x30, 0x00};
    EXPECT_FALSE(setRSAEncryptKey(notAKey, sizeof notAKey));
    EXPECT_EQ(RSAEncrypt(&byte, 1, &none), -1);
    setRSAEncryptKey(nullptr, 0);
}

TEST(RsaKeys, ExportRefusesOtherKeysAndPairDropsNullOutputs) {
    EXPECT_EQ(exportRSAPublicKey(nullptr, nullptr), nullptr);
    EXPECT_EQ(exportRSAPublicKey(pki().caKey.get(), nullptr), nullptr);  // an EC key
    int32_t pubLength = 0;
    EXPECT_TRUE(generateRSAKeyPair(nullptr, &pubLength, nullptr, nullptr));
    EXPECT_EQ(pubLength, 270);
}

// --- Digests and the hash ---

TEST(Digests, ByName) {
    const std::string abc = "abc";
    const auto* data = reinterpret_cast<const uint8_t*>(abc.data());
    uint8_t* out = nullptr;
    int32_t length = 0;
    ASSERT_TRUE(digestData(data, 3, &out, &length, true, "SHA256"));
    std::unique_ptr<uint8_t[]> owned(out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");

    ASSERT_TRUE(digestData(data, 3, &out, &length, false, "sha1"));
    owned.reset(out);
    EXPECT_EQ(length, 20);
    EXPECT_EQ(out[0], 0xa9);
    EXPECT_EQ(out[19], 0x9d);

    for (const char* name : {"no-such-digest", "md4", "whirlpool"}) {
        out = nullptr;
        EXPECT_FALSE(digestData(data, 3, &out, &length, false, name)) << name;
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_FALSE(digestData(data, 3, &out, nullptr, false, "SHA256"));
    EXPECT_FALSE(digestData(nullptr, 3, &out, &length, false, "SHA256"));
}

TEST(StringHash, KnownValuesAndSignExtension) {
    EXPECT_EQ(stringHash("abc"), 2230358368u);
    EXPECT_EQ(stringHash(""), 0u);
    EXPECT_EQ(stringHash("\xff"), 0xFFFFFFFFu);  // the byte counts as -1
    EXPECT_EQ(stringHash("a\x80"), (0x61u * 16777619u) ^ 0xFFFFFF80u);
}
