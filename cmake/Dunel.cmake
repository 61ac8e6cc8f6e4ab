# Compiles the target's sources in batches, each batch one translation unit:
# the heavy headers (Qt, the standard library, GoogleTest) are read once per
# batch instead of once per file. Names in anonymous namespaces must
# therefore be unique within a library.
function(dunel_unity target)
  if(DUNEL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # A batch includes its sources, so GCC takes a fixture in an anonymous
    # namespace of a test file for one in a header and warns of its tests.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# A test program: batched like the libraries, and its own code built for
# building speed; the libraries it tests keep the full optimisation of the
# release build.
function(dunel_test_program target)
  dunel_unity(${target})
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O1>)
endfunction()

# dunel_library(<name> [VISUAL] [EXCLUDE <files>...] [DEPS <targets>...] [TEST_DEPS <targets>...])
# One static library per folder: every *.cpp of the calling folder (not its
# subfolders) except *_test.cpp, *_fuzz.cpp and the files named by EXCLUDE
# (a program's entry that sits in the folder). The *_test.cpp files form one
# test binary <name>_tests whose CTest label is <name>. Each *_fuzz.cpp is a
# libFuzzer program of its own, built only with DUNEL_FUZZ. A folder without
# sources yet defines nothing.
function(dunel_library name)
  cmake_parse_arguments(ARG "VISUAL" "" "EXCLUDE;DEPS;TEST_DEPS;FUZZ_DEPS" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB _fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_fuzz.cpp)
  set(_src ${_all})
  if(_tests)
    list(REMOVE_ITEM _src ${_tests})
  endif()
  if(_fuzzers)
    list(REMOVE_ITEM _src ${_fuzzers})
  endif()
  foreach(_x ${ARG_EXCLUDE})
    list(REMOVE_ITEM _src ${CMAKE_CURRENT_SOURCE_DIR}/${_x})
  endforeach()
  set(_cpp ${_src})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  if(NOT _cpp)
    return()
  endif()
  # A library of ours that has no sources yet is not a target: leave it out.
  foreach(_kind DEPS TEST_DEPS FUZZ_DEPS)
    set(_kept)
    foreach(_d ${ARG_${_kind}})
      if(TARGET ${_d} OR NOT _d IN_LIST DUNEL_LIBRARY_NAMES)
        list(APPEND _kept ${_d})
      endif()
    endforeach()
    set(ARG_${_kind} ${_kept})
  endforeach()
  add_library(${name} STATIC ${_src})
  dunel_unity(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Qt6::Core Threads::Threads)
  if(ARG_VISUAL)
    target_link_libraries(${name} PUBLIC Qt6::Gui Qt6::Widgets)
  endif()
  if(_tests)
    add_executable(${name}_tests ${_tests})
    dunel_test_program(${name}_tests)
    if(ARG_VISUAL)
      target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} dunel_testmain_gui)
    else()
      target_link_libraries(${name}_tests PRIVATE ${name} ${ARG_TEST_DEPS} dunel_testmain)
    endif()
    gtest_discover_tests(${name}_tests
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${name} ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
      TEST_PREFIX "${name}."
      DISCOVERY_TIMEOUT 60)
  endif()
  if(DUNEL_FUZZ AND _fuzzers AND NOT ARG_VISUAL)
    foreach(_f ${_fuzzers})
      get_filename_component(_fname ${_f} NAME_WE)
      add_executable(${_fname} ${_f})
      target_link_libraries(${_fname} PRIVATE ${name} ${ARG_FUZZ_DEPS})
      target_link_options(${_fname} PRIVATE -fsanitize=fuzzer)
      add_dependencies(dunel_fuzzers ${_fname})
      set_property(GLOBAL APPEND PROPERTY DUNEL_FUZZERS "$<TARGET_FILE:${_fname}>")
    endforeach()
  endif()
endfunction()

# Writes <build>/fuzzers.txt: one fuzzer program per line, for the test
# command's smoke runs.
function(dunel_write_fuzzer_list)
  get_property(_list GLOBAL PROPERTY DUNEL_FUZZERS)
  string(REPLACE ";" "\n" _text "${_list}")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzzers.txt CONTENT "${_text}\n")
endfunction()
