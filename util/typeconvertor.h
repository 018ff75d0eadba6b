// Checked numeric conversions. An out-of-range value is reported (a warning with the call stack
// to every log sink, then an assertion report) and still converted.
#pragma once

#include <cstdint>

namespace ktl::util {

// kind: 0 in range (nothing happens), 1 below the target range, 2 above it.
void warnConversionOverflow(int kind);

// 1 when value <= -2^63, 2 when value >= 2^63, else 0 (NaN included).
int classifyInt64Range(double value);
int isBelowInt64Range(double value);  // 1 or 0
int isAboveInt64Range(double value);  // 2 or 0
int64_t int64Min();
int64_t int64Max();
// warnConversionOverflow with the classification of value.
void checkInt64Range(double value);

// Toward zero, as a double.
double truncate(double value);
// The plain conversion toward zero: NaN and values outside the range give the minimum value.
int64_t castToInt64(double value);
// Checked conversion toward zero: reports a value outside the range and saturates it at the
// nearer limit; NaN gives the minimum value.
int64_t toInt64(double value);

}  // namespace ktl::util
