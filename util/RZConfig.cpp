// Configuration reading on Expat, and writing of trees as XML.
#include "RZConfig.h"

#include <expat.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "RZDiagnosticLogger.h"
#include "RZConfigInternal.h"
#include "RZException.h"

namespace {

// Handler state for one parse.
struct RZConfigParseContext {
    RZConfigNodePtr root;
    std::deque<RZConfigNode*> openElements;
    RZString text;
    bool hasText = false;
    bool inCData = false;
    std::vector<RZString> pendingComments;
    bool allowParentRefs = true;

    XML_Parser parser = nullptr;
    bool failed = false;           // a handler failed; the parse is stopped
    std::exception_ptr error;      // a failure that is not a parse failure (allocation)
};

bool isWhiteByte(unsigned char b) {
    return b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r';
}

RZString fromUtf8(const XML_Char* s) {
    return RZString(s, static_cast<int32_t>(std::strlen(s)));
}

void failParse(RZConfigParseContext* c) {
    c->failed = true;
    XML_StopParser(c->parser, XML_FALSE);
}

// Runs one handler body; a failure stops the parser instead of unwinding through it.
template <class F>
void guarded(void* userData, F body) {
    auto* c = static_cast<RZConfigParseContext*>(userData);
    if (c->failed) return;
    try {
        body(c);
    } catch (const RZThrowable&) {
        failParse(c);
    } catch (...) {
        c->error = std::current_exception();
        failParse(c);
    }
}

void onStartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    guarded(userData, [&](RZConfigParseContext* c) {
        // Non-white character data before a child element: mixed content.
        if (c->hasText) throw RZException();
        if (static_cast<int>(c->openElements.size()) >= rzconfig::kMaxDepth) throw RZException();
        // White space between elements is layout; a CDATA section in it marks no child.
        c->text = RZString();
        c->inCData = false;

        RZConfigNodePtr node(new RZConfigNode(fromUtf8(name)));
        if (!c->openElements.empty()) {
            c->openElements.back()->addChild(node.get(), -1);
        } else {
            c->root = node;
        }
        for (const XML_Char** a = attributes; a && a[0]; a += 2) {
            node->setAttribute(fromUtf8(a[0]), fromUtf8(a[1]));
        }
        for (const RZString& comment : c->pendingComments) node->addCommentBefore(comment);
        c->pendingComments.clear();
        c->openElements.push_back(node.get());
    });
}

void onEndElement(void* userData, const XML_Char* name) {
    guarded(userData, [&](RZConfigParseContext* c) {
        if (c->openElements.empty()) return;
        RZConfigNodePtr node(c->openElements.back());
        bool ok = true;
        if (c->hasText) ok = node->setValue(c->text, c->inCData, c->allowParentRefs);
        if (ok) {
            for (const RZString& comment : c->pendingComments) node->addCommentAfter(comment);
        }
        c->pendingComments.clear();
        c->openElements.pop_back();
        if (!ok && node->getParentNode()) node->getParentNode()->removeChild(node.get());
        c->text = RZString();
        c->hasText = false;
        c->inCData = false;
    });
}

void onCharacterData(void* userData, const XML_Char* s, int len) {
    guarded(userData, [&](RZConfigParseContext* c) {
        if (len <= 0) return;
        // Every chunk is kept: Expat splits a text at each entity and line break, and a chunk
        // of white space between two others belongs to the text.
        c->text += RZString(s, len);
        if (!c->hasText) {
            for (int i = 0; i < len; ++i) {
                if (!isWhiteByte(static_cast<unsigned char>(s[i]))) {
                    c->hasText = true;
                    break;
                }
            }
        }
    });
}

void onStartCData(void* userData) {
    guarded(userData, [&](RZConfigParseContext* c) { c->inCData = true; });
}

void onEndCData(void*) {}

void onComment(void* userData, const XML_Char* data) {
    guarded(userData, [&](RZConfigParseContext* c) { c->pendingComments.push_back(fromUtf8(data)); });
}

// One Expat parser with the tree-building handlers.
class ParserSession {
public:
    explicit ParserSession(const char* encoding) {
        m_parser = XML_ParserCreate(encoding);
        if (!m_parser) return;
        m_context.parser = m_parser;
        XML_SetUserData(m_parser, &m_context);
        XML_SetElementHandler(m_parser, onStartElement, onEndElement);
        XML_SetCharacterDataHandler(m_parser, onCharacterData);
        XML_SetCdataSectionHandler(m_parser, onStartCData, onEndCData);
        XML_SetCommentHandler(m_parser, onComment);
    }
    ~ParserSession() {
        if (m_parser) XML_ParserFree(m_parser);
    }
    ParserSession(const ParserSession&) = delete;
    ParserSession& operator=(const ParserSession&) = delete;

    bool valid() const { return m_parser != nullptr; }

