// Base64 and packed-token decoding of arbitrary text: no read beyond the given bytes, decoded
// bytes re-encode to text that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Base64.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly the input's bytes, so a read past them is caught.
    std::unique_ptr<char[]> bounded(new char[size ? size : 1]);
    std::memcpy(bounded.get(), data, size);
    Base64 codec;
    int32_t count = -1;
    std::unique_ptr<uint8_t[]> bytes(codec.decode(bounded.get(), size, &count));
    if (!bytes) {
        // The count starts at -1, so a refused decode passes only if it wrote 0 there itself.
        check(count == 0);
    } else {
        // Four characters yield at most three bytes, and the extra group covers a partial tail:
        // size 10 allows (2 + 1) * 3 = 9 bytes.
        check(count >= 0 && static_cast<size_t>(count) <= (size / 4 + 1) * 3);
        // encode takes the byte count through n and leaves the text length in it, so count itself
        // stays intact for the comparison below.
        int32_t n = count;
        std::unique_ptr<char[]> text(codec.encode(bytes.get(), &n));
        check(text && static_cast<size_t>(n) == std::strlen(text.get()));
        int32_t again = -1;
        // This overload gets no length and depends on the terminator, which the strlen check has
        // just confirmed.
        std::unique_ptr<uint8_t[]> back(codec.decode(text.get(), &again));
        check(back && again == count && std::memcmp(back.get(), bytes.get(), static_cast<size_t>(count)) == 0);
    }

    std::string terminated(reinterpret_cast<const char*>(data), size);
    (void)codec.decodeText(RZMBString(terminated.c_str()));
    // Counted from the full size, so a NUL inside the input asks for more groups than the C string
    // holds.
    const int32_t groups = static_cast<int32_t>(size / 4);
    std::unique_ptr<uint8_t[]> packed(new uint8_t[static_cast<size_t>(groups) * 3 + 1]);
    if (ktl::util::decodePackedUrlSafe(terminated.c_str(), packed.get(), groups)) {
        RZMBString again = ktl::util::encodePackedUrlSafe(packed.get(), groups);
        check(again.length() == groups * 4);
    }
    uint16_t tag = 0;
    uint32_t number = 0;
    RZMBString token(terminated.c_str());
    // The length test must come first: the memcmp below reads 8 characters of the token, and only
    // those have to survive the rebuild.
    if (token.length() >= 8 && ktl::util::splitToken(token, tag, number)) {
        RZMBString made;
        ktl::util::makeTaggedToken(tag, number, made);
        check(std::memcmp(made.c_str(), token.c_str(), 8) == 0);
    }
    return 0;
}
