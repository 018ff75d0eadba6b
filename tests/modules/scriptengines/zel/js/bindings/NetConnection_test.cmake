# Far-side events come from the test thread (as from a core thread) into the script thread.
target_compile_options(${ZEL_TEST_TARGET} PRIVATE -Wno-dangling-pointer)
zel_test_label(tsan)
