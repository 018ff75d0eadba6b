// The SHA256 class: a static computeDigest(byteArray) giving the SHA-256 digest of the array's
// bytes (0 to its length, the position aside) as 64 lower-case hexadecimal digits. `new SHA256()`
// gives an empty object; the class has nothing else.
#pragma once

#include <js/TypeDecls.h>

namespace ktl::js {
extern const JSClass kSHA256Class;
}  // namespace ktl::js
