# Warnings, exact floating point and sanitizers for the project's own
# targets only.
function(sorvanel_target_defaults target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /fp:precise)
    if(SORVANEL_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
      -Wcast-align -Wformat=2
      # The analysis rounds each step as written; no fused multiply-adds.
      -ffp-contract=off)
    # 32-bit x86 would otherwise compute in x87's 80 bits and round some
    # results (a velocity at 127) unlike every other build.
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|X86|i[3-6]86)$")
      target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
    endif()
    if(SORVANEL_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
      # GCC 12 reports these falsely inside the standard library's inlined
      # copies at -O3; they stay visible as warnings.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
        target_compile_options(${target} PRIVATE -Wno-error=restrict -Wno-error=stringop-overflow)
      endif()
    endif()
    if(SORVANEL_SANITIZE)
      target_compile_options(${target} PRIVATE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
      target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    endif()
  endif()
endfunction()

# Every folder of the program's own code. The tests, benchmarks and fuzz
# targets are its clients: they may include any of these and tests/support,
# never another test folder (sorvanel_client_layer).
set(SORVANEL_SOURCE_FOLDERS settings platform platform/qt platform/win32 tempo midi conversion spectrum
    spectrum/simd neural neural/simd picture picture/record resources ui app winapp cli)

# sorvanel_layer(target [FOLDER folder] MAY_INCLUDE folder...): the build
# fails when a source (.h, .cpp or .inc) in the target's folder, or in
# FOLDER (a subfolder built into the same target), includes a header of any
# other folder than those named, so that the layers keep their direction.
# A folder is checked once, with the rules of its first target.
function(sorvanel_layer target)
  cmake_parse_arguments(arg "" "FOLDER" "MAY_INCLUDE" ${ARGN})
  if(arg_FOLDER)
    set(dir ${PROJECT_SOURCE_DIR}/${arg_FOLDER})
  else()
    set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.h ${dir}/*.cpp ${dir}/*.inc)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
  string(REPLACE "/" "_" tag "${folder}")
  if(TARGET ${tag}_includes)
    add_dependencies(${target} ${tag}_includes)
    return()
  endif()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${tag}.includes-checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DFOLDER=${folder}
            "-DALLOWED=${arg_MAY_INCLUDE}" -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
    COMMENT "Checking the includes of ${folder}/"
    VERBATIM)
  add_custom_target(${tag}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${tag}_includes)
endfunction()

# sorvanel_client_layer(target [FOLDER folder]): the include check of a test,
# benchmark or fuzz folder (the target's, or FOLDER): the program's folders
# and tests/support.
function(sorvanel_client_layer target)
  cmake_parse_arguments(arg "" "FOLDER" "" ${ARGN})
  set(folder_arguments)
  if(arg_FOLDER)
    set(folder_arguments FOLDER ${arg_FOLDER})
  endif()
  sorvanel_layer(${target} ${folder_arguments} MAY_INCLUDE ${SORVANEL_SOURCE_FOLDERS} tests/support)
endfunction()
