add_library(kz_backtest STATIC
  backtest/crossover_replay.cpp
  backtest/session_source.cpp
  backtest/backtest_result.cpp
  backtest/backtest_jobs.cpp)
target_include_directories(kz_backtest PUBLIC backtest)
target_link_libraries(kz_backtest PUBLIC kz_marketdata_core)

kz_add_gtest(kz_backtest_test
  SOURCES backtest/tests/fixture_replay_test.cpp backtest/tests/replay_rules_test.cpp
          backtest/tests/session_source_test.cpp backtest/tests/recorded_jobs_test.cpp
  LIBS kz_backtest)
target_compile_definitions(kz_backtest_test PRIVATE
  KZ_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/fixtures/crossover")

add_executable(backtest backtest/backtest_cli.cpp)
target_link_libraries(backtest PRIVATE kz_backtest)
kz_product_executable(backtest)

kz_add_gtest(kz_backtest_process_test
  SOURCES backtest/tests/jobs_process_test.cpp
  LIBS kz_service_testing)
target_compile_definitions(kz_backtest_process_test PRIVATE
  KZ_MARKETDATA_BIN="$<TARGET_FILE:marketdata>")
add_dependencies(kz_backtest_process_test marketdata)

kz_add_gtest(kz_backtest_cli_test
  SOURCES backtest/tests/cli_test.cpp
  LIBS kz_service_common)
target_compile_definitions(kz_backtest_cli_test PRIVATE
  KZ_BACKTEST_BIN="$<TARGET_FILE:backtest>"
  KZ_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/fixtures/crossover")
add_dependencies(kz_backtest_cli_test backtest)
