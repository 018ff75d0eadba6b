/*
 * Gives scripts the XML and XMLNode classes over a reference-counted C++ tree that is parsed,
 * edited, cloned and written out here. A script call finds its node through thisNode, works on the
 * tree, and gets back script objects that getJSObject makes on first need and bind ties to their
 * nodes. A parent owns its children by reference, while parent and sibling links are plain
 * pointers, so a bound node below the top also holds that top in m_root. Attributes live in a
 * script object with a root of its own. Walks over subtrees use explicit stacks, so depth costs
 * heap and not call stack.
 */
#include "bindings/XML.h"

#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include <js/Class.h>
#include <js/Id.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/PropertySpec.h>
#include <js/TracingAPI.h>
#include <jsapi.h>

#include <cstring>

#include "IJScriptVM.h"
#include "RZException.h"
#include "RZDiagnosticLogger.h"
#include "RZStringPool.h"
#include "ScriptClasses.h"
#include "XMLParser.h"
#include "ZelFirewall.h"
#include "bindings/Application.h"
#include "bindings/XMLHttp.h"

namespace {

// One count per thread, without a lock: it balances only when a node is destroyed on the thread
// that made it.
thread_local size_t t_liveNodes = 0;

void debugText(const char16_t* text) {
    // The text is an argument and not the format, so a percent sign in it would be printed as it
    // is.
    if (DiagnosticLogger::getLevel() == 4) DiagnosticLogger::getLogger()->print(u"%S\n", text);
}

// The five markup characters as entities; every other byte (UTF-8 sequences included) as it is.
void appendEscaped(std::string& out, const std::string& text) {
    // Works byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or above and
    // cannot match one of the ASCII cases.
    for (char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
}

RZAppJSHook* appHookOf(ktl::script::IJScriptVM* vm) { return vm ? vm->getAppHook() : nullptr; }

// The machine of the context, or null for a context that has none (no report).
ktl::script::IJScriptVM* vmOf(JSContext* cx) {
    ktl::js::ZelContextData* data = ktl::js::contextData(cx);
    return data ? data->vm : nullptr;
}

void finalizeXml(JS::GCContext*, JSObject* obj) {
    auto* node = static_cast<RZXmlNode*>(ktl::js::getObjectPrivate(obj));
    // Null for an object that never got a node (constructXML with a wrong argument) or that unbind
    // has already cut loose.
    if (!node) return;
    ktl::js::setObjectPrivate(obj, nullptr);
    if (node->isDocument()) static_cast<RZXmlDoc*>(node)->requests.accountHeaders(obj, true);
    node->scriptObjectFinalized();
}

void traceXml(JSTracer* trc, JSObject* obj) {
    if (auto* node = static_cast<RZXmlNode*>(ktl::js::getObjectPrivate(obj))) node->traceObject(trc);
}

const JSClassOps kXmlOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, finalizeXml, nullptr, nullptr,
                            traceXml};
// Foreground finalisation keeps finalizeXml on the script's thread, where the per-thread counts
// and the deferred work belong.
constexpr uint32_t kXmlFlags = JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE;

}  // namespace

namespace ktl::js {

const JSClass kXMLClass = {"XML", kXmlFlags, &kXmlOps, nullptr, nullptr, nullptr};
const JSClass kXMLNodeClass = {"XMLNode", kXmlFlags, &kXmlOps, nullptr, nullptr, nullptr};

// Null for no object, for an object of another class and for an XML object without a node. The
// pointer is borrowed: whoever keeps it past the object's life takes a reference.
RZXmlNode* getXmlNodeHook(JSObject* obj) {
    if (!obj) return nullptr;
    const JSClass* clasp = JS::GetClass(obj);
    if (clasp != &kXMLClass && clasp != &kXMLNodeClass) return nullptr;
    return static_cast<RZXmlNode*>(getObjectPrivate(obj));
}

JSObject* newXmlDocumentObject(JSContext* cx, const char* text, size_t length, uint8_t amf3Kind) {
    // The local reference keeps the document alive until bind adds the script object's own. When
    // no object can be made, null is returned and the document goes with this reference.
    RZXmlNodePtr doc(new RZXmlDoc(vmOf(cx), cx, std::string(text, length)));
    doc->amf3Kind = amf3Kind;
    return doc->getJSObject(cx);
}

}  // namespace ktl::js

// --- Nodes ---

RZXmlNode::RZXmlNode(ktl::script::IJScriptVM* vm, int32_t type) : m_type(type) {
    m_pVM = vm;
    ++t_liveNodes;
    recount();
}

void RZXmlNode::recount() {
    // The allocator's own overhead of the node and its strings, roughly.
    constexpr int64_t kOverhead = 64;
    // Capacities count, not lengths, since they are what the strings and the child list have
    // allocated.
    const int64_t now = static_cast<int64_t>(sizeof(*this) + m_name.capacity() + m_value.capacity() +
                                             m_prefix.capacity() + m_localName.capacity() +
                                             m_namespaceURI.capacity() +
                                             m_children.capacity() * sizeof(RZXmlNodePtr)) +
                        kOverhead;
    // Only the difference goes to the thread's total: a node last counted at 300 bytes that now
    // comes to 340 adds 40, and one that has shrunk takes some off.
    ktl::js::addThreadHeldBytes(now - m_counted);
    m_counted = now;
}

