# Helpers shared by every folder's CMakeLists.txt.

# Adds every folder below `root` (at any depth) that holds a CMakeLists.txt.
function(kavri_add_child_folders root)
  file(GLOB_RECURSE lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list_file IN LISTS lists)
    get_filename_component(folder ${list_file} DIRECTORY)
    add_subdirectory(${folder})
  endforeach()
endfunction()

# kavri_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [ENVIRONMENT <VAR=value...>])
# One GoogleTest executable, registered with CTest test by test. LABELS threads marks tests that
# cross threads or queues: the thread-sanitizer build (tests/tsan.sh) builds the target
# kavri_thread_tests and runs `ctest -L threads`.
function(kavri_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  set(properties TIMEOUT 300)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  if("threads" IN_LIST ARG_LABELS)
    if(NOT TARGET kavri_thread_tests)
      add_custom_target(kavri_thread_tests)
    endif()
    add_dependencies(kavri_thread_tests ${name})
  endif()
endfunction()

# kavri_benchmark(<name> SOURCES <files...> LIBS <targets...> [RUN <args...>])
# A benchmark program; RUN gives the arguments the run command uses for a short run.
# The runs are listed, one per line, in <build>/benchmarks.txt.
function(kavri_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;RUN" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
  list(JOIN ARG_RUN " " run_args)
  file(APPEND ${CMAKE_BINARY_DIR}/benchmarks.txt "${CMAKE_BINARY_DIR}/bench-bin/${name} ${run_args}\n")
endfunction()
