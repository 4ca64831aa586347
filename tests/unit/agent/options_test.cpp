/*
 * Checks the agent's command-line parsing and where it takes its directory server address from.
 * parse_command_line gives either Options or a ParseExit with usage text and an exit status, and
 * server_from_config_text picks a URL out of config file text. The parameterised cases cover the
 * config text rules. The CommandLine tests cover defaults, flags, errors, and the order of
 * environment variable, then first config place, then built-in URL. The environment variable and
 * config file are shared by the whole process, so the tests that touch them clear them at the
 * start and end.
 */
#include "agent/constants.h"
#include "agent/options.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

using namespace zemrix::agent;

namespace {

// If parsing fails, the EXPECT prints the ParseExit text, and std::get then throws
// bad_variant_access, which fails the test.
Options parse_ok(std::vector<std::string> args) {
  auto result = parse_command_line(args, "ZemrixAgent");
  EXPECT_TRUE(std::holds_alternative<Options>(result)) << std::get<ParseExit>(result).text;
  return std::get<Options>(result);
}

// name becomes the suffix of the generated test name; expected is nullopt when no line is
// accepted.
struct ConfigCase {
  const char* name;
  const char* text;
  std::optional<std::string> expected;
};

class ConfigText : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigText, FirstAcceptedLineWins) {
  EXPECT_EQ(server_from_config_text(GetParam().text), GetParam().expected);
}

// Key case is ignored (Server, SERVER), a key with an empty value is skipped, trailing slashes and
// a \r are dropped, and # lines are skipped. The split is at the first '=', so "?a=b" survives. A
// value of only slashes gives an empty string, not nullopt.
INSTANTIATE_TEST_SUITE_P(
    Rules, ConfigText,
    ::testing::Values(
        ConfigCase{"CaseMattersEmptyValueSkippedSlashesRemoved",
                   "Server = https://a.example\ndirectory =\nserver = https://b.example//\n", "https://b.example"},
        ConfigCase{"CommentedAcceptedKeyIgnored", "# server = https://a.example\nSERVER=https://c.example", "https://c.example"},
        ConfigCase{"SplitAtFirstEquals", "  ZEMRIX_DIRECTORY  =  https://d.example/?a=b  ", "https://d.example/?a=b"},
        ConfigCase{"LineWithoutEqualsSkipped", "server https://x\ndirectory=https://e.example\r\n", "https://e.example"},
        ConfigCase{"NothingAccepted", "\n\nfoo=bar\n#directory=https://x\n", std::nullopt},
        ConfigCase{"OnlySlashesLeavesEmpty", "server=///", std::string()}),
    [](const auto& info) { return info.param.name; });

TEST(CommandLine, DefaultsAndFlags) {
  // The variable is cleared so the default directory does not come from an earlier test's
  // environment.
  unsetenv("ZEMRIX_DIRECTORY");
  Options defaults = parse_ok({});
  EXPECT_EQ(defaults.port, 7443);
  EXPECT_FALSE(defaults.bind);
  EXPECT_FALSE(defaults.no_ui || defaults.lan || defaults.tls || defaults.view_only);
  EXPECT_EQ(defaults.directory, BUILTIN_DIRECTORY_URL);

  Options given = parse_ok({"--lan", "--bind", "10.1.2.3", "--port", "9000", "--cert-file", "c.pem",
                            "--view-only", "--allow-multi", "--auto-approve", "--no-ui", "--no-directory"});
  EXPECT_TRUE(given.lan && given.view_only && given.allow_multi && given.auto_approve && given.no_ui &&
              given.no_directory);
  EXPECT_EQ(given.bind, "10.1.2.3");
  EXPECT_EQ(given.port, 9000);
  EXPECT_EQ(given.cert_file, "c.pem");
  // Giving a certificate file alone leaves key_file unset.
  EXPECT_FALSE(given.key_file);
}

// The value is stored verbatim, with no trimming, and both the separate form and the = form are
// accepted; when the flag is absent, set_password stays unset.
TEST(CommandLine, SetPasswordKeepsTheValueExactlyIncludingEmpty) {
  EXPECT_EQ(parse_ok({"--set-password", ""}).set_password, "");
  EXPECT_EQ(parse_ok({"--set-password", " a b "}).set_password, " a b ");
  EXPECT_EQ(parse_ok({"--set-password=xyz"}).set_password, "xyz");
  EXPECT_FALSE(parse_ok({"--no-ui"}).set_password);
}

TEST(CommandLine, ErrorsGiveUsageAndStatusTwo) {
  // The cases are an unknown flag, a non-numeric port, a flag missing its value, a port above
  // 65535 and a stray positional argument. Each gives status 2 and usage text that begins with the
  // given program name.
  for (std::vector<std::string> args : {std::vector<std::string>{"--bogus"}, {"--port", "x"}, {"--port"},
                                        {"--port", "70000"}, {"extra"}}) {
    auto result = parse_command_line(args, "ZemrixAgent");
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result)) << args[0];
    EXPECT_EQ(std::get<ParseExit>(result).status, 2);
    EXPECT_EQ(std::get<ParseExit>(result).text.rfind("usage: ZemrixAgent [-h]", 0), 0u);
  }
  // -h also ends in ParseExit, but with status 0.
  auto help = parse_command_line({"-h"}, "ZemrixAgent");
  EXPECT_EQ(std::get<ParseExit>(help).status, 0);
}

TEST(CommandLine, DirectoryDefaultFromEnvironmentThenConfigFile) {
  auto config = config_places().front();
  std::filesystem::remove(config);

  setenv("ZEMRIX_DIRECTORY", "https://env.example/", 1);
  // Unlike the config file value, the environment value keeps its trailing slash.
  EXPECT_EQ(parse_ok({}).directory, "https://env.example/");  // used unchanged
  EXPECT_EQ(parse_ok({"--directory", "https://cli.example"}).directory, "https://cli.example");

  setenv("ZEMRIX_DIRECTORY", "", 1);  // empty counts as unset
  std::ofstream(config) << "server = https://cfg.example/\n";
  // The config file value loses its trailing slash; once the file is removed, the built-in URL is
  // used.
  EXPECT_EQ(parse_ok({}).directory, "https://cfg.example");
  std::filesystem::remove(config);
  EXPECT_EQ(parse_ok({}).directory, BUILTIN_DIRECTORY_URL);
  unsetenv("ZEMRIX_DIRECTORY");
}

}  // namespace
