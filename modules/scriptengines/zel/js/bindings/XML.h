// The XML document and node classes: a tree of counted native nodes, each with a script object
// made the first time a script touches it. A node that has a script object and a parent holds a
// counted reference to the top of its tree, so a script that keeps any node keeps the whole tree;
// a node without script object is held only by its parent's child list.
//
// Every walk over a tree (writing, copying, the root references, destruction) is iterative, so a
// deep text from a peer cannot exhaust the stack. Script thread only.
#pragma once

#include <js/RootingAPI.h>
#include <js/TypeDecls.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "RZJSHook.h"
#include "bindings/HttpOwner.h"
#include "RZObject.h"
#include "ZelEngine.h"

class RZXmlNode;
using RZXmlNodePtr = RZPtr<RZXmlNode, RZObject>;

class RZXmlNode : public RZJSHook, public RZObject, public ktl::js::RootHolder {
public:
    enum Type : int32_t { kElement = 1, kText = 3 };

    RZXmlNode(ktl::script::IJScriptVM* vm, int32_t type);
    ~RZXmlNode() override;
    void init() override {}

    virtual bool isDocument() const { return false; }
    // The node's script object; made and bound when it has none. Null when the engine refused.
    using RZJSHook::getJSObject;
    JSObject* getJSObject(JSContext* cx);
    // The node's text: its value escaped, or the element with its attributes and children.
    virtual std::string toXmlString(JSContext* cx) const;

    int32_t nodeType() const { return m_type; }
    const std::string& nodeName() const { return m_name; }
    const std::string& nodeValue() const { return m_value; }
    const std::string& prefix() const { return m_prefix; }
    const std::string& localName() const { return m_localName; }
    const std::string& namespaceURI() const { return m_namespaceURI; }
    void setNodeValue(const std::string& value) {
        m_value = value;
        recount();
    }
    // Counts what the node holds now in the application's memory account.
    void recount();
    // Sets the name, splits it at its first ':' and looks the prefix's namespace up.
    void setNodeName(JSContext* cx, const std::string& name);

    RZXmlNode* parentNode() const { return m_parent; }
    RZXmlNode* nextSibling() const { return m_next; }
    RZXmlNode* previousSibling() const { return m_previous; }
    const std::vector<RZXmlNodePtr>& children() const { return m_children; }

    // The attributes object (made on first use, rooted for the node's life); null when the
    // engine had no room for it.
    JSObject* attributes(JSContext* cx);
    void setAttributes(JSContext* cx, JS::HandleObject attributes);

    // Tree edits; false (tree unchanged) for a node already a child here, a reference that is
    // not a child, or a node that would end up below itself.
    bool appendChild(JSContext* cx, RZXmlNode* node);
    bool insertBefore(JSContext* cx, RZXmlNode* node, RZXmlNode* before);
    bool removeFromParent(JSContext* cx);
    // A new node (unattached) copying type, attributes and name or value; deep copies children.
    RZXmlNodePtr cloneNode(JSContext* cx, bool deep) const;
    // Drops every child (their links cleared).
    void removeAllChildren();

    std::string getNamespaceForPrefix(JSContext* cx, const std::string& prefix) const;
    std::string getPrefixForNamespace(JSContext* cx, const std::string& uri) const;

    // The AMF XML kind the node travelled as (0: made here, 7 document, 11 XML).
    uint8_t amf3Kind = 0;

    // Finalizer of the node's script object: forgets it and hands the releases over for after
    // the collection.
    void scriptObjectFinalized();

    void traceRoots(JSTracer* trc) override;
    void forgetRoots() override;

    // Nodes alive on this thread (for tests).
    static size_t liveCount();
    // The application is going (its context still exists): the script object lets go of the
    // node, which drops its root and self references.
    void unbind();

    // Links an unattached node in before `before` (null: at the end); an element's namespace is
    // looked up again through its new ancestors unless no attribute of the tree declares one.
    void linkChild(JSContext* cx, RZXmlNode* node, RZXmlNode* before, bool lookUpNamespace = true);
    // True when one of the attributes names a namespace ("xmlns" or "xmlns:...").
    static bool declaresNamespace(const std::vector<std::pair<std::string, std::string>>& attrs);
    // Makes obj the node's script object (the node becomes its private).
    void bind(JSContext* cx, JSObject* obj);

protected:
    // The string attributes in the engine's order (integer-like names first, then insertion order).
    void stringAttributes(JSContext* cx, std::vector<std::pair<std::string, std::string>>& out) const;


private:
    bool isSelfOrAncestor(const RZXmlNode* node) const;
    RZXmlNode* top();
    // The root rule: drops the node's root reference before a move, then sets it again for it
    // and every node below that has a script object.
    void releaseRoot();
    void setRootsBelow();

    int32_t m_type;
    RZObjectPtr m_root;
    std::string m_name, m_value, m_prefix, m_localName, m_namespaceURI;
    RZXmlNode* m_parent = nullptr;
    RZXmlNode* m_next = nullptr;
    RZXmlNode* m_previous = nullptr;
    std::vector<RZXmlNodePtr> m_children;
    JS::Heap<JSObject*> m_attributes;
    JSContext* m_rootsIn = nullptr;  // where the attributes object is a root
    bool m_bound = false;
    int64_t m_counted = 0;  // the bytes the account holds for this node
};

class RZXmlDoc : public RZXmlNode {
public:
    RZXmlDoc(ktl::script::IJScriptVM* vm, JSContext* cx, const std::string& text);
    bool isDocument() const override { return true; }
    std::string toXmlString(JSContext* cx) const override;
    // The status of a text longer than the tokenizer can hold (more than 2^24 - 1 bytes).
    static constexpr int32_t kStatusTextTooLong = -11;
    // Replaces the content by the tree of the text; true when it parsed completely. An empty
    // text empties the document and keeps the status.
    bool parse(JSContext* cx, const std::string& text);

    std::string contentType = "application/x-www-form-urlencoded";
    std::string docTypeDecl;
    std::string xmlDecl;
    bool ignoreWhite = false;
    int32_t status = 0;
    bool loaded = false;
    int32_t bytesLoaded = 0;

    // HTTP loading and sending (XMLHttp.cpp).
    static constexpr const char* kRequestSource = "js/jsXML";
    static constexpr int kRequestLine = 2557;
    ktl::js::HttpRequestQueue requests;
    bool sendRequest(JSContext* cx, const std::string& url, uint8_t method, RZXmlDoc* target, JSFileHook* file);
    bool loadFromFile(JSContext* cx, JSFileHook* file);
    // The completion job.
    void onRequestDone(ktl::script::HttpRequestBase* request);
};

using XMLHttpRequest = ktl::script::HttpHookRequest<RZXmlDoc>;

namespace ktl::js {

extern const JSClass kXMLClass;      // "XML"
extern const JSClass kXMLNodeClass;  // "XMLNode"

// The node behind an XML or XMLNode object (XML tried first); null for other objects.
RZXmlNode* getXmlNodeHook(JSObject* obj);
// A new document of the text (parsed as the constructor does) as a script object, with the AMF
// kind it travelled as; null when the engine had no room.
JSObject* newXmlDocumentObject(JSContext* cx, const char* text, size_t length, uint8_t amf3Kind);

}  // namespace ktl::js
