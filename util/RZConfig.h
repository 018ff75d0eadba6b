// Configuration reading (on Expat), writing, substitution of references and merging of trees.
#pragma once

#include <cstdint>
#include <vector>

#include "RZConfigNode.h"
#include "RZString.h"

// Growable byte buffer the writer fills with UTF-8.
class RZConfigBuffer {
public:
    RZConfigBuffer();
    virtual ~RZConfigBuffer();
    RZConfigBuffer(const RZConfigBuffer&) = delete;
    RZConfigBuffer& operator=(const RZConfigBuffer&) = delete;

    void append(const char* bytes, int32_t count);
    void appendString(const RZString& text);
    void indent(int32_t levels);
    const char* getData() const { return m_data; }
    int32_t getLength() const { return m_length; }
    int32_t getCapacity() const { return m_capacity; }

private:
    char* m_data;
    int32_t m_capacity;
    int32_t m_length;
};

class RZConfig {
public:
    // Reading. Null for an empty text, a missing file, or input that is not well-formed.
    static RZConfigNodePtr processString(const RZString& text);
    static RZConfigNodePtr processFile(const RZString& path);

    // Text helpers
    static RZString escapeXml(const RZString& text);
    static RZString unescapeXml(const RZString& text);
    static bool parseBool(const RZString& text);
    // Splits "tag:name" at its first ':'; name is empty without one.
    static void splitStep(const RZString& step, RZString& tag, RZString& name);

    // Substitution of "${name}" and "${%VAR%}" references
    static RZString substitute(const RZString& text);
    static RZString resolveSymbol(const RZString& text);
    static bool readKeyValueFile(const RZString& path);
    static bool loadSubstitutions(const RZString& folder);

    // Merging
    static RZConfigNodePtr merge(const RZConfigNodePtr& base, const RZConfigNodePtr& over, bool addOnly);
    static RZConfigNodePtr mergeFiles(const RZString& basePath, const RZString& overPath, bool addOnly);

};
