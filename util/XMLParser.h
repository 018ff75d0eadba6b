// A small pull tokenizer over UTF-8 XML text: each nextToken call yields one element tag, text run,
// XML declaration, DOCTYPE or CDATA section. It builds no tree and checks no nesting; its users
// build their own structures from the tokens and keep the error number as their status.
#pragma once

#include <cstdint>
#include <vector>

#include "RZString.h"

enum XMLTokenType : int32_t {
    XML_TOKEN_NONE = 0,
    XML_TOKEN_ELEMENT = 1,      // start, end ("/" + name) or empty-element tag
    XML_TOKEN_TEXT = 3,         // text between markup, entities decoded
    XML_TOKEN_DECLARATION = 4,  // "<?xml" ... "?>", undecoded
    XML_TOKEN_DOCTYPE = 5,      // "<!DOCTYPE" ... ">", undecoded, internal subset included
    XML_TOKEN_CDATA = 6,        // the bytes between "<![CDATA[" and "]]>"
};

enum XMLParseResult : int {
    XML_OK = 0,
    XML_END = -1,                   // no source, or nothing left
    XML_ERR_CDATA = -2,             // CDATA section without "]]>"
    XML_ERR_DECLARATION = -3,       // XML declaration without "?>"
    XML_ERR_DOCTYPE = -4,           // DOCTYPE without its closing '>'
    XML_ERR_COMMENT = -5,           // comment without "-->"
    XML_ERR_MALFORMED_TAG = -6,     // no name, input ends in the tag, bad attribute syntax, '<' in a value
    XML_ERR_UNCLOSED_VALUE = -8,    // attribute value without its closing quote
};

class XMLAttr {
public:
    XMLAttr() = default;
    XMLAttr(const RZMBString& name, const RZMBString& value) : m_name(name), m_value(value) {}
    XMLAttr(const XMLAttr&) = default;
    XMLAttr& operator=(const XMLAttr&) = default;
    virtual ~XMLAttr();

    const RZMBString& getName() const { return m_name; }
    const RZMBString& getValue() const { return m_value; }

    RZMBString m_name;
    RZMBString m_value;
};

class XMLTag {
public:
    XMLTag();
    virtual ~XMLTag();

    void clear();
    void addAttribute(const RZMBString& name, const RZMBString& value);
    // The value of the first attribute with exactly that name; empty when there is none.
    RZMBString getAttribute(const RZMBString& name) const;
    // False when the attribute is missing or empty; otherwise parseInt of its value in base 10.
    bool getIntAttribute(const RZMBString& name, int32_t& out) const;

    const RZMBString& getName() const { return m_name; }
    int32_t getType() const { return m_type; }
    bool isEmptyElement() const { return m_bIsEmptyElement; }
    const std::vector<XMLAttr>& getAttributes() const { return m_attributes; }

    RZMBString m_name;
    int32_t m_type;
    bool m_bIsEmptyElement;
    std::vector<XMLAttr> m_attributes;
};

class XMLParser {
public:
    XMLParser();
    virtual ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // Copies the text, puts the cursor at its start and skips a UTF-8 byte-order mark when the
    // text is at least 4 bytes long. A zero byte inside the text ends it.
    void setSource(const RZMBString& text, bool ignoreWhite);
    void setCondenseWhite(bool condense) { m_bCondenseWhite = condense; }
    bool getIgnoreWhite() const { return m_bIgnoreWhite; }
    bool getCondenseWhite() const { return m_bCondenseWhite; }

    // Clears the tag and reads the next token into it: XML_OK or a negative XMLParseResult.
    // After an error the cursor stays where the error was found.
    int nextToken(XMLTag& tag);

    // Byte offset of the cursor in the source; -1 before setSource.
    int32_t getPosition() const;

    // The entity name for '"', '&', '\'', '<', '>' and the byte 0xA0; false for other bytes.
    static bool entityName(char ch, RZMBString& name);
    // The character of a named entity (any case); false for other names.
    static bool entityChar(const RZMBString& name, char& ch);
    // Named entities and character references decoded; references become UTF-8.
    static RZMBString decodeEntities(const RZMBString& text);
    // Every run of white space (tab, line feed, carriage return, space) becomes one space.
    static RZMBString collapseWhite(const RZMBString& text);
    // Leading white space, one optional sign, then digits of the base (2 to 36) up to the first
    // byte that is not one; true when a digit was read. The value wraps at 32 bits.
    static bool parseInt(const RZMBString& text, int32_t& out, int base);
    // The position after the prefix when position starts with it (letters a-z in any case,
    // other bytes equal), else null.
    static const char* startsWithIgnoreCase(const char* position, const char* prefix);

    // Bounded forms of the helpers above, on [begin, end).
    static bool parseInt(const char* begin, const char* end, int32_t& out, int base);
    static RZMBString decodeEntities(const char* begin, const char* end);
    static RZMBString collapseWhite(const char* begin, const char* end);

private:
    int readTag(XMLTag& tag);

    RZMBString m_source;
    const char* m_pCursor;
    bool m_bIgnoreWhite;
    bool m_bCondenseWhite;
    const char* m_pEnd;  // the terminating zero of the source's text
};