    // False once the parse has failed, by Expat or by a handler.
    bool feed(const char* bytes, int length, bool isFinal) {
        if (m_broken) return false;
        if (XML_Parse(m_parser, bytes, length, isFinal ? XML_TRUE : XML_FALSE) != XML_STATUS_OK ||
            m_context.failed) {
            m_broken = true;
        }
        return !m_broken;
    }
    void markBroken() { m_broken = true; }

    // The root, or null when the parse failed; the tree built so far goes with the context.
    RZConfigNodePtr finish(const char16_t* caller) {
        if (m_context.failed && DiagnosticLogger::getLevel() == 4) {
            DiagnosticLogger::getLogger()->print(u"%S XMLParse exception, pNode = %p", caller,
                                                 static_cast<void*>(m_context.root.get()));
        }
        m_context.openElements.clear();
        RZConfigNodePtr root;
        if (!m_broken) root = m_context.root;
        m_context.root = nullptr;
        if (m_context.error) std::rethrow_exception(m_context.error);
        return root;
    }

private:
    XML_Parser m_parser = nullptr;
    RZConfigParseContext m_context;
    bool m_broken = false;
};

// ---------------------------------------------------------------------------------------------
// Well-formedness of a CDATA section given as text

struct SectionProbe {
    XML_Parser parser = nullptr;
    int depth = 0;
    bool refused = false;
};

void onProbeStart(void* userData, const XML_Char*, const XML_Char**) {
    auto* p = static_cast<SectionProbe*>(userData);
    if (++p->depth > 1) {
        p->refused = true;
        XML_StopParser(p->parser, XML_FALSE);
    }
}

void onProbeEnd(void* userData, const XML_Char*) {
    --static_cast<SectionProbe*>(userData)->depth;
}

void appendUtf8(RZConfigBuffer& buffer, const std::u16string& s) {
    buffer.appendString(RZString(s.data(), static_cast<int32_t>(s.size())));
}

}  // namespace

namespace rzconfig {

bool isCDataSection(const RZString& text) {
    RZMBString bytes = (RZString(u"<tag>") + text + RZString(u"</tag>")).toUtf8();
    if (bytes.length() == 0) return false;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser) return false;
    SectionProbe probe;
    probe.parser = parser;
    XML_SetUserData(parser, &probe);
    XML_SetElementHandler(parser, onProbeStart, onProbeEnd);
    bool ok = XML_Parse(parser, bytes.c_str(), bytes.length(), XML_TRUE) == XML_STATUS_OK && !probe.refused;
    XML_ParserFree(parser);
    return ok;
}

RZString xmlTextForm(const RZString& text, bool cdata) {
    const char16_t* v = text.c_str();
    int32_t n = text.length();
    std::u16string s;
    s.reserve(static_cast<size_t>(n) + 16);
    if (!cdata) {
        s = RZConfig::escapeXml(text).c_str();
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == u'\r') {
                s.replace(i, 1, u"&#13;");
                i += 4;
            }
        }
        return RZString(s.data(), static_cast<int32_t>(s.size()));
    }
    s += u"<![CDATA[";
    for (int32_t i = 0; i < n; ++i) {
        if (i + 2 < n && v[i] == u']' && v[i + 1] == u']' && v[i + 2] == u'>') {
            s += u"]]]]><![CDATA[>";
            i += 2;
        } else if (v[i] == u'\r') {
            s += u"]]>&#13;<![CDATA[";
        } else {
            s += v[i];
        }
    }
    s += u"]]>";
    return RZString(s.data(), static_cast<int32_t>(s.size()));
}

RZString xmlAttributeForm(const RZString& text) {
    RZString escaped = RZConfig::escapeXml(text);
    const char16_t* v = escaped.c_str();
    int32_t n = escaped.length();
    std::u16string s;
    s.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        switch (v[i]) {
            case u'\t': s += u"&#9;"; break;
            case u'\n': s += u"&#10;"; break;
            case u'\r': s += u"&#13;"; break;
            default: s += v[i]; break;
        }
    }
    return RZString(s.data(), static_cast<int32_t>(s.size()));
}

}  // namespace rzconfig

// ---------------------------------------------------------------------------------------------
// Reading

RZConfigNodePtr RZConfig::processString(const RZString& text) {
    if (text.isEmpty()) return RZConfigNodePtr();
    RZMBString bytes = text.toUtf8();
    if (bytes.length() == 0) return RZConfigNodePtr();
    // The bytes are UTF-8 whatever an XML declaration in the text says.
    ParserSession session("UTF-8");
    if (!session.valid()) return RZConfigNodePtr();
    // Announced as the whole input, so a text cut short is an error, not a smaller tree.
    session.feed(bytes.c_str(), bytes.length(), true);
    return session.finish(u"RZConfig::processString");
}

