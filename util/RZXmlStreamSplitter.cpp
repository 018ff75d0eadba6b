#include "RZXmlStreamSplitter.h"

#include <algorithm>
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

constexpr size_t npos = View::npos;
using TagSearch = RZXmlStreamSplitter::TagSearch;

void startSearch(TagSearch& s, size_t from) { s = TagSearch{npos, from, from}; }

// Goes on with a tag search: true, with the tag, once a '<' and a '>' after it are there. Until
// then the search remembers how far it looked.
bool continueSearch(View text, TagSearch& s, Found& found) {
    if (s.lt == npos) {
        size_t lt = text.find(u'<', s.ltFrom);
        if (lt == npos) {
            s.ltFrom = std::max(s.ltFrom, text.size());
            return false;
        }
        s.lt = lt;
        s.gtFrom = lt + 1;
    }
    size_t gt = text.find(u'>', s.gtFrom);
    if (gt == npos) {
        s.gtFrom = std::max(s.gtFrom, text.size());
        return false;
    }
    s.gtFrom = gt;  // a later call finds the same tag at once
    View content = text.substr(s.lt + 1, gt - s.lt - 1);
    while (!content.empty() && isSpace(content.front())) content.remove_prefix(1);
    while (!content.empty() && isSpace(content.back())) content.remove_suffix(1);
    found = Found{s.lt, gt, content};
    return true;
}

// A search cut back to a shorter text: where it goes on must not lie beyond the text's end, or
// text appended later would be skipped.
void clampSearch(TagSearch& s, size_t size) {
    s.ltFrom = std::min(s.ltFrom, size);
    s.gtFrom = std::min(s.gtFrom, size);
    if (s.lt != npos && s.lt >= size) startSearch(s, size);
}

// The first occurrence of the pattern at or after from. Without one, from moves up to where a
// match that runs past the text's current end would begin.
size_t findFrom(View text, View pattern, size_t& from) {
    size_t at = text.find(pattern, from);
    if (at == npos && text.size() >= pattern.size()) from = std::max(from, text.size() - pattern.size() + 1);
    return at;
}

constexpr View kOpenPattern = u"<stream:stream";
constexpr View kClosePattern = u"</stream:stream";
// Consumed text is dropped once it is at least this long and half of the whole.
constexpr size_t kCompactAt = 4096;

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

void RZXmlStreamSplitter::decodeUtf8(const char* bytes, size_t length, std::u16string& out) {
    size_t i = 0;
    while (i < length) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        char16_t units[2];
        int32_t count = 1;
        const int32_t used =
            RZString::decodeUtf8(bytes + i, static_cast<int32_t>(std::min<size_t>(length - i, 4)), units, true, &count);
        if (used <= 0) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        out.append(units, static_cast<size_t>(count));
        i += static_cast<size_t>(used);
    }
}

RZXmlStreamSplitter::RZXmlStreamSplitter() : m_pending{}, m_pendingCount(0), m_openAt(npos), m_closeAt(npos) {}

RZXmlStreamSplitter::~RZXmlStreamSplitter() = default;

