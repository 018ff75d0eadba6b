/*
 * Checks the hash, MAC, random, key agreement and cipher functions against published vectors and
 * against each other. Vectors are written in hex and turned into bytes and back by fromHex and
 * toHex, so a failure shows readable digits. The ciphers and the HMAC context carry state from
 * call to call, which is why the same message is processed at once and in pieces. Length arguments
 * passed by reference hold the buffer's capacity before a call and the bytes written after it, so
 * they are set anew before reuse.
 */
#include "RZCrypto.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ktl::util;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits per byte, so "0b10" gives 11 and 16; an odd digit at the end is ignored.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Lower-case digits, high half first, as in the expected strings, which are compared character by
// character.
std::string toHex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Takes the characters alone, without a terminating zero, which would change every hash.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(Sha256, Fips180Vectors) {
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    };
    // The lengths matter: 56 bytes plus the padding byte and the 8-byte length exceed one 64-byte
    // block and force a second, a million bytes fill 15625 blocks exactly, and the empty message
    // is padding alone.
    for (const auto& c : cases) {
        uint8_t out[32];
        ASSERT_TRUE(sha256Digest(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size(), out));
        EXPECT_EQ(toHex(out, 32), c.digest) << "message of " << c.message.size() << " bytes";
    }
}

struct HmacCase {
    Bytes key;
    Bytes data;
    const char* mac;  // RFC 4231 lists case 5 truncated to 128 bits: compared as a prefix
};

// The test body below runs once for every HmacCase listed in the instantiation.
class HmacVectors : public ::testing::TestWithParam<HmacCase> {};

TEST_P(HmacVectors, OneCallAndStepsGiveTheListedMac) {
    const HmacCase& c = GetParam();
    uint8_t out[32];
    ASSERT_TRUE(hmacSha256(c.data.data(), c.data.size(), c.key.data(), c.key.size(), out));
    std::string expected = c.mac;
    // Only as many digits as the case lists are compared: 32 of the 64 for the truncated one.
    EXPECT_EQ(toHex(out, 32).substr(0, expected.size()), expected);

    // Init, two Updates (split in the middle) and Final.
    HmacSha256Context ctx;
    ASSERT_TRUE(hmacSha256Init(ctx, c.key.data(), c.key.size()));
    // Both parts go through the same context, so the result must not depend on where the data is
    // cut: 28 bytes become 14 and 14.
    size_t half = c.data.size() / 2;
    ASSERT_TRUE(hmacSha256Update(ctx, c.data.data(), half));
    ASSERT_TRUE(hmacSha256Update(ctx, c.data.data() + half, c.data.size() - half));
    uint8_t stepped[32];
    ASSERT_TRUE(hmacSha256Final(ctx, stepped));
    EXPECT_EQ(toHex(stepped, 32), toHex(out, 32));
    EXPECT_FALSE(ctx.isReady()) << "Final cleans the context up";
}

