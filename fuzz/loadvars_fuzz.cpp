// The form codec behind LoadVars.decode on arbitrary answers: every pair comes out whole, and
// encoding any text then decoding it gives the text back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bindings/LoadVars.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t total = 0;
    ktl::js::formDecodePairs(text, [&](const std::string& name, const std::string& value) {
        total += name.size() + value.size() + 1;
        if (ktl::js::formDecode(ktl::js::formEncode(value)) != value) std::abort();
    });
    // Decoding never lengthens: each piece and its "=" came from the text.
    if (total > size) std::abort();
    const std::string encoded = ktl::js::formEncode(text);
    for (char c : encoded)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E || c == '&' || c == '=')
            std::abort();
    if (ktl::js::formDecode(encoded) != text) std::abort();
    return 0;
}
