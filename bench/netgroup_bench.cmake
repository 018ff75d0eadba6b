# Runs scripts on a real machine through the tests' application harness.
target_link_libraries(${ZEL_BENCH_TARGET} PRIVATE zel_test_support)
zel_message_table(${ZEL_BENCH_TARGET})
target_compile_options(${ZEL_BENCH_TARGET} PRIVATE -Wno-dangling-pointer)
