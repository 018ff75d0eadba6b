// The one-line message dump, with the constant name tables it uses.
#include <cinttypes>
#include <cstdio>

#include "RZCommand.h"
#include "RZMessage.h"

namespace {

struct Table {
    const char* const* names;
    unsigned count;
};

constexpr const char* kTypeNames[] = {
    nullptr, nullptr, nullptr, nullptr, "kMsgUserCtrl", nullptr, nullptr, "kMsgVirtualUserControl",
    "kMsgAudio", "kMsgVideo", nullptr, nullptr, nullptr, nullptr, nullptr, "kMsgDataEx ",
    "kMsgContainerEx", "kMsgCmdEx", "kMsgData", "kMsgContainer ", "kMsgCmd", "kMsgUDP", "kMsgAggregate",
    "kMsgPresent"};
constexpr const char* kControlNames[] = {
    "kMsgStreamBegin", "kMsgStreamEOF", "kMsgStreamDry", "kMsgSetBufferLen", "kMsgStreamIsRecorded",
    "kMsgStreamIsLive", "kMsgPingRequest", "kMsgPingResponse", "kMsgUDPRequest", "kMsgUDPResponse",
    "kMsgSetBWLimit", "kMsgSetBW", "kMsgThrottleBW", "kMsgStreamCreated", "kMsgStreamDeleted",
    "kMsgSetReadAccess", "kMsgSetWriteAccess", "kMsgStreamMetaRequest", "kMsgStreamMetaUpdate",
    "kMsgGetSegmentBoundary", "kMsgSetSegmentBoundary", "kMsgOnDisconnect", "kMsgSetCriticalLink",
    "kMsgDisconnect", nullptr, nullptr, nullptr, nullptr, "kMsgCheckBW", "kMsgSetAudioSampleAccess",
    "kMsgSetVideoSampleAccess", "kMsgThrottleBegin", "kMsgThrottleEnd", nullptr, "kMsgRtmfpSync",
    "kMsgQueryIHello", "kMsgForwardIHello", "kMsgRedirectIHello", "kMsgNotifyEOF", "kMsgProxyContinue",
    "kMsgProxyRemovedUpstream", "kMsgRtmfpSetKeepalives"};
// Indexed by the sound format (the high nibble).
constexpr const char* kSoundFormatNames[] = {
    "kSndCompressNone", "kSndCompressADPCM", "kSndCompressMP3", "kSndCompressNoneI", "kSndCompressNelly16",
    "kSndCompressNelly8", "kSndCompressNelly", "kSndCompressG711A", "kSndCompressG711U",
    "kSndCompressUnused", "kSndCompressAAC", "kSndCompressSpeex", "kSndCompressOpus"};
constexpr const char* kSoundRateNames[] = {
    "kSnd5K8Mono", "kSnd5K8Stereo", "kSnd5K16Mono", "kSnd5K16Stereo", "kSnd11K8Mono", "kSnd11K8Stereo",
    "kSnd11K16Mono", "kSnd11K16Stereo", "kSnd22K8Mono", "kSnd22K8Stereo", "kSnd22K16Mono",
    "kSnd22K16Stereo", "kSnd44K8Mono", "kSnd44K8Stereo", "kSnd44K16Mono", "kSnd44K16Stereo"};
constexpr const char* kVideoCodecNames[] = {
    "kVideoCodecUnused", "kVideoCodecJPEG", "kVideoCodecSorenson", "kVideoCodecHomebrew",
    "kVideoCodecVP6", "kVideoCodecVP6Alpha", "kVideoCodecHomebrewV2", "kVideoCodecH264"};

template <size_t N>
constexpr Table table(const char* const (&names)[N]) {
    return Table{names, unsigned(N)};
}

void named(std::string& out, const Table& t, const char* label, int64_t n) {
    out += ' ';
    if (n >= 0 && uint64_t(n) < t.count && t.names[n]) {
        out += t.names[n];
    } else {
        out += label;
        out += std::to_string(n);
    }
}

void dataTypeName(std::string& out, int type) {
    const char* name = RZData::typeName(type);
    out += ' ';
    if (name && *name) {
        out += name;
    } else {
        out += "dataType=";
        out += std::to_string(type);
    }
}

}  // namespace

