# kz_product_executable(<target>): put a shipped executable into build/bin.
function(kz_product_executable target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KZ_BIN_DIR})
endfunction()

# kz_add_gtest(<target> SOURCES ... LIBS ...): a GoogleTest executable registered with CTest,
# one CTest entry per test case.
function(kz_add_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${ARG_PROPERTIES})
endfunction()
