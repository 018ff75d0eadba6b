# librtmp's C codec (Debian librtmp-dev) runs in the same program as the yardstick; the bare
# engine context comes from the test support library.
pkg_check_modules(RTMP REQUIRED IMPORTED_TARGET librtmp)
target_link_libraries(${ZEL_BENCH_TARGET} PRIVATE PkgConfig::RTMP zel_test_support)