void RZCommand::dumpValue(std::string& out, const RZData& value, int depth) {
    dataTypeName(out, value.getType());
    switch (value.getType()) {
        case RZData::kNumberType:
            out += ' ' + std::to_string(value.toInt32());
            break;
        case RZData::kBoolType:
            out += value.getBool() ? " true" : " false";
            break;
        case RZData::kStringType:
        case RZData::kLongStringType:
            out += " \"";
            out.append(value.getString(), size_t(value.getStringLength()));
            out += '"';
            break;
        case RZData::kObjectType:
        case RZData::kArrayType:
        case RZData::kStrictArrayType:
        case RZData::kTypedObjectType:
        case RZData::kAvmPlusObjectType: {
            out += " (";
            RZDataArray* a = value.getArray();
            // Shared or cyclic containers must not recurse without end.
            if (a && depth < RZData::kMaxDepth) {
                for (int32_t i = 0; i < a->count(); ++i) {
                    if (i) out += ',';
                    out += ' ';
                    out += a->nameAt(uint32_t(i)).c_str();
                    out += '=';
                    dumpValue(out, a->valueAt(uint32_t(i)), depth + 1);
                }
            }
            out += " )";
            break;
        }
        case RZData::kInt64Type:
            out += ' ' + std::to_string(value.toInt64());
            break;
        default:
            break;
    }
}

RZString RZMessage::dump(const RZMessagePtr& message) {
    if (!message) return RZString();
    std::string out;
    const RZMessage& m = *message;
    int type = m.getType();
    named(out, table(kTypeNames), "id=", type);
    out += " idByte=" + std::to_string(int(int8_t(m.getTypeByte())));
    out += " streamId=" + std::to_string(m.getStreamId());
    out += " time=" + std::to_string(m.getTimeValue());
    uint32_t present = m.getPayloadLength() < m.getSize() ? m.getPayloadLength() : m.getSize();
    const uint8_t* p = m.getPayloadData();
    if (!p) present = 0;
    switch (type) {
        case 4:
        case 7: {
            named(out, table(kControlNames), "ctrlMsgType=", m.getUserControlType());
            out += ' ';
            static const char hex[] = "0123456789abcdef";
            for (uint32_t i = 0; i < present; ++i) {
                out += hex[p[i] >> 4];
                out += hex[p[i] & 15];
            }
            break;
        }
        case 8:
            if (present) {
                named(out, table(kSoundFormatNames), "codec=", (p[0] & 0xF0) >> 4);
                named(out, table(kSoundRateNames), "format=", p[0] & 0x0F);
            }
            break;
        case 9:
            if (present) named(out, table(kVideoCodecNames), "codec=", p[0] & 0x0F);
            break;
        case 17:
        case 18:
        case 20: {
            try {
                RZCommand command(message);
                if (command.isFailed()) {
                    out += "BAD_PARSE";
                    break;
                }
                out += " trxId=" + std::to_string(command.getTransactionId().toInt32());
                out += ' ';
                out += RZData::encodingName(type == 17 ? RZData::kEncodingAMF3 : RZData::kEncodingAMF0);
                out += ' ';
                if (command.getName().isStringType())
                    out.append(command.getName().getString(), size_t(command.getName().getStringLength()));
                out += " cmdData=(";
                RZCommand::dumpValue(out, command.getCommandObject());
                out += " )";
                for (int32_t i = 0; i < command.argumentCount(); ++i) {
                    out += " arg" + std::to_string(i) + "=(";
                    out += ' ';
                    RZCommand::dumpValue(out, command.argumentAt(uint32_t(i)));
                    out += " )";
                }
            } catch (...) {
                out += "BAD_PARSE";
            }
            break;
        }
        default:
            break;
    }
    RZString text(out);
    if (text.length() == 0 && !out.empty()) {
        // Bytes that are not UTF-8 (a peer's name) are shown one unit per byte, not dropped.
        std::u16string wide(out.begin(), out.end());
        for (size_t i = 0; i < out.size(); ++i) wide[i] = char16_t(uint8_t(out[i]));
        text = RZString(wide.c_str(), int64_t(wide.size()));
    }
    return text;
}
