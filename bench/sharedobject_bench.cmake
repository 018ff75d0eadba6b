# The send events run through a real machine: the test harness makes it.
target_link_libraries(${ZEL_BENCH_TARGET} PRIVATE zel_test_support)
target_compile_options(${ZEL_BENCH_TARGET} PRIVATE -Wno-dangling-pointer)
