// The message table parser and the insert filler on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/RZMessageTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    rzplatform::MessageTable table;
    table.parse(text);
    // The list holds a null insert and one that itself looks like a placeholder.
    const char16_t* inserts[] = {u"a", u"%1", nullptr, u"bb"};
    for (const auto& [id, entry] : table.entries()) {
        // The remainder keeps the count within the four elements of inserts: id 7 passes 2, id 9
        // passes 4.
        std::u16string filled = rzplatform::fillInserts(entry.text, inserts, static_cast<int>(id % 5));
        (void)filled;
    }
    std::u16string asTemplate = rzplatform::utf8ToUtf16(text);
    (void)rzplatform::fillInserts(asTemplate, inserts, 4);
    return 0;
}
