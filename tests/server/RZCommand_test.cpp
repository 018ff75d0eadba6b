#include "RZCommand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RZException.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes amfString(const std::string& s) {
    Bytes b{2, uint8_t(s.size() >> 8), uint8_t(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}
Bytes amfNumber(double d) {
    Bytes b{0};
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int i = 7; i >= 0; --i) b.push_back(uint8_t(u >> (i * 8)));
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
const Bytes kNull{5};
const Bytes kEmptyObject{3, 0, 0, 9};

RZMessagePtr messageOf(uint8_t type, const Bytes& payload) {
    RZMessagePtr m(new RZMessage(uint32_t(payload.size()), nullptr));
    m->header[0] = type;
    if (!payload.empty()) {
        EXPECT_TRUE(m->write(payload.data(), uint32_t(payload.size())));
    }
    return m;
}

std::string dumpOf(const RZMessagePtr& m) { return RZMessage::dump(m).toUtf8().c_str(); }

TEST(RZCommandTest, CommandCodes) {
    struct { const char* name; int code; } cases[] = {
        {"CONNECT", 3}, {"", 0}, {"nosuch", 0}, {"@getstats", 1}, {"stopTransmit", 22},
        {"play2", 13}, {"closeStream", 2}, {"seekraw", 18}};
    for (auto& c : cases) EXPECT_EQ(RZCommand::commandCode(c.name), c.code) << c.name;
    EXPECT_EQ(RZCommand::commandCode(nullptr), 0);
}

TEST(RZCommandTest, ParsesEveryMessageType) {
    // 20: name only.
    RZCommand nameOnly(messageOf(20, amfString("connect")));
    EXPECT_FALSE(nameOnly.isFailed());
    EXPECT_EQ(nameOnly.getCode(), 3);
    EXPECT_EQ(nameOnly.argumentCount(), 0);

    // 20: full call.
    RZCommand call(messageOf(20, cat({amfString("doIt"), amfNumber(7), kNull, amfNumber(1), amfString("x")})));
    EXPECT_FALSE(call.isFailed());
    EXPECT_EQ(call.getCode(), 0);
    EXPECT_EQ(call.getTransactionId().toInt32(), 7);
    EXPECT_EQ(call.getCommandObject().getType(), RZData::kNullType);
    ASSERT_EQ(call.argumentCount(), 2);
    EXPECT_STREQ(call.argumentAt(1).getString(), "x");
    EXPECT_EQ(call.argumentAt(5).getType(), RZData::kUndefinedType);
    EXPECT_EQ(call.argumentCount(), 2);

    // 18: no transaction id on the wire.
    RZCommand data(messageOf(18, cat({amfString("onMeta"), kEmptyObject})));
    EXPECT_FALSE(data.isFailed());
    EXPECT_EQ(data.getTransactionId().toInt32(), 0);
    ASSERT_EQ(data.argumentCount(), 1);
    EXPECT_EQ(data.argumentAt(0).getType(), RZData::kObjectType);

    // 17 and 15: the leading 0 byte, then the same bodies; a good one parses whole.
    RZCommand ex(messageOf(17, cat({{0}, amfString("doIt"), amfNumber(2), kNull, amfNumber(5)})));
    EXPECT_FALSE(ex.isFailed());
    EXPECT_EQ(ex.getTransactionId().toInt32(), 2);
    EXPECT_EQ(ex.argumentCount(), 1);
    RZCommand dataEx(messageOf(15, cat({{0}, amfString("m"), amfNumber(5)})));
    EXPECT_FALSE(dataEx.isFailed());
    EXPECT_EQ(dataEx.argumentCount(), 1);

    // A 17 byte range whose first byte is 1 parses nothing.
    Bytes one = cat({{1}, amfString("doIt")});
    RZCommand notAmf(17, one.data(), uint32_t(one.size()), false);
    EXPECT_TRUE(notAmf.isFailed());
    EXPECT_EQ(notAmf.getName().getType(), RZData::kUndefinedType);
}

TEST(RZCommandTest, FailureIsFlaggedWithAndWithoutDiagnosticsAndRethrow) {
    Bytes cut = cat({amfString("doIt"), amfNumber(3), {2, 0, 9, 'a'}});  // a string that ends early
    for (bool diagnostics : {false, true}) {
        for (bool rethrow : {false, true}) {
            SCOPED_TRACE(std::to_string(diagnostics) + std::to_string(rethrow));
            RZCommand::setParseDiagnostics(diagnostics);
            bool threw = false;
            try {
                RZCommand c(20, cut.data(), uint32_t(cut.size()), rethrow);
                EXPECT_TRUE(c.isFailed());
                EXPECT_EQ(c.getTransactionId().toInt32(), 3);  // the fields read so far stay
                if (diagnostics) {
                    EXPECT_TRUE(c.errorLines().empty());  // written out and cleared
                }
            } catch (const RZBreakConnection&) {
                threw = true;
            }
            EXPECT_EQ(threw, rethrow);
            RZCommand fromMessage(messageOf(20, cut));
            EXPECT_TRUE(fromMessage.isFailed());
        }
    }
    RZCommand::setParseDiagnostics(false);
    RZCommand empty(messageOf(20, {}));
    EXPECT_TRUE(empty.isFailed());
}

TEST(RZCommandTest, DefaultReplyBytesAndStatus) {
    RZCommand reply;
    RZMessagePtr m = reply.toCommandMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->getTypeByte(), 20);
    Bytes expected = cat({amfString("_result"), amfNumber(0), kNull});
    ASSERT_EQ(m->getSize(), expected.size());
    EXPECT_EQ(0, std::memcmp(m->getPayloadData(), expected.data(), expected.size()));

    RZCommand status;
    status.setStatus("status", "X.Y", "");
    ASSERT_EQ(status.argumentCount(), 1);
    RZDataArray* a = status.argumentAt(0).getArray();
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->count(), 2);
    EXPECT_STREQ(a->nameAt(0).c_str(), "level");
    EXPECT_STREQ(a->nameAt(1).c_str(), "code");
    RZCommand withDetails;
    withDetails.setStatus("error", "X.Z", "bad", "");
    EXPECT_EQ(withDetails.argumentAt(0).getArray()->count(), 4);

    // A reply round trip through the parser.
    withDetails.setErrorName();
    withDetails.setTransactionId(RZData(4.0));
    RZCommand back(withDetails.toCommandMessage());
    EXPECT_FALSE(back.isFailed());
    EXPECT_STREQ(back.getName().getString(), "_error");
    EXPECT_EQ(back.getTransactionId().toInt32(), 4);
    EXPECT_STREQ(back.argumentAt(0).getArray()->valueByName("description").getString(), "bad");

    RZCommand dataReply;
    dataReply.setName("onData");
    RZMessagePtr d = dataReply.toDataMessage();
    EXPECT_EQ(d->getTypeByte(), 18);
    EXPECT_EQ(d->getSize(), amfString("onData").size());
    EXPECT_EQ(dataReply.toText(), "0: onData[0]()");
}

