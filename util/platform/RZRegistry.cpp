/*
 * Answers registry calls with fixed results and stores nothing: opening and querying find no
 * value, creation hands out the address of one static byte, and writes succeed for a non-null key
 * while their data is dropped.
 */
#include "platform/RZRegistry.h"

namespace rzplatform {

namespace {
// The one key handle that creation gives out; it stores nothing.
char g_writeOnlyKey;
}  // namespace

long regOpenKey(const std::u16string&, RegKey* key) {
    if (key) *key = nullptr;
    return kRegNoValue;
}

long regCreateKey(const std::u16string&, RegKey* key) {
    if (key) *key = &g_writeOnlyKey;
    return kRegSuccess;
}

long regSetString(RegKey key, const std::u16string&, const std::u16string&) {
    return key ? kRegSuccess : kRegNoValue;
}

long regSetDword(RegKey key, const std::u16string&, uint32_t) {
    return key ? kRegSuccess : kRegNoValue;
}

long regQueryString(RegKey, const std::u16string&, std::u16string& value) {
    // Text left from an earlier call does not survive the failed lookup.
    value.clear();
    return kRegNoValue;
}

long regCloseKey(RegKey) { return kRegSuccess; }

}  // namespace rzplatform
