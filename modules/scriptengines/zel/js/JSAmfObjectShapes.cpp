// The AMF serializer's shape tables: made per context on first use, gone with the context or
// when forgotten between messages.
#include "JSAmfObjectShapes.h"

namespace ktl::js {

HeldNames::~HeldNames() { KeptMemberNames::release(kept); }

void deleteAmfObjectShapes(AmfObjectShapes* shapes) { delete shapes; }

AmfObjectShapes* objectShapesOf(JSContext* cx) {
    ZelContextData* data = contextData(cx);
    if (!data) return nullptr;
    if (!data->amfShapes) data->amfShapes = new AmfObjectShapes(cx);
    return data->amfShapes;
}

}  // namespace ktl::js

void forgetAmfObjectShapes(JSContext* cx) {
    ktl::js::ZelContextData* data = ktl::js::contextData(cx);
    if (!data) return;
    delete data->amfShapes;
    data->amfShapes = nullptr;
}
