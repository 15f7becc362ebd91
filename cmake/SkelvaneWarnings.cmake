# Project-wide warning flags; SKELVANE_WERROR turns them into errors (CI does).
function(skelvane_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
    if(SKELVANE_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt, in name order,
# so that each area owns its own build file. WINDOWS_SKIP names the folders that the Windows
# build leaves out (programs and tests that only run on Linux).
function(skelvane_add_subfolders)
  cmake_parse_arguments(S "" "" "WINDOWS_SKIP" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(WIN32 AND child IN_LIST S_WINDOWS_SKIP)
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
