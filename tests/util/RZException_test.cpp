/*
 * Checks that exceptions keep their status code, message and URL when copied, and that each
 * library type thrown here lands in a handler for RZException while a type derived straight from
 * the root passes on to the next handler. The second test passes throwing lambdas to one helper
 * that reports which handler ran.
 */
#include "RZException.h"

#include <gtest/gtest.h>

namespace {

// A class of another area that derives from the root only.
class OtherThrowable : public RZThrowable {};

TEST(RZException, CodesAndFieldsSurviveTheThrowCopy) {
    try {
        throw RZEncodingMismatch();
    } catch (const RZEncodingMismatch& e) {
        RZEncodingMismatch copy(e);
        EXPECT_EQ(copy.getStatusCode(), 0xc0000560u);
        EXPECT_TRUE(copy.getMessage().isEmpty());
    }
    RZBreakConnection brk;
    EXPECT_EQ(RZBreakConnection(brk).getStatusCode(), 0xc0000405u);

    RZString url(u"rtmp://host/app");
    ktl::util::InvalidURLException bad(url);
    // The exception must hold its own text: the copy below is taken after this change and still
    // has to give the old URL.
    url = u"changed";
    ktl::util::InvalidURLException copy(bad);
    EXPECT_EQ(copy.getURL(), u"rtmp://host/app");
    EXPECT_TRUE(copy.getMessage().isEmpty());

    RZScriptLoadError load(u"line 3: syntax error");
    EXPECT_EQ(RZScriptLoadError(load).getMessage(), u"line 3: syntax error");
}

TEST(RZException, EveryLibraryExceptionReachesAnRZExceptionHandler) {
    auto caughtAsException = [](auto&& thrower) {
        try {
            thrower();
        } catch (const RZException&) {
            return true;
        } catch (const RZThrowable&) {
            return false;
        }
        // Reached only if the lambda returns without throwing, which then counts as not caught.
        return false;
    };
    EXPECT_TRUE(caughtAsException([] { throw RZOutOfMemory(); }));
    EXPECT_TRUE(caughtAsException([] { throw RZVMOutOfMemory(u"Javascript : Out of memory"); }));
    EXPECT_TRUE(caughtAsException([] { throw RZScriptLoadError(u"x"); }));
    EXPECT_TRUE(caughtAsException([] { throw RZBreakConnection(); }));
    EXPECT_TRUE(caughtAsException([] { throw RZEncodingMismatch(); }));
    EXPECT_TRUE(caughtAsException([] { throw ktl::util::InvalidURLException(u"x"); }));
    EXPECT_FALSE(caughtAsException([] { throw OtherThrowable(); }));
}

}  // namespace
