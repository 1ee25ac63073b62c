# Shared compile settings for our own targets.

# Warnings, sanitizers and the generated build settings for one of our targets.
function(vantrel_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(VANTREL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # Asio's cancellation_signal::emit() clashes with Qt's emit keyword.
  target_compile_definitions(${target} PRIVATE QT_NO_EMIT)
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
endfunction()

if(VANTREL_SANITIZE)
  string(REPLACE ";" "," _san "${VANTREL_SANITIZE}")
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_san})
endif()

# Registers a GoogleTest executable with CTest. Usage:
#   vantrel_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l] [ENV K=V ...] [WRAPPER cmd...])
function(vantrel_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV;WRAPPER" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  vantrel_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vantrel_testing GTest::gtest GTest::gmock)
  add_test(NAME ${name} COMMAND ${T_WRAPPER} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VANTREL_SOURCE_DIR=${CMAKE_SOURCE_DIR};VANTREL_BINARY_DIR=${CMAKE_BINARY_DIR};${T_ENV}"
    TIMEOUT 600)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Makes the headers among the given files (paths relative to this folder) includable as
# "<path under app/>" by the target and whatever links it, and nothing else of app/: each header
# is linked into <build>/include/<target>/, the target's public include folder.
function(vantrel_expose_headers target)
  file(RELATIVE_PATH _folder ${PROJECT_SOURCE_DIR}/app ${CMAKE_CURRENT_SOURCE_DIR})
  set(_root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${_root})  # no link outlives its header
  file(MAKE_DIRECTORY ${_root})
  foreach(_file ${ARGN})
    if(_file MATCHES "\\.h$")
      set(_link ${_root}/${_folder}/${_file})
      get_filename_component(_dir ${_link} DIRECTORY)
      file(MAKE_DIRECTORY ${_dir})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${_file} ${_link} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${_root})
endfunction()

# A static library of the listed sources and headers of this folder under app/; INTERNAL headers
# are for its own sources only (included by file name).
# Usage: vantrel_library(NAME SOURCES a.cpp a.h ... [INTERNAL b.h ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(vantrel_library name)
  cmake_parse_arguments(L "" "" "SOURCES;INTERNAL;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES} ${L_INTERNAL})
  vantrel_target_defaults(${name})
  vantrel_expose_headers(${name} ${L_SOURCES})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE ${L_PRIVATE_LIBS})
endfunction()

# A libFuzzer target (clang, `fuzz` preset) compiled from the given sources directly, so that
# all of them are instrumented and no library with Qt comes along. Any report of the
# sanitizers ends the run. Usage: vantrel_add_fuzzer(NAME SOURCES a.cpp b.cpp [LIBS lib...])
function(vantrel_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  vantrel_target_defaults(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/app)
  target_compile_options(${name} PRIVATE
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()
