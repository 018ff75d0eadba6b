# Two applications' script threads and both core workers meet in the connection between them.
target_compile_options(${ZEL_TEST_TARGET} PRIVATE -Wno-dangling-pointer)
zel_test_label(tsan)
