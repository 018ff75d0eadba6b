#include "typeconvertor.h"

#include "RZProcess.h"

namespace ktl::util {

void warnConversionOverflow(int kind) {
    if (kind == 0) return;
    rzAssertFailed("..\\..\\..\\util\\typeconvertor", 62);
}

}  // namespace ktl::util
