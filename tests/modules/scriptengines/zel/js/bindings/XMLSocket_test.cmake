# The core's socket threads and the test's loopback server post into the script thread.
target_compile_options(${ZEL_TEST_TARGET} PRIVATE -Wno-dangling-pointer)
zel_test_label(tsan)