RZXmlNode::~RZXmlNode() {
    --t_liveNodes;
    // Takes back exactly what the calls of recount have added up to, so the total stays even
    // however often the node changed size.
    ktl::js::addThreadHeldBytes(-m_counted);
    // The node leaves the root table before its memory goes, or a later trace would visit a freed
    // node. m_rootsIn is null when the node never had attributes or when forgetRoots has run.
    if (m_rootsIn) {
        ktl::js::removeRootHolder(m_rootsIn, this);
        m_attributes = nullptr;
        m_rootsIn = nullptr;
    }
    removeAllChildren();
}

size_t RZXmlNode::liveCount() { return t_liveNodes; }

void RZXmlNode::removeAllChildren() {
    // Iterative: a child whose last reference is ours hands its own children over first, so
    // that no destructor releases a subtree recursively.
    std::vector<RZXmlNodePtr> pending;
    pending.swap(m_children);
    while (!pending.empty()) {
        RZXmlNodePtr child = pending.back();
        pending.pop_back();
        // A child that someone else still holds lives on as the top of its own subtree, so its
        // plain pointers to parent and siblings must not stay behind.
        child->m_parent = nullptr;
        child->m_next = nullptr;
        child->m_previous = nullptr;
        // With a count of 1 the local pointer is the only reference left, and the child dies at
        // the end of this pass. With more, it survives and its children stay with it.
        if (child->getRefCount() == 1) {
            for (const RZXmlNodePtr& grandchild : child->m_children) pending.push_back(grandchild);
            child->m_children.clear();
        }
    }
}

// The object is made on first need and then reused, so a script that reads the same node twice
// gets the same object while that object lives.
JSObject* RZXmlNode::getJSObject(JSContext* cx) {
    if (JSObject* obj = m_scriptObject) return obj;
    JS::RootedObject obj(cx, ktl::js::newObjectOfClass(cx, isDocument() ? &ktl::js::kXMLClass : &ktl::js::kXMLNodeClass));
    if (!obj) return nullptr;
    bind(cx, obj);
    return obj;
}

void RZXmlNode::bind(JSContext*, JSObject* obj) {
    ktl::js::setObjectPrivate(obj, this);
    setJSObject(obj);
    // The script object's own reference: it keeps the node alive while the object exists and is
    // given back once, by unbind or by the action that scriptObjectFinalized defers. m_bound
    // records that it is outstanding.
    addRef();
    m_bound = true;
    // Parent links do not own, so without this a script that holds only a leaf would lose the tree
    // above it. A top must not hold itself, or it would never be freed.
    if (m_parent) m_root = top();
    if (RZAppJSHook* app = appHookOf(m_pVM)) app->addXmlNode(this);
}

void RZXmlNode::scriptObjectFinalized() {
    // Inside the collection: no engine calls and no releases here.
    m_scriptObject.unbarrieredSet(nullptr);
    if (!m_bound) return;
    m_bound = false;
    // The reference taken by bind is still held, which keeps this valid until the action runs. The
    // release comes last, as it may delete the node.
    ktl::js::deferAfterCollection([this] {
        if (RZAppJSHook* app = appHookOf(m_pVM)) app->forgetXmlNode(this);
        m_root = nullptr;
        release();
    });
}

void RZXmlNode::unbind() {
    if (!m_bound) return;
    if (JSObject* obj = m_scriptObject) {
        // With the private pointer cleared, a later finalizer finds no node and does not give the
        // reference back a second time.
        ktl::js::setObjectPrivate(obj, nullptr);
        if (isDocument()) static_cast<RZXmlDoc*>(this)->requests.accountHeaders(obj, true);
    }
    m_scriptObject = nullptr;
    m_bound = false;
    m_root = nullptr;
    // May delete this node, so nothing can follow it.
    release();
}

// The script object is not traced here: a root would keep it alive as long as its node, and the
// object's reference keeps the node, so neither would ever go.
void RZXmlNode::traceRoots(JSTracer* trc) { JS::TraceEdge(trc, &m_attributes, "XML attributes"); }

void RZXmlNode::forgetRoots() {
    if (isDocument()) static_cast<RZXmlDoc*>(this)->requests.accountHeaders(nullptr, true);
    // Cleared without barriers, and m_rootsIn is emptied as well, so the destructor does not go
    // back to a root table that has already let this node go.
    m_attributes.unbarrieredSet(nullptr);
    m_scriptObject.unbarrieredSet(nullptr);
    m_rootsIn = nullptr;
}

// An empty object is made on first use, so a script can set attributes on a node that had none.
JSObject* RZXmlNode::attributes(JSContext* cx) {
    if (JSObject* obj = m_attributes) return obj;
    JS::RootedObject obj(cx, JS_NewPlainObject(cx));
    if (!obj) return nullptr;
    setAttributes(cx, obj);
    return obj;
}

// The object is kept as it is and not copied: what a script changes in it later shows in lookups
// and in the written text. The node joins the root table once, with its first attributes object.
void RZXmlNode::setAttributes(JSContext* cx, JS::HandleObject attributes) {
    if (!m_rootsIn && ktl::js::addRootHolder(cx, this)) m_rootsIn = cx;
    // A context without a root table (none of the library's) keeps no attributes: an unrooted
    // pointer would outlive its object.
    if (m_rootsIn) m_attributes = attributes;
}

