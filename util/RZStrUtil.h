// Text functions below the string classes: destructive tokenizers over writable narrow text, the
// wide printf family (%s/%c narrow, %S/%C wide in every format), bounded narrow formatting and
// copying, a byte dump for error reports, and splitting at a delimiter. No state, no locale.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "RZString.h"

class RZStrUtil {
public:
    // Exchanges s<->S and c<->C directly behind each '%' in the first count units (-1: up to
    // the terminator); flags, width or precision in between leave the mark alone.
    static void swapFormatSpecifiers(char16_t* format, int32_t count);

    // Wide printf family; output to C streams is written as UTF-8. Return the units formatted.
    static int wprintf(const char16_t* format, ...);
    static int fwprintf(FILE* stream, const char16_t* format, ...);
    static int vfwprintf(FILE* stream, const char16_t* format, va_list args);
    // Count, or -1 when the output does not fit with its terminator (an output of exactly size
    // units counts as cut); the target is terminated whenever size > 0.
    static int32_t vsnwprintf(char16_t* target, int32_t size, const char16_t* format, va_list args);
    static int32_t snwprintf(char16_t* target, int32_t size, const char16_t* format, ...);

    // Narrow formatting. A cut output (the count would reach size) is terminated, reported
    // through the assertion reporter, and gives -1, or size when it was exactly size.
    static int vsnprintf(char* target, size_t size, const char* format, va_list args);
    static int snprintf(char* target, size_t size, const char* format, ...);
    // Copies at most size - 1 bytes, terminates when size > 0; returns the source length.
    static size_t strlcpy(char* target, const char* source, size_t size);
    // Appends within size bytes; returns the length it tried to make.
    static size_t strlcat(char* target, const char* source, size_t size);

    // At most the first 1024 bytes: printable ASCII as itself, others as "%02X", each + ' '.
    static RZString dumpBytes(const void* bytes, int32_t count);

    // Tokenizers: *cursor moves past the token; the byte that ended it is overwritten with 0.
    // null at the end of the text (the cursor is left on the terminator) or for a null cursor.
    static char* nextToken(char** cursor);      // skips blanks , ; = ; groups "..." <...>, (...) skipped
    static char* nextWord(char** cursor);       // blank-separated words
    static char* nextListItem(char** cursor);   // , or ; separated; blanks belong to the item
    static char* nextSegment(char** cursor);    // ; separated
    static char* nextCommaItem(char** cursor);  // , separated; a leading <...> or (...) is stepped over

    // Puts '\' before every inner double quote not already escaped (the outer pair of a quoted
    // text stays). found turns true at an unescaped unit of an unquoted text that is one of
    // characters. Nothing happens and false is returned when text or characters is empty.
    static bool escapeInnerQuotes(RZString& text, const char16_t* characters, bool found);
    // Sum of hexadecimal digit values by place ('0' and non-digits count 0); 8 digits matter.
    static uint32_t hexToInt(const RZString& text);

    // The maximal runs of units without the delimiter, in order; returns their count.
    static int32_t split(const RZString& text, char16_t delimiter, std::vector<RZString>& out);
};

// The same as RZStrUtil::split for bytes, over the stored length.
int32_t splitString(const RZMBString& text, char delimiter, std::vector<RZMBString>& out);
