// Configuration tree: one node per XML element, reached through RZConfigNodePtr.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "RZObject.h"
#include "RZString.h"

class RZConfigNode;
class RZConfigNodePtr;
class RZConfigBuffer;

// Called when a value below the registering node is changed through setValueAtPath.
typedef void (*RZConfigChangeCallback)(void* context);

// A '/'-separated path for the path constructor of RZConfigNodePtr; kept a type of its own so a
// path never gets mistaken for a single child name.
struct RZConfigPath {
    explicit RZConfigPath(const RZString& p) : path(p) {}
    RZString path;
};

class RZConfigNode : public RZObject {
public:
    typedef std::vector<RZConfigNode*> NodeList;
    // name -> (raw text, substituted value)
    typedef std::map<RZString, std::pair<RZString, RZString>> AttributeMap;
    typedef std::vector<RZString> CommentList;

    explicit RZConfigNode(const RZString& name);
    RZConfigNode(const RZConfigNode& other);
    RZConfigNode& operator=(const RZConfigNode& other);
    ~RZConfigNode() override;

    static RZConfigNode* clone(const RZConfigNode& node);

    // Structure
    void getName(RZString& out) const { out = m_name; }
    const RZString& getName() const { return m_name; }
    RZConfigNodePtr getParent() const;
    RZConfigNode* getParentNode() const { return m_parent; }
    int32_t getDepth() const { return m_depth; }
    bool isLeaf() const { return m_children.empty(); }
    const NodeList& getChildren() const { return m_children; }
    NodeList getChildren(const RZString& name) const;
    RZConfigNodePtr getChild(const RZString& name) const;
    RZConfigNodePtr findOrCreateChild(const RZString& tag, const RZString& nameAttribute, bool create);
    void addChild(RZConfigNode* child, int32_t index = -1);
    bool removeChild(RZConfigNode* child);
    void removeAllChildren();
    void setDepth(int32_t depth);
    void reset();

    // Comments
    void addCommentBefore(const RZString& text) { m_commentsBefore.push_back(text); }
    void addCommentAfter(const RZString& text) { m_commentsAfter.push_back(text); }
    const CommentList& getCommentsBefore() const { return m_commentsBefore; }
    const CommentList& getCommentsAfter() const { return m_commentsAfter; }

    // Change notification (setValueAtPath)
    void setNotifying(bool flag) { m_notifying = flag; }
    bool isNotifying() const { return m_notifying; }
    void markCleared() { m_cleared = true; }
    bool isCleared() const { return m_cleared; }
    void setChangeCallback(RZConfigChangeCallback callback, void* context) {
        m_changeCallback = callback;
        m_changeContext = context;
    }
    RZConfigChangeCallback getChangeCallback() const { return m_changeCallback; }
    void* getChangeContext() const { return m_changeContext; }

    // Attributes
    bool setAttribute(const RZString& name, const RZString& text);
    RZString getAttribute(const RZString& name) const;
    bool getAttribute(const RZString& name, RZString& out) const;
    void copyAttributes(const RZConfigNode* source);
    const AttributeMap& getAttributes() const { return m_attributes; }

    // Text
    void getValue(RZString& out, bool xmlForm = false) const;
    const RZString& getValue() const { return m_value; }
    const RZString& getRawText() const { return m_rawText; }
    bool isCData() const { return m_isCData; }
    bool setValue(const RZString& text, bool isCData = false, bool allowParentRefs = true);
    bool setText(const RZString& text, bool isCData, bool allowParentRefs);

    // Override and merge
    bool isOverride() const;
    bool overrideWith(const RZConfigNodePtr& other);

    // Writing
    bool writeXml(RZConfigBuffer& buffer, int32_t indent) const;
    bool writeFile(const RZString& path) const;
    RZString toXmlString() const;

private:
    void copyFrom(const RZConfigNode& other);
    bool isSelfOrAncestor(const RZConfigNode* node) const;

    RZString m_name;
    RZConfigNode* m_parent;
    int32_t m_depth;
    RZString m_value;
    bool m_isCData;
    RZString m_rawText;
    NodeList m_children;
    AttributeMap m_attributes;
    CommentList m_commentsBefore;
    CommentList m_commentsAfter;
    bool m_notifying;
    bool m_cleared;
    RZConfigChangeCallback m_changeCallback;
    void* m_changeContext;
};

// The RZString form of get on a plain node pointer: a null node or an empty text leave value.
void get(const RZConfigNode* node, RZString& value);

class RZConfigNodePtr : public RZPtr<RZConfigNode, RZObject> {
public:
    typedef RZPtr<RZConfigNode, RZObject> Base;

    RZConfigNodePtr() = default;
    RZConfigNodePtr(RZConfigNode* node) : Base(node) {}
    RZConfigNodePtr(const RZConfigNodePtr& other) : Base(other) {}
    // The first child of that name; null when the parent is null or has none.
    RZConfigNodePtr(const RZConfigNodePtr& parent, const RZString& name);
    RZConfigNodePtr(const RZConfigNode* parent, const RZString& name);
    // Walks a '/'-separated path; empty pieces are dropped, a path without pieces gives start.
    RZConfigNodePtr(const RZConfigNodePtr& start, const RZConfigPath& path);
    ~RZConfigNodePtr() override = default;

    RZConfigNodePtr& operator=(const RZConfigNodePtr& other) {
        assign(other.get());
        return *this;
    }
    RZConfigNodePtr& operator=(RZConfigNode* node) {
        assign(node);
        return *this;
    }

    using Base::get;
    // Replace value by the converted text when there is a node with a non-empty text.
    void get(RZString& value) const;
    void get(int& value) const;
    void get(unsigned& value) const;
    void get(int64_t& value) const;
    void get(uint64_t& value) const;
    void get(double& value) const;
    void get(float& value) const;
    void get(bool& value) const;

    bool hasValue() const;
    RZConfigNode::NodeList getChildren(const RZString& name) const;
    bool getAttribute(const RZString& name, RZString& out) const;
    bool getAttributeBool(const RZString& name, bool& out) const;
    RZString getChildValue(const RZString& name) const;
    RZString getChildString(const RZString& name, const RZString& defaultValue) const;
    bool getChildBool(const RZString& name, bool defaultValue) const;
    double getChildDouble(const RZString& name, double defaultValue, double minimum, double maximum,
                          bool clamp) const;
    int getChildInt(const RZString& name, int defaultValue, int minimum, int maximum, bool clamp) const;

    bool setValueAtPath(const std::vector<RZString>& steps, const RZString& text);

private:
    bool text(RZString& out) const;
};