// Flattens the attributes object to name and value pairs in enumeration order. Values that are not
// strings are left out, and so is an entry that cannot be read; the exception is cleared so that
// the caller can go on. If the enumeration itself fails, the list is empty.
void RZXmlNode::stringAttributes(JSContext* cx, std::vector<std::pair<std::string, std::string>>& out) const {
    out.clear();
    if (!m_attributes) return;
    JS::RootedObject attrs(cx, m_attributes);
    JS::Rooted<JS::IdVector> ids(cx, JS::IdVector(cx));
    if (!JS_Enumerate(cx, attrs, &ids)) {
        JS_ClearPendingException(cx);
        return;
    }
    JS::RootedValue name(cx), value(cx);
    for (size_t i = 0; i < ids.length(); ++i) {
        if (!JS_IdToValue(cx, ids[i], &name) || !JS_GetPropertyById(cx, attrs, ids[i], &value)) {
            JS_ClearPendingException(cx);
            continue;
        }
        if (!value.isString()) continue;
        // An integer key comes as a number, so an attribute named 1 has to be turned back into
        // text.
        JSString* nameText = name.isString() ? name.toString() : JS::ToString(cx, name);
        if (!nameText) {
            JS_ClearPendingException(cx);
            continue;
        }
        out.emplace_back(ktl::js::jsStringToStdString(cx, nameText), ktl::js::jsStringToStdString(cx, value.toString()));
    }
}

void RZXmlNode::setNodeName(JSContext* cx, const std::string& name) {
    m_name = name;
    m_prefix.clear();
    m_localName.clear();
    m_namespaceURI.clear();
    // Splits at the first colon: a:b:c gives the prefix a and the local name b:c. Without a colon
    // both stay empty.
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
        m_prefix = name.substr(0, colon);
        m_localName = name.substr(colon + 1);
    }
    // This sees the node's own attributes and the parents it has now. A node that is linked only
    // later gets a second lookup in linkChild.
    m_namespaceURI = getNamespaceForPrefix(cx, m_prefix);
    recount();
}

// The nearest declaration wins, as the walk goes from this node upwards. For the prefix a the
// attribute xmlns:a matches, compared from index 6, behind the colon; an empty prefix takes a
// plain xmlns. No match gives an empty text.
std::string RZXmlNode::getNamespaceForPrefix(JSContext* cx, const std::string& prefix) const {
    std::vector<std::pair<std::string, std::string>> attrs;
    for (const RZXmlNode* node = this; node; node = node->m_parent) {
        node->stringAttributes(cx, attrs);
        for (const auto& [name, value] : attrs) {
            if (name.size() > 6 && name.compare(0, 5, "xmlns") == 0 && name[5] == ':') {
                if (name.compare(6, std::string::npos, prefix) == 0) return value;
            } else if (name == "xmlns" && prefix.empty()) {
                return value;
            }
        }
    }
    return std::string();
}

// The same walk the other way round, from URI to prefix. An empty result has two meanings: no
// declaration carries this URI, or the default one does.
std::string RZXmlNode::getPrefixForNamespace(JSContext* cx, const std::string& uri) const {
    if (uri.empty()) return std::string();
    std::vector<std::pair<std::string, std::string>> attrs;
    for (const RZXmlNode* node = this; node; node = node->m_parent) {
        node->stringAttributes(cx, attrs);
        for (const auto& [name, value] : attrs) {
            if (value != uri || name.compare(0, 5, "xmlns") != 0) continue;
            if (name.size() > 6 && name[5] == ':') return name.substr(6);
            if (name.size() == 5) return std::string();
        }
    }
    return std::string();
}

RZXmlNode* RZXmlNode::top() {
    RZXmlNode* node = this;
    while (node->m_parent) node = node->m_parent;
    return node;
}

// True when the given node lies on the path from this node to its top, this node included.
bool RZXmlNode::isSelfOrAncestor(const RZXmlNode* node) const {
    for (const RZXmlNode* up = this; up; up = up->m_parent)
        if (up == node) return true;
    return false;
}

void RZXmlNode::releaseRoot() { m_root = nullptr; }

// Run after the links have changed: each bound node of the subtree, this one included, gets the
// new top, or nothing if it is the top itself. Nodes without a script object hold no top, so they
// are only passed through.
void RZXmlNode::setRootsBelow() {
    // The top is found once, and only when a node below has a script object.
    RZXmlNode* treeTop = nullptr;
    std::vector<RZXmlNode*> pending{this};
    while (!pending.empty()) {
        RZXmlNode* node = pending.back();
        pending.pop_back();
        if (node->m_bound) {
            if (!treeTop) treeTop = top();
            node->m_root = node->m_parent ? treeTop : nullptr;
        }
        for (const RZXmlNodePtr& child : node->m_children) pending.push_back(child.get());
    }
}

// Looser than the lookups: a name such as xmlnsx counts as well. That costs needless walks but
// misses no declaration.
bool RZXmlNode::declaresNamespace(const std::vector<std::pair<std::string, std::string>>& attrs) {
    for (const auto& attr : attrs)
        if (attr.first.compare(0, 5, "xmlns") == 0) return true;
    return false;
}

// Does the linking alone: the node must have no parent or siblings, and a given before must be a
// child of this one. insertBefore checks this and refreshes m_root afterwards; parse and cloneNode
// link fresh nodes, which have no script object and so no m_root to refresh.
void RZXmlNode::linkChild(JSContext* cx, RZXmlNode* node, RZXmlNode* before, bool lookUpNamespace) {
    node->m_parent = this;
    if (before) {
        node->m_previous = before->m_previous;
        node->m_next = before;
        // The old neighbour is still reached through before here; the next line overwrites that
        // pointer.
        if (before->m_previous) before->m_previous->m_next = node;
        before->m_previous = node;
        for (auto it = m_children.begin(); it != m_children.end(); ++it) {
            if (it->get() == before) {
                m_children.insert(it, RZXmlNodePtr(node));
                break;
            }
        }
    } else {
        node->m_next = nullptr;
        // Read ahead of the push, while the last child is still the one that will precede the
        // node.
        node->m_previous = m_children.empty() ? nullptr : m_children.back().get();
        if (node->m_previous) node->m_previous->m_next = node;
        m_children.push_back(RZXmlNodePtr(node));
    }
    // The lookup now sees the new ancestors too. Callers pass false to save a walk that would find
    // nothing.
    if (node->m_type == kElement && lookUpNamespace)
        node->m_namespaceURI = node->getNamespaceForPrefix(cx, node->m_prefix);
}

