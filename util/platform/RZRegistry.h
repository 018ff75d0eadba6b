// The registry layer: Linux has no registry, so every lookup answers "no value". Keys can be
// created and written so callers that set up a key carry on, but nothing is kept.
#pragma once

#include <cstdint>
#include <string>

namespace rzplatform {

inline constexpr long kRegSuccess = 0;
inline constexpr long kRegNoValue = 2;  // the "file not found" code of a missing key or value

using RegKey = void*;

long regOpenKey(const std::u16string& path, RegKey* key);
long regCreateKey(const std::u16string& path, RegKey* key);
long regSetString(RegKey key, const std::u16string& name, const std::u16string& value);
long regSetDword(RegKey key, const std::u16string& name, uint32_t value);
long regQueryString(RegKey key, const std::u16string& name, std::u16string& value);
long regCloseKey(RegKey key);

}  // namespace rzplatform
