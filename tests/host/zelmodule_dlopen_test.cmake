target_compile_definitions(${ZEL_TEST_TARGET} PRIVATE ZEL_LIBRARY_PATH="$<TARGET_FILE:zel>")
add_dependencies(${ZEL_TEST_TARGET} zel)
