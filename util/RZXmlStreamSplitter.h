// Cuts an XML stream that arrives in arbitrary chunks ("<stream:stream ...>", then complete
// top-level elements, then "</stream:stream>") into its elements. It does not parse XML: tags are
// found by their '<' and '>' and elements matched by counting opening and closing tags.
#pragma once

#include <cstdint>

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

    // Adds a chunk of UTF-8 bytes. A character cut at the chunk's end is kept back and
    // completed by the next chunk. False when nothing was taken: no bytes, or bytes that do not
    // convert (the chunk is dropped then, with any bytes kept back before it).
    bool append(const char* bytes, int32_t count);
    // Moves the next complete element (or self-contained tag) into out; false, with the buffer
    // unchanged, when none is complete yet.
    bool nextElement(RZString& out);

    bool getStreamOpenTag(RZString& out) const;
    bool getStreamCloseTag(RZString& out) const;
    bool hasStreamOpenTag() const { return !m_streamOpenTag.isEmpty(); }
    bool hasStreamCloseTag() const { return !m_streamCloseTag.isEmpty(); }
    bool isBufferEmpty() const { return m_buffer.length() == 0; }
    const RZString& getBuffer() const { return m_buffer; }
    // Bytes of a cut character waiting for the rest of it (0 to 3).
    int32_t getPendingByteCount() const { return m_pendingCount; }

    void reset();

    // Searches the text after position from. False when there is no '<' with a '>' after it.
    static bool scanTag(const RZString& text, int32_t from, RZXmlTagScan& scan);

private:
    void stripStreamOpen();
    void stripStreamClose();
    int32_t findMatchingClose(int32_t firstGt) const;

    RZString m_buffer;
    RZString m_streamOpenTag;
    RZString m_streamCloseTag;
    char m_pending[3];
    int32_t m_pendingCount;
};
