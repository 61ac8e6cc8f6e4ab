# dunel_library(<name> [VISUAL] [DEPS <targets>...])
# One static library per folder: every *.cpp of the calling folder (not its
# subfolders) except *_test.cpp. The *_test.cpp files form one test binary
# <name>_tests whose CTest label is <name>.
function(dunel_library name)
  cmake_parse_arguments(ARG "VISUAL" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(_src ${_all})
  if(_tests)
    list(REMOVE_ITEM _src ${_tests})
  endif()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Qt6::Core Threads::Threads)
  if(ARG_VISUAL)
    target_link_libraries(${name} PUBLIC Qt6::Gui Qt6::Widgets)
  endif()
  if(_tests)
    add_executable(${name}_tests ${_tests})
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
endfunction()