// Seven cases. Keys shorter than the 64-byte block are padded with zeros, while the 131-byte keys
// are hashed first, which takes another path through the key setup.
INSTANTIATE_TEST_SUITE_P(
    Rfc4231, HmacVectors,
    ::testing::Values(
        HmacCase{Bytes(20, 0x0b), text("Hi There"),
                 "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        HmacCase{text("Jefe"), text("what do ya want for nothing?"),
                 "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        HmacCase{Bytes(20, 0xaa), Bytes(50, 0xdd),
                 "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        HmacCase{fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
                 "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        HmacCase{Bytes(20, 0x0c), text("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b"},
        HmacCase{Bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"),
                 "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        HmacCase{Bytes(131, 0xaa),
                 text("This is a test using a larger than block-size key and a larger than block-size data. "
                      "The key needs to be hashed before being used by the HMAC algorithm."),
                 "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"}));

TEST(Hmac, EmptyKeyAndContextReuse) {
    // HMAC-SHA256 with an empty key and empty data (a widely published value).
    uint8_t out[32];
    // Null pointers are accepted here because both lengths are zero.
    ASSERT_TRUE(hmacSha256(nullptr, 0, nullptr, 0, out));
    EXPECT_EQ(toHex(out, 32), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");

    HmacSha256Context ctx;
    uint8_t junk[32];
    // A context needs hmacSha256Init before anything else; until then Update and Final both
    // refuse.
    EXPECT_FALSE(hmacSha256Update(ctx, out, 1)) << "not prepared yet";
    EXPECT_FALSE(hmacSha256Final(ctx, junk));
    Bytes key = text("Jefe"), data = text("what do ya want for nothing?");
    // Final leaves the context unprepared, so the second round shows that Init makes it usable
    // again and nothing of the first round remains.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(hmacSha256Init(ctx, key.data(), key.size()));
        ASSERT_TRUE(hmacSha256Update(ctx, data.data(), data.size()));
        ASSERT_TRUE(hmacSha256Final(ctx, out));
        EXPECT_EQ(toHex(out, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    }
}

TEST(RandomBytes, FillsTheBuffer) {
    uint8_t a[64] = {}, b[64] = {};
    EXPECT_EQ(randomBytes(a, sizeof a), 1);
    EXPECT_EQ(randomBytes(b, sizeof b), 1);
    // Two equal draws of 64 random bytes are out of the question in practice. Both arrays start as
    // zeros, so a function that wrote nothing would be caught here too.
    EXPECT_NE(toHex(a, 64), toHex(b, 64));
}

TEST(DiffieHellman, PrimeIsTheSecondOakleyGroup) {
    // Passing null makes OpenSSL allocate the number, which is then freed below.
    BIGNUM* p = BN_get_rfc2409_prime_1024(nullptr);
    ASSERT_NE(p, nullptr);
    uint8_t bytes[128];
    // Writes the number big-endian and padded to 128 bytes, the layout that prime() is compared
    // in.
    ASSERT_EQ(BN_bn2binpad(p, bytes, 128), 128);
    BN_free(p);
    EXPECT_EQ(toHex(bytes, 128), toHex(DiffieHellman::prime(), 128));
}

TEST(DiffieHellman, TwoPartiesAgree) {
    DiffieHellman alice, bob;
    ASSERT_TRUE(alice.isValid());
    ASSERT_TRUE(bob.isValid());
    uint8_t pubA[128], pubB[128];
    uint32_t lenA = sizeof pubA, lenB = sizeof pubB;
    ASSERT_TRUE(alice.getPublicKey(pubA, lenA));
    ASSERT_TRUE(bob.getPublicKey(pubB, lenB));
    EXPECT_EQ(lenA, 128u);
    EXPECT_EQ(lenB, 128u);
    EXPECT_NE(toHex(pubA, 128), toHex(pubB, 128));

    uint8_t secretA[128], secretB[128];
    uint32_t sa = sizeof secretA, sb = sizeof secretB;
    // Each side combines its own private key with the other's public key. Both arrive at the same
    // power of the generator, so the secrets must be equal.
    ASSERT_TRUE(alice.computeSharedKey(pubB, lenB, secretA, sa));
    ASSERT_TRUE(bob.computeSharedKey(pubA, lenA, secretB, sb));
    EXPECT_EQ(sa, 128u);
    EXPECT_EQ(sb, 128u);
    EXPECT_EQ(toHex(secretA, 128), toHex(secretB, 128));
}

TEST(DiffieHellman, RefusesBadSizesAndBadPeerKeys) {
    DiffieHellman dh;
    uint8_t buf[200];
    // One byte short of the 128 that a public key takes.
    uint32_t len = 127;
    EXPECT_FALSE(dh.getPublicKey(buf, len)) << "buffer below 128 bytes";
    uint8_t pub[128];
    uint32_t pubLen = 128;
    ASSERT_TRUE(dh.getPublicKey(pub, pubLen));

    len = sizeof buf;
    // The peer key's length must be exact; the output buffer is large enough, so the refusal is
    // due to the 127.
    EXPECT_FALSE(dh.computeSharedKey(pub, 127, buf, len)) << "peer key must be 128 bytes";
    len = 100;
    EXPECT_FALSE(dh.computeSharedKey(pub, 128, buf, len)) << "output smaller than the group";

    // Degenerate peer keys (0, 1, p - 1, p) would force a known secret.
    uint8_t degenerate[4][128] = {};
    degenerate[1][127] = 1;
    std::memcpy(degenerate[2], DiffieHellman::prime(), 128);
    degenerate[2][127] -= 1;
    std::memcpy(degenerate[3], DiffieHellman::prime(), 128);
    for (auto& peer : degenerate) {
        len = sizeof buf;
        EXPECT_FALSE(dh.computeSharedKey(peer, 128, buf, len));
    }
}

TEST(DiffieHellman, SecretWithLeadingZeroStillFills128Bytes) {
    // About one secret in 256 starts with a zero byte; try fresh peers until one does.
    DiffieHellman alice;
    uint8_t pubA[128];
    uint32_t lenA = 128;
    ASSERT_TRUE(alice.getPublicKey(pubA, lenA));
    bool seen = false;
    // The chance of 4000 peers without a leading zero is (255/256)^4000, about 1.6 in ten million,
    // so the loop as good as always finds one.
    for (int i = 0; i < 4000 && !seen; ++i) {
        DiffieHellman bob;
        uint8_t pubB[128], sa[128], sb[128];
        uint32_t lenB = 128, la = 128, lb = 128;
        ASSERT_TRUE(bob.getPublicKey(pubB, lenB));
        ASSERT_TRUE(bob.computeSharedKey(pubA, lenA, sb, lb));
        // Bob's result alone decides whether the round is of interest; Alice computes hers for
        // that one peer.
        if (sb[0] != 0) continue;
        seen = true;
        ASSERT_TRUE(alice.computeSharedKey(pubB, lenB, sa, la));
        // The zero byte must be kept. Dropping it would give 127 bytes and shift the rest, and the
        // two sides would derive different keys from the secret.
        EXPECT_EQ(la, 128u);
        EXPECT_EQ(lb, 128u);
        EXPECT_EQ(toHex(sa, 128), toHex(sb, 128));
    }
    EXPECT_TRUE(seen);
}

namespace {
// NIST SP 800-38A, F.5.1 (CTR-AES128.Encrypt).
const char kNistKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
// The last byte is ff, so moving on to the second block already carries: ...fdfeff becomes
// ...fdff00.
const char kNistCounter[] = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";
// Four blocks of 16 bytes.
const char kNistPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char kNistCipher[] =
    "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
    "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee";
}  // namespace

TEST(Aes128Ctr, NistVectorInOnePassAndInPieces) {
    Bytes key = fromHex(kNistKey), ctr = fromHex(kNistCounter), plain = fromHex(kNistPlain);
    {
        AES128CTR aes(key.data(), ctr.data(), true);
        Bytes out(plain.size());
        uint32_t outLen = out.size();
        ASSERT_TRUE(aes.encrypt(plain.data(), plain.size(), out.data(), outLen));
        EXPECT_EQ(outLen, plain.size());
        EXPECT_EQ(toHex(out.data(), out.size()), kNistCipher);
    }
    // A new object per size, because the counter and the position within a block move on with each
    // call. With 15 the calls take 15, 15, 15, 15 and 4 bytes, so most start inside a block and
    // must use up the rest of its keystream first.
    for (uint32_t piece : {1u, 15u, 17u, 16u, 63u}) {
        AES128CTR aes(key.data(), ctr.data(), true);
        Bytes out(plain.size());
        for (size_t at = 0; at < plain.size(); at += piece) {
            uint32_t n = std::min<size_t>(piece, plain.size() - at);
            uint32_t outLen = n;
            ASSERT_TRUE(aes.encrypt(plain.data() + at, n, out.data() + at, outLen));
            EXPECT_EQ(outLen, n);
        }
        EXPECT_EQ(toHex(out.data(), out.size()), kNistCipher) << "pieces of " << piece;
    }
}

TEST(Aes128Ctr, DecryptsAndKeepsDirections) {
    Bytes key = fromHex(kNistKey), ctr = fromHex(kNistCounter), cipher = fromHex(kNistCipher);
    AES128CTR dec(key.data(), ctr.data(), false);
    Bytes out(cipher.size());
    uint32_t outLen = out.size();
    // The object was made for decryption. The refused call must not consume keystream, or the
    // decryption that follows would start at the wrong place.
    EXPECT_FALSE(dec.encrypt(cipher.data(), cipher.size(), out.data(), outLen));
    ASSERT_TRUE(dec.decrypt(cipher.data(), 10, out.data(), outLen));
    outLen = out.size();
    // Continues at byte 10 of the first block, so the keystream of that block has to survive
    // between the calls.
    ASSERT_TRUE(dec.decrypt(cipher.data() + 10, cipher.size() - 10, out.data() + 10, outLen));
    EXPECT_EQ(toHex(out.data(), out.size()), kNistPlain);

    AES128CTR enc(key.data(), ctr.data(), true);
    outLen = out.size();
    EXPECT_FALSE(enc.decrypt(cipher.data(), cipher.size(), out.data(), outLen));
    outLen = 3;
    EXPECT_FALSE(enc.encrypt(cipher.data(), 4, out.data(), outLen)) << "output too small";
    // Both refusals, wrong direction and small buffer, happen before anything is processed.
    EXPECT_EQ(enc.position(), 0u) << "a refused call leaves the stream state alone";
}

TEST(Aes128Ctr, CounterCarriesAcrossTheWholeBlock) {
    // The block is one 128-bit big-endian number. The rows carry out of the low 32, 64 and 96
    // bits, wrap round to zero from the highest value, and add one without a carry.
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"000000000000000000000000ffffffff", "00000000000000000000000100000000"},
        {"0000000000000000ffffffffffffffff", "00000000000000010000000000000000"},
        {"00000000ffffffffffffffffffffffff", "00000001000000000000000000000000"},
        {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
        {"000000000000000000000000000000fe", "000000000000000000000000000000ff"},
    };
    for (const auto& c : cases) {
        Bytes block = fromHex(c.before);
        AES128CTR::incrementCounter(block.data());
        EXPECT_EQ(toHex(block.data(), 16), c.after);
    }

    // Keystream after the carry is the encryption of the carried block: with a zero
    // message the second block of output equals the first block from the carried counter.
    Bytes key = fromHex(kNistKey);
    Bytes start = fromHex("0102030405060708090a0b0cffffffff");
    Bytes carried = fromHex("0102030405060708090a0b0d00000000");
    Bytes zero(32, 0), out1(32), out2(16);
    uint32_t n = 32;
    AES128CTR a(key.data(), start.data(), true);
    ASSERT_TRUE(a.encrypt(zero.data(), 32, out1.data(), n));
    // The counter stands for the next block: the start plus two after 32 bytes, ffffffff going
    // through 00000000 to 00000001 with the carry in the byte before.
    EXPECT_EQ(toHex(a.counter(), 16), "0102030405060708090a0b0d00000001");
    AES128CTR b(key.data(), carried.data(), true);
    n = 16;
    ASSERT_TRUE(b.encrypt(zero.data(), 16, out2.data(), n));
    EXPECT_EQ(toHex(out1.data() + 16, 16), toHex(out2.data(), 16));
}

TEST(Rc4, PublishedVectorsWithShortKeys) {
    // Keys of 3 to 6 bytes: only the key's own bytes may count.
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const auto& c : cases) {
        Bytes key = text(c.key), plain = text(c.plain);
        RC4 enc(key.data(), key.size(), true);
        ASSERT_TRUE(enc.isValid());
        Bytes out(plain.size());
        int outLen = out.size();
        ASSERT_TRUE(enc.encrypt(plain.data(), plain.size(), out.data(), outLen));
        EXPECT_EQ(outLen, static_cast<int>(plain.size()));
        EXPECT_EQ(toHex(out.data(), out.size()), c.cipher) << c.key;
    }
}

TEST(Rc4, RoundTripInPiecesAndDirections) {
    Bytes key = fromHex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
    Bytes message(1000);
    // A pattern of 3, 10, 17 and so on, cut to a byte, so bytes out of place would show up in the
    // comparison.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7 + 3);

    RC4 enc(key.data(), key.size(), true);
    Bytes cipher(message.size());
    int n = cipher.size();
    ASSERT_TRUE(enc.encrypt(message.data(), message.size(), cipher.data(), n));
    EXPECT_NE(cipher, message);

    // RC4 goes on from where its last call stopped, so decryption needs an object of its own that
    // starts at the beginning of the stream.
    RC4 dec(key.data(), key.size(), false);
    Bytes back(message.size());
    int off = 0;
    // The pieces add up to 1000, the whole message.
    for (int piece : {1, 300, 699}) {
        int outLen = piece;
        ASSERT_TRUE(dec.decrypt(cipher.data() + off, piece, back.data() + off, outLen));
        off += outLen;
    }
    EXPECT_EQ(back, message);

    int outLen = 10;
    EXPECT_FALSE(dec.encrypt(message.data(), 10, back.data(), outLen));
    EXPECT_FALSE(enc.decrypt(cipher.data(), 10, back.data(), outLen));
    outLen = 5;
    EXPECT_FALSE(enc.encrypt(message.data(), 10, back.data(), outLen)) << "output too small";

    // Only the first 16 bytes of a longer key count: a key that differs after them gives the
    // same stream, one that differs inside them another.
    for (size_t at : {size_t(20), size_t(15)}) {
        Bytes other = key;
        other[at] ^= 1;
        RC4 enc2(other.data(), other.size(), true);
        Bytes cipher2(message.size());
        n = cipher2.size();
        ASSERT_TRUE(enc2.encrypt(message.data(), message.size(), cipher2.data(), n));
        // Compares two truth values: equal cipher texts are expected exactly when the changed byte
        // is at 16 or later.
        EXPECT_EQ(cipher2 == cipher, at >= 16) << "key byte " << at << " changed";
    }
}

TEST(Rc4, KeystreamsOfRfc6229) {
    // Keystream bytes 0 to 15 (the encryption of zero bytes) for keys of 5, 7, 16 and 32 bytes;
    // the 32-byte key counts with its first 16 bytes, so it gives the 16-byte key's stream.
    struct Case {
        const char* key;
        const char* stream;
    } cases[] = {
        {"0102030405", "b2396305f03dc027ccc3524a0a1118a8"},
        {"01020304050607", "293f02d47f37c9b633f2af5285feb46b"},
        {"0102030405060708090a0b0c0d0e0f10", "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", "9ac7cc9a609d1ef7b2932899cde41b97"},
    };
    for (const auto& c : cases) {
        // Encrypting zeros gives the keystream itself, since the cipher combines the two with
        // exclusive or.
        Bytes key = fromHex(c.key), zero(16, 0), out(16);
        RC4 enc(key.data(), key.size(), true);
        int n = 16;
        ASSERT_TRUE(enc.encrypt(zero.data(), 16, out.data(), n)) << c.key;
        EXPECT_EQ(toHex(out.data(), 16), c.stream) << c.key;
    }
}

TEST(Rc4, EmptyKeyMakesAnUnusableObject) {
    RC4 rc4(nullptr, 0, true);
    // A constructor cannot return a failure, so isValid tells of it, and encrypt refuses as well.
    EXPECT_FALSE(rc4.isValid());
    uint8_t in[4] = {1, 2, 3, 4}, out[4];
    int n = 4;
    EXPECT_FALSE(rc4.encrypt(in, 4, out, n));
}
