/*
 * Checks the way from a page request to an opened web page: read the sign-in details, post for a
 * token, then open the page with the token in its address. The harness replaces the host's
 * callbacks and holds each post back until a test answers it, so late, failed and outdated answers
 * can be played in a chosen order. The remaining cases cover what happens when there is no kept
 * sign-in, no usable server or no proxy.
 */
#include "monitor/commands/SignedInPages.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using velmor::monitor::SignedInPages;
using Page = SignedInPages::Page;

// Username and VelmorUsername differ on purpose: the request's uid must be the first. Its plus
// sign shows whether the body is escaped, as a raw one would read as a blank in a form.
platform::PlistDict storageDetails(const std::string& server) {
  return {{"Username", std::string("ann+1@example.com")}, {"VelmorUsername", std::string("ann@example.com")},
          {"isZTS", true}, {"jspsrvr", server}, {"RememberDetails", std::int64_t{1}}};
}
// With neither isZTS nor jspsrvr, the request goes to the configured account host and asks for the
// other kind of password.
platform::PlistDict olderDetails() {
  return {{"Username", std::string("bob")}, {"VelmorUsername", std::string("bob@example.com")},
          {"RememberDetails", std::int64_t{1}}};
}

// The callbacks capture this and read the flags when called, so a flag counts even if changed
// after make(). A Harness must not be moved or copied once make() has run.
struct Harness {
  platform::PlistDict details = storageDetails("www.eu.velmor.example");
  bool remembered = true, disconnected = false, applicationRuns = true, proxyOk = true;
  struct Post {
    std::string url, body;
    // Kept uncalled, so the test decides when a reply arrives and which one comes first.
    std::function<void(std::optional<std::string>)> answer;
  };
  std::vector<Post> posts;
  std::vector<std::string> opened, traces, passwordKinds;
  // Declared last, so it is destroyed before the fields its callbacks point to.
  std::optional<SignedInPages> pages;

  // Set details before or after this call, but note that a second call replaces the object and
  // leaves the earlier reference dangling.
  SignedInPages& make() {
    SignedInPages::Hosts hosts{"account.velmor.example", "www.velmor.example", "scripts.velmor.example", "www.velmor.example"};
    SignedInPages::Host host;
    host.loginDetails = [this](const std::string& account) -> std::optional<platform::PlistDict> {
      // An empty name means the signed-in account; one fixed name has the older details, and other
      // names have none.
      if (account == "other@example.com") return olderDetails();
      if (!account.empty()) return std::nullopt;
      // Works on a copy, so dropping the key leaves the harness's own details whole.
      auto d = details;
      if (!remembered) d.erase("RememberDetails");
      return d;
    };
    host.password = [this](const platform::PlistDict&, bool storage) -> std::optional<std::string> {
      passwordKinds.push_back(storage ? "Password" : "VelmorPassword");
      // The ampersand, equals sign and blank would each garble a form body if sent raw; escaped,
      // they read p%26ss%3Dw%20rd.
      return std::string("p&ss=w rd");
    };
    host.isDisconnected = [this](const std::string&) { return disconnected; };
    host.applicationRuns = [this] { return applicationRuns; };
    host.proxyCheck = [this] { return proxyOk; };
    host.isServiceHost = [](const std::string& name) { return name.ends_with(".velmor.example"); };
    host.post = [this](const std::string& url, const std::string& body, std::function<void(std::optional<std::string>)> answer) {
      posts.push_back({url, body, std::move(answer)});
    };
    host.openUrl = [this](const std::string& url) { opened.push_back(url); };
    host.trace = [this](const std::string& line) { traces.push_back(line); };
    pages.emplace(hosts, host);
    return *pages;
  }
};

