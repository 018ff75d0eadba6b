// Cuts an XML stream that arrives in arbitrary chunks ("<stream:stream ...>", then complete
// top-level elements, then "</stream:stream>") into its elements. It does not parse XML: tags are
// found by their '<' and '>' and elements matched by counting opening and closing tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "RZString.h"

// One tag search: positions relative to the search start.
struct RZXmlTagScan {
    int32_t lt = -1;   // the first '<'
    int32_t gt = -1;   // the first '>' after it
    RZString content;  // the text between them, trimmed
};

class RZXmlStreamSplitter {
public:
    RZXmlStreamSplitter();
    ~RZXmlStreamSplitter();
    RZXmlStreamSplitter(const RZXmlStreamSplitter&) = delete;
    RZXmlStreamSplitter& operator=(const RZXmlStreamSplitter&) = delete;

    // Adds a chunk of UTF-8 bytes (of any length). A character cut at the chunk's end is kept
    // back and completed by the next chunk; a byte that begins no valid sequence becomes U+FFFD,
    // so what a bad byte costs never depends on where the chunks were cut. False only without bytes.
    bool append(const char* bytes, int32_t count);
    // Moves the next complete element (or self-contained tag) into out; false, with the buffer
    // unchanged, when none is complete yet.
    bool nextElement(RZString& out);
    // What the last piece taken out of the buffer measured in UTF-16 units, counted from the end
    // of the piece before it (text dropped ahead of it included): the element nextElement gave
    // last, the opening tag, and the closing tag (the tag alone; the text ahead of it is still in
    // the buffer then). A limit on them, and on the buffer, holds however the text was cut.
    int32_t lastElementUnits() const { return m_lastElementUnits; }
    int32_t streamOpenTagUnits() const { return m_openTagUnits; }
    int32_t streamCloseTagUnits() const { return m_closeTagUnits; }

    bool getStreamOpenTag(RZString& out) const;
    bool getStreamCloseTag(RZString& out) const;
    bool hasStreamOpenTag() const { return !m_streamOpenTag.isEmpty(); }
    bool hasStreamCloseTag() const { return !m_streamCloseTag.isEmpty(); }
    bool isBufferEmpty() const { return bufferLength() == 0; }
    // The received text not yet cut into elements, and its length in UTF-16 units.
    RZString getBuffer() const;
    int32_t bufferLength() const { return static_cast<int32_t>(m_text.size() - m_start); }
    // Bytes of a cut character waiting for the rest of it (0 to 3).
    int32_t getPendingByteCount() const { return m_pendingCount; }

    void reset();

    // Searches the text after position from. False when there is no '<' with a '>' after it.
    static bool scanTag(const RZString& text, int32_t from, RZXmlTagScan& scan);
    // UTF-8 to UTF-16 units appended to out; each byte that begins no valid sequence gives U+FFFD.
    static void decodeUtf8(const char* bytes, size_t length, std::u16string& out);

    // A search for the next tag that can be taken up again where it stopped when more text has
    // arrived, so text that comes in small pieces is not searched again from its start.
    struct TagSearch {
        size_t lt;      // the '<' found, or npos
        size_t ltFrom;  // where the search for '<' goes on
        size_t gtFrom;  // where the search for '>' goes on
    };

private:
    void stripStreamOpen();
    void stripStreamClose();
    void consumeTo(size_t position);
    void forgetSearches();

    // The buffer is m_text from m_start on; text before m_start is consumed and dropped once it
    // is at least half of m_text.
    std::u16string m_text;
    size_t m_start = 0;
    RZString m_streamOpenTag;
    RZString m_streamCloseTag;
    int32_t m_lastElementUnits = 0;
    int32_t m_openTagUnits = 0;
    int32_t m_closeTagUnits = 0;
    char m_pending[3];
    int32_t m_pendingCount;

    // Searches kept between calls. Each is valid for the buffer as it was when it stopped: the
    // buffer only grows at its end until consumeTo or the closing tag's cut forgets them.
    size_t m_openFrom = 0;   // where the search for the stream's opening tag goes on
    size_t m_openAt;         // the opening tag's '<' once found (npos before)
    TagSearch m_openTag;
    size_t m_closeFrom = 0;
    size_t m_closeAt;
    TagSearch m_closeTag;
    bool m_headKnown = false;  // m_head searches for the buffer's first tag
    TagSearch m_head;
    bool m_matchKnown = false;  // m_match goes on searching for the first tag's end
    TagSearch m_match;
    size_t m_matchHeadGt = 0;
    int m_matchDepth = 0;
};
