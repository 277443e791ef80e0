#include "app/login/LoginWindows.h"

#include <gtest/gtest.h>

namespace {

using velmor::app::LoginWindows;
using velmor::app::SignInView;

TEST(LoginWindowsTest, TheLoginViewGrowsForAnErrorLineTallerThanFourteen) {
  struct Case {
    bool error;
    int lineHeight;
    int height;
  };
  for (const Case& c : {Case{false, 17, 261}, Case{true, 14, 261}, Case{true, 15, 316}, Case{true, 17, 318}})
    EXPECT_EQ(LoginWindows::loginViewHeight(c.error, c.lineHeight), c.height) << c.error << " " << c.lineHeight;
}

TEST(LoginWindowsTest, ProxyPhrasesInEachLanguageShowTheProxyButton) {
  for (const char* text :
       {"Check your Proxy Settings.", "Prüfen Sie die Proxy-Einstellungen.", "Revise la configuración del proxy.",
        "Revise la Configuración de proxy.", "Vérifiez les Paramètres du proxy."})
    EXPECT_TRUE(LoginWindows::mentionsProxySettings(text)) << text;
  EXPECT_FALSE(LoginWindows::mentionsProxySettings("Unable to connect: the proxy refused the request."));

  LoginWindows windows;
  windows.setShouldDisplayError([] { return true; });
  windows.showError(SignInView::ErrorText::plain("Vérifiez les PARAMÈTRES DU PROXY."));
  windows.displayFloatingWindow();
  EXPECT_FALSE(windows.loginView().proxySettingsButton()->isHidden());
  windows.hideError();
  EXPECT_TRUE(windows.loginView().proxySettingsButton()->isHidden());
}

TEST(LoginWindowsTest, AnErrorsTextIsEscapedAndItsLinksAreAnchors) {
  const std::string html = LoginWindows::richText({"a <b> & c\nnext ", "Sign in", "https://x.example/?a=1&b=2", "."});
  EXPECT_EQ(html, "a &lt;b&gt; &amp; c<br>next <a href=\"https://x.example/?a=1&amp;b=2\" style=\"color: #276cba;\">"
                  "Sign in</a>.");
  const std::string two = LoginWindows::richText({"a ", "Sign in", "https://x.example/s", " b ", "Learn more", "https://x.example/h", "<"});
  EXPECT_EQ(two, "a <a href=\"https://x.example/s\" style=\"color: #276cba;\">Sign in</a> b "
                 "<a href=\"https://x.example/h\" style=\"color: #276cba;\">Learn more</a>&lt;");
}

}  // namespace

namespace {

TEST(LoginWindowsTest, TheMainWindowGoingFirstLeavesTheViewsToTheirOwner) {
  for (const bool panel : {false, true}) {
    SCOPED_TRACE(panel ? "account panel" : "floating login window");
    velmor::app::LoginWindows windows;
    auto* main = new QWidget;
    auto* anchor = new QWidget(main);
    main->resize(800, 600);
    windows.setMainWindow(main, anchor);
    if (panel)
      windows.showDisconnectWindow("ann@example.com", false);
    else
      windows.displayFloatingWindow();
    ASSERT_NE(panel ? windows.disconnectWindow() : windows.floatingWindow(), nullptr);
    delete main;  // takes the attached window with it
    EXPECT_EQ(panel ? windows.disconnectWindow() : windows.floatingWindow(), nullptr);
    EXPECT_EQ(windows.loginView().parent(), nullptr);
    EXPECT_EQ(windows.accountPanel().parent(), nullptr);
  }  // the views are deleted once, by their owner
}

}  // namespace
