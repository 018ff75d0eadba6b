// Numeric conversions with range checks.
#pragma once

namespace ktl::util {
// kind: 0 in range, 1 below the target range, 2 above it.
void warnConversionOverflow(int kind);
}  // namespace ktl::util
