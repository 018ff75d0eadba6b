target_compile_definitions(${ZEL_TEST_TARGET} PRIVATE
  ZEL_LIBRARY_DIR="$<TARGET_FILE_DIR:zel>" ZEL_HOST_DIR="$<TARGET_FILE_DIR:zelhost>"
  ZEL_TABLE_SOURCE="${ZEL_MESSAGE_TABLE}")
add_dependencies(${ZEL_TEST_TARGET} zel zelhost)
