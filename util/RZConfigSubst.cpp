// Configuration substitution ("${name}", "${%VAR%}"), key-value and substitution files, and
// the override rules for layering trees.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "RZDiagnosticLogger.h"
#include "RZConfig.h"
#include "RZConfigInternal.h"
#include "RZMutex.h"

namespace {

const int32_t kUndefinedReference = static_cast<int32_t>(0x800004beu);
const int32_t kFreeText = 0x40000495;
const int32_t kConfigCategory = 269;

// Process-wide symbol table. Never destroyed: detached threads may still read configuration
// while the process exits.
struct SymbolTable {
    RZThreadOnlyMutex lock{true};
    std::map<RZString, RZString> symbols;
};

// Holds the table's lock (recursive: loading substitutes while it holds it).
class Held {
public:
    explicit Held(SymbolTable& t) : m_table(t) { m_table.lock.lock(); }
    ~Held() { m_table.lock.unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    SymbolTable& m_table;
};

SymbolTable& table() {
    static SymbolTable* t = new SymbolTable;
    return *t;
}

void warn(int32_t id, const RZString& insert) {
    WarningMessage message(kConfigCategory, id, insert);
    DiagnosticLogger::getLogger()->writeToSinks(message, DiagnosticMessage::Warning);
}

bool lookupSymbol(const RZString& name, RZString& value) {
    SymbolTable& t = table();
    Held guard(t);
    auto it = t.symbols.find(name);
    if (it == t.symbols.end()) return false;
    value = it->second;
    return true;
}

std::u16string u16(const RZString& s) {
    return std::u16string(s.c_str(), static_cast<size_t>(s.length()));
}

RZString fromU16(const std::u16string& s) {
    return RZString(s.data(), static_cast<int32_t>(s.size()));
}

// Reads one line of any length; false at the end of the file.
bool readLine(FILE* f, std::string& line) {
    line.clear();
    char piece[1024];
    bool any = false;
    while (std::fgets(piece, sizeof piece, f)) {
        any = true;
        size_t n = std::strlen(piece);
        line.append(piece, n);
        if (n > 0 && piece[n - 1] == '\n') break;
    }
    return any;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// References

RZString RZConfig::substitute(const RZString& text) {
    // Every text and attribute value of a tree comes through here; most hold no reference.
    if (text.find(u"${", 0) < 0) return text;
    const std::u16string s = u16(text);
    size_t a = s.find(u"${");

    std::u16string result;
    size_t rest = 0;
    while (a != std::u16string::npos) {
        size_t b = s.find(u'}', a + 2);
        if (b == std::u16string::npos) break;
        std::u16string name = s.substr(a + 2, b - a - 2);
        RZString replacement;
        if (name.size() > 2 && name.front() == u'%' && name.back() == u'%') {
            RZMBString variable = fromU16(name.substr(1, name.size() - 2)).toUtf8();
            const char* value = variable.length() > 0 ? std::getenv(variable.c_str()) : nullptr;
            if (value) {
                replacement = RZString(value, static_cast<int32_t>(std::strlen(value)));
            } else {
                warn(kUndefinedReference, fromU16(name));
            }
        } else if (!lookupSymbol(fromU16(name), replacement)) {
            warn(kUndefinedReference, fromU16(name));
        }
        result.append(s, rest, a - rest);
        result += u16(replacement);
        rest = b + 1;
        a = s.find(u"${", rest);
    }
    result.append(s, rest, std::u16string::npos);
    return fromU16(result);
}

RZString RZConfig::resolveSymbol(const RZString& text) {
    const std::u16string s = u16(text);
    if (s.size() < 4 || s.compare(0, 2, u"${") != 0 || s.back() != u'}') return text;
    RZString name = fromU16(s.substr(2, s.size() - 3));
    RZString value;
    if (!lookupSymbol(name, value)) {
        warn(kUndefinedReference, name);
        return RZString();
    }
    return value;
}

// ---------------------------------------------------------------------------------------------
// Key-value and substitution files

bool RZConfig::readKeyValueFile(const RZString& path) {
    FILE* f = rzconfig::openFile(path, "r");
    if (!f) return false;
    std::string line;
    bool first = true;
    // Lines are taken whole: cutting a long line into pieces would cut characters apart and
    // turn the rest of a value into a line of its own.
    while (readLine(f, line)) {
        const char* bytes = line.data();
        size_t count = line.size();
        if (first && count >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
            static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF) {
            bytes += 3;
            count -= 3;
        }
        first = false;
        RZString text(bytes, static_cast<int32_t>(count));
        text.trim();
        if (text.isEmpty() || text.charAt(0) == u'#') continue;
        int32_t eq = text.find(u'=');
        if (eq < 0) continue;
        RZString name = text.left(eq);
        name.trim();
        RZString value = text.substr(eq + 1, -1);
        value.trim();
        if (value.length() >= 2 && value.charAt(0) == u'"' && value.charAt(value.length() - 1) == u'"') {
            value = value.substr(1, value.length() - 2);
            if (value.isEmpty()) continue;
        }
        if (name.isEmpty()) continue;
        SymbolTable& t = table();
        Held guard(t);
        t.symbols[name] = substitute(value);
    }
    std::fclose(f);
    return true;
}

bool RZConfig::loadSubstitutions(const RZString& folder) {
    SymbolTable& t = table();
    Held guard(t);
    t.symbols.clear();

    RZString root = rzconfig::executableDirectory();
    while (root.length() > 0 && root.charAt(root.length() - 1) == u'\\') root = root.left(root.length() - 1);
    t.symbols[RZString(u"ROOT")] = root;
    t.symbols[RZString(u"CONF")] = folder;

    RZString iniPath;
    if (rzconfig::joinPath(folder, RZString(u"zvr.ini"), iniPath) && rzconfig::fileExists(iniPath)) {
        readKeyValueFile(iniPath);
    }

    RZString substPath;
    if (!rzconfig::joinPath(folder, RZString(u"Substitution.xml"), substPath)) return true;
    rzconfig::toNativeSeparators(substPath);
    if (!rzconfig::fileExists(substPath)) return true;

    RZConfigNodePtr first = processFile(substPath);
    if (first.isNull()) {
        warn(kFreeText, RZString(u"Invalid substitution file : ") + substPath);
        return false;
    }
    RZConfigNodePtr symbols(first, RZString(u"Symbols"));
    if (!symbols.isNull()) {
        for (RZConfigNode* child : symbols->getChildren()) {
            if (!child->isLeaf()) continue;
            // The raw text, so that a symbol may refer to one defined above it in the same file.
            t.symbols[child->getName()] = substitute(child->getRawText());
        }
    }

    RZConfigNodePtr second = processFile(substPath);
    if (second.isNull()) {
        warn(kFreeText, RZString(u"Invalid substitution file : ") + substPath);
        return false;
    }
    for (RZConfigNode* child : second->getChildren(RZString(u"KeyValueFile"))) {
        RZString file = child->getValue();
        file.trim();
        if (file.isEmpty()) continue;
        rzconfig::toNativeSeparators(file);
        RZString full = file;
        bool ok = true;
        if (!rzconfig::isRootedPath(file)) {
            RZString joined;
            ok = rzconfig::joinPath(folder, file, joined);
            if (ok) full = joined;  // a refused join leaves a partial path behind
        }
        if (!ok || !rzconfig::fileExists(full) || !readKeyValueFile(full)) {
            warn(kFreeText, RZString(u"Failed to process key-value file : ") + full);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Override and merge

bool RZConfigNode::isOverride() const {
    static const RZString key(u"override");
    static const RZString no(u"no");
    for (const RZConfigNode* n = this; n; n = n->m_parent) {
        auto it = n->m_attributes.find(key);
        if (it != n->m_attributes.end() && it->second.second.equalsIgnoreCase(no)) return false;
    }
    return true;
}

bool RZConfigNode::overrideWith(const RZConfigNodePtr& other) {
    if (other.isNull() || !(m_name == other->m_name)) return false;
    if (!other->isOverride()) {
        RZConfigNode* parent = m_parent;
        if (!parent) return false;
        RZConfigNodePtr self(this);  // the parent's list may hold the last reference
        RZConfigNodePtr replacement(clone(*other));
        parent->removeChild(this);
        parent->addChild(replacement.get(), -1);
        return true;
    }
    // A snapshot: the other tree may share nodes with this one.
    std::vector<RZConfigNodePtr> children(other->m_children.begin(), other->m_children.end());
    for (const RZConfigNodePtr& c : children) {
        RZConfigNodePtr mine = getChild(c->m_name);
        if (!mine.isNull()) {
            mine->overrideWith(c);
        } else {
            addChild(clone(*c), -1);
        }
    }
    return true;
}

namespace {

const RZString& nameKey() {
    static const RZString key(u"name");
    return key;
}

typedef std::vector<RZConfigNodePtr> NodeRefs;

// The chain of over-tree elements from just below overRoot down to n.
NodeRefs pathOf(RZConfigNode* n, const RZConfigNode* overRoot) {
    NodeRefs path;
    for (RZConfigNode* p = n; p && p != overRoot; p = p->getParentNode()) path.insert(path.begin(), p);
    return path;
}

RZConfigNodePtr matchStep(const RZConfigNodePtr& cur, const RZConfigNodePtr& step) {
    if (cur.isNull()) return RZConfigNodePtr();
    return cur->findOrCreateChild(step->getName(), step->getAttribute(nameKey()), false);
}

RZConfigNodePtr findCorresponding(const RZConfigNodePtr& resultRoot, const NodeRefs& path) {
    RZConfigNodePtr cur = resultRoot;
    for (const RZConfigNodePtr& step : path) {
        cur = matchStep(cur, step);
        if (cur.isNull()) break;
    }
    return cur;
}

bool applyLeaf(const RZConfigNodePtr& resultRoot, const NodeRefs& path, bool addOnly) {
    if (!addOnly && !resultRoot->isOverride()) return false;
    RZConfigNodePtr cur = resultRoot;
    for (const RZConfigNodePtr& e : path) {
        RZConfigNodePtr next = matchStep(cur, e);
        if (!addOnly && !next.isNull() && !next->isOverride()) return false;
        if (next.isNull() && (addOnly || !e->isLeaf())) {
            if (!cur.isNull()) cur->addChild(RZConfigNode::clone(*e), -1);
            return false;
        }
        cur = next;
    }
    return !addOnly;
}

bool replaceLeaves(const RZConfigNodePtr& t, const NodeRefs& list) {
    if (t.isNull()) return false;
    for (const RZConfigNodePtr& n : list) {
        RZString name = n->getAttribute(nameKey());
        NodeRefs doomed;
        for (RZConfigNode* child : t->getChildren()) {
            if (child->getName() == n->getName() && child->getAttribute(nameKey()).equalsIgnoreCase(name)) {
                doomed.push_back(child);
            }
        }
        for (const RZConfigNodePtr& child : doomed) t->removeChild(child.get());
    }
    for (const RZConfigNodePtr& n : list) t->addChild(RZConfigNode::clone(*n), -1);
    return true;
}

void mergeChild(const RZConfigNodePtr& resultRoot, const RZConfigNodePtr& n, bool addOnly, NodeRefs& list,
                const RZConfigNode* overRoot) {
    NodeRefs path = pathOf(n.get(), overRoot);
    if (!n->isLeaf()) {
        RZConfigNodePtr t = findCorresponding(resultRoot, path);
        if (!t.isNull()) {
            NodeRefs inner;
            for (RZConfigNode* c : n->getChildren()) mergeChild(resultRoot, c, addOnly, inner, overRoot);
            replaceLeaves(t, inner);
            t->copyAttributes(n.get());
            return;
        }
    }
    if (applyLeaf(resultRoot, path, addOnly)) list.push_back(n);
}

}  // namespace

RZConfigNodePtr RZConfig::merge(const RZConfigNodePtr& base, const RZConfigNodePtr& over, bool addOnly) {
    if (base.isNull()) return RZConfigNodePtr();
    if (over.isNull()) return RZConfigNodePtr(RZConfigNode::clone(*base));
    if (!base->getName().equalsIgnoreCase(over->getName())) return RZConfigNodePtr();
    RZConfigNodePtr result(RZConfigNode::clone(*base));
    NodeRefs list;
    for (RZConfigNode* c : over->getChildren()) mergeChild(result, c, addOnly, list, over.get());
    replaceLeaves(result, list);
    return result;
}

RZConfigNodePtr RZConfig::mergeFiles(const RZString& basePath, const RZString& overPath, bool addOnly) {
    return merge(processFile(basePath), processFile(overPath), addOnly);
}

// ---------------------------------------------------------------------------------------------
// setValueAtPath

bool RZConfigNodePtr::setValueAtPath(const std::vector<RZString>& steps, const RZString& text) {
    if (isNull()) return false;
    RZConfigNodePtr parsed = RZConfig::processString(text);
    RZConfigNodePtr node(*this);
    for (const RZString& step : steps) {
        RZString tag, name;
        RZConfig::splitStep(step, tag, name);
        node = node->findOrCreateChild(tag, name, true);
    }
    if (!node->isOverride()) return false;
    if (!text.isEmpty()) {
        if (!parsed.isNull()) {
            node->addChild(parsed.get(), -1);
        } else {
            node->setValue(text, false, true);
        }
    } else {
        node->markCleared();
        node->setValue(RZString());
    }
    node->setNotifying(true);
    for (RZConfigNode* p = node->getParentNode(); p; p = p->getParentNode()) {
        if (p->getChangeCallback()) {
            p->getChangeCallback()(p->getChangeContext());
            break;
        }
    }
    node->setNotifying(false);
    if (text.isEmpty() && node->getParentNode()) node->getParentNode()->removeChild(node.get());
    return true;
}
