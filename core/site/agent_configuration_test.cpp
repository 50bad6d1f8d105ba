/*
 * Checks which source supplies the site host and which address is built from it. The lookup tests
 * pass in their own environment map and a fake file reader, so they touch neither the real
 * environment nor the disk, and they record whether the reader ran. The address test is a plain
 * table from configured text to expected result.
 */
#include "core/site/agent_configuration.h"

#include <gtest/gtest.h>

namespace pelorin::agent_configuration_test {
namespace {

struct LoadCase {
  const char* name;
  std::optional<std::string> variable;  // PELORIN_SITE_HOST
  std::optional<std::string> file;      // none: missing
  std::string expectedHost;
  // Whether the reader must have been called. It separates an empty host that came from the file
  // from one returned without looking at the file.
  bool fileRead;
};

TEST(AgentConfigurationTest, LoadPicksTheFirstSourceThatGivesAHost) {
  const LoadCase cases[] = {
      {"no variable, no file", std::nullopt, std::nullopt, "", true},
      {"variable trimmed, file not read", " \tsite.example \n", R"({"siteHost":"other"})",
       "site.example", false},
      {"blank variable: the file decides", "   ", R"({"siteHost":"file.example"})", "file.example",
       true},
      {"unicode blanks only in the variable", "\u00a0\u2003\n", R"({"siteHost":"f"})", "f", true},
      {"file host trimmed", std::nullopt, "{\"siteHost\":\" a.example:8443\\n\"}", "a.example:8443",
       true},
      {"file host blank stays empty", std::nullopt, R"({"siteHost":"   "})", "", true},
      {"file host null", std::nullopt, R"({"siteHost":null})", "", true},
      {"file without the key", std::nullopt, R"({"other":"x"})", "", true},
      {"extra keys change nothing", std::nullopt, R"({"a":1,"siteHost":"s.example","z":[]})",
       "s.example", true},
      {"array", std::nullopt, R"(["s.example"])", "", true},
      {"number", std::nullopt, "42", "", true},
      {"host as a number", std::nullopt, R"({"siteHost":42})", "", true},
      {"not JSON", std::nullopt, "siteHost=s.example", "", true},
      {"not UTF-8", std::nullopt, "{\"siteHost\":\"\xff\"}", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The unrelated entry keeps the map from being empty, so cases without the variable exercise a
    // lookup that fails by name.
    AgentConfiguration::Environment environment{{"HOME", "/root"}};
    if (c.variable) environment["PELORIN_SITE_HOST"] = *c.variable;
    bool read = false;
    const auto reader = [&](const std::string& path) -> std::optional<Bytes> {
      // The reader checks the path itself, which shows that `load` passes it on unchanged.
      EXPECT_EQ(path, "/etc/pelorin/agent.json");
      read = true;
      if (!c.file) return std::nullopt;
      return toBytes(*c.file);
    };
    const auto configuration =
        AgentConfiguration::load(environment, AgentConfiguration::systemPath, reader);
    EXPECT_EQ(configuration.siteHost, c.expectedHost);
    EXPECT_EQ(read, c.fileRead);
  }
}

TEST(AgentConfigurationTest, TheCommandLineOptionWinsAsWritten) {
  const AgentConfiguration::Environment environment{{"PELORIN_SITE_HOST", "env.example"}};
  bool read = false;
  const auto reader = [&](const std::string&) -> std::optional<Bytes> {
    read = true;
    return toBytes(R"({"siteHost":"file.example"})");
  };
  // The leading space must survive, since an option is neither trimmed nor checked at this stage.
  EXPECT_EQ(AgentConfiguration::resolve(std::string(" cli.example"), environment, "p", reader),
            AgentConfiguration{" cli.example"});
  // Checked before the second call, so the result speaks for the option alone.
  EXPECT_FALSE(read);
  // Without an option the call falls through to `load`, where the variable beats the file that the
  // reader would offer.
  EXPECT_EQ(AgentConfiguration::resolve(std::nullopt, environment, "p", reader),
            AgentConfiguration{"env.example"});
}

TEST(SiteBaseURLTest, PlainHTTPOnlyForLocalhostAndLoopback) {
  // Near misses matter most here. "127.0.0.1.example.net" starts like a loopback address but is a
  // name, so it must get HTTPS, and "localhostx:80" must not match after its port is cut off.
  // "localhost:99999" has only permitted characters, yet its port is above 65535, so it must give
  // no address.
  const struct {
    const char* host;
    // None means the text must be refused outright, not merely moved to HTTPS.
    std::optional<std::string> expected;
  } cases[] = {
      {"localhost", "http://localhost"},
      {"localhost:8080", "http://localhost:8080"},
      {"127.0.0.1:9", "http://127.0.0.1:9"},
      {"127.3.4.5", "http://127.3.4.5"},
      {"[::1]:8080", "http://[::1]:8080"},
      {"  site.example\n", "https://site.example"},
      {"site.example:8443", "https://site.example:8443"},
      {"localhost.example.net", "https://localhost.example.net"},
      {"127.0.0.1.example.net", "https://127.0.0.1.example.net"},
      {"localhostx:80", "https://localhostx:80"},
      {"LOCALHOST", "https://LOCALHOST"},
      {"128.0.0.1", "https://128.0.0.1"},
      {"[2001:db8::1]", "https://[2001:db8::1]"},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"https://site.example", std::nullopt},
      {"site.example/path", std::nullopt},
      {"user@localhost", std::nullopt},
      {"localhost?x", std::nullopt},
      {"local host", std::nullopt},
      {"localhost:notaport", std::nullopt},
      {"localhost:99999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(siteBaseURL(c.host), c.expected);
  }
}

}  // namespace
}  // namespace pelorin::agent_configuration_test
