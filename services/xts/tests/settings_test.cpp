/*
 * Tests how the service chooses a paper or XTS backend for each API from an INI config. It also
 * tests how XTS settings are built from the config's root URL and the env file's keys, and how the
 * redactor masks registered secrets. Failures from load_settings come back as error text that
 * names what is missing but leaves out its values.
 */
#include "kz/xts/settings.hpp"

#include <gtest/gtest.h>

using namespace kz;
using namespace kz::xts;

// An empty config gives Paper for both APIs. mode sets the default, a per-service key overrides it
// and accepts "XTS" in upper case, and a misspelt value like "xst" gives nullopt for that service
// alone.
TEST(BackendChoice, PerServiceValueWinsOverModeAndTyposAreRefused) {
    struct Case {
        const char* ini;
        std::optional<Backend> marketdata;
        std::optional<Backend> interactive;
    };
    const Case cases[] = {
        {"", Backend::Paper, Backend::Paper},
        {"[backend]\nmode = xts\n", Backend::Xts, Backend::Xts},
        {"[backend]\nmode = paper\ninteractive = XTS\n", Backend::Paper, Backend::Xts},
        {"[backend]\nmarketdata = xst\n", std::nullopt, Backend::Paper},
    };
    for (const auto& c : cases) {
        const auto config = IniConfig::parse(c.ini);
        EXPECT_EQ(backend_for(config, "marketdata"), c.marketdata) << c.ini;
        EXPECT_EQ(backend_for(config, "interactive"), c.interactive) << c.ini;
    }
}

// The https root gives tls, host and port, with the trailing slash dropped from base_path. Only
// interactive keys are set, so MarketData fails: its error names MARKETDATA_APP_KEY and holds none
// of the key values. An ftp root is refused.
TEST(XtsSettings, ReadsUrlFromConfigAndKeysFromEnvAndNamesWhatIsMissingWithoutValues) {
    const auto config =
        IniConfig::parse("[xts]\nroot_url = https://broker.example:3000/api/\nsource = WEBAPI\n");
    const auto env =
        EnvFile::parse("INTERACTIVE_APP_KEY=ia-key-123\nINTERACTIVE_SECRET_KEY=ia-sec-456\n");
    const auto ok = load_settings(config, env, Api::Interactive);
    ASSERT_TRUE(ok.settings) << ok.error;
    EXPECT_TRUE(ok.settings->root.tls);
    EXPECT_EQ(ok.settings->root.host, "broker.example");
    EXPECT_EQ(ok.settings->root.port, "3000");
    EXPECT_EQ(ok.settings->root.base_path, "/api");
    EXPECT_EQ(ok.settings->app_key.reveal(), "ia-key-123");

    const auto missing = load_settings(config, env, Api::MarketData);
    EXPECT_FALSE(missing.settings);
    EXPECT_NE(missing.error.find("MARKETDATA_APP_KEY"), std::string::npos);
    EXPECT_EQ(missing.error.find("ia-key-123"), std::string::npos);

    const auto bad_url =
        load_settings(IniConfig::parse("[xts]\nroot_url = ftp://x\n"), env, Api::Interactive);
    EXPECT_FALSE(bad_url.settings);
}

// Each occurrence of a secret becomes ***, and secrets added later apply to later scrubs.
TEST(Redactor, HidesEverySecretOccurrenceIncludingOnesAddedLater) {
    Redactor r;
    r.add("app-key-abc");
    EXPECT_EQ(r.scrub("key app-key-abc twice app-key-abc"), "key *** twice ***");
    r.add("tok-999-zz");
    EXPECT_EQ(r.scrub("ws?token=tok-999-zz&user=u"), "ws?token=***&user=u");
    r.add("ab");  // too short to scrub safely; ordinary words stay readable
    EXPECT_EQ(r.scrub("tab"), "tab");
}
