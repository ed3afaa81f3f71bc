// Sanitiser throughput on one core: decode + strip + trim, the work done per service line.
// Prints items_per_second (= lines per second). Target: at least 1,000,000.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "log_text.hpp"

namespace {

// Four fixed lines, built once on the first call: a plain one, one wrapped in escape sequences,
// one ending in spaces and a carriage return, and one holding non-ASCII bytes.
const std::vector<std::string>& sample_lines() {
    static const std::vector<std::string> lines = {
        "2026-12-15T11:30:00.123+05:30  INFO marketdata: listening on 127.0.0.1:5001",
        "\x1b[2m2026-12-15T11:30:00.456+05:30\x1b[0m \x1b[32m INFO\x1b[0m "
        "\x1b[2minteractive\x1b[0m: order 1200041 filled qty=65 price=142.35",
        "2026-12-15T11:30:01.001+05:30  WARN marketdata: slow consumer, dropped 3 "
        "option_chain_delta frames   \r",
        "2026-12-15T11:30:01.002+05:30 DEBUG marketdata: NIFTY 26000 CE ltp=\xE2\x82\xB9"
        "118.40 oi=1,234,500 iv=0.1432 delta=0.512 gamma=0.0012 theta=-9.81 vega=12.3",
    };
    return lines;
}

void BM_SanitiseServiceLine(benchmark::State& state) {
    const auto& lines = sample_lines();
    std::size_t i = 0;
    for (auto _ : state) {
        // i++ & 3 cycles through the lines as 0, 1, 2, 3, 0 without a modulo, which works only
        // because there are exactly four.
        const std::string& raw = lines[i++ & 3];
        std::string text = kz::decode_utf8_lossy(raw);
        std::string message = kz::sanitise_log_line(kz::trim_end(text));
        // Keeps the result observable so the compiler cannot drop the decode, trim and strip work.
        benchmark::DoNotOptimize(message);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SanitiseServiceLine);

}  // namespace

BENCHMARK_MAIN();
