# Statuses come from the core thread into the test thread, and are handed on on the script thread.
target_compile_options(${ZEL_TEST_TARGET} PRIVATE -Wno-dangling-pointer)
zel_test_label(tsan)
