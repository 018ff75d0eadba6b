# librtmp's AMF0 codec is the yardstick (Debian librtmp-dev).
pkg_check_modules(RTMP REQUIRED IMPORTED_TARGET librtmp)
target_link_libraries(${ZEL_BENCH_TARGET} PRIVATE PkgConfig::RTMP)
