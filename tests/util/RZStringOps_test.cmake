# The operations once more with interning on, so shared buffers go through every copy-on-write
# path: the pool limit is read once per process, the environment gives it.
gtest_discover_tests(${ZEL_TEST_TARGET} TEST_PREFIX "pooled64."
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 ENVIRONMENT "ZVR_STRING_POOL=64")
