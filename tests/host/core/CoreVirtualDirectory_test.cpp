// The stand-in core's virtual directory: what it maps, what it refuses, the protected flag, the
// scenario's refusal (answers complete through the completer's worker).
#include <gtest/gtest.h>

#include <string>

#include "CoreCompleter.h"
#include "CoreLog.h"
#include "CoreVirtualDirectory.h"
#include "resultqimpl.h"
#include "zelresults.h"

using namespace ktl::script;
using namespace zelcore;

namespace {

QueueSettings oneThread() { return QueueSettings{1, 1, -1, 600000, true, false}; }

class VirtualDirectory : public ::testing::Test {
protected:
    // The queue member already exists when this body runs. A completed result is posted through
    // the queue, so without this line the wait in resolve() would not be woken.
    VirtualDirectory() { completer.setResultQueue(queue.get()); }

    // The status and data of one resolve, with its log line.
    struct Answer {
        int32_t status;
        std::string path;
        int32_t flag;
        std::string line;
    };
    // Blocks until the result is in, then takes the newest vdir.resolve line as the one of this
    // call, which holds as long as resolves are made one at a time. Path and line are copied into
    // the Answer, so they outlive the future.
    Answer resolve(const std::string& path) {
        ResultFuture<VirtDirResultImpl> future;
        dir->resolve(path.c_str(), future.getResult());
        VirtDirResultImpl* r = future.wait();
        auto lines = log.linesStartingWith("vdir.resolve");
        return {r->getStatus(), r->m_path.c_str(), r->m_nValue, lines.empty() ? "" : lines.back()};
    }

    CoreLog log;
    IntrusivePtr<ResultQImpl> queue{new ResultQImpl(oneThread())};
    CoreCompleter completer;
    IntrusivePtr<CoreVirtualDirectory> dir{new CoreVirtualDirectory("/srv/app", {"/locked.txt"}, log, completer)};
};

TEST_F(VirtualDirectory, MapsUnderTheRootAndRefusesTheRest) {
    struct Case {
        const char* path;
        const char* physical;  // null: refused
    };
    // An accepted path starts with a slash and has no empty, "." or ".." segment, no trailing
    // slash, no backslash and no control byte; "/" alone is the root. A name that merely starts
    // with a dot, such as .hidden, is accepted.
    const Case cases[] = {
        {"/", "/srv/app"},           {"/a b.txt", "/srv/app/a b.txt"}, {"/d/e/f", "/srv/app/d/e/f"},
        {"/.hidden", "/srv/app/.hidden"}, {"a.txt", nullptr},          {"", nullptr},
        {"/a//b", nullptr},          {"/a/", nullptr},                 {"//", nullptr},
        {"/.", nullptr},             {"/a/./b", nullptr},              {"/..", nullptr},
        {"/a/../../x", nullptr},     {"/a\\b", nullptr},               {"/a\x01", nullptr},
        {"/a\tb", nullptr},          {"/a\x7f", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Answer a = resolve(c.path);
        if (c.physical) {
            EXPECT_EQ(a.status, 0);
            EXPECT_EQ(a.path, c.physical);
            // The root /srv/app has 8 characters and the log writes ROOT in its place:
            // /srv/app/d/e/f is logged as ROOT/d/e/f, and the root itself as ROOT.
            EXPECT_EQ(a.line, std::string("vdir.resolve \"") + c.path + "\" -> ROOT" + (c.physical + 8) +
                                  " protected=0");
        } else {
            // Any status but 0 will do here. The path in the line is not compared, since control
            // bytes appear in it escaped.
            EXPECT_NE(a.status, 0);
            EXPECT_EQ(a.path, "");
            EXPECT_NE(a.line.find(" -> refused"), std::string::npos);
        }
    }
    // Control bytes are shown escaped, so a transcript stays one line.
    EXPECT_EQ(resolve("/a\x01").line, "vdir.resolve \"/a\\x01\" -> refused");
}

TEST_F(VirtualDirectory, ProtectedPathsAndScenarioRefusals) {
    const Answer locked = resolve("/locked.txt");
    EXPECT_EQ(locked.status, 0);
    EXPECT_EQ(locked.flag, 1);
    EXPECT_EQ(locked.line, "vdir.resolve \"/locked.txt\" -> ROOT/locked.txt protected=1");
    EXPECT_EQ(resolve("/other.txt").flag, 0);
    // A refusal is used up by one resolve: this one gives 7, and the same path resolves with 0
    // again right after.
    completer.refuseNext("vdir.resolve", 7);
    const Answer refused = resolve("/other.txt");
    EXPECT_EQ(refused.status, 7);
    EXPECT_EQ(refused.line, "vdir.resolve \"/other.txt\" (refused 7)");
    EXPECT_EQ(resolve("/other.txt").status, 0);
}

}  // namespace
