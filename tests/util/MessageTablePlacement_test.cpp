// The message table must be found beside the library and the host program, as built, with the
// same content as the source table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(MessageTablePlacement, BesideTheLibraryAndTheHost) {
    const std::string source = readAll(ZEL_TABLE_SOURCE);
    ASSERT_FALSE(source.empty());
    for (const char* dir : {ZEL_LIBRARY_DIR, ZEL_HOST_DIR}) {
        EXPECT_EQ(readAll(std::string(dir) + "/zelmessages.txt"), source) << dir;
    }
}
