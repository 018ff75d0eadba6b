# librtmp's AMF0 codec is the independent peer (Debian librtmp-dev).
pkg_check_modules(RTMP REQUIRED IMPORTED_TARGET librtmp)
target_link_libraries(${ZEL_TEST_TARGET} PRIVATE PkgConfig::RTMP)