TEST(SignedInPages, EachPageAsksWithItsOpTypeAndTheTokenOpensTheAccountsPage) {
  const struct {
    Page page;
    bool storage;
    // Changing the password is the one page here whose op type depends on the kind of account:
    // pwd_chng with storage, pwd_change without.
    const char* opType;
  } cases[] = {{Page::kHome, true, "home"},         {Page::kUpgrade, true, "upgrade"},
               {Page::kReferral, false, "referral"}, {Page::kChangePassword, true, "pwd_chng"},
               {Page::kChangePassword, false, "pwd_change"}};
  for (const auto& c : cases) {
    Harness h;
    if (!c.storage) h.details = olderDetails();
    h.make().open(c.page);
    ASSERT_EQ(h.posts.size(), 1u) << c.opType;
    const std::string user = c.storage ? "ann%2B1%40example.com" : "bob";
    EXPECT_EQ(h.posts[0].body, "uid=" + user + "&pwd=p%26ss%3Dw%20rd&op_type=" + c.opType);
    EXPECT_EQ(h.posts[0].url, c.storage ? "https://app.eu.velmor.example/rurodirize/desktop/getToken"
                                        : "https://account.velmor.example/ridodura/desktop/getToken");
    EXPECT_EQ(h.passwordKinds, std::vector<std::string>{c.storage ? "Password" : "VelmorPassword"});
    // The line end must be dropped and the slash escaped, giving t0k%2Fen in the page address.
    h.posts[0].answer(std::string("SUCCESS:t0k/en\n"));
    EXPECT_EQ(h.opened, std::vector<std::string>{c.storage ? "https://www.eu.velmor.example/rurodirize/desktop/Auto?token=t0k%2Fen"
                                                           : "https://account.velmor.example/ridodura/desktop/Auto?token=t0k%2Fen"});
    EXPECT_FALSE(h.pages->waiting());
  }
}

