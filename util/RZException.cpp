#include "RZException.h"

// Out of line, so each class has one home for its virtual table.
RZThrowable::~RZThrowable() = default;
RZException::~RZException() = default;
RZOutOfMemory::~RZOutOfMemory() = default;
RZVMOutOfMemory::~RZVMOutOfMemory() = default;
RZScriptLoadError::~RZScriptLoadError() = default;
RZBreakConnection::~RZBreakConnection() = default;
RZEncodingMismatch::~RZEncodingMismatch() = default;
ktl::util::InvalidURLException::~InvalidURLException() = default;
