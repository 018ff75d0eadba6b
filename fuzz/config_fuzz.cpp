// Fuzzes the configuration reader (strings and files) and checks that every tree it reads is
// written out as XML that reads back to the same tree.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RZConfig.h"
#include "RZConfigNode.h"

namespace {

std::string utf8(const RZString& s) {
    RZMBString u = s.toUtf8();
    return std::string(u.c_str(), static_cast<size_t>(u.length()));
}

// Everything the writer keeps: names, raw attributes, raw texts, CDATA marks, comments.
void picture(const RZConfigNode* n, std::string& out) {
    for (const RZString& c : n->getCommentsBefore()) out += "<!" + utf8(c) + ">";
    out += "(" + utf8(n->getName());
    for (const auto& a : n->getAttributes()) out += " " + utf8(a.first) + "=" + utf8(a.second.first);
    if (n->isLeaf()) {
        out += n->isCData() ? " C:" : " T:";
        out += utf8(n->getRawText());
    }
    for (const RZConfigNode* c : n->getChildren()) picture(c, out);
    for (const RZString& c : n->getCommentsAfter()) out += "<!" + utf8(c) + ">";
    out += ")";
}

void check(const RZConfigNodePtr& root) {
    if (root.isNull()) return;
    RZConfigBuffer buffer;
    root->writeXml(buffer, 0);
    RZString written(buffer.getData(), buffer.getLength());
    RZConfigNodePtr again = RZConfig::processString(written);
    if (again.isNull()) {
        std::fprintf(stderr, "written tree does not read back:\n%.*s\n", buffer.getLength(), buffer.getData());
        std::abort();
    }
    std::string a, b;
    picture(root.get(), a);
    picture(again.get(), b);
    if (a != b) {
        std::fprintf(stderr, "round trip changed the tree:\n%s\n%s\n", a.c_str(), b.c_str());
        std::abort();
    }
    RZConfigNodePtr compact = RZConfig::processString(root->toXmlString());
    if (compact.isNull()) std::abort();

    RZConfigNodePtr merged = RZConfig::merge(root, again, false);
    RZConfigNodePtr added = RZConfig::merge(root, again, true);
    RZConfigNodePtr copy(RZConfigNode::clone(*root));
    copy->overrideWith(again);
}

std::string tempFile() {
    char path[] = "/tmp/config_fuzz_XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const char* bytes = reinterpret_cast<const char*>(data);

    // As UTF-8 text, and byte by byte widened (which any input survives).
    check(RZConfig::processString(RZString(bytes, static_cast<int32_t>(size))));
    std::u16string widened(bytes, bytes + size);
    for (size_t i = 0; i < size; ++i) widened[i] = static_cast<unsigned char>(bytes[i]);
    check(RZConfig::processString(RZString(widened.data(), static_cast<int64_t>(widened.size()))));

    // As a file: block-wise parsing with the encoding the bytes declare.
    static const std::string path = tempFile();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        check(RZConfig::processFile(RZString(path.c_str())));
    }
    return 0;
}
