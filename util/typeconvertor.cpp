#include "typeconvertor.h"

#include <cmath>
#include <limits>

#include "DiagnosticMessage.h"
#include "RZDiagnosticLogger.h"
#include "RZProcess.h"
#include "RZStackWalker.h"

namespace ktl::util {

namespace {
// In double precision both sums are exactly +-2^63.
const double kLowerBound = static_cast<double>(std::numeric_limits<int64_t>::min()) - 1.0;
const double kUpperBound = static_cast<double>(std::numeric_limits<int64_t>::max()) + 1.0;
}  // namespace

void warnConversionOverflow(int kind) {
    if (kind == 0) return;
    // Frames 3 to 7: the caller of the checked conversion and a few above it.
    RZString trace(u"Backtrace = ");
    trace += getBacktrace(7, 3).c_str();
    WarningMessage message(258, 0x800005E6, RZString(kind == 1 ? u" Negative " : u" Positive "), trace);
    DiagnosticLogger::getLogger()->writeToSinks(message, DiagnosticMessage::Warning);
    rzAssertFailed("..\\..\\..\\util\\typeconvertor", 62);
}

int classifyInt64Range(double value) {
    if (value <= kLowerBound) return 1;
    if (value >= kUpperBound) return 2;
    return 0;
}

int isBelowInt64Range(double value) { return value <= kLowerBound ? 1 : 0; }
int isAboveInt64Range(double value) { return value >= kUpperBound ? 2 : 0; }
int64_t int64Min() { return std::numeric_limits<int64_t>::min(); }
int64_t int64Max() { return std::numeric_limits<int64_t>::max(); }

void checkInt64Range(double value) { warnConversionOverflow(classifyInt64Range(value)); }

double truncate(double value) { return value < 0 ? std::ceil(value) : std::floor(value); }

int64_t castToInt64(double value) {
    // What the processor's conversion gives, without the undefined behaviour of a C++ cast.
    if (std::isnan(value) || classifyInt64Range(value) != 0) return int64Min();
    return static_cast<int64_t>(value);
}

int64_t toInt64(double value) {
    int kind = classifyInt64Range(value);
    warnConversionOverflow(kind);
    if (kind == 1) return int64Min();
    // Positive overflow saturates as the negative side does (the raw conversion would give the
    // minimum value, turning a huge positive number into the most negative one).
    if (kind == 2) return int64Max();
    if (std::isnan(value)) return int64Min();
    return static_cast<int64_t>(truncate(value));
}

}  // namespace ktl::util
