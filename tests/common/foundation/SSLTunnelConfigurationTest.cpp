/*
 * Compares the complete configuration text a tunnel renders with the expected lines, so a changed
 * order or a missing line fails just as a wrong value does. Each case starts from the same base
 * and sets only the fields it is about. A configuration that cannot be rendered gives no text and
 * fills the error string instead.
 */
#include "common/foundation/SSLTunnelConfiguration.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

SSLTunnelConfiguration base() {
  SSLTunnelConfiguration c;
  c.pidPath = "/home/anna/.local/share/velmor/tunnel/Velmor.pid";
  c.server = "storage.example.com";
  c.acceptPort = "43718";
  return c;
}

TEST(SSLTunnelConfigurationTest, DropLinesOnlyForAnAccountAndBracketedAddresses) {
  SSLTunnelConfiguration dropping = base();
  dropping.user = "nobody";
  dropping.group = "nogroup";
  SSLTunnelConfiguration v6 = base();
  v6.server = "2001:db8::7";
  // An IPv6 address gets brackets where a port follows it, as in [2001:db8::1]:3128, but stays
  // bare in checkIP, which here takes the place of checkHost. With an empty password the expected
  // text has no credential line, although a user is set.
  v6.proxy = SSLTunnelConfiguration::Proxy{"2001:db8::1", "3128", "pat", ""};
  const std::string head = "pid=/home/anna/.local/share/velmor/tunnel/Velmor.pid\nforeground=yes\nclient=yes\n"
                           "socket = r:TCP_NODELAY=1\n";
  const std::string verify = "verifyChain = yes\nCAfile = /etc/ssl/certs/ca-certificates.crt\n";
  const struct {
    const char* what;
    SSLTunnelConfiguration configuration;
    std::string text;
  } cases[] = {
      {"without root", base(),
       head + "[Dunmeer]\naccept  = 127.0.0.1:43718\nconnect = storage.example.com:443\n" + verify +
           "checkHost = storage.example.com\n"},
      {"dropping root", dropping,
       head + "setuid = nobody\nsetgid = nogroup\n[Dunmeer]\naccept  = 127.0.0.1:43718\n"
              "connect = storage.example.com:443\n" + verify + "checkHost = storage.example.com\n"},
      {"IPv6 addresses, a user without a password", v6,
       head + "[Dunmeer]\naccept  = 127.0.0.1:43718\nconnect = [2001:db8::1]:3128\nprotocol = connect\n"
              "protocolHost = [2001:db8::7]:443\n" + verify + "checkIP = 2001:db8::7\n"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(c.configuration.text(error), c.text) << c.what << error;
  }
  // A user without a group gives no text at all, rather than one with setuid alone.
  SSLTunnelConfiguration halfDrop = base();
  halfDrop.user = "nobody";
  std::string error;
  EXPECT_EQ(halfDrop.text(error), std::nullopt);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace velmor
