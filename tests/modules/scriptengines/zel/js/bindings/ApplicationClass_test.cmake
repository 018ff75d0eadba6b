# The test derives from RZJSHook, which the script host builds without RTTI (as the engine is).
target_compile_options(${ZEL_TEST_TARGET} PRIVATE -fno-rtti -Wno-dangling-pointer)
# Events and answers come from the test thread into the script thread.
zel_test_label(tsan)
