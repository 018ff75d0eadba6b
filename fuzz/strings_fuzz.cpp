// UTF-8 conversion, percent decoding, tokenizers and splitting on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RZStrUtil.h"
#include "RZString.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::u16string units(const RZString& s) { return std::u16string(s.c_str(), size_t(s.length())); }

// Runs one tokenizer until it returns null. The text is copied first, because a tokenizer takes
// writable characters and the fuzzer's data must stay unchanged for the next one.
void tokenize(char* (*next)(char**), const uint8_t* data, size_t size) {
    std::vector<char> buf(data, data + size);
    buf.push_back(0);
    char* cursor = buf.data();
    // This is the added terminator: a token or the cursor may rest on it but not pass it.
    char* end = buf.data() + size;
    while (char* t = next(&cursor)) {
        check(t >= buf.data() && t <= end);
        check(cursor >= buf.data() && cursor <= end);
    }
    // A zero byte inside the data is a valid place to stop too.
    check(*cursor == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    int32_t n = static_cast<int32_t>(size);

    // A text that converts goes back to UTF-8 and converts to the same units again.
    RZString wide(bytes, n);
    int32_t measured = RZString::utf8ToUcs2(bytes, n, nullptr, 0);
    if (!wide.isEmpty()) {
        // The measured size counts one unit more than the text, so "ab" measures 3.
        check(measured == wide.length() + 1);
        RZMBString back = wide.toUtf8();
        // No UTF-16 unit takes less than one UTF-8 byte; a surrogate pair is two units and four
        // bytes.
        check(back.length() >= wide.length());
        RZString again(back.c_str(), back.length());
        check(units(again) == units(wide));
    }

    RZMBString mb(bytes, n);
    check(mb.length() == n);
    RZMBString encoded = mb.urlEncode();
    RZMBString decoded = encoded;
    decoded.urlDecode();
    // memcmp also compares what follows a zero byte.
    check(decoded.length() == mb.length() && std::memcmp(decoded.c_str(), mb.c_str(), size_t(n)) == 0);
    RZMBString raw = mb;
    raw.urlDecode();
    check(raw.length() <= mb.length());

    std::u16string widened(data, data + size);
    RZString w(widened.data(), static_cast<int64_t>(widened.size()));
    w.urlDecode();
    check(w.length() <= n);
    w.trim();

    tokenize(&RZStrUtil::nextToken, data, size);
    tokenize(&RZStrUtil::nextWord, data, size);
    tokenize(&RZStrUtil::nextListItem, data, size);
    tokenize(&RZStrUtil::nextSegment, data, size);
    tokenize(&RZStrUtil::nextCommaItem, data, size);

    std::vector<RZMBString> pieces;
    // The separator is the input's own first byte, so it occurs at least once; empty input has no
    // byte to read.
    splitString(mb, size > 0 ? bytes[0] : '/', pieces);
    RZStrUtil::dumpBytes(data, n);
    return 0;
}
