// The printf engine behind the wide and narrow formatting functions. It never consults the C
// library's locale: numbers always use '.' and ASCII digits.
//
// Conversions: d i u o x X c C s S f F e E g G a A p n %. In both widths %s and %c take a
// narrow argument and %S and %C a wide (char16_t) one; the modifiers h (narrow) and l or w (wide)
// on s/c/S/C override that. Integer widths: none 32, hh 8, h 16, l 32, ll/I64/q/L 64, I32 32,
// I/z/t/j 64. Narrow text is widened byte by byte (one unit of the same value); wide text in a
// narrow output becomes UTF-8. A null text prints "(null)"; %p prints 16 upper-case hex digits;
// %n writes nothing. An unknown conversion is copied as it stands.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace rzstr_detail {

// Writes at most capacity units of the output (no terminator) and returns the length of the
// whole output, as if the target were unlimited. args is copied, never consumed.
int64_t formatUnits(char16_t* target, int64_t capacity, const char16_t* fmt, va_list args);
int64_t formatUnits(char* target, int64_t capacity, const char* fmt, va_list args);

}  // namespace rzstr_detail
