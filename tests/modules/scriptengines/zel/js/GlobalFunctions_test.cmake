target_compile_options(${ZEL_TEST_TARGET} PRIVATE -Wno-dangling-pointer)
# Timers started through the stand-in core; the script thread waits on the core's results.
zel_test_label(tsan)