TEST(RZCommandTest, ABodyTheWriterCannotWriteGivesNoMessage) {
    // Nested past the writer's limit.
    RZDataArrayPtr root(new RZDataArray());
    std::vector<RZDataArrayPtr> keep;
    RZDataArray* level = root.get();
    for (int i = 0; i < RZData::kMaxDepth + 10; ++i) {
        keep.emplace_back(new RZDataArray());
        RZData inner;
        inner.setArray(keep.back().get(), RZData::kObjectType);
        level->append(RZMBString("a"), inner);
        level = keep.back().get();
    }
    RZData deep;
    deep.setArray(root.get(), RZData::kObjectType);
    // A property name longer than its 16-bit length can say.
    RZDataArrayPtr named(new RZDataArray());
    named->append(RZMBString(std::string(0x10000, 'n').c_str()), RZData(1.0));
    RZData longName;
    longName.setArray(named.get(), RZData::kObjectType);

    for (const RZData* bad : {&deep, &longName}) {
        for (int encoding : {0, 3}) {
            SCOPED_TRACE(encoding);
            RZCommand c;
            c.setName("onBad");
            c.setObjectEncoding(encoding);
            c.addArgument(*bad);
            EXPECT_FALSE(c.toCommandMessage());
            EXPECT_FALSE(c.toDataMessage());
        }
    }
}

