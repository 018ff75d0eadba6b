# Runs scripts on a real machine through the tests' application harness and loopback server.
target_link_libraries(${ZEL_BENCH_TARGET} PRIVATE zel_test_support)
zel_message_table(${ZEL_BENCH_TARGET})
