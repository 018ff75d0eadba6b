// The native carriers of the library's own AMF3 types: ByteArray, VectorInt and Dictionary (XML
// documents travel as the XML binding's own nodes). Each is the private data of a script object
// of that class name; the serializer finds them by class name and reads or makes them. The
// ByteArray and VectorInt bindings (in bindings/) grow their script faces on top of these.
#pragma once

#include <js/RootingAPI.h>
#include <js/TypeDecls.h>
#include <js/Value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bindings/ByteArray.h"

namespace ktl::js {

// An AMF3 vector (markers 13 int, 14 uint, 15 double, 16 object) carried from a read to a write.
struct VectorIntJS {
    int32_t count = 0;
    bool fixed = false;
    int32_t kind = 0;
    JS::Heap<JSString*> typeName;  // element type name, for kind 16
    std::vector<JS::Heap<JS::Value>> elements;
};

// An AMF3 dictionary; values[i] belongs to keys[i].
struct DictionaryJS {
    int32_t count = 0;
    bool weakKeys = false;
    std::vector<JS::Heap<JS::Value>> keys;
    std::vector<JS::Heap<JS::Value>> values;
};

// The classes; each object owns its carrier and deletes it when finalized. ByteArray and
// VectorInt are defined in their bindings (VectorInt is a proxy class).
extern const JSClass& kByteArrayClass;  // "ByteArray"
extern const JSClass& kVectorIntClass;  // "VectorInt"
extern const JSClass kDictionaryClass;  // "Dictionary"

// New script objects that take the carrier over (deleted here when the object cannot be made).
JSObject* newByteArrayObject(JSContext* cx, RZByteArray* bytes);
JSObject* newVectorIntObject(JSContext* cx, VectorIntJS* vector);
// A Dictionary shows a script no properties and takes none.
JSObject* newDictionaryObject(DictionaryJS* dictionary, JSContext* cx);

// The carrier of an object of the class, or null (also for its bare prototype).
RZByteArray* getByteArray(JSObject* obj);
VectorIntJS* getVectorIntHook(JSObject* obj);
// The Dictionary's carrier on the object or its prototype chain.
DictionaryJS* getDictionary(JSContext* cx, JS::HandleObject obj);

}  // namespace ktl::js
