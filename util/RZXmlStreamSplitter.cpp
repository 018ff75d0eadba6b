#include "RZXmlStreamSplitter.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

using View = std::u16string_view;

inline View viewOf(const RZString& s) { return View(s.c_str(), static_cast<size_t>(s.length())); }

inline bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

enum class TagKind { SelfContained, Closing, Opening };

// A tag found by a scan, as absolute positions in the text.
struct Found {
    size_t lt;
    size_t gt;
    View content;  // trimmed
};

// The first '<' at or after from, and the first '>' after that '<'. A '>' ahead of the '<' is
// character data and does not stop the search.
bool scan(View text, size_t from, Found& found) {
    size_t lt = text.find(u'<', from);
    if (lt == View::npos) return false;
    size_t gt = text.find(u'>', lt + 1);
    if (gt == View::npos) return false;
    View content = text.substr(lt + 1, gt - lt - 1);
    while (!content.empty() && isSpace(content.front())) content.remove_prefix(1);
    while (!content.empty() && isSpace(content.back())) content.remove_suffix(1);
    found = Found{lt, gt, content};
    return true;
}

TagKind kindOf(View content) {
    if (!content.empty() && content.back() == u'/') return TagKind::SelfContained;
    if (content.size() >= 5 && content.substr(0, 3) == u"!--" && content.substr(content.size() - 2) == u"--")
        return TagKind::SelfContained;
    if (!content.empty() && content.front() == u'/') return TagKind::Closing;
    return TagKind::Opening;
}

inline RZString toString(View v) { return RZString(v.data(), static_cast<int64_t>(v.size())); }

RZString tagText(View content) {
    std::u16string s;
    s.reserve(content.size() + 2);
    s += u'<';
    s += content;
    s += u'>';
    return RZString(s.data(), static_cast<int64_t>(s.size()));
}

// Bytes at the end of data that begin a UTF-8 sequence not complete yet (0 to 3).
size_t incompleteTail(const char* data, size_t length) {
    for (size_t i = 1; i <= 3 && i <= length; ++i) {
        unsigned char b = static_cast<unsigned char>(data[length - i]);
        if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        size_t need = 1;
        if (b >= 0xF0 && b <= 0xF7) {
            need = 4;
        } else if (b >= 0xE0) {
            need = 3;
        } else if (b >= 0xC0) {
            need = 2;
        }
        if (b >= 0xF8) need = 1;  // not a lead byte: the conversion refuses it
        return need > i ? i : 0;
    }
    return 0;
}

}  // namespace

RZXmlStreamSplitter::RZXmlStreamSplitter() : m_pending{}, m_pendingCount(0) {}

RZXmlStreamSplitter::~RZXmlStreamSplitter() = default;

bool RZXmlStreamSplitter::append(const char* bytes, int32_t count) {
    if (!bytes || count <= 0) return false;
    std::string data;
    data.reserve(static_cast<size_t>(m_pendingCount) + static_cast<size_t>(count));
    data.append(m_pending, static_cast<size_t>(m_pendingCount));
    data.append(bytes, static_cast<size_t>(count));

    size_t hold = incompleteTail(data.data(), data.size());
    size_t ready = data.size() - hold;
    if (ready == 0) {
        // Only the start of a character so far: keep it for the next chunk.
        std::memcpy(m_pending, data.data(), hold);
        m_pendingCount = static_cast<int32_t>(hold);
        return true;
    }
    RZString text(data.data(), static_cast<int32_t>(ready));
    if (text.length() == 0) {
        m_pendingCount = 0;
        return false;
    }
    std::memcpy(m_pending, data.data() + ready, hold);
    m_pendingCount = static_cast<int32_t>(hold);

    m_buffer += text;
    stripStreamOpen();
    stripStreamClose();
    return true;
}

bool RZXmlStreamSplitter::scanTag(const RZString& text, int32_t from, RZXmlTagScan& result) {
    View v = viewOf(text);
    if (from < 0 || static_cast<size_t>(from) > v.size()) return false;
    Found f;
    if (!scan(v, static_cast<size_t>(from), f)) return false;
    result.lt = static_cast<int32_t>(f.lt) - from;
    result.gt = static_cast<int32_t>(f.gt) - from;
    result.content = toString(f.content);
    return true;
}

void RZXmlStreamSplitter::stripStreamOpen() {
    if (!m_streamOpenTag.isEmpty()) return;
    View v = viewOf(m_buffer);
    size_t a = v.find(u"<stream:stream");
    Found f;
    if (a == View::npos || !scan(v, a, f)) return;
    m_streamOpenTag = tagText(f.content);
    m_buffer = toString(v.substr(f.gt + 1));
}

void RZXmlStreamSplitter::stripStreamClose() {
    if (!m_streamCloseTag.isEmpty()) return;
    View v = viewOf(m_buffer);
    size_t a = v.find(u"</stream:stream");
    Found f;
    if (a == View::npos || !scan(v, a, f)) return;
    m_streamCloseTag = tagText(f.content);
    m_buffer = toString(v.substr(0, a));
}

int32_t RZXmlStreamSplitter::findMatchingClose(int32_t firstGt) const {
    View v = viewOf(m_buffer);
    int depth = 1;
    size_t p = static_cast<size_t>(firstGt) + 1;
    for (;;) {
        Found f;
        if (p >= v.size() || !scan(v, p, f)) return -1;
        switch (kindOf(f.content)) {
        case TagKind::SelfContained:
            break;
        case TagKind::Closing:
            if (depth == 1) return static_cast<int32_t>(f.gt);
            --depth;
            break;
        case TagKind::Opening:
            ++depth;
            break;
        }
        p = f.gt + 1;
    }
}

bool RZXmlStreamSplitter::nextElement(RZString& out) {
    out.clear();
    View v = viewOf(m_buffer);
    Found first;
    if (v.empty() || !scan(v, 0, first) || first.content.empty()) return false;
    size_t end;
    if (kindOf(first.content) == TagKind::SelfContained) {
        end = first.gt;
    } else {
        int32_t close = findMatchingClose(static_cast<int32_t>(first.gt));
        if (close < 0) return false;
        end = static_cast<size_t>(close);
    }
    out = toString(v.substr(first.lt, end - first.lt + 1));
    m_buffer = toString(v.substr(end + 1));
    return true;
}

bool RZXmlStreamSplitter::getStreamOpenTag(RZString& out) const {
    if (m_streamOpenTag.isEmpty()) return false;
    out = m_streamOpenTag;
    return true;
}

bool RZXmlStreamSplitter::getStreamCloseTag(RZString& out) const {
    if (m_streamCloseTag.isEmpty()) return false;
    out = m_streamCloseTag;
    return true;
}

void RZXmlStreamSplitter::reset() {
    m_buffer.clear();
    m_streamOpenTag.clear();
    m_streamCloseTag.clear();
    m_pendingCount = 0;
}
