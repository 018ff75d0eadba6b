# The fixture configuration folder of the substitution tests.
target_compile_definitions(${ZEL_TEST_TARGET} PRIVATE
  ZEL_CONFIG_FIXTURES="${CMAKE_CURRENT_LIST_DIR}/fixtures/config")