bool RZXmlStreamSplitter::append(const char* bytes, int32_t count) {
    if (!bytes || count <= 0) return false;
    // A chunk longer than a string can hold goes in in slices; a character cut between two is
    // kept back as between two chunks.
    constexpr int32_t kSlice = 1 << 20;
    if (count > kSlice) {
        bool taken = false;
        for (int32_t done = 0; done < count; done += std::min(kSlice, count - done))
            taken = append(bytes + done, std::min(kSlice, count - done)) || taken;
        return taken;
    }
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
    std::memcpy(m_pending, data.data() + ready, hold);
    m_pendingCount = static_cast<int32_t>(hold);

    decodeUtf8(data.data(), ready, m_text);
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

RZString RZXmlStreamSplitter::getBuffer() const {
    return RZString(m_text.data() + m_start, static_cast<int64_t>(m_text.size() - m_start));
}

void RZXmlStreamSplitter::forgetSearches() {
    m_openFrom = m_closeFrom = m_start;
    m_openAt = m_closeAt = npos;
    m_headKnown = m_matchKnown = false;
}

// The buffer now begins at position; the searches of its first tag start again.
void RZXmlStreamSplitter::consumeTo(size_t position) {
    m_start = position;
    m_headKnown = m_matchKnown = false;
    if (m_start >= m_text.size()) {
        m_text.clear();
        m_start = 0;
        forgetSearches();
    } else if (m_start >= kCompactAt && m_start * 2 >= m_text.size()) {
        m_text.erase(0, m_start);
        m_start = 0;
        forgetSearches();
    }
}

void RZXmlStreamSplitter::stripStreamOpen() {
    if (!m_streamOpenTag.isEmpty()) return;
    View v(m_text);
    if (m_openAt == npos || m_openAt < m_start) {
        m_openFrom = std::max(m_openFrom, m_start);
        m_openAt = findFrom(v, kOpenPattern, m_openFrom);
        if (m_openAt == npos) return;
        startSearch(m_openTag, m_openAt);
    }
    Found f;
    if (!continueSearch(v, m_openTag, f)) return;
    m_streamOpenTag = tagText(f.content);
    m_openTagUnits = static_cast<int32_t>(f.gt + 1 - m_start);
    // The text before the opening tag goes with it.
    consumeTo(f.gt + 1);
}

void RZXmlStreamSplitter::stripStreamClose() {
    if (!m_streamCloseTag.isEmpty()) return;
    View v(m_text);
    if (m_closeAt == npos || m_closeAt < m_start) {
        m_closeFrom = std::max(m_closeFrom, m_start);
        m_closeAt = findFrom(v, kClosePattern, m_closeFrom);
        if (m_closeAt == npos) return;
        startSearch(m_closeTag, m_closeAt);
    }
    Found f;
    if (!continueSearch(v, m_closeTag, f)) return;
    m_streamCloseTag = tagText(f.content);
    m_closeTagUnits = static_cast<int32_t>(f.gt + 1 - m_closeAt);
    // Everything from the closing tag on is dropped.
    m_text.resize(m_closeAt);
    size_t size = m_text.size();
    m_headKnown = m_matchKnown = false;
    // The text after the cut is gone: an opening tag may now begin in the last units left,
    // with text yet to come.
    const size_t tail = size >= kOpenPattern.size() ? size - kOpenPattern.size() + 1 : 0;
    m_openFrom = std::min(m_openFrom, tail);
    if (m_openAt != npos && m_openAt >= size) m_openAt = npos;
    clampSearch(m_openTag, size);
}

bool RZXmlStreamSplitter::nextElement(RZString& out) {
    out.clear();
    if (m_start >= m_text.size()) return false;
    View v(m_text);
    if (!m_headKnown) {
        startSearch(m_head, m_start);
        m_headKnown = true;
    }
    Found first;
    if (!continueSearch(v, m_head, first) || first.content.empty()) return false;
    size_t end;
    if (kindOf(first.content) == TagKind::SelfContained) {
        end = first.gt;
    } else {
        // Tags are counted from just after the first one; the count goes on where the last
        // call stopped.
        if (!m_matchKnown || m_matchHeadGt != first.gt) {
            m_matchKnown = true;
            m_matchHeadGt = first.gt;
            m_matchDepth = 1;
            startSearch(m_match, first.gt + 1);
        }
        for (;;) {
            Found f;
            if (!continueSearch(v, m_match, f)) return false;
            TagKind kind = kindOf(f.content);
            if (kind == TagKind::Closing && m_matchDepth == 1) {
                end = f.gt;
                break;
            }
            if (kind == TagKind::Closing) {
                --m_matchDepth;
            } else if (kind == TagKind::Opening) {
                ++m_matchDepth;
            }
            startSearch(m_match, f.gt + 1);
        }
    }
    out = toString(v.substr(first.lt, end - first.lt + 1));
    m_lastElementUnits = static_cast<int32_t>(end + 1 - m_start);
    consumeTo(end + 1);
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
    m_text.clear();
    m_start = 0;
    m_streamOpenTag.clear();
    m_streamCloseTag.clear();
    m_pendingCount = 0;
    m_lastElementUnits = m_openTagUnits = m_closeTagUnits = 0;
    forgetSearches();
}
