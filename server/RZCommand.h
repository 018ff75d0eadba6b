// One remote call or data message of the server's protocol: a name, a transaction id, a command
// object and arguments, parsed out of a message or built into one, with the standard replies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RZCSerializer.h"
#include "RZData.h"
#include "RZMessage.h"

class RZCommand : public RZCSerializer {
public:
    enum MessageType { kDataEx = 15, kCommandEx = 17, kData = 18, kCommand = 20 };

    // A reply in the making: "_result", transaction id 0, null command object.
    RZCommand();
    // A writer with the other's fields; tables and buffer are not copied.
    RZCommand(const RZCommand& other);
    // Parses the message's payload.
    explicit RZCommand(const RZMessagePtr& message);
    // Parses a body of the given message type; with rethrow a parse failure goes on to the caller.
    RZCommand(int messageType, const uint8_t* data, uint32_t length, bool rethrow);
    ~RZCommand();

    // Off by default: readers then throw on the first error and failures add a parse report.
    static bool parseDiagnostics();
    static void setParseDiagnostics(bool on);

    static int32_t commandCode(const char* name);

    void dumpErrors() override;

    // True when the body could not be read whole (the fields read so far are kept).
    bool isFailed() const { return m_commandFailed || RZCSerializer::isFailed(); }
    int32_t getCode() const { return m_code; }
    void setCode(int32_t code) { m_code = code; }
    const RZData& getName() const { return m_name; }
    void setName(const char* utf8);
    void setResultName() { setName("_result"); }
    void setErrorName() { setName("_error"); }
    const RZData& getTransactionId() const { return m_transactionId; }
    void setTransactionId(const RZData& id) { m_transactionId = id; }
    const RZData& getCommandObject() const { return m_commandObject; }

    int32_t argumentCount() const;
    const RZData& argumentAt(uint32_t index) const;
    void addArgument(const RZData& value) { m_arguments.push_back(value); }
    void clearArguments() { m_arguments.clear(); }
    void addCommandProperty(const char* name, const RZData& value);
    void addArgumentProperty(const char* name, const RZData& value) { addArgumentMember(name, value, RZData::kObjectType); }
    void addArgumentArrayProperty(const char* name, const RZData& value) { addArgumentMember(name, value, RZData::kArrayType); }
    // details null: no "details" member; an empty text still adds one.
    void setStatus(const char* level, const char* code, const char* description, const char* details = nullptr);

    // Null when the body could not be written.
    RZMessagePtr toCommandMessage();
    RZMessagePtr toDataMessage();
    // Into this writer's own buffer.
    void writeCommandBody() { writeBody(*this, true); }
    void writeDataBody() { writeBody(*this, false); }

    // Two blobs: the message's 11 header bytes and the payload bytes it holds.
    void addMessageArguments(const RZMessage* message);
    // The message carried at index (advanced by 2); null for missing, empty or malformed blobs.
    RZMessagePtr messageFromArguments(uint32_t& index) const;

    std::string toText() const;
    std::string parseReport() const;

    // One line of a value for message dumps.
    static void dumpValue(std::string& out, const RZData& value, int depth = 0);

private:
    void parse(int type);
    void addArgumentMember(const char* name, const RZData& value, int containerType);
    void writeBody(RZCSerializer& writer, bool command);
    RZMessagePtr toMessage(bool command);
    std::string head() const;

    int32_t m_code = 0;
    RZData m_name;
    RZData m_transactionId;
    RZData m_commandObject;
    std::vector<RZData> m_arguments;
    uint8_t m_rethrow = 0;
    bool m_commandFailed = false;
};
