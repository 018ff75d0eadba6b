// Aggregate payloads of arbitrary bytes: opening them, cutting by time and count, and walking
// the neighbours of every cut must stay inside the payload and agree on the counts.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CompositeMessage.h"
#include "RZMessage.h"

using ktl::CompositeMessage;
using ktl::CompositeMessagePtr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9 || size > (1 << 20)) return 0;
    // The first bytes choose the composite time and the cut; the rest is the payload.
    int64_t time;
    std::memcpy(&time, data, 8);
    uint8_t cut = data[8];
    data += 9;
    size -= 9;
    // A block of exactly the payload's size: a read past it hits the sanitizer's redzone.
    RZMessagePtr m(new RZMessage(0, nullptr));
    m->header[0] = 22;
    m->payload = RZMemoryPtr(uint32_t(size));
    if (size) std::memcpy(m->payload->getData(), data, size);
    m->payload->setDataLength(int32_t(size));
    m->setTime(ktl::MessageTime{time, 1000, 0, 0});
    CompositeMessagePtr root(CompositeMessage::fromMessage(ktl::SingleMessagePtr(m.get())));
    if (!root) __builtin_trap();
    uint32_t count = root->getCount();
    for (uint32_t i = 0; i < count; ++i) {
        ktl::SubMessage* s = root->subMessage(i);
        if (uint64_t(s->getOffset()) + 11 + s->getPayloadLength() > size) __builtin_trap();
        s->isKeyFrame();
        s->getCodecId();
    }
    CompositeMessagePtr before, from;
    root->splitAtCount(count ? cut % (count + 1) : 0, before, from);
    uint32_t parts = (before ? before->getCount() : 0) + (from ? from->getCount() : 0);
    if (parts != count) __builtin_trap();
    if (before && from) {
        CompositeMessagePtr a, b;
        from->splitAtTime(ktl::MessageTime{time + cut, uint32_t(cut) * 1000u, 0, 0}, a, b);
        for (CompositeMessage* c : {a.get(), b.get(), before.get()}) {
            if (!c) continue;
            CompositeMessagePtr f(c->following());
            CompositeMessagePtr p(c->preceding());
            for (CompositeMessage* n : {f.get(), p.get()})
                if (n && n->getCount() && n->getPayloadLength() > size) __builtin_trap();
            c->getTime();
        }
    }
    return 0;
}