bool RZXmlNode::removeFromParent(JSContext*) {
    RZXmlNode* parent = m_parent;
    if (!parent) return false;
    RZXmlNodePtr hold(this);
    releaseRoot();
    if (m_previous) m_previous->m_next = m_next;
    if (m_next) m_next->m_previous = m_previous;
    m_previous = m_next = nullptr;
    m_parent = nullptr;
    for (auto it = parent->m_children.begin(); it != parent->m_children.end(); ++it) {
        if (it->get() == this) {
            parent->m_children.erase(it);
            break;
        }
    }
    // The detached node is now the top of its own subtree, so bound nodes below it must hold it
    // and no longer the old tree.
    setRootsBelow();
    return true;
}

bool RZXmlNode::appendChild(JSContext* cx, RZXmlNode* node) { return insertBefore(cx, node, nullptr); }

bool RZXmlNode::insertBefore(JSContext* cx, RZXmlNode* node, RZXmlNode* before) {
    // A node that is already a child here is refused, not moved. Together with the next check this
    // rules out node and before being the same.
    if (!node || node->m_parent == this) return false;
    if (before && before->m_parent != this) return false;
    // Below itself or below one of its descendants the tree would become a cycle (a node
    // without children can only be this node itself).
    if (node == this || (!node->m_children.empty() && isSelfOrAncestor(node))) return false;
    // The removal below can drop the old parent's reference, which may be the last one; the node
    // has to live until linkChild stores it here.
    RZXmlNodePtr hold(node);
    RZXmlNodePtr keepBefore(before);
    if (node->m_parent) node->removeFromParent(cx);
    node->releaseRoot();
    linkChild(cx, node, before);
    node->setRootsBelow();
    return true;
}

RZXmlNodePtr RZXmlNode::cloneNode(JSContext* cx, bool deep) const {
    // Namespaces are looked up again only once a copied attribute declares one: without, every
    // lookup would give the empty text, one walk up the copy per node.
    bool namespaces = false;
    // Copies one node without parent, children or script object. Only string attributes come over,
    // as stringAttributes gives no others. A document is copied as a plain element node, without
    // its declarations.
    auto copyOne = [cx, &namespaces](const RZXmlNode* source) {
        RZXmlNodePtr copy(new RZXmlNode(source->m_pVM, source->m_type));
        std::vector<std::pair<std::string, std::string>> attrs;
        source->stringAttributes(cx, attrs);
        namespaces = namespaces || declaresNamespace(attrs);
        if (!attrs.empty()) {
            JS::RootedObject target(cx, copy->attributes(cx));
            JS::RootedValue v(cx);
            for (const auto& [name, value] : attrs) {
                JSString* text = ktl::js::newByteString(cx, value.data(), value.size());
                if (!target || !text) throw RZOutOfMemory();
                v.setString(text);
                if (!JS_SetProperty(cx, target, name.c_str(), v)) JS_ClearPendingException(cx);
            }
        }
        // The attributes are in place by now, so setNodeName can find a namespace that the copy
        // itself declares.
        if (source->m_type == kElement)
            copy->setNodeName(cx, source->m_name);
        else
            copy->m_value = source->m_value;
        return copy;
    };
    RZXmlNodePtr root = copyOne(this);
    if (!deep) return root;
    // Pairs of a source and its copy whose children are still to be done. The order in which pairs
    // are taken does not affect sibling order, since one pass appends all children of a node.
    std::vector<std::pair<const RZXmlNode*, RZXmlNode*>> pending{{this, root.get()}};
    while (!pending.empty()) {
        auto [source, target] = pending.back();
        pending.pop_back();
        for (const RZXmlNodePtr& child : source->m_children) {
            RZXmlNodePtr copy = copyOne(child.get());
            // Linking makes the target own the copy, so the plain pointer put on the stack
            // outlives the local reference.
            target->linkChild(cx, copy.get(), nullptr, namespaces);
            pending.emplace_back(child.get(), copy.get());
        }
    }
    return root;
}

// A depth-first walk in which each stack entry is a node and the index of its next child. An
// element a with an empty child b comes out as the start tag of a, one self-closed tag for b, and
// the end tag of a.
std::string RZXmlNode::toXmlString(JSContext* cx) const {
    std::string out;
    std::vector<std::pair<std::string, std::string>> attrs;
    // Writes the start of a node; true when its children follow (and its end tag after them).
    auto open = [&](const RZXmlNode* node) {
        if (node->m_type != kElement) {
            appendEscaped(out, node->m_value);
            return false;
        }
        // A node without a name (a document or a copy of one) writes only its children.
        if (node->m_name.empty()) return !node->m_children.empty();
        out += '<';
        // Names are escaped like values, so that no name can add markup.
        appendEscaped(out, node->m_name);
        node->stringAttributes(cx, attrs);
        for (const auto& [name, value] : attrs) {
            out += ' ';
            appendEscaped(out, name);
            out += "=\"";
            appendEscaped(out, value);
            out += '"';
        }
        if (node->m_children.empty()) {
            out += " />";
            return false;
        }
        out += '>';
        return true;
    };
    std::vector<std::pair<const RZXmlNode*, size_t>> stack;
    if (open(this)) stack.emplace_back(this, 0);
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next < node->m_children.size()) {
            // The index is a reference into the stack, so it moves on before the push below, which
            // may relocate the entries.
            const RZXmlNode* child = node->m_children[next++].get();
            if (open(child)) stack.emplace_back(child, 0);
            continue;
        }
        // A node without a name got no start tag and gets no end tag; its children are already
        // written.
        if (!node->m_name.empty()) {
            out += "</";
            appendEscaped(out, node->m_name);
            out += '>';
        }
        stack.pop_back();
    }
    return out;
}

