// Groupspec texts from anywhere (a script, a peer): parsing never reads past the text, the
// canonical form is stable (canonical of canonical is itself), the digest is 64 hex digits, and
// no text overflows the buffers it is written into.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CoreGroupNetwork.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    zelcore::Groupspec fields;
    const bool parsed = zelcore::Groupspec::parse(text, fields);
    zelcore::CoreGroupspecEncoder* encoder = zelcore::CoreGroupspecEncoder::instance();
    char canonical[IKtlGroupspecEncoder::kTextSize];
    const int32_t code = encoder->canonicalGroupspec(text.c_str(), canonical, sizeof canonical);
    if (!parsed || text.find('\0') != std::string::npos) return 0;
    if (code == 0) {
        check(std::strlen(canonical) < sizeof canonical);
        char again[IKtlGroupspecEncoder::kTextSize];
        check(encoder->canonicalGroupspec(canonical, again, sizeof again) == 0);
        check(std::strcmp(canonical, again) == 0);
        char digest[IKtlGroupspecEncoder::kDigestSize];
        check(encoder->encodeGroupspecDigest(text.c_str(), digest, sizeof digest) == 0);
        check(zelcore::isPeerId(digest));
    }
    // Re-written texts parse to the same fields.
    zelcore::Groupspec back;
    check(zelcore::Groupspec::parse(fields.text(true), back));
    check(back.text(true) == fields.text(true));
    // Short buffers are cut, never overrun.
    char tiny[8];
    std::memset(tiny, 'x', sizeof tiny);
    encoder->canonicalGroupspec(text.c_str(), tiny, 4);
    check(tiny[4] == 'x' && std::strlen(tiny) < 4);
    return 0;
}
