// The process-wide symbol table under concurrent use: loading holds the table's lock for its whole
// run, so a reader never sees a table caught between emptying and refilling.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "CaptureSink.h"
#include "RZConfig.h"
#include "RZConfigNode.h"

namespace {

std::string narrow(const RZString& s) {
    RZMBString u = s.toUtf8();
    return std::string(u.c_str(), static_cast<size_t>(u.length()));
}

TEST(RZConfigThreads, ReadersSeeEveryReloadWhole) {
    std::string pattern = ::testing::TempDir() + "rzcfgthreads_XXXXXX";
    // mkdtemp fills in the name in place and needs a writable, zero-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    const std::string dir = buf.data();
    std::ofstream(dir + "/zvr.ini") << "A=1\nB=${A}2\n";
    // The symbols build on each other across both files: A is 1, B is 12, C is 123. A table read
    // half filled would yield empty parts.
    std::ofstream(dir + "/Substitution.xml") << "<R><Symbols><C>${B}3</C></Symbols></R>";
    const RZString folder(dir.c_str());
    ASSERT_TRUE(RZConfig::loadSubstitutions(folder));

    zeltest::CaptureSink log;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        // The lambdas refer to locals of this test, so all threads are joined before it ends.
        readers.emplace_back([&] {
            for (int i = 0; i < 400 && !stop.load(); ++i) {
                // One call resolves three symbols and must find them all in the same table.
                if (narrow(RZConfig::substitute(RZString(u"${A}|${B}|${C}"))) != "1|12|123") ++wrong;
                RZConfigNodePtr root = RZConfig::processString(RZString(u"<x a='${C}'><y>${B}</y></x>"));
                if (root.isNull() || narrow(root->getAttribute(RZString(u"a"))) != "123" ||
                    narrow(RZConfigNodePtr(root, RZString(u"y"))->getValue()) != "12") {
                    ++wrong;
                }
            }
        });
    }
    // Forty reloads of the same folder: the values never change, so any other result means a
    // reader saw a reload in progress.
    std::thread loader([&] {
        for (int i = 0; i < 40; ++i) RZConfig::loadSubstitutions(folder);
        stop.store(true);
    });
    loader.join();
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // A lookup in an emptied table would have logged an undefined symbol, even if its result went
    // unnoticed.
    EXPECT_TRUE(log.withId(0x800004BE).empty());

    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
