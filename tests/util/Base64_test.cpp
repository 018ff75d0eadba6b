#include "Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <openssl/evp.h>

#include "CaptureSink.h"

using namespace ktl::util;

namespace {

std::string encodeString(const std::string& bytes) {
    int32_t count = static_cast<int32_t>(bytes.size());
    std::unique_ptr<char[]> text(Base64().encode(reinterpret_cast<const uint8_t*>(bytes.data()), &count));
    EXPECT_TRUE(text);
    if (!text) return "<null>";
    EXPECT_EQ(count, static_cast<int32_t>(std::strlen(text.get())));
    return std::string(text.get(), static_cast<size_t>(count));
}

// "<fail>" for a failed decode.
std::string decodeString(const std::string& text) {
    int32_t count = -5;
    std::unique_ptr<uint8_t[]> bytes(Base64().decode(text.c_str(), &count));
    if (!bytes) {
        EXPECT_EQ(count, 0);
        return "<fail>";
    }
    return std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<size_t>(count));
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(encodeString(plain), encoded);
        EXPECT_EQ(decodeString(encoded), plain) << encoded;
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    for (size_t n = 250; n <= 256; ++n) EXPECT_EQ(decodeString(encodeString(bytes.substr(0, n))), bytes.substr(0, n));
}

TEST(Base64, LeniencyTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"QQ", "A"},             // missing padding, two characters
        {"QUI", "AB"},           // missing padding, three characters
        {"Q", "<fail>"},         // a single remaining character
        {"QUJDQ", "<fail>"},     // ... after a full group
        {"-w==", "\xFF"},        // '-' reads as '/'
        {"_w==", "<fail>"},      // '_' does not
        {"/w==", "\xFF"},
        {"!UJD", "<fail>"},      // bad character in position 1
        {"Q!JD", "<fail>"},      // ... in position 2
        {"QU!D", "A"},           // ... in position 3: the bytes of the first two
        {"QUJ!", "AB"},          // ... in position 4
        {"QUJD!UJD", "<fail>"},  // ... in position 1 of a later group fails the whole text
        {"QQ==QUJD", "A"},       // text after the pad is ignored
        {"QUI=garbage", "AB"},
        {"====", "<fail>"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(decodeString(text), expected) << text;
    }
}

TEST(Base64, LengthBoundDecodeStopsAtTheLengthAndAtNul) {
    const char text[] = "QUJDREVG";
    int32_t count = 0;
    std::unique_ptr<uint8_t[]> bytes(Base64().decode(text, 4, &count));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes.get()), count), "ABC");
    // A terminator inside the range ends the text as a NUL-terminated one would.
    const char terminated[] = "QUJD\0QUJD";
    bytes.reset(Base64().decode(terminated, sizeof terminated, &count));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(count, 3);
}

TEST(Base64, NullArguments) {
    int32_t count = 3;
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(Base64().encode(nullptr, &count), nullptr);
    EXPECT_EQ(Base64().encode(bytes, nullptr), nullptr);
    EXPECT_EQ(Base64().decode(nullptr, &count), nullptr);
    EXPECT_EQ(Base64().decode("QUJD", nullptr), nullptr);
}

TEST(Base64, TextForms) {
    EXPECT_STREQ(Base64().encodeText("foobar").c_str(), "Zm9vYmFy");
    EXPECT_STREQ(Base64().decodeText("Zm9vYmFy").c_str(), "foobar");
    EXPECT_STREQ(Base64().decodeText("QQBC").c_str(), "A");  // up to the first zero byte
    EXPECT_STREQ(Base64().decodeText("Q").c_str(), "");
}

