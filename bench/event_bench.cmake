# Applications made through the adaptor, as the core makes them, on the stand-in core.
target_link_libraries(${ZEL_BENCH_TARGET} PRIVATE zel_test_support)
