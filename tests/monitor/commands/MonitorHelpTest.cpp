/*
 * Checks which address the two help commands hand to the host's opener. Each case builds a
 * MonitorHelp from a resource folder, a help host name and callbacks that write into a Recorder,
 * runs one command, then reads back what was opened or traced. The bundled page is a real file in
 * a temporary folder.
 */
#include "monitor/commands/MonitorHelp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using velmor::monitor::MonitorHelp;

// The callbacks capture this, so a Recorder has to stay in place for as long as the MonitorHelp
// that received its host.
struct Recorder {
  std::vector<std::string> opened, traces;
  MonitorHelp::Host host() {
    MonitorHelp::Host h;
    h.openUrl = [this](const std::string& url) { opened.push_back(url); };
    h.trace = [this](const std::string& line) { traces.push_back(line); };
    h.isServiceHost = [](const std::string& host) { return host.ends_with(".velmor.example"); };
    return h;
  }
};

TEST(MonitorHelp, TheBundledPageOpensAsAFileAddressAndAMissingOneIsTraced) {
  testsupport::TempDir dir;
  dir.write("res with blank/help/index.html", "<html></html>");
  Recorder bundled, missing;
  MonitorHelp(dir.file("res with blank"), "", bundled.host()).launchHelpForApp();
  // Blanks become %20 while slashes stay; the temporary folder's own path is expected unescaped.
  EXPECT_EQ(bundled.opened, std::vector<std::string>{"file://" + dir.file("res%20with%20blank/help/index.html")});
  MonitorHelp(dir.file("other"), "", missing.host()).launchHelpForApp();
  EXPECT_TRUE(missing.opened.empty());
  EXPECT_EQ(missing.traces, std::vector<std::string>{"Unable to register the help book\n"});
}

TEST(MonitorHelp, TheOnlineHelpOpensOnlyOnAPlainHostOfTheService) {
  const struct {
    const char* host;
    const char* page;  // nullptr: nothing opens
  } cases[] = {
      {"help.velmor.example", "https://help.velmor.example/help-center/linux/default.htm"},
      {"help.other.example", nullptr},
      {"", nullptr},
      {"evil.example/x.velmor.example", nullptr},
      {"evil.example#.velmor.example", nullptr},
      {"me@help.velmor.example", nullptr},
      {"help.velmor.example:8443", "https://help.velmor.example:8443/help-center/linux/default.htm"},
      {"help.velmor.example:http", nullptr},
  };
  for (const auto& c : cases) {
    Recorder r;
    MonitorHelp("", c.host, r.host()).onlineHelp();
    if (c.page) {
      EXPECT_EQ(r.opened, std::vector<std::string>{c.page}) << c.host;
    } else {
      EXPECT_TRUE(r.opened.empty()) << c.host;
      EXPECT_EQ(r.traces.size(), 1u) << c.host;
    }
  }
  // The log viewer's help is another page of the same help host.
  Recorder logs;
  MonitorHelp("", "help.velmor.example", logs.host()).onlineHelp(MonitorHelp::kLogsPage);
  EXPECT_EQ(logs.opened, std::vector<std::string>{"https://help.velmor.example/help-center/linux/log.htm"});
}

}  // namespace
