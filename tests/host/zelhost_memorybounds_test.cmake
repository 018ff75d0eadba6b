target_compile_definitions(${ZEL_TEST_TARGET} PRIVATE ZELHOST_PATH="$<TARGET_FILE:zelhost>")
add_dependencies(${ZEL_TEST_TARGET} zelhost zel)