TEST(Base64, MatchesLibcryptoOnLargeInput) {
    std::string bytes;
    for (int i = 0; i < 100000; ++i) bytes += static_cast<char>((i * 7919) >> 3);
    std::string ours = encodeString(bytes);
    std::string theirs(ours.size() + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(theirs.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    theirs.resize(static_cast<size_t>(n));
    EXPECT_EQ(ours, theirs);
    EXPECT_EQ(decodeString(ours), bytes);
}

TEST(PackedCodec, AbcPacksToVhijInBothAlphabets) {
    const uint8_t abc[3] = {'a', 'b', 'c'};
    EXPECT_STREQ(encodePacked(abc, 1, kTokenAlphabet).c_str(), "Vhij");
    EXPECT_STREQ(encodePackedUrlSafe(abc, 1).c_str(), "Vhij");
    uint8_t out[3] = {};
    ASSERT_TRUE(decodePacked("Vhij", out, 1, kTokenValues));
    EXPECT_EQ(std::memcmp(out, abc, 3), 0);
}

TEST(PackedCodec, RoundTripsEveryByteInBothAlphabets) {
    uint8_t bytes[255];
    for (int i = 0; i < 255; ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    RZMBString url = encodePackedUrlSafe(bytes, 85);
    ASSERT_EQ(url.length(), 340);
    uint8_t back[255] = {};
    ASSERT_TRUE(decodePackedUrlSafe(url.c_str(), back, 85));
    EXPECT_EQ(std::memcmp(back, bytes, sizeof bytes), 0);
    RZMBString token = encodeToken8(bytes);
    uint8_t six[6] = {};
    ASSERT_TRUE(decodeToken8(token.c_str(), six));
    EXPECT_EQ(std::memcmp(six, bytes, 6), 0);
}

TEST(PackedCodec, RefusesForeignCharactersAndShortText) {
    const struct {
        const char* text;
        bool urlSafe;
    } cases[] = {
        {"Vhi+", true},      // '+' is in neither alphabet
        {"Vh^j", true},      // '^' is the token alphabet's, not the URL-safe one's
        {"Vh_j", false},     // and '_' the other way round
        {"Vhij", true},      // one group where two are asked
        {"VhijVh", false},
    };
    for (const auto& c : cases) {
        uint8_t out[6] = {9, 9, 9, 9, 9, 9};
        bool ok = c.urlSafe ? decodePackedUrlSafe(c.text, out, 2) : decodeToken8(c.text, out);
        EXPECT_FALSE(ok) << c.text;
        for (uint8_t b : out) EXPECT_EQ(b, 9) << c.text << ": output touched";
    }
}

TEST(Tokens, MakeTokenAndTokenNumber) {
    RZMBString caller("old");
    RZMBString token = makeToken(1, caller);
    EXPECT_STREQ(token.c_str(), "oAABAAAA");
    EXPECT_STREQ(caller.c_str(), "oAABAAAA");
    EXPECT_EQ(tokenNumber(token), 1u);
    EXPECT_EQ(tokenNumber(makeToken(0xDEADBEEF, caller)), 0xDEADBEEFu);

    uint16_t tag = 0;
    uint32_t number = 0;
    ASSERT_TRUE(splitToken(makeTaggedToken(0xABCD, 0x01020304, caller), tag, number));
    EXPECT_EQ(tag, 0xABCD);
    EXPECT_EQ(number, 0x01020304u);
}

TEST(Tokens, ShortOrForeignTextsCarryNoNumber) {
    zeltest::EventLogCapture events;
    zeltest::CaptureSink log;
    EXPECT_EQ(tokenNumber("oAABAAA"), 0u);  // seven characters: reported, 0
    EXPECT_EQ(log.withId(0xC00004FF).size(), 1u);
    EXPECT_EQ(tokenNumber("oAAB+AAA"), 0u);
    EXPECT_EQ(log.withId(0xC00004FF).size(), 1u);
    uint16_t tag = 7;
    uint32_t number = 7;
    EXPECT_FALSE(splitToken("oAABAAA", tag, number));
    EXPECT_FALSE(splitToken("oAAB_AAA", tag, number));
    EXPECT_EQ(tag, 7);
    EXPECT_EQ(number, 7u);
}
