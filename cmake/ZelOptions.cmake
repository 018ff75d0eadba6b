# Warnings and sanitizer flags shared by every target.
add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # False positives on engine rooting types with g++ 12.
  add_compile_options(-Wno-dangling-pointer)
endif()

if(ZEL_SANITIZE AND ZEL_TSAN)
  message(FATAL_ERROR "ZEL_SANITIZE and ZEL_TSAN cannot be combined")
endif()
if(ZEL_SANITIZE)
  # No vptr check: the engine bindings are built without RTTI (the engine library has none), so
  # vtables of shared templates may come without type information and the check misfires.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()
if(ZEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(ZEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZEL_FUZZ needs clang (configure with CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()
