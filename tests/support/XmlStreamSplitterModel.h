// The stream splitter's rules written the plain way (every call searches the whole buffer), for
// comparing the splitter against: same chunks in, same elements, tags and buffer out.
#pragma once

#include "RZString.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace zeltest {

class XmlStreamSplitterModel {
public:
    bool append(const char* bytes, int32_t count) {
        if (!bytes || count <= 0) return false;
        std::string data(pending);
        data.append(bytes, static_cast<size_t>(count));
        size_t hold = incompleteTail(data);
        size_t ready = data.size() - hold;
        if (ready == 0) {
            pending = data;
            return true;
        }
        // Byte by byte: a valid sequence gives its units, any other byte U+FFFD.
        for (size_t i = 0; i < ready;) {
            char16_t units[2];
            int32_t count = 1;
            int32_t used = RZString::decodeUtf8(data.data() + i, static_cast<int32_t>(std::min<size_t>(ready - i, 4)),
                                                units, true, &count);
            if (used <= 0) {
                buffer += u'\uFFFD';
                ++i;
            } else {
                buffer.append(units, static_cast<size_t>(count));
                i += static_cast<size_t>(used);
            }
        }
        pending = data.substr(ready);
        stripOpen();
        stripClose();
        return true;
    }

    bool nextElement(std::u16string& out) {
        out.clear();
        Tag first;
        if (buffer.empty() || !scan(0, first) || first.content.empty()) return false;
        size_t end;
        if (kind(first.content) == 0) {
            end = first.gt;
        } else {
            int depth = 1;
            size_t p = first.gt + 1;
            for (;;) {
                Tag t;
                if (p >= buffer.size() || !scan(p, t)) return false;
                int k = kind(t.content);
                if (k == 1 && depth == 1) {
                    end = t.gt;
                    break;
                }
                if (k == 1) --depth;
                if (k == 2) ++depth;
                p = t.gt + 1;
            }
        }
        out = buffer.substr(first.lt, end - first.lt + 1);
        buffer.erase(0, end + 1);
        return true;
    }

    std::u16string buffer, openTag, closeTag;
    std::string pending;

private:
    struct Tag {
        size_t lt, gt;
        std::u16string content;
    };
    static bool space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
    bool scan(size_t from, Tag& t) const {
        size_t lt = buffer.find(u'<', from);
        if (lt == std::u16string::npos) return false;
        size_t gt = buffer.find(u'>', lt + 1);
        if (gt == std::u16string::npos) return false;
        std::u16string c = buffer.substr(lt + 1, gt - lt - 1);
        while (!c.empty() && space(c.front())) c.erase(0, 1);
        while (!c.empty() && space(c.back())) c.pop_back();
        t = Tag{lt, gt, c};
        return true;
    }
    // 0 self-contained, 1 closing, 2 opening.
    static int kind(const std::u16string& c) {
        if (!c.empty() && c.back() == u'/') return 0;
        if (c.size() >= 5 && c.compare(0, 3, u"!--") == 0 && c.compare(c.size() - 2, 2, u"--") == 0) return 0;
        if (!c.empty() && c.front() == u'/') return 1;
        return 2;
    }
    static size_t incompleteTail(const std::string& d) {
        for (size_t i = 1; i <= 3 && i <= d.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(d[d.size() - i]);
            if ((b & 0xC0) == 0x80) continue;
            size_t need = b >= 0xF8 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            return need > i ? i : 0;
        }
        return 0;
    }
    void stripOpen() {
        if (!openTag.empty()) return;
        size_t a = buffer.find(u"<stream:stream");
        Tag t;
        if (a == std::u16string::npos || !scan(a, t)) return;
        openTag = u"<" + t.content + u">";
        buffer.erase(0, t.gt + 1);
    }
    void stripClose() {
        if (!closeTag.empty()) return;
        size_t a = buffer.find(u"</stream:stream");
        Tag t;
        if (a == std::u16string::npos || !scan(a, t)) return;
        closeTag = u"<" + t.content + u">";
        buffer.resize(a);
    }
};

}  // namespace zeltest
