# The test derives from RZJSHook, which the script host builds without RTTI (as the engine is).
target_compile_options(${ZEL_TEST_TARGET} PRIVATE -fno-rtti -Wno-dangling-pointer)
zel_test_label(tsan)
