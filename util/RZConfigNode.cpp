// Configuration tree: structure, lookups, attributes, texts and typed getters.
#include "RZConfigNode.h"

#include <string>

#include "RZConfig.h"
#include "RZConfigInternal.h"
#include "RZStrUtil.h"

namespace {

const RZString& nameAttributeKey() {
    static const RZString key(u"name");
    return key;
}

bool startsWith(const RZString& text, const char16_t* prefix) {
    int32_t n = 0;
    while (prefix[n]) ++n;
    if (text.length() < n) return false;
    const char16_t* t = text.c_str();
    for (int32_t i = 0; i < n; ++i) {
        if (t[i] != prefix[i]) return false;
    }
    return true;
}

bool contains(const RZString& text, const char16_t* pattern) {
    return !text.isEmpty() && text.find(pattern, 0) >= 0;
}

// Position of the last occurrence of pattern, -1 when there is none.
int32_t lastIndexOf(const RZString& text, const char16_t* pattern) {
    int32_t n = 0;
    while (pattern[n]) ++n;
    const char16_t* t = text.c_str();
    for (int32_t c = text.length() - n; c >= 0; --c) {
        int32_t i = 0;
        while (i < n && t[c + i] == pattern[i]) ++i;
        if (i == n) return c;
    }
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and structure

RZConfigNode::RZConfigNode(const RZString& name)
    : m_name(name),
      m_parent(nullptr),
      m_depth(0),
      m_isCData(false),
      m_notifying(false),
      m_cleared(false),
      m_changeCallback(nullptr),
      m_changeContext(nullptr) {}

RZConfigNode::RZConfigNode(const RZConfigNode& other)
    : RZObject(),
      m_parent(nullptr),
      m_depth(0),
      m_isCData(false),
      m_notifying(false),
      m_cleared(false),
      m_changeCallback(nullptr),
      m_changeContext(nullptr) {
    copyFrom(other);
}

RZConfigNode& RZConfigNode::operator=(const RZConfigNode& other) {
    if (this == &other) return *this;
    // A source below this node goes with the children that reset drops: copy it first.
    for (const RZConfigNode* p = other.m_parent; p; p = p->m_parent) {
        if (p != this) continue;
        RZConfigNode copy(other);
        reset();
        copyFrom(copy);
        return *this;
    }
    reset();
    copyFrom(other);
    return *this;
}

RZConfigNode::~RZConfigNode() {
    removeAllChildren();
}

RZConfigNode* RZConfigNode::clone(const RZConfigNode& node) {
    return new RZConfigNode(node);
}

void RZConfigNode::reset() {
    m_parent = nullptr;
    m_depth = 0;
    m_changeCallback = nullptr;
    m_changeContext = nullptr;
    m_notifying = false;
    m_cleared = false;
    m_attributes.clear();
    removeAllChildren();
}

void RZConfigNode::copyFrom(const RZConfigNode& other) {
    m_name = other.m_name;
    m_commentsBefore = other.m_commentsBefore;
    m_commentsAfter = other.m_commentsAfter;
    m_changeCallback = other.m_changeCallback;
    m_changeContext = other.m_changeContext;
    m_attributes = other.m_attributes;
    if (other.m_children.empty()) {
        m_value = other.m_value;
        m_isCData = other.m_isCData;
        m_rawText = other.m_rawText;
        return;
    }
    for (RZConfigNode* child : other.m_children) {
        addChild(new RZConfigNode(*child), -1);
    }
}

RZConfigNodePtr RZConfigNode::getParent() const {
    return RZConfigNodePtr(m_parent);
}

RZConfigNode::NodeList RZConfigNode::getChildren(const RZString& name) const {
    NodeList out;
    for (RZConfigNode* child : m_children) {
        if (child->m_name == name) out.push_back(child);
    }
    return out;
}

RZConfigNodePtr RZConfigNode::getChild(const RZString& name) const {
    for (RZConfigNode* child : m_children) {
        if (child->m_name == name) return RZConfigNodePtr(child);
    }
    return RZConfigNodePtr();
}

RZConfigNodePtr RZConfigNode::findOrCreateChild(const RZString& tag, const RZString& nameAttribute,
                                                bool create) {
    for (RZConfigNode* child : m_children) {
        if (!(child->m_name == tag)) continue;
        if (nameAttribute.isEmpty() || child->getAttribute(nameAttributeKey()) == nameAttribute) {
            return RZConfigNodePtr(child);
        }
    }
    if (!create) return RZConfigNodePtr();
    RZConfigNodePtr node(new RZConfigNode(tag));
    if (!nameAttribute.isEmpty()) node->setAttribute(nameAttributeKey(), nameAttribute);
    addChild(node.get(), -1);
    return node;
}

bool RZConfigNode::isSelfOrAncestor(const RZConfigNode* node) const {
    for (const RZConfigNode* p = this; p; p = p->m_parent) {
        if (p == node) return true;
    }
    return false;
}

void RZConfigNode::addChild(RZConfigNode* child, int32_t index) {
    // An ancestor as a child would make a cycle: endless recursion and nodes never freed.
    if (!child || isSelfOrAncestor(child)) return;
    if (m_children.empty()) setValue(RZString(), false, true);
    child->setDepth(m_depth + 1);
    child->m_parent = this;
    child->addRef();
    if (index >= 0 && static_cast<size_t>(index) < m_children.size()) {
        m_children.insert(m_children.begin() + index, child);
    } else {
        m_children.push_back(child);
    }
}

bool RZConfigNode::removeChild(RZConfigNode* child) {
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (*it != child) continue;
        m_children.erase(it);
        if (child->m_parent == this) child->m_parent = nullptr;
        child->release();
        return true;
    }
    return false;
}

void RZConfigNode::removeAllChildren() {
    NodeList children;
    children.swap(m_children);
    for (RZConfigNode* child : children) {
        if (child->m_parent == this) child->m_parent = nullptr;
        child->release();
    }
}

void RZConfigNode::setDepth(int32_t depth) {
    m_depth = depth;
    for (RZConfigNode* child : m_children) child->setDepth(depth + 1);
}

// ---------------------------------------------------------------------------------------------
// Attributes

bool RZConfigNode::setAttribute(const RZString& name, const RZString& text) {
    m_attributes[name] = std::make_pair(text, RZConfig::substitute(text));
    return true;
}

RZString RZConfigNode::getAttribute(const RZString& name) const {
    auto it = m_attributes.find(name);
    if (it == m_attributes.end()) return RZString();
    return it->second.second;
}

bool RZConfigNode::getAttribute(const RZString& name, RZString& out) const {
    auto it = m_attributes.find(name);
    if (it == m_attributes.end()) return false;
    out = it->second.second;
    return true;
}

void RZConfigNode::copyAttributes(const RZConfigNode* source) {
    if (!source || source == this) return;
    for (const auto& entry : source->m_attributes) m_attributes[entry.first] = entry.second;
}

// ---------------------------------------------------------------------------------------------
// Text

void RZConfigNode::getValue(RZString& out, bool xmlForm) const {
    out = xmlForm ? rzconfig::xmlTextForm(m_value, m_isCData) : m_value;
}

bool RZConfigNode::setText(const RZString& text, bool isCData, bool allowParentRefs) {
    RZString s = RZConfig::substitute(text);
    if (!allowParentRefs && contains(s, u"..")) return false;
    m_value = s;
    m_rawText = text;
    m_isCData = isCData;
    return true;
}

bool RZConfigNode::setValue(const RZString& text, bool isCData, bool allowParentRefs) {
    if (!m_children.empty()) removeAllChildren();
    RZString t = text;
    t.trim();
    if (isCData || !startsWith(t, u"<![CDATA[")) return setText(t, isCData, allowParentRefs);

    int32_t c = lastIndexOf(t, u"]]>");
    if (c < 0 || c + 3 != t.length()) return false;
    if (!rzconfig::isCDataSection(text)) return false;
    return setText(t.substr(9, c - 9), true, allowParentRefs);
}

// ---------------------------------------------------------------------------------------------
// Text helpers of RZConfig used by the tree

RZString RZConfig::escapeXml(const RZString& text) {
    const char16_t* v = text.c_str();
    int32_t n = text.length();
    std::u16string s;
    s.reserve(static_cast<size_t>(n) + 16);
    for (int32_t i = 0; i < n; ++i) {
        switch (v[i]) {
            case u'"': s += u"&quot;"; break;
            case u'&': s += u"&amp;"; break;
            case u'\'': s += u"&apos;"; break;
            case u'<': s += u"&lt;"; break;
            case u'>': s += u"&gt;"; break;
            default: s += v[i]; break;
        }
    }
    return RZString(s.data(), static_cast<int32_t>(s.size()));
}

RZString RZConfig::unescapeXml(const RZString& text) {
    static const struct {
        const char16_t* entity;
        int32_t length;
        char16_t unit;
    } kEntities[] = {
        {u"&quot;", 6, u'"'}, {u"&amp;", 5, u'&'}, {u"&apos;", 6, u'\''}, {u"&lt;", 4, u'<'}, {u"&gt;", 4, u'>'},
    };
    const char16_t* v = text.c_str();
    int32_t n = text.length();
    std::u16string s;
    s.reserve(static_cast<size_t>(n));
    for (int32_t i = 0; i < n;) {
        bool replaced = false;
        if (v[i] == u'&') {
            for (const auto& e : kEntities) {
                if (i + e.length <= n && std::char_traits<char16_t>::compare(v + i, e.entity, e.length) == 0) {
                    s += e.unit;
                    i += e.length;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) s += v[i++];
    }
    return RZString(s.data(), static_cast<int32_t>(s.size()));
}

bool RZConfig::parseBool(const RZString& text) {
    return text.equalsIgnoreCase(RZString(u"true"));
}

void RZConfig::splitStep(const RZString& step, RZString& tag, RZString& name) {
    int32_t colon = step.find(u':');
    if (colon < 0) {
        tag = step;
        name = RZString();
        return;
    }
    tag = step.substr(0, colon);
    name = step.substr(colon + 1, -1);
}

// ---------------------------------------------------------------------------------------------
// Pointer constructors and getters

void get(const RZConfigNode* node, RZString& value) {
    if (node && !node->getValue().isEmpty()) value = node->getValue();
}

RZConfigNodePtr::RZConfigNodePtr(const RZConfigNodePtr& parent, const RZString& name)
    : RZConfigNodePtr(parent.get(), name) {}

RZConfigNodePtr::RZConfigNodePtr(const RZConfigNode* parent, const RZString& name) {
    if (parent) assign(parent->getChild(name).get());
}

RZConfigNodePtr::RZConfigNodePtr(const RZConfigNodePtr& start, const RZConfigPath& path) {
    std::vector<RZString> pieces;
    RZStrUtil::split(path.path, u'/', pieces);
    RZConfigNode* node = start.get();
    for (const RZString& piece : pieces) {
        if (!node) break;
        // The parent holds the child, so the raw pointer stays valid along the walk.
        node = node->getChild(piece).get();
    }
    assign(node);
}

bool RZConfigNodePtr::text(RZString& out) const {
    if (isNull() || get()->getValue().isEmpty()) return false;
    out = get()->getValue();
    return true;
}

void RZConfigNodePtr::get(RZString& value) const {
    text(value);
}

void RZConfigNodePtr::get(int& value) const {
    RZString t;
    if (text(t)) value = t.toInt();
}

void RZConfigNodePtr::get(unsigned& value) const {
    RZString t;
    if (text(t)) value = static_cast<unsigned>(t.toInt());
}

void RZConfigNodePtr::get(int64_t& value) const {
    RZString t;
    if (text(t)) value = t.toInt64();
}

void RZConfigNodePtr::get(uint64_t& value) const {
    RZString t;
    if (text(t)) value = static_cast<uint64_t>(t.toInt64());
}

void RZConfigNodePtr::get(double& value) const {
    RZString t;
    if (text(t)) value = t.toDouble();
}

void RZConfigNodePtr::get(float& value) const {
    RZString t;
    if (text(t)) value = static_cast<float>(t.toDouble());
}

void RZConfigNodePtr::get(bool& value) const {
    RZString t;
    if (text(t)) value = RZConfig::parseBool(t);
}

bool RZConfigNodePtr::hasValue() const {
    return !isNull() && !get()->getValue().isEmpty();
}

RZConfigNode::NodeList RZConfigNodePtr::getChildren(const RZString& name) const {
    if (isNull()) return RZConfigNode::NodeList();
    return get()->getChildren(name);
}

bool RZConfigNodePtr::getAttribute(const RZString& name, RZString& out) const {
    return !isNull() && get()->getAttribute(name, out);
}

bool RZConfigNodePtr::getAttributeBool(const RZString& name, bool& out) const {
    RZString v;
    if (!getAttribute(name, v)) return false;
    out = RZConfig::parseBool(v);
    return true;
}

RZString RZConfigNodePtr::getChildValue(const RZString& name) const {
    RZConfigNodePtr child(*this, name);
    if (child.isNull()) return RZString();
    return child->getValue();
}

RZString RZConfigNodePtr::getChildString(const RZString& name, const RZString& defaultValue) const {
    RZString v = getChildValue(name);
    return v.isEmpty() ? defaultValue : v;
}

bool RZConfigNodePtr::getChildBool(const RZString& name, bool defaultValue) const {
    RZString v = getChildValue(name);
    if (v.isEmpty()) return defaultValue;
    if (v.equalsIgnoreCase(RZString(u"true"))) return true;
    if (v.equalsIgnoreCase(RZString(u"false"))) return false;
    return defaultValue;
}

double RZConfigNodePtr::getChildDouble(const RZString& name, double defaultValue, double minimum,
                                       double maximum, bool clamp) const {
    RZString t = getChildValue(name);
    if (t.isEmpty()) return defaultValue;
    double v = t.toDouble();
    if (v < minimum) return clamp ? minimum : defaultValue;
    if (v > maximum) return clamp ? maximum : defaultValue;
    return v;
}

int RZConfigNodePtr::getChildInt(const RZString& name, int defaultValue, int minimum, int maximum,
                                 bool clamp) const {
    RZString t = getChildValue(name);
    if (t.isEmpty()) return defaultValue;
    int v = t.toInt();
    if (v < minimum) return clamp ? minimum : defaultValue;
    if (v > maximum) return clamp ? maximum : defaultValue;
    return v;
}
