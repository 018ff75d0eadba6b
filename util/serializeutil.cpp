#include "serializeutil.h"

namespace ktl::util {

FileReadException::~FileReadException() = default;

namespace detail {

void throwShortRead(uint32_t wanted, int64_t got) {
    throw FileReadException(RZString::fromFormat(u"stream read came short: wanted %lu bytes, got %I64d",
                                                 wanted, got));
}

}  // namespace detail

}  // namespace ktl::util