RZConfigNodePtr RZConfig::processFile(const RZString& path) {
    RZString native = path;
    rzconfig::toNativeSeparators(native);
    if (native.isEmpty() || !rzconfig::fileExists(native)) return RZConfigNodePtr();

    ParserSession session(nullptr);
    if (!session.valid()) return RZConfigNodePtr();
    FILE* f = rzconfig::openFile(native, "r");
    if (!f) return RZConfigNodePtr();
    rzconfig::skipUtf8Bom(f);

    char block[1024];
    bool ok = true;
    for (;;) {
        size_t n = std::fread(block, 1, sizeof block, f);
        if (n > 0 && !session.feed(block, static_cast<int>(n), false)) {
            ok = false;
            break;
        }
        if (std::ferror(f)) {
            // A read error leaves the document incomplete.
            session.markBroken();
            ok = false;
            break;
        }
        if (n == 0 || std::feof(f)) break;
    }
    if (ok) session.feed(nullptr, 0, true);
    std::fclose(f);
    return session.finish(u"RZConfig::processFile");
}

// ---------------------------------------------------------------------------------------------
// Writing

RZConfigBuffer::RZConfigBuffer() : m_data(nullptr), m_capacity(0x4000), m_length(0) {
    m_data = static_cast<char*>(std::malloc(static_cast<size_t>(m_capacity)));
    if (!m_data) throw std::bad_alloc();
}

RZConfigBuffer::~RZConfigBuffer() {
    std::free(m_data);
}

void RZConfigBuffer::append(const char* bytes, int32_t count) {
    if (count <= 0) return;
    if (m_capacity < m_length + count || m_capacity - m_length < count) {
        if (count > INT32_MAX - 4096 - m_length) throw std::bad_alloc();
        int32_t capacity = m_length + count + 4096;
        char* grown = static_cast<char*>(std::malloc(static_cast<size_t>(capacity)));
        if (!grown) throw std::bad_alloc();
        if (m_length > 0) std::memcpy(grown, m_data, static_cast<size_t>(m_length));
        std::free(m_data);
        m_data = grown;
        m_capacity = capacity;
    }
    std::memcpy(m_data + m_length, bytes, static_cast<size_t>(count));
    m_length += count;
}

void RZConfigBuffer::appendString(const RZString& text) {
    RZMBString utf8 = text.toUtf8();
    append(utf8.c_str(), utf8.length());
}

void RZConfigBuffer::indent(int32_t levels) {
    static const char kFour[] = "    ";
    for (int32_t i = 0; i < levels; ++i) append(kFour, 4);
}

bool RZConfigNode::writeXml(RZConfigBuffer& buffer, int32_t level) const {
    for (const RZString& comment : m_commentsBefore) {
        buffer.indent(level);
        appendUtf8(buffer, u"<!--" + std::u16string(comment.c_str()) + u"-->\n");
    }
    buffer.indent(level);
    std::u16string s = u"<" + std::u16string(m_name.c_str());
    for (const auto& attribute : m_attributes) {
        s += u" ";
        s += attribute.first.c_str();
        s += u"=\"";
        s += rzconfig::xmlAttributeForm(attribute.second.first).c_str();
        s += u"\"";
    }
    s += u">";
    if (m_children.empty()) {
        s += rzconfig::xmlTextForm(m_rawText, m_isCData).c_str();
        for (const RZString& comment : m_commentsAfter) {
            s += u"<!--";
            s += comment.c_str();
            s += u"-->";
        }
        s += u"</" + std::u16string(m_name.c_str()) + u">\n";
        appendUtf8(buffer, s);
        return true;
    }
    s += u"\n";
    appendUtf8(buffer, s);
    for (const RZConfigNode* child : m_children) child->writeXml(buffer, level + 1);
    if (!m_commentsAfter.empty()) {
        buffer.append("\n", 1);
        for (const RZString& comment : m_commentsAfter) {
            buffer.indent(level + 1);
            appendUtf8(buffer, u"<!--" + std::u16string(comment.c_str()) + u"-->\n");
        }
    }
    buffer.indent(level);
    appendUtf8(buffer, u"</" + std::u16string(m_name.c_str()) + u">\n");
    return true;
}

bool RZConfigNode::writeFile(const RZString& path) const {
    RZConfigBuffer buffer;
    writeXml(buffer, 0);
    FILE* f = path.isEmpty() ? stderr : rzconfig::openFile(path, "w");
    if (!f) return false;
    if (buffer.getLength() > 0) std::fwrite(buffer.getData(), 1, static_cast<size_t>(buffer.getLength()), f);
    if (f != stderr) std::fclose(f);
    return true;
}

RZString RZConfigNode::toXmlString() const {
    std::u16string s = u"<" + std::u16string(m_name.c_str());
    for (const auto& attribute : m_attributes) {
        s += u" ";
        s += attribute.first.c_str();
        s += u"=\"";
        s += rzconfig::xmlAttributeForm(attribute.second.second).c_str();
        s += u"\"";
    }
    s += u">";
    if (m_children.empty()) {
        RZString value;
        getValue(value, true);
        s += value.c_str();
    } else {
        for (const RZConfigNode* child : m_children) s += child->toXmlString().c_str();
    }
    s += u"</" + std::u16string(m_name.c_str()) + u">";
    return RZString(s.data(), static_cast<int32_t>(s.size()));
}
