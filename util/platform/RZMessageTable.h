// The message table: our text file of message ids, categories and texts with %1.. inserts,
// read in place of a message-resource library. See zelmessages.txt for the format.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace rzplatform {

// File name of the table beside the executable and the library.
inline constexpr const char* kMessageTableName = "zelmessages.txt";

class MessageTable {
public:
    struct Entry {
        int severity = -1;      // 0 success, 1 information, 2 warning, 3 error, -1 category text
        int category = -1;      // -1 when none is given
        std::u16string text;
    };

    // Reads the file at a '/'-separated UTF-8 path; false (and an empty table) when it cannot be read.
    bool load(const std::string& path);
    // Replaces the table with the entries of a text in the file format; returns the number of
    // malformed lines that were skipped.
    int parse(std::string_view text);

    bool loaded() const { return m_loaded; }
    const Entry* find(uint32_t id) const;
    const std::map<uint32_t, Entry>& entries() const { return m_entries; }

private:
    std::map<uint32_t, Entry> m_entries;
    bool m_loaded = false;
};

// Fills %1..%99 of a template: insert i (1-based) is inserts[i-1]; one that was not given (i > count,
// or a null pointer) is empty. "%%" gives '%'; any other '%' is kept as it stands. Inserts are not
// scanned again.
std::u16string fillInserts(std::u16string_view templ, const char16_t* const* inserts, int count);

// UTF-8 to UCS-2 for our own files (invalid bytes become U+FFFD, characters beyond the BMP a
// surrogate pair).
std::u16string utf8ToUtf16(std::string_view bytes);

// Folder of the running executable (/proc/self/exe), '/'-separated UTF-8, no trailing '/';
// empty when it cannot be read.
std::string executableDirectory();
// Folder of the loaded object (executable or shared library) that holds the address (dladdr);
// empty when unknown.
std::string moduleDirectory(const void* address);
// Folder of the object this library was linked into.
std::string libraryDirectory();

// True when a regular file exists at the path.
bool fileExists(const std::string& path);

}  // namespace rzplatform
