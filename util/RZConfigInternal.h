// Helpers shared by the configuration sources; not part of the interface.
#pragma once

#include <cstdio>

#include "RZString.h"

namespace rzconfig {

// Deepest element nesting the reader accepts. Real configuration is a few levels deep; the
// limit keeps hostile input from building trees whose recursive walks exhaust the stack.
constexpr int kMaxDepth = 1000;

// True when "<tag>" + text + "</tag>" is well-formed XML whose content holds no element, that
// is, text is made of CDATA sections and character data only.
bool isCDataSection(const RZString& text);

// A text in the form it takes inside an element: CDATA-wrapped, or escaped. A "]]>" inside a
// section and a carriage return (which a reader turns into a line feed) are written so that
// reading the output gives the text back.
RZString xmlTextForm(const RZString& text, bool cdata);

// An attribute value for a quoted attribute: escaped, with tab, line feed and carriage return
// as character references (a reader turns them into blanks otherwise).
RZString xmlAttributeForm(const RZString& text);

// The file layer (RZFileUtil): paths are the library's, with '\' as separator.
// Opens a file (mode "r" or "w"); null when it cannot be opened or is a folder.
FILE* openFile(const RZString& path, const char* mode);
bool fileExists(const RZString& path);
void skipUtf8Bom(FILE* stream);
void toNativeSeparators(RZString& path);
// base + '\' + relative; false for a ".." segment or an absolute relative path.
bool joinPath(const RZString& base, const RZString& relative, RZString& out);
// Absolute by the library's rules, or a rooted system path: configuration may name those.
bool isRootedPath(const RZString& path);
RZString executableDirectory();

}  // namespace rzconfig