TEST(RZCommandTest, MessageAsArgumentsRoundTrip) {
    RZMessagePtr src = messageOf(9, {0x17, 1, 2, 3});
    src->header[8] = 5;
    RZCommand c;
    c.addMessageArguments(src.get());
    c.addMessageArguments(nullptr);
    ASSERT_EQ(c.argumentCount(), 4);
    uint32_t index = 0;
    RZMessagePtr back = c.messageFromArguments(index);
    EXPECT_EQ(index, 2u);
    ASSERT_TRUE(back);
    EXPECT_EQ(0, std::memcmp(back->header, src->header, 11));
    EXPECT_EQ(back->getPayloadLength(), 4u);
    EXPECT_EQ(0, std::memcmp(back->getPayloadData(), src->getPayloadData(), 4));
    EXPECT_FALSE(c.messageFromArguments(index));  // two empty blobs
    EXPECT_EQ(index, 4u);

    // A payload shorter than its header says: only the bytes present travel.
    src->setPayloadLength(2);
    RZCommand shortOne;
    shortOne.addMessageArguments(src.get());
    EXPECT_EQ(shortOne.argumentAt(1).getBlob().getReadable(), 2u);

    // Header blobs that are not exactly 11 bytes are refused.
    for (uint32_t size : {3u, 12u}) {
        RZCommand bad;
        RZBuffer h(size), b(2);
        std::vector<uint8_t> zeros(size, 0);
        h.append(zeros.data(), size);
        b.append("ab", 2);
        RZData hv, bv;
        hv.setBlob(h);
        bv.setBlob(b);
        bad.addArgument(hv);
        bad.addArgument(bv);
        index = 0;
        EXPECT_FALSE(bad.messageFromArguments(index)) << size;
    }
}

TEST(RZCommandTest, DumpTable) {
    struct Case {
        uint8_t type;
        Bytes payload;
        std::string expected;
    } cases[] = {
        {4, {0, 6, 0, 0}, " kMsgUserCtrl idByte=4 streamId=0 time=0 kMsgPingRequest 00060000"},
        {4, {0, 99}, " kMsgUserCtrl idByte=4 streamId=0 time=0 ctrlMsgType=99 0063"},
        {8, {0xAF, 1}, " kMsgAudio idByte=8 streamId=0 time=0 kSndCompressAAC kSnd44K16Stereo"},
        {8, {}, " kMsgAudio idByte=8 streamId=0 time=0"},
        {9, {0x17}, " kMsgVideo idByte=9 streamId=0 time=0 kVideoCodecH264"},
        {9, {0x1C}, " kMsgVideo idByte=9 streamId=0 time=0 codec=12"},
        {5, {1, 2}, " id=5 idByte=5 streamId=0 time=0"},
        {0x94, {}, " kMsgCmd idByte=-108 streamId=0 time=0BAD_PARSE"},
        {20, cat({amfString("f"), amfNumber(3), kNull, amfString("a"), {1, 1}}),
         " kMsgCmd idByte=20 streamId=0 time=0 trxId=3 kEncodingAMF0 f cmdData=( kNullType )"
         " arg0=(  kStringType \"a\" ) arg1=(  kboolType true )"},
        {18, cat({amfString("m"), {3, 0, 1, 'k', 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}}),
         " kMsgData idByte=18 streamId=0 time=0 trxId=0 kEncodingAMF0 m cmdData=( kUndefinedType )"
         " arg0=(  kObjectType ( k= kNumberType 2 ) )"},
        {20, {2, 0, 9, 'x'}, " kMsgCmd idByte=20 streamId=0 time=0BAD_PARSE"},
    };
    for (const Case& c : cases) EXPECT_EQ(dumpOf(messageOf(c.type, c.payload)), c.expected);

    // The dump never reads past the bytes present.
    RZMessagePtr m = messageOf(4, {0, 6, 0, 0});
    m->setPayloadLength(1);
    EXPECT_EQ(dumpOf(m), " kMsgUserCtrl idByte=4 streamId=0 time=0 kMsgStreamBegin 00");
}

}  // namespace
