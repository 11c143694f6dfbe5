# lamivex_library(name SOURCES ...): a static library of one folder, with the
# repository root as its include folder.
function(lamivex_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS})
  else()
    # A folder whose classes are still to come: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
  endif()
endfunction()

# lamivex_test(name SOURCES ... LIBS ... [LABELS ...]): one GoogleTest binary,
# discovered by CTest. Label "slow" keeps a binary out of the sanitizer stage.
function(lamivex_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  include(GoogleTest)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}"
    ENVIRONMENT "LAMIVEX_REALDATA=${PROJECT_SOURCE_DIR}/../shared/realdata;QT_QPA_PLATFORM=offscreen")
endfunction()

# lamivex_qt_tests(prefix LIBS ... [CORE_LIBS ...] [CORE_TESTS ...]): every
# *Test.cpp of the calling folder is one test binary <prefix>_<Name>; files
# ending in CoreTest.cpp, and those named in CORE_TESTS, are headless: a main
# with a QCoreApplication, linked with CORE_LIBS and Qt Core only (no Qt
# Widgets); the others get a main with a QApplication (offscreen) and LIBS.
# The folder's other .cpp files (fixtures) are linked into each binary, so
# they must be headless where the folder has headless tests. Files ending in
# SlowTest.cpp are labelled "slow" (left out of the sanitizer stage).
function(lamivex_qt_tests prefix)
  cmake_parse_arguments(ARG "" "" "LIBS;CORE_LIBS;CORE_TESTS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB fixtures CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(tests)
    list(REMOVE_ITEM fixtures ${tests})
  endif()
  include(GoogleTest)
  foreach(source ${tests})
    get_filename_component(name ${source} NAME_WE)
    set(target ${prefix}_${name})
    if(name MATCHES "CoreTest$" OR name IN_LIST ARG_CORE_TESTS)
      add_executable(${target} ${source} ${fixtures} $<TARGET_OBJECTS:guisupport_coremain>)
      target_link_libraries(${target} PRIVATE ${ARG_CORE_LIBS} testsupport
        Qt5::Core GTest::gtest Threads::Threads)
    else()
      add_executable(${target} ${source} ${fixtures} $<TARGET_OBJECTS:guisupport_guimain>)
      target_link_libraries(${target} PRIVATE ${ARG_LIBS} guisupport testsupport
        Qt5::Widgets Qt5::Test GTest::gtest Threads::Threads)
    endif()
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    # Every test has a time limit: its main ends a test that runs longer
    # than LAMIVEX_TEST_TIME_LIMIT seconds, CTest the process after TIMEOUT.
    if(name MATCHES "SlowTest$")
      set(label slow)
      set(limit 1800)
    else()
      set(label unit)
      set(limit 300)
    endif()
    math(EXPR timeout "${limit} + 60")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} TIMEOUT ${timeout} ENVIRONMENT
      "LAMIVEX_REALDATA=${PROJECT_SOURCE_DIR}/../shared/realdata;QT_QPA_PLATFORM=offscreen;LAMIVEX_TEST_TIME_LIMIT=${limit}")
  endforeach()
endfunction()