// --- Documents ---

RZXmlDoc::RZXmlDoc(ktl::script::IJScriptVM* vm, JSContext* cx, const std::string& text) : RZXmlNode(vm, kElement) {
    // The result is not passed on: a script sees a failed parse in the document's status.
    if (!text.empty()) parse(cx, text);
}

// The parts come out in this fixed order, whatever their order was in the source.
std::string RZXmlDoc::toXmlString(JSContext* cx) const { return xmlDecl + docTypeDecl + RZXmlNode::toXmlString(cx); }

// Replaces the content by the tree of the text and returns true only for status 0. current is the
// open element that takes the next node: a start tag moves it down, an end tag up. An error in the
// text stops the loop and keeps the nodes linked so far; over the memory limit they are dropped
// and the method throws.
bool RZXmlDoc::parse(JSContext* cx, const std::string& text) {
    docTypeDecl.clear();
    xmlDecl.clear();
    setNodeValue(std::string());
    setNodeName(cx, std::string());
    removeAllChildren();
    if (text.empty()) return false;
    // The tokenizer's source is a pool string, whose length cap would parse a longer text as an
    // empty document: such a text fails visibly instead.
    if (text.size() > size_t(RZStringPool::kMaxLength)) {
        status = kStatusTextTooLong;
        return false;
    }

    // As in copies: namespaces are looked up only once an attribute declares one.
    std::vector<std::pair<std::string, std::string>> own;
    // The document's own attributes outlive a parse and are in reach of each lookup from below, so
    // a declaration among them counts from the start.
    stringAttributes(cx, own);
    bool namespaces = declaresNamespace(own);
    XMLParser parser;
    parser.setSource(RZMBString(text.data(), static_cast<int32_t>(text.size())), ignoreWhite);
    XMLTag tag;
    RZXmlNode* current = this;
    int result;
    // The tree counts as it grows: a text too large for what is left of the application's
    // memory stops here, and the part built so far goes.
    constexpr uint32_t kNodesPerCheck = 256;
    uint32_t sinceCheck = 0;
    while ((result = parser.nextToken(tag)) == XML_OK) {
        // Counts tokens, end tags included, so the limit is tested once in 256 tokens.
        if (++sinceCheck == kNodesPerCheck) {
            sinceCheck = 0;
            if (ktl::js::memoryOverLimitNow(cx)) {
                removeAllChildren();
                recount();
                throw RZVMOutOfMemory(RZString(u"Javascript : Out of memory"));
            }
        }
        const std::string name(tag.getName().c_str(), static_cast<size_t>(tag.getName().length()));
        switch (tag.getType()) {
            // Declarations add up in xmlDecl, while a later doctype replaces an earlier one.
            case XML_TOKEN_DECLARATION: xmlDecl += name; continue;
            case XML_TOKEN_DOCTYPE: docTypeDecl = name; continue;
            case XML_TOKEN_ELEMENT: break;
            default: {
                RZXmlNodePtr textNode(new RZXmlNode(m_pVM, kText));
                textNode->setNodeValue(name);
                current->linkChild(cx, textNode.get(), nullptr, false);
                current->recount();
                continue;
            }
        }
        // An end tag arrives as a name with a leading slash and has to match the open element.
        // With b open inside a, an end tag for a gives -9, as the parent matches, and one for c
        // gives -10. Either way the loop ends.
        if (!name.empty() && name[0] == '/') {
            const std::string closing = name.substr(1);
            if (!current->nodeName().empty() && current->nodeName() == closing) {
                current = current->parentNode();
                continue;
            }
            RZXmlNode* parent = current->parentNode();
            result = parent && !parent->nodeName().empty() && parent->nodeName() == closing ? -9 : -10;
            break;
        }
        RZXmlNodePtr element(new RZXmlNode(m_pVM, kElement));
        if (!tag.getAttributes().empty()) {
            // The attributes are filled before the name is set, since setNodeName looks the
            // namespace up among them.
            JS::RootedObject attrs(cx, element->attributes(cx));
            if (!attrs) throw RZOutOfMemory();
            JS::RootedValue v(cx);
            for (const XMLAttr& attr : tag.getAttributes()) {
                if (std::strncmp(attr.getName().c_str(), "xmlns", 5) == 0) namespaces = true;
                JSString* value = ktl::js::newByteString(cx, attr.getValue().c_str(), attr.getValue().length());
                if (!value) throw RZOutOfMemory();
                v.setString(value);
                if (!JS_SetProperty(cx, attrs, attr.getName().c_str(), v)) JS_ClearPendingException(cx);
            }
        }
        element->setNodeName(cx, name);
        current->linkChild(cx, element.get(), nullptr, namespaces);
        // linkChild may have enlarged the child list of current, which is part of its counted
        // size.
        current->recount();
        // The tree owns the element by now, so current stays valid when the local reference ends.
        if (!tag.isEmptyElement()) current = element.get();
    }
    // At the end of the text the document itself must be current again: an element that was opened
    // and not closed gives -9.
    if (result == XML_END) result = current == this ? 0 : -9;
    status = result;
    return status == 0;
}

