// The command codec against an independent AMF0 codec (librtmp): the peer decodes what the codec
// writes, and the codec reads what the peer encodes. librtmp has no references, typed objects,
// AMF3 or the server's own markers, so the cases keep to the kinds both carry.
#include <gtest/gtest.h>
#include <librtmp/amf.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AmfPeerRender.h"
#include "CodecTestUtil.h"
#include "RZCSerializer.h"

using namespace amfpeer;
using namespace codectest;

namespace {

RZData str(const std::string& s) {
    RZData v;
    v.setString(s.data(), int32_t(s.size()));
    return v;
}

// The type argument decides the form on the wire, so the same kind of array serves as object,
// strict array or associative array.
RZData holder(RZDataArrayPtr& a, int type) {
    RZData v;
    v.setArray(a.get(), type);
    return v;
}

TEST(CmdCodecPeerTest, PeerDecodesWhatTheCodecWrites) {
    RZDataArrayPtr inner(new RZDataArray());
    inner->append(RZMBString("deep"), str("yes"));
    RZDataArrayPtr object(new RZDataArray());
    object->append(RZMBString("app"), str("live"));
    object->append(RZMBString("n"), RZData(2.5));
    object->append(RZMBString("nested"), holder(inner, RZData::kObjectType));
    RZData nothing;
    nothing.setNull();
    object->append(RZMBString("z"), nothing);
    RZDataArrayPtr strict(new RZDataArray());
    strict->append(RZMBString("0"), RZData(1.0));
    strict->append(RZMBString("1"), str("a"));
    strict->append(RZMBString("2"), RZData(false));
    RZDataArrayPtr ecma(new RZDataArray());
    ecma->append(RZMBString("5000"), str("far"));
    ecma->append(RZMBString("k"), RZData(1.0));
    RZData date;
    date.setDate(1700000000123.0, 0);

    struct Case {
        RZData value;
        const char* peer;
    } cases[] = {
        {str("connect"), "S:connect"},
        {RZData(1.0), "N:1"},
        {RZData(-0.25), "N:-0.25"},
        {RZData(int64_t(-7)), "N:-7"},
        {RZData(true), "true"},
        {nothing, "null"},
        {RZData(), "null"},  // the peer decodes undefined as null
        {holder(object, RZData::kObjectType), "{app=S:live,n=N:2.5,nested={deep=S:yes},z=null}"},
        {holder(strict, RZData::kStrictArrayType), "[N:1,S:a,false]"},
        {holder(ecma, RZData::kArrayType), "E{5000=S:far,k=N:1}"},
        {date, "D:1700000000123/0"},
        {str(std::string(70000, 'x')), "S#70000"},
    };
    RZCSerializer w;
    std::string expected;
    // The cases go into one buffer, so a value written with a wrong length would also spoil the
    // ones after it.
    for (auto& c : cases) {
        w.serializeValue(c.value);
        if (!expected.empty()) expected += " | ";
        expected += c.peer;
    }
    ASSERT_FALSE(w.isFailed());
    AMFObject decoded;
    // A zeroed AMFObject is an empty property list.
    std::memset(&decoded, 0, sizeof decoded);
    // FALSE tells the peer that the values stand alone, without member names in front.
    int used = AMF_Decode(&decoded, reinterpret_cast<const char*>(w.buffer()), int(w.position()), FALSE);
    EXPECT_EQ(used, int(w.position()));
    EXPECT_EQ(renderList(&decoded, " | "), expected);
    // Frees the property lists. Decoded strings point into the writer's buffer, so the writer has
    // to live until rendering is done.
    AMF_Reset(&decoded);
}

TEST(CmdCodecPeerTest, CodecReadsWhatThePeerEncodes) {
    // 131072 bytes leave room for the sample body and a string of 70000.
    std::vector<char> buf(1 << 17);
    char* p = buf.data();
    char* end = buf.data() + buf.size();
    p = encodeSampleBody(p, end);
    std::string longText(70000, 'q');
    AVal longVal{longText.data(), int(longText.size())};
    // Above 65535 bytes librtmp uses the long string form with a 4-byte length. It returns null
    // when the buffer is too small, which must be ruled out before p ends the body.
    p = AMF_EncodeString(p, end, &longVal);
    ASSERT_NE(p, nullptr);

    std::vector<uint8_t> body(buf.data(), p);
    std::string read = readAll(body, true);
    // Both arrays read as type 8, and the kind tells them apart: k8 for the associative one, k6
    // for the strict one. The last entry is compared at full length.
    std::string expected =
        "S:connect | N:3.5 | true | 3/6k3{app=S:live,n=N:7,inner=3/6k3{flag=false}} | 8/6k8{0=S:zero,key=N:9} | "
        "8/6k6{0=N:1,1=S:b,2=null} | S:" + longText;
    EXPECT_EQ(read, expected);
}

}  // namespace
