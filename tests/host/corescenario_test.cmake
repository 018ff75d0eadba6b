zel_test_label(tsan)
target_compile_definitions(${ZEL_TEST_TARGET} PRIVATE ZEL_README_PATH="${CMAKE_SOURCE_DIR}/README.md")
