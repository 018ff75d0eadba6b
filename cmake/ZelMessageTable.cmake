# The message table (util/platform/zelmessages.txt) must sit beside every program and library that
# logs: the logger looks for it in the executable's folder, then in the folder of the library.
#
#   zel_message_table(<target> [INSTALL_DESTINATION <dir>])
#
# copies the table into the target's output folder whenever it changes (one copy per folder,
# however many targets share it) and, with INSTALL_DESTINATION, installs it there too.
get_filename_component(table ${CMAKE_CURRENT_LIST_DIR}/../util/platform/zelmessages.txt ABSOLUTE)
# Seen by callers in every directory.
set(ZEL_MESSAGE_TABLE ${table} CACHE INTERNAL "The message table")

function(zel_message_table target)
  cmake_parse_arguments(ARG "" "INSTALL_DESTINATION" "" ${ARGN})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  else()
    get_target_property(dir ${target} LIBRARY_OUTPUT_DIRECTORY)
  endif()
  if(NOT dir)
    if(type STREQUAL "EXECUTABLE" AND CMAKE_RUNTIME_OUTPUT_DIRECTORY)
      set(dir ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    elseif(NOT type STREQUAL "EXECUTABLE" AND CMAKE_LIBRARY_OUTPUT_DIRECTORY)
      set(dir ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
    else()
      get_target_property(dir ${target} BINARY_DIR)
    endif()
  endif()
  set(out ${dir}/zelmessages.txt)
  string(MD5 key ${out})
  set(copy_target zel_message_table_${key})
  if(NOT TARGET ${copy_target})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZEL_MESSAGE_TABLE} ${out}
      DEPENDS ${ZEL_MESSAGE_TABLE}
      COMMENT "Message table beside ${target}")
    add_custom_target(${copy_target} DEPENDS ${out})
  endif()
  add_dependencies(${target} ${copy_target})
  if(ARG_INSTALL_DESTINATION)
    install(FILES ${ZEL_MESSAGE_TABLE} DESTINATION ${ARG_INSTALL_DESTINATION})
  endif()
endfunction()
