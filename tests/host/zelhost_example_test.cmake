target_compile_definitions(${ZEL_TEST_TARGET} PRIVATE ZELHOST_PATH="$<TARGET_FILE:zelhost>"
                                                      ZEL_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")
add_dependencies(${ZEL_TEST_TARGET} zelhost zel)
