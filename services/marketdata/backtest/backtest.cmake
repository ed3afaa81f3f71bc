add_library(kz_backtest STATIC
  backtest/crossover_replay.cpp)
target_include_directories(kz_backtest PUBLIC backtest)
target_link_libraries(kz_backtest PUBLIC kz_marketdata_core)

kz_add_gtest(kz_backtest_test
  SOURCES backtest/tests/fixture_replay_test.cpp
  LIBS kz_backtest)
target_compile_definitions(kz_backtest_test PRIVATE
  KZ_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/fixtures/crossover")
