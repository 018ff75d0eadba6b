// Server messages of arbitrary bytes: the first byte picks the type, the rest is the payload.
// Parsing it as a command, dumping it, carrying it as arguments and reading strings and buffers
// from it must stay inside the bytes present.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "RZCommand.h"
#include "RZException.h"
#include "RZMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1 << 20)) return 0;
    static const uint8_t kTypes[] = {4, 7, 8, 9, 15, 17, 18, 20, 22, 5};
    uint8_t type = kTypes[data[0] % sizeof kTypes];
    bool shortData = data[0] & 0x80;  // the header claims more than the block holds
    ++data;
    --size;
    RZMessagePtr m(new RZMessage(0, nullptr));
    m->header[0] = type;
    m->payload = RZMemoryPtr(uint32_t(size));
    std::memcpy(m->payload->getData(), data, size);
    m->setSizeField(uint32_t(size));
    if (shortData) m->setPayloadLength(uint32_t(size / 2));

    RZMessage::dump(m);
    RZCommand command(m);
    try {
        RZCommand rethrowing(type, m->getPayloadData(), m->getPayloadLength(), true);
    } catch (const RZBreakConnection&) {
    }
    if (!command.isFailed()) {
        RZCommand reply(command);
        reply.setResultName();
        reply.addMessageArguments(m.get());
        uint32_t index = uint32_t(reply.argumentCount()) - 2;
        RZMessagePtr back = reply.messageFromArguments(index);
        if (back && back->getPayloadLength() > m->getPayloadLength()) __builtin_trap();
        reply.toCommandMessage();
        reply.toDataMessage();
    }
    const uint8_t* cursor = m->getPayloadData();
    const uint8_t* end = cursor + m->getPayloadLength();
    while (cursor < end) {
        const uint8_t* before = cursor;
        RZMessage::readString(cursor, end);
        RZMessage::readBuffer(cursor, end);
        if (cursor > end) __builtin_trap();
        if (cursor == before) break;
    }
    return 0;
}
