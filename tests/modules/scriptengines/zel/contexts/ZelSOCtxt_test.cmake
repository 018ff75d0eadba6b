# Core threads post into the context at the same time.
target_compile_options(${ZEL_TEST_TARGET} PRIVATE -Wno-dangling-pointer)
zel_test_label(tsan)
# The probe derives from the context, which is built without RTTI.
target_compile_options(${ZEL_TEST_TARGET} PRIVATE -fno-rtti)
