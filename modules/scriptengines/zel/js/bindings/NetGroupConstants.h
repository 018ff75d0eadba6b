// The text constants of NetGroup: send results, send modes, receive modes and replication
// strategies, each class holding its constants as read-only, permanent static strings. Each
// constant's number is the core's number for the same meaning.
#pragma once

#include <js/TypeDecls.h>

#include <cstdint>

namespace ktl::js {

// The texts of the core's numbers; null for a number without one.
const char* sendResultText(int32_t result);
const char* receiveModeText(int32_t mode);
const char* replicationStrategyText(int32_t strategy);

// Registers the four constant classes; false at the first that fails.
bool initNetGroupConstantClasses(JSContext* cx, JS::HandleObject global);

}  // namespace ktl::js