// --- The script classes ---

namespace {

using ktl::js::getObjectPrivate;

// These are template arguments for xmlGet and xmlSet, not values a script sees. The ids after
// kNamespaceURI have an effect on documents only.
enum PropertyId {
    kAttributes, kChildNodes, kFirstChild, kLastChild, kNextSibling, kNodeName, kNodeType, kNodeValue,
    kParentNode, kPreviousSibling, kPrefix, kLocalName, kNamespaceURI, kContentType, kDocTypeDecl,
    kIgnoreWhite, kLoaded, kStatus, kXmlDecl
};

// The node of `this` (or of the first XML or XMLNode object on its prototype chain).
RZXmlNode* thisNode(JSContext* cx, const JS::CallArgs& args) {
    if (!args.thisv().isObject()) return nullptr;
    JS::RootedObject self(cx, &args.thisv().toObject());
    if (auto* node = static_cast<RZXmlNode*>(ktl::js::getClassPrivate(cx, self, &ktl::js::kXMLClass))) return node;
    return static_cast<RZXmlNode*>(ktl::js::getClassPrivate(cx, self, &ktl::js::kXMLNodeClass));
}

RZXmlDoc* thisDoc(JSContext* cx, const JS::CallArgs& args) {
    RZXmlNode* node = thisNode(cx, args);
    return node && node->isDocument() ? static_cast<RZXmlDoc*>(node) : nullptr;
}

// The node behind an argument that is an XMLNode object (documents are not nodes to attach).
RZXmlNode* nodeArg(const JS::CallArgs& args, unsigned index) {
    if (args.length() <= index || !args[index].isObject()) return nullptr;
    JSObject* obj = &args[index].toObject();
    if (JS::GetClass(obj) != &ktl::js::kXMLNodeClass) return nullptr;
    return static_cast<RZXmlNode*>(getObjectPrivate(obj));
}

bool setText(JSContext* cx, JS::MutableHandleValue rval, const std::string& text) {
    JSString* str = ktl::js::newByteString(cx, text.data(), text.size());
    if (!str) return false;
    rval.setString(str);
    return true;
}

// Hands out a node as its script object, making that object if need be, or null for no node. Once
// bound, the object keeps the node alive, so the caller may drop its own reference afterwards.
bool setNodeValue(JSContext* cx, JS::MutableHandleValue rval, RZXmlNode* node) {
    if (!node) {
        rval.setNull();
        return true;
    }
    JSObject* obj = node->getJSObject(cx);
    if (!obj) return false;
    rval.setObject(*obj);
    return true;
}

// Nothing is converted: a missing argument, or one that is not a string, such as the number 5,
// gives an empty text.
std::string argText(JSContext* cx, const JS::CallArgs& args, unsigned index) {
    if (args.length() <= index || !args[index].isString()) return std::string();
    return ktl::js::jsStringToStdString(cx, args[index].toString());
}

// One instance per property id. The result starts as undefined and stays so for an object without
// a node and for a document property on a plain node. Documents have the type kElement, so they
// take the element branches.
template <int kId>
bool xmlGet(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlNode* node = thisNode(cx, args);
    if (!node) return true;
    const bool element = node->nodeType() == RZXmlNode::kElement;
    RZXmlDoc* doc = node->isDocument() ? static_cast<RZXmlDoc*>(node) : nullptr;
    switch (kId) {
        case kAttributes: {
            JSObject* attrs = node->attributes(cx);
            if (!attrs) return false;
            args.rval().setObject(*attrs);
            return true;
        }
        case kChildNodes: {
            if (!element) {
                args.rval().setNull();
                return true;
            }
            JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
            if (!array) return false;
            RZXmlNodePtr hold(node);
            JS::RootedValue v(cx);
            // The loop runs over a copy of the list, which stays put while script objects are
            // made. The array is new on each read, so changing it leaves the tree alone.
            const std::vector<RZXmlNodePtr> children = node->children();
            for (size_t i = 0; i < children.size(); ++i) {
                if (!setNodeValue(cx, &v, children[i].get())) return false;
                if (!JS_SetElement(cx, array, static_cast<uint32_t>(i), v)) return false;
            }
            args.rval().setObject(*array);
            return true;
        }
        case kFirstChild:
            return setNodeValue(cx, args.rval(), node->children().empty() ? nullptr : node->children().front().get());
        case kLastChild:
            return setNodeValue(cx, args.rval(), node->children().empty() ? nullptr : node->children().back().get());
        case kNextSibling: return setNodeValue(cx, args.rval(), node->nextSibling());
        case kPreviousSibling: return setNodeValue(cx, args.rval(), node->previousSibling());
        case kParentNode: return setNodeValue(cx, args.rval(), node->parentNode());
        case kNodeName:
            if (!element) {
                args.rval().setNull();
                return true;
            }
            return setText(cx, args.rval(), node->nodeName());
        case kNodeType: args.rval().setInt32(node->nodeType()); return true;
        case kNodeValue:
            if (element) {
                args.rval().setNull();
                return true;
            }
            return setText(cx, args.rval(), node->nodeValue());
        case kPrefix: return setText(cx, args.rval(), node->prefix());
        case kLocalName: return setText(cx, args.rval(), node->localName());
        case kNamespaceURI: return setText(cx, args.rval(), node->namespaceURI());
        // For a node that is not a document the left side is already true, so the read succeeds
        // with undefined. For a document, false passes on a string that could not be made.
        case kContentType: return !doc || setText(cx, args.rval(), doc->contentType);
        case kDocTypeDecl: return !doc || setText(cx, args.rval(), doc->docTypeDecl);
        case kXmlDecl: return !doc || setText(cx, args.rval(), doc->xmlDecl);
        case kIgnoreWhite:
            if (doc) args.rval().setBoolean(doc->ignoreWhite);
            return true;
        case kLoaded:
            if (doc) args.rval().setBoolean(doc->loaded);
            return true;
        case kStatus:
            if (doc) args.rval().setInt32(doc->status);
            return true;
    }
    return true;
}

// Writes of the wrong type, to read-only properties and on the wrong kind of node are ignored.
template <int kId>
bool xmlSet(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlNode* node = thisNode(cx, args);
    if (!node || args.length() < 1) return true;
    JS::HandleValue v = args[0];
    RZXmlDoc* doc = node->isDocument() ? static_cast<RZXmlDoc*>(node) : nullptr;
    switch (kId) {
        case kAttributes:
            if (v.isObject()) {
                JS::RootedObject attrs(cx, &v.toObject());
                node->setAttributes(cx, attrs);
            }
            return true;
        case kNodeName:
            if (node->nodeType() == RZXmlNode::kElement && v.isString())
                node->setNodeName(cx, ktl::js::jsStringToStdString(cx, v.toString()));
            return true;
        case kNodeValue:
            if (node->nodeType() == RZXmlNode::kText && v.isString())
                node->setNodeValue(ktl::js::jsStringToStdString(cx, v.toString()));
            return true;
        case kContentType:
            if (doc && v.isString()) doc->contentType = ktl::js::jsStringToStdString(cx, v.toString());
            return true;
        case kDocTypeDecl:
            if (doc && v.isString()) doc->docTypeDecl = ktl::js::jsStringToStdString(cx, v.toString());
            return true;
        case kXmlDecl:
            if (doc && v.isString()) doc->xmlDecl = ktl::js::jsStringToStdString(cx, v.toString());
            return true;
        case kIgnoreWhite:
            if (doc && v.isBoolean()) doc->ignoreWhite = v.toBoolean();
            return true;
        case kLoaded:
            if (doc && v.isBoolean()) doc->loaded = v.toBoolean();
            return true;
        case kStatus:
            // Only an int32 value is taken: a number with a fraction, such as 1.5, is ignored.
            if (doc && v.isInt32()) doc->status = v.toInt32();
            return true;
        default:
            return true;
    }
}

// Read-only properties get a setter too, so an assignment to one is ignored without an error, in
// strict code as well.
#define XML_PROPERTY(name, id) \
    JS_PSGS(name, (ktl::js::guarded<xmlGet<id>>), (ktl::js::guarded<xmlSet<id>>), JSPROP_ENUMERATE)

const JSPropertySpec kXmlProperties[] = {
    XML_PROPERTY("attributes", kAttributes),
    XML_PROPERTY("childNodes", kChildNodes),
    XML_PROPERTY("firstChild", kFirstChild),
    XML_PROPERTY("lastChild", kLastChild),
    XML_PROPERTY("nextSibling", kNextSibling),
    XML_PROPERTY("nodeName", kNodeName),
    XML_PROPERTY("nodeType", kNodeType),
    XML_PROPERTY("nodeValue", kNodeValue),
    XML_PROPERTY("parentNode", kParentNode),
    XML_PROPERTY("previousSibling", kPreviousSibling),
    XML_PROPERTY("prefix", kPrefix),
    XML_PROPERTY("localName", kLocalName),
    XML_PROPERTY("namespaceURI", kNamespaceURI),
    XML_PROPERTY("contentType", kContentType),
    XML_PROPERTY("docTypeDecl", kDocTypeDecl),
    XML_PROPERTY("ignoreWhite", kIgnoreWhite),
    XML_PROPERTY("loaded", kLoaded),
    XML_PROPERTY("status", kStatus),
    XML_PROPERTY("xmlDecl", kXmlDecl),
    XML_HTTP_PROPERTIES,
    JS_PS_END};

#undef XML_PROPERTY

// A refused append raises no script error and returns undefined as a successful one does; the
// difference shows only in the log.
bool xmlAppendChild(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlNode* self = thisNode(cx, args);
    RZXmlNode* node = nodeArg(args, 0);
    if (!self || !node || !self->appendChild(cx, node)) debugText(u"XML.appendChild failed.");
    return true;
}

bool xmlInsertBefore(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlNode* self = thisNode(cx, args);
    RZXmlNode* node = nodeArg(args, 0);
    RZXmlNode* before = nodeArg(args, 1);
    // The tree's own insertBefore takes a null before as an append. Here it is a failure, so a
    // wrong second argument does not append by accident.
    if (!self || !node || !before || !self->insertBefore(cx, node, before)) debugText(u"XML.insertBefore failed.");
    return true;
}

bool xmlRemoveNode(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlNode* self = thisNode(cx, args);
    if (!self || !self->removeFromParent(cx)) debugText(u"XML.removeNode failed.");
    return true;
}

bool xmlHasChildNodes(JSContext* cx, JS::CallArgs& args) {
    RZXmlNode* self = thisNode(cx, args);
    args.rval().setBoolean(self && !self->children().empty());
    return true;
}

bool xmlCloneNode(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlNode* self = thisNode(cx, args);
    // The flag has to be a real boolean; without one no copy is made and the result is undefined.
    if (!self || args.length() < 1 || !args[0].isBoolean()) return true;
    RZXmlNodePtr copy = self->cloneNode(cx, args[0].toBoolean());
    // The copy is bound to its new script object before the local reference ends, which would free
    // it otherwise.
    return setNodeValue(cx, args.rval(), copy.get());
}

bool xmlToString(JSContext* cx, JS::CallArgs& args) {
    RZXmlNode* self = thisNode(cx, args);
    // An object without a node gives an empty text and no error.
    return setText(cx, args.rval(), self ? self->toXmlString(cx) : std::string());
}

bool xmlGetNamespaceForPrefix(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlNode* self = thisNode(cx, args);
    if (!self || args.length() < 1 || !args[0].isString()) {
        debugText(u"XML.getNamespaceForPrefix failed.");
        return true;
    }
    return setText(cx, args.rval(), self->getNamespaceForPrefix(cx, argText(cx, args, 0)));
}

bool xmlGetPrefixForNamespace(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlNode* self = thisNode(cx, args);
    if (!self || args.length() < 1 || !args[0].isString()) {
        debugText(u"Invalid argument : XML.getPrefixForNamespace");
        debugText(u"XML.getPrefixForNamespace failed.");
        return true;
    }
    return setText(cx, args.rval(), self->getPrefixForNamespace(cx, argText(cx, args, 0)));
}

template <int32_t kType>
bool xmlCreate(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlDoc* doc = thisDoc(cx, args);
    if (!doc) return true;
    // The new node belongs to no tree: after the return its script object alone holds it, until
    // appendChild or insertBefore links it. A missing argument gives an empty name or value.
    RZXmlNodePtr node(new RZXmlNode(doc->getVM(), kType));
    if (kType == RZXmlNode::kElement)
        node->setNodeName(cx, argText(cx, args, 0));
    else
        node->setNodeValue(argText(cx, args, 0));
    return setNodeValue(cx, args.rval(), node.get());
}

bool xmlParseXML(JSContext* cx, JS::CallArgs& args) {
    args.rval().setUndefined();
    RZXmlDoc* doc = thisDoc(cx, args);
    if (!doc) return true;
    // Keeps the document alive for the whole parse, which makes script strings and objects and so
    // can start a collection.
    RZXmlNodePtr hold(doc);
    if (!doc->parse(cx, argText(cx, args, 0))) debugText(u"XML.parseXML failed.");
    return true;
}

const JSFunctionSpec kXmlMethods[] = {
    JS_FN("appendChild", (ktl::js::guarded<xmlAppendChild>), 0, 0),
    JS_FN("cloneNode", (ktl::js::guarded<xmlCloneNode>), 0, 0),
    JS_FN("hasChildNodes", (ktl::js::guarded<xmlHasChildNodes>), 0, 0),
    JS_FN("insertBefore", (ktl::js::guarded<xmlInsertBefore>), 0, 0),
    JS_FN("removeNode", (ktl::js::guarded<xmlRemoveNode>), 0, 0),
    JS_FN("toString", (ktl::js::guarded<xmlToString>), 0, 0),
    JS_FN("getNamespaceForPrefix", (ktl::js::guarded<xmlGetNamespaceForPrefix>), 0, 0),
    JS_FN("getPrefixForNamespace", (ktl::js::guarded<xmlGetPrefixForNamespace>), 0, 0),
    JS_FN("createElement", (ktl::js::guarded<xmlCreate<RZXmlNode::kElement>>), 0, 0),
    JS_FN("createTextNode", (ktl::js::guarded<xmlCreate<RZXmlNode::kText>>), 0, 0),
    JS_FN("parseXML", (ktl::js::guarded<xmlParseXML>), 0, 0),
    XML_HTTP_METHODS,
    JS_FS_END};

// new XML([text])
bool constructXML(JSContext* cx, JS::CallArgs& args) {
    if (!args.isConstructing()) {
        debugText(u"What is this???");
        args.rval().setUndefined();
        return true;
    }
    JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &ktl::js::kXMLClass, args));
    if (!obj) return false;
    args.rval().setObject(*obj);
    // The object is returned without a node: its properties read as undefined, and the finalizer
    // finds nothing to release.
    if (args.length() > 0 && !args[0].isString()) {
        debugText(u"Invalid args to XML ctor");
        return true;
    }
    // The text is parsed before the object is tied to the document, so a parse that throws leaves
    // the object without a node. Without an argument the text is empty and nothing is parsed.
    RZXmlNodePtr doc(new RZXmlDoc(vmOf(cx), cx, argText(cx, args, 0)));
    doc->bind(cx, obj);
    return true;
}

// Nodes are made by documents and the parser only.
bool constructXMLNode(JSContext* cx, JS::CallArgs&) {
    JS_ReportErrorASCII(cx, "XMLNode objects are made by XML documents, not constructed");
    return false;
}

}  // namespace

namespace ktl::js {

// Both classes share one set of properties and methods, which is why the accessors test for a
// document themselves. The prototype of XMLNode is returned; null means that one of the two
// classes could not be set up.
JSObject* initXMLClasses(JSContext* cx, JS::HandleObject global) {
    JS::RootedObject proto(cx, initClass(cx, global, nullptr, &kXMLClass, guarded<constructXML>, 1, kXmlProperties,
                                         kXmlMethods, nullptr, nullptr));
    if (!proto) return nullptr;
    return initClass(cx, global, nullptr, &kXMLNodeClass, guarded<constructXMLNode>, 1, kXmlProperties, kXmlMethods,
                     nullptr, nullptr);
}

}  // namespace ktl::js