TEST(SignedInPages, TheScriptServerCountsOnlyWhenMappedOntoAHostOfTheService) {
  // The plain www host is replaced by the scripts host for both addresses. Otherwise every www in
  // the name turns into app for the token only, so wwwwww gives appapp, and a name without www
  // stays as it is. A port has to be plain digits within 65535: 99999, an empty port and +443 are
  // refused.
  const struct {
    const char* server;
    const char* token;  // nullptr: no request
    const char* page;
  } cases[] = {
      {"www.velmor.example", "https://scripts.velmor.example/rurodirize/desktop/getToken",
       "https://scripts.velmor.example/rurodirize/desktop/Auto?token=x"},
      {"wwwwww.velmor.example", "https://appapp.velmor.example/rurodirize/desktop/getToken",
       "https://wwwwww.velmor.example/rurodirize/desktop/Auto?token=x"},
      {"eu.velmor.example", "https://eu.velmor.example/rurodirize/desktop/getToken",
       "https://eu.velmor.example/rurodirize/desktop/Auto?token=x"},
      {"eu.velmor.example:8443", "https://eu.velmor.example:8443/rurodirize/desktop/getToken",
       "https://eu.velmor.example:8443/rurodirize/desktop/Auto?token=x"},
      {"www.attacker.example", nullptr, nullptr},
      {"attacker.example:443", nullptr, nullptr},
      {"eu.velmor.example:99999", nullptr, nullptr},
      {"eu.velmor.example:", nullptr, nullptr},
      {"eu.velmor.example:+443", nullptr, nullptr},
      {"user@eu.velmor.example:443", nullptr, nullptr},
      {"attacker.example/x.velmor.example", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    Harness h;
    h.details = storageDetails(c.server);
    h.make().open(Page::kHome);
    // A refused server has to leave one trace and send nothing, so the password stays out of any
    // request.
    if (!c.token) {
      EXPECT_TRUE(h.posts.empty()) << c.server;
      EXPECT_EQ(h.traces.size(), 1u) << c.server;
      continue;
    }
    ASSERT_EQ(h.posts.size(), 1u) << c.server;
    EXPECT_EQ(h.posts[0].url, c.token);
    h.posts[0].answer(std::string("SUCCESS:x"));
    EXPECT_EQ(h.opened, std::vector<std::string>{c.page});
  }
}

TEST(SignedInPages, AnswersOtherThanATokenAndAnOlderRequestsAnswer) {
  // Only the ERROR answer falls back to the public home page. SUCCESS needs a colon and something
  // left after the line end is trimmed; nullopt stands for a request that failed.
  const struct {
    std::optional<std::string> answer;
    std::vector<std::string> opened;
  } cases[] = {
      {std::string("ERROR:invalid"), {"https://www.velmor.example/"}},
      {std::string("FAILED:x"), {}},
      {std::string("SUCCESS"), {}},
      {std::string("SUCCESS:\r\n"), {}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) {
    Harness h;
    h.make().open(Page::kHome);
    ASSERT_EQ(h.posts.size(), 1u);
    h.posts[0].answer(c.answer);
    EXPECT_EQ(h.opened, c.opened) << c.answer.value_or("(failed)");
  }
  // A second request replaces the first: the first answer opens nothing.
  Harness h;
  auto& pages = h.make();
  pages.open(Page::kHome);
  pages.open(Page::kReferral);
  h.posts[0].answer(std::string("SUCCESS:first"));
  EXPECT_TRUE(h.opened.empty());
  // The outdated answer must not end the wait, because the second request is still open.
  EXPECT_TRUE(pages.waiting());
  h.posts[1].answer(std::string("SUCCESS:second"));
  EXPECT_EQ(h.opened, std::vector<std::string>{"https://www.eu.velmor.example/rurodirize/desktop/Auto?token=second"});
}

TEST(SignedInPages, WithoutAKeptSignInThePublicSiteOpensAndAFailedGateOnlyTraces) {
  // shouldShowWebFiles: remembered, or connected with the application running.
  const struct {
    // The first row shows that a remembered sign-in is enough by itself, even when disconnected
    // with the application stopped.
    bool remembered, disconnected, applicationRuns, shows;
  } rules[] = {{true, true, false, true}, {false, false, true, true}, {false, true, true, false}, {false, false, false, false}};
  for (const auto& r : rules) {
    Harness h;
    h.remembered = r.remembered;
    h.disconnected = r.disconnected;
    h.applicationRuns = r.applicationRuns;
    auto d = h.details;
    // The details are passed straight to the method, so the harness's own removal of the key in
    // loginDetails does not apply here.
    if (!r.remembered) d.erase("RememberDetails");
    EXPECT_EQ(h.make().shouldShowWebFiles(d), r.shows);
  }
  Harness shut;
  shut.remembered = false;
  shut.applicationRuns = false;
  auto& pages = shut.make();
  pages.open(Page::kHome);
  pages.open(Page::kUpgrade);
  EXPECT_TRUE(shut.posts.empty());
  // The fallback depends on the page: home goes to the site's root, upgrade to index.html.
  EXPECT_EQ(shut.opened, (std::vector<std::string>{"https://www.velmor.example/", "https://www.velmor.example/index.html"}));

  Harness gate;
  // The details are complete here, so the failed proxy check alone stops the request, and the
  // trace names the page that was asked for.
  gate.proxyOk = false;
  gate.make().open(Page::kChangePassword);
  EXPECT_TRUE(gate.posts.empty());
  EXPECT_EQ(gate.traces, std::vector<std::string>{"Proxy Failure: Get access token failed in change password\n"});
}

TEST(SignedInPages, TheStatusWindowsUpgradeUsesTheShownAccountsDetails) {
  Harness h;
  // The harness is signed in with a storage account, so the account host and uid bob prove that
  // the named account's details were used instead.
  h.make().open(Page::kUpgrade, "other@example.com");
  ASSERT_EQ(h.posts.size(), 1u);
  EXPECT_EQ(h.posts[0].url, "https://account.velmor.example/ridodura/desktop/getToken");
  EXPECT_EQ(h.posts[0].body, "uid=bob&pwd=p%26ss%3Dw%20rd&op_type=upgrade");
  // The password never reaches a trace.
  for (const auto& line : h.traces) EXPECT_EQ(line.find("p&ss"), std::string::npos);
}

}  // namespace
