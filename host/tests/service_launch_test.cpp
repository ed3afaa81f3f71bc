/*
 * Checks the pure helpers behind service launching: the fixed two-entry service table, the
 * executable path beside the host, choosing a base folder from candidate callables, deriving a
 * launch record's file paths, and building a service's environment. None of these start a process.
 * Each is compared with literal values, so a changed port, file name or variable order fails here.
 */
#include "service_launch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using testing::ElementsAre;
using testing::Pair;

TEST(ServiceTable, LaunchesMarketDataThenInteractive) {
    // Index order is the launch order named by the test, and each entry carries a fixed port.
    ASSERT_EQ(kServiceTable.size(), 2u);
    EXPECT_EQ(kServiceTable[0].name, "marketdata");
    EXPECT_EQ(kServiceTable[0].port, 5001);
    EXPECT_EQ(kServiceTable[1].name, "interactive");
    EXPECT_EQ(kServiceTable[1].port, 5002);
}

TEST(ServiceExecutable, IsTheBareNameBesideTheHost) {
    EXPECT_EQ(service_executable("/opt/kz/bin", "marketdata"), "/opt/kz/bin/marketdata");
}

TEST(ResolveBaseFolder, TakesTheFirstCandidateThatAnswers) {
    auto none = []() -> std::optional<std::filesystem::path> { return std::nullopt; };
    auto empty = []() -> std::optional<std::filesystem::path> { return std::filesystem::path(); };
    auto a = []() -> std::optional<std::filesystem::path> { return "/a"; };
    auto b = []() -> std::optional<std::filesystem::path> { return "/b"; };
    // Candidates are tried in order. One returning nullopt or an empty path is skipped, as is a
    // null callable. With no candidate answering, or an empty list, the result is ".".
    EXPECT_EQ(resolve_base_folder({a, b}), "/a");
    EXPECT_EQ(resolve_base_folder({none, empty, b}), "/b");
    EXPECT_EQ(resolve_base_folder({none, nullptr}), ".");
    EXPECT_EQ(resolve_base_folder({}), ".");
}

TEST(LaunchRecord, DerivesTheFileLocationsFromTheBaseFolder) {
    // Worked case: base /srv/kz yields config.ini and .env directly inside it, the runtime folder
    // is the base itself, and ready starts false.
    const auto record = make_launch_record("interactive", 5002, "/srv/kz");
    EXPECT_EQ(record.service, "interactive");
    EXPECT_EQ(record.port, 5002);
    EXPECT_EQ(record.runtime_folder_text, "/srv/kz");
    EXPECT_EQ(record.config_path_text, "/srv/kz/config.ini");
    EXPECT_EQ(record.env_file_path_text, "/srv/kz/.env");
    EXPECT_FALSE(record.ready);
}

TEST(LaunchRecord, WritesAnUndecodableFolderNameWithReplacementCharacters) {
    // A byte that is not valid UTF-8 in the folder name appears as the replacement character in
    // every derived text field, and the rest of the path is kept.
    const auto record = make_launch_record("marketdata", 5001, "/tmp/k\xFFz");
    EXPECT_EQ(record.runtime_folder_text, "/tmp/k\xEF\xBF\xBDz");
    EXPECT_EQ(record.config_path_text, "/tmp/k\xEF\xBF\xBDz/config.ini");
}

TEST(ServiceEnvironment, SetsTheServiceVariablesInTableOrder) {
    const auto record = make_launch_record("marketdata", 5001, "/srv/kz");
    // Eight variables in a fixed order. The port and the three paths are text taken from the
    // record; the four output-style settings are constants.
    EXPECT_THAT(service_variables(record),
                ElementsAre(Pair("NO_COLOR", "1"), Pair("CLICOLOR", "0"),
                            Pair("CLICOLOR_FORCE", "0"), Pair("XTS_LOG_STYLE", "never"),
                            Pair("XTS_PORT", "5001"), Pair("XTS_RUNTIME_DIR", "/srv/kz"),
                            Pair("XTS_CONFIG_PATH", "/srv/kz/config.ini"),
                            Pair("XTS_ENV_PATH", "/srv/kz/.env")));
}

TEST(ServiceEnvironment, KeepsTheHostEnvironmentAndOverridesWhatTheHostSets) {
    const auto record = make_launch_record("interactive", 5002, "/srv/kz");
    const Environment host{
        {"PATH", "/usr/bin"}, {"XTS_PORT", "9999"}, {"NO_COLOR", "0"}, {"HOME", "/root"}};
    // Host variables keep their host order. Any that the service list also sets (XTS_PORT 9999
    // becomes 5002, NO_COLOR 0 becomes 1) have their value replaced in place. The remaining
    // service variables are appended in table order.
    EXPECT_THAT(
        service_environment(host, record),
        ElementsAre(Pair("PATH", "/usr/bin"), Pair("XTS_PORT", "5002"), Pair("NO_COLOR", "1"),
                    Pair("HOME", "/root"), Pair("CLICOLOR", "0"), Pair("CLICOLOR_FORCE", "0"),
                    Pair("XTS_LOG_STYLE", "never"), Pair("XTS_RUNTIME_DIR", "/srv/kz"),
                    Pair("XTS_CONFIG_PATH", "/srv/kz/config.ini"),
                    Pair("XTS_ENV_PATH", "/srv/kz/.env")));
}

}  // namespace
}  // namespace kz
