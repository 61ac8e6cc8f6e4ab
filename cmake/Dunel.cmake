# Compiles the target's sources in batches, each batch one translation unit:
# the heavy headers (Qt, the standard library, GoogleTest) are read once per
# batch instead of once per file. Names in anonymous namespaces must
# therefore be unique within a library.
function(dunel_unity target)
  if(DUNEL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${DUNEL_UNITY_BATCH})
    # A batch includes its sources, so GCC takes a fixture in an anonymous
    # namespace of a test file for one in a header and warns of its tests.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# A test program: batched like the libraries, and its own code built
# without optimisation, for building speed (a quarter less compile time
# than -O1, the same test time); the libraries it tests keep the
# optimisation of their tree.
function(dunel_test_program target)
  dunel_unity(${target})
  _dunel_test_options(${target})
endfunction()
# (The property also leaves the fuzzers' coverage out: see DUNEL_FUZZ.)
function(_dunel_test_options target)
  target_compile_options(${target} PRIVATE -O0)
  set_property(TARGET ${target} PROPERTY DUNEL_TEST_PROGRAM ON)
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
    # A case named by its parameter keeps that name alone: the printed value
    # (with its addresses) would make the name differ from run to run.
    gtest_discover_tests(${name}_tests
      NO_PRETTY_VALUES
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

# Precompiled headers: the standard library, Qt and GoogleTest headers that
# most sources include, parsed once per tree instead of once per batch.
# Each kind of target (library or test program, Qt Core or Qt Widgets)
# reuses the header of one small target built with its own flags, since a
# precompiled header serves only compilations with the same optimisation,
# sanitizer and code-generation options. Sources must still include what
# they use: the naming check's tree parses them without these headers.
set(_dunel_pch_core
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint> <cstring>
  <deque> <functional> <limits> <map> <memory> <mutex> <optional> <set> <shared_mutex> <span>
  <string> <string_view> <thread> <unordered_map> <utility> <vector>
  <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject> <QPointer>
  <QRegularExpression> <QString> <QStringList> <QTimer> <QVariant>)
set(_dunel_pch_gui
  <QAction> <QApplication> <QCheckBox> <QComboBox> <QDialog> <QFontMetrics> <QGroupBox>
  <QHBoxLayout> <QHeaderView> <QImage> <QKeyEvent> <QLabel> <QLineEdit> <QListWidget> <QMenu>
  <QMouseEvent> <QPainter> <QPlainTextEdit> <QPushButton> <QScreen> <QTabWidget> <QToolBar>
  <QToolButton> <QTreeWidget> <QVBoxLayout> <QWidget>)
set(_dunel_pch_test <gtest/gtest.h> <QTemporaryDir>)

# The Qt and GoogleTest targets whose headers <target> compiles against:
# its own links and what they pass on (not link-only dependencies).
function(_dunel_compile_deps target out)
  set(_queue ${target})
  set(_seen)
  set(_found)
  while(_queue)
    list(POP_FRONT _queue _t)
    if(_t IN_LIST _seen)
      continue()
    endif()
    list(APPEND _seen ${_t})
    get_target_property(_alias ${_t} ALIASED_TARGET)
    if(_alias)
      list(APPEND _queue ${_alias})
      continue()
    endif()
    if(_t MATCHES "^(Qt6::(Core|Gui|Widgets)|GTest::(gtest|GTest))$")
      list(APPEND _found ${CMAKE_MATCH_1})
    endif()
    if(_t STREQUAL target)
      get_target_property(_libs ${_t} LINK_LIBRARIES)
    else()
      get_target_property(_libs ${_t} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(_d IN LISTS _libs)
      if(NOT _d MATCHES "^\\$<" AND TARGET ${_d})
        list(APPEND _queue ${_d})
      endif()
    endforeach()
  endwhile()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

function(_dunel_pch_targets dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _dunel_pch_targets(${_sub} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level CMakeLists.txt, when every target
# exists; must run in the top-level directory, whose compile options every
# target shares.
function(dunel_precompiled_headers)
  if(NOT DUNEL_PCH)
    return()
  endif()
  _dunel_pch_targets(${PROJECT_SOURCE_DIR} _targets)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    # A target may opt out, or precompile headers of its own.
    get_target_property(_skip ${_t} DUNEL_NO_PCH)
    get_target_property(_own ${_t} PRECOMPILE_HEADERS)
    get_target_property(_reuse ${_t} PRECOMPILE_HEADERS_REUSE_FROM)
    if(_skip OR _own OR _reuse)
      continue()
    endif()
    _dunel_compile_deps(${_t} _deps)
    if(NOT "Qt6::Core" IN_LIST _deps)
      continue()
    endif()
    set(_kind core)
    if("Qt6::Widgets" IN_LIST _deps)
      set(_kind gui)
    endif()
    get_target_property(_test ${_t} DUNEL_TEST_PROGRAM)
    if(_test AND ("GTest::gtest" IN_LIST _deps OR "GTest::GTest" IN_LIST _deps))
      set(_kind test_${_kind})
    endif()
    set(_donor dunel_pch_${_kind})
    if(NOT TARGET ${_donor})
      set(_src ${PROJECT_BINARY_DIR}/pch/${_kind}.cpp)
      file(CONFIGURE OUTPUT ${_src} CONTENT "// Builds the precompiled header of the ${_kind} targets.\n")
      add_library(${_donor} OBJECT ${_src})
      set_target_properties(${_donor} PROPERTIES AUTOMOC OFF DUNEL_NO_PCH ON)
      set(_headers ${_dunel_pch_core})
      target_link_libraries(${_donor} PRIVATE Qt6::Core)
      if(_kind MATCHES "gui")
        list(APPEND _headers ${_dunel_pch_gui})
        target_link_libraries(${_donor} PRIVATE Qt6::Widgets)
      endif()
      if(_kind MATCHES "^test_")
        list(APPEND _headers ${_dunel_pch_test})
        target_link_libraries(${_donor} PRIVATE GTest::gtest)
        _dunel_test_options(${_donor})
      endif()
      # Without the times of the headers in it, a clang header that ccache
      # restores is still taken.
      target_compile_options(${_donor} PRIVATE $<$<CXX_COMPILER_ID:Clang>:-Xclang -fno-pch-timestamp>)
      target_precompile_headers(${_donor} PRIVATE ${_headers})
    endif()
    target_precompile_headers(${_t} REUSE_FROM ${_donor})
    # Most targets' moc collections are empty: loading the header would
    # cost more than it saves.
    get_target_property(_bin ${_t} BINARY_DIR)
    set_source_files_properties(${_bin}/${_t}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${_t}
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
endfunction()
