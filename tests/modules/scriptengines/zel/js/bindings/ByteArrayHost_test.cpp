// Through zelhost and the stand-in core: a ByteArray goes to an AMF3 client as an AMF3 byte
// array and is refused for an AMF0 client; typed vectors from an AMF3 client go back out
// byte-identical.
#include <gtest/gtest.h>

#include <string>

#include "../../../../../host/ZelhostRun.h"
#include "../VMTestUtil.h"

namespace {

const char kMain[] = R"(
application.onConnect = function (c) {
  c.send = function () { var b = new ByteArray(); b.writeUTFBytes("hi"); b.writeByte(0); return c.call("take", null, b); };
  c.echo = function (v) { return c.call("back", null, v); };
  return true;
};
)";

TEST(ByteArrayHost, ByteArraysAndVectorsReachAmf3Clients) {
    vmtest::TempDir dir;
    dir.write("app/main.js", kMain);
    const char* const vectors[] = {
        "110d0501ffffffff00000005",              // int
        "110e030080000001",                      // uint
        "110f03003ff8000000000000",              // double
        "1110050007466f6f0603610403",            // object of "Foo"
    };
    std::string scenario = "connect a encoding=3 \"x\"\nconnect z encoding=0 \"y\"\ncall a send\ncall z send\n";
    for (const char* v : vectors) {
        std::string spaced;
        for (size_t i = 0; v[i]; i += 2) spaced += std::string(" ") + v[i] + v[i + 1];
        scenario += std::string("call a echo hex") + spaced + "\n";
    }
    scenario += "shutdown\n";
    dir.write("scenario", scenario);
    zelhosttest::HostRun run = zelhosttest::zelhost("'" + dir.at("app") + "' '" + dir.at("scenario") + "'");
    const std::string& out = run.output;
    // Marker 12, 3 bytes inline.
    EXPECT_NE(out.find("client.call a \"take\" enc=3 args=[(holds AMF3 values: not decoded)] hex=110c07686900"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("client.call z \"take\""), std::string::npos) << out;
    EXPECT_NE(out.find("client.reportError z 264"), std::string::npos) << out;
    EXPECT_NE(out.find("sendCallResult z result \"send\" id=2 enc=0 args=[false]"), std::string::npos) << out;
    for (const char* v : vectors)
        EXPECT_NE(out.find(std::string("client.call a \"back\" enc=3 args=[(holds AMF3 values: not decoded)] hex=") + v),
                  std::string::npos)
            << v << "\n"
            << out;
    ASSERT_TRUE(WIFEXITED(run.status)) << out;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << out;
}

}  // namespace
