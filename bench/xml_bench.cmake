# The tree benchmarks make documents on a bare engine context of the tests' support library.
target_link_libraries(${ZEL_BENCH_TARGET} PRIVATE zel_test_support)
zel_message_table(${ZEL_BENCH_TARGET})
target_compile_options(${ZEL_BENCH_TARGET} PRIVATE -Wno-dangling-pointer)
