target_compile_options(${ZEL_TEST_TARGET} PRIVATE -Wno-dangling-pointer)
