// The core's server messages: the process-wide message pool a server installs, reading a raw
// client message into a pooled message, and the _result/_error reply to a call that came as one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zelinterfaces.h"

namespace zelcore {

class CoreLog;

// What a raw client message gave the scenario.
struct CoreMessageCall {
    bool isCall = false;     // a command with code 0: a call of the client's application
    std::string method;
    std::vector<uint8_t> arguments;  // written back with the codec (AMF0)
    std::string dump;        // one line: the message as read
};

// Installs the pool on first use; it lives for the process, as a server's does.
void installMessagePool();
// "made=N free=N cached=N" from the pool's counters.
std::string messagePoolLine();

// Reads the 11-byte tag header and payload into a pooled message. False with a reason when the
// bytes are not a message.
bool readClientMessage(const std::vector<uint8_t>& bytes, CoreMessageCall& out, std::string& error);
// Remembers that the library's call callId answers the message's transaction id.
void expectMessageReply(int32_t callId, const std::vector<uint8_t>& bytes);
// For a call that came as a message: the reply's log line ("reply <dump> hex=..."), else "".
std::string messageReplyLine(bool isResult, int32_t callId, const AmfPayload* payload);

}  // namespace zelcore
