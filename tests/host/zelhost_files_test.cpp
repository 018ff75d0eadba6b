// zelhost's files root and protected paths: File objects of an application map under --files,
// and a protected path is neither removed nor renamed.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ZelhostRun.h"

namespace fs = std::filesystem;

namespace {

// The parent folder must exist already, as ofstream makes none. The stream closes at the end of
// the function, so the text is on disk before zelhost starts.
void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(ZelhostFiles, FilesRootAndProtectedPaths) {
    // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char templ[] = "/tmp/zelhost-files-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    const fs::path base = templ;
    fs::create_directories(base / "app");
    fs::create_directories(base / "files");
    write(base / "files" / "locked.txt", "L");
    // The File calls run as main.js loads, so a scenario of just a shutdown is enough. The
    // relative 'locked.txt' resolves to /locked.txt, the path given to --protect. The copy
    // succeeds because protection stops removing or renaming the source, not reading it.
    write(base / "app" / "main.js",
          "var l = new File('locked.txt');\n"
          "trace('remove ' + l.remove() + ' rename ' + l.renameTo('moved.txt') + ' copy ' + l.copyTo('copy.txt'));\n"
          "var n = new File('/new.txt'); n.open('text', 'create'); n.write('N'); n.close();\n"
          "trace('mine ' + new File('main.js').exists);\n");
    write(base / "app" / "s.txt", "shutdown\n");
    const auto run = zelhosttest::zelhost("--files " + (base / "files").string() + " --protect /locked.txt " +
                                          (base / "app").string() + " " + (base / "app" / "s.txt").string());
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("core vdir.resolve \"/locked.txt\" -> ROOT/locked.txt protected=1"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("remove false rename false copy true"), std::string::npos) << run.output;
    // The application folder is not the files root here.
    EXPECT_NE(run.output.find("mine false"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(base / "files" / "locked.txt"));
    EXPECT_TRUE(fs::exists(base / "files" / "copy.txt"));
    EXPECT_TRUE(fs::exists(base / "files" / "new.txt"));
    // The leading slash in '/new.txt' means the files root, so the file must not turn up beside
    // main.js.
    EXPECT_FALSE(fs::exists(base / "app" / "new.txt"));
    fs::remove_all(base);
}

TEST(ZelhostFiles, AFilesRootThatIsNoFolderIsRefused) {
    // /tmp exists, so the refusal has to come from the --files argument.
    const auto run = zelhosttest::zelhost("--files /nonexistent/zel-files /tmp -");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("is not a folder"), std::string::npos) << run.output;
}

}  // namespace
