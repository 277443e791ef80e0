// The application's language switch: the preferred-language list in the program's preferences and in the
// language preference file, the monitor told on the session bus, and the program started again by itself
// (nothing else is ended). The preferences, the notice and the restart are handed in, so the rules stay
// free of the window toolkit. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/prefs/PrefsHost.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class AppLanguage {
 public:
  // The program's own preferences ("AppleLanguages" a list of codes, "defaultLanguage" an index).
  struct Preferences {
    std::function<std::optional<platform::PlistValue>(const std::string& key)> value;
    std::function<void(const std::string& key, const std::optional<platform::PlistValue>& value)> set;
    std::function<void()> synchronize;
  };
  // Starts the program again and ends this one.
  using Relauncher = std::function<void()>;

  struct Language {
    std::string name;  // "English", "French", "German", "Spanish"
    std::string code;
    std::vector<std::string> preferredList;
  };
  static const std::vector<Language>& languages();
  static const Language* byName(const std::string& name);

  AppLanguage(std::string languageFile, PrefsHost& host, Preferences preferences, Relauncher relaunch);

  // Switches to the named language (an unknown name removes the list) and relaunches.
  void ChangeLocalizedLanguageTo(const std::string& name, int popUpIndex);
  // The pop-up's choice: asks and switches when a switch of this run chose another language; returns the
  // pop-up index to show afterwards (the current first preferred language's).
  int selectLanguage(const std::string& chosen, int popUpIndex);
  const std::string& preferenceLanguage() const { return preferenceLanguage_; }
  // The pop-up index of the first preferred language in the preferences ("en" 0 ... "es" 3, other 0).
  int currentIndex() const;

  // Loads the translations of a code into the program ("en": none). false when the code has no catalogue.
  static bool install(const std::string& code);

 private:
  std::string languageFile_;
  PrefsHost& host_;
  Preferences preferences_;
  Relauncher relaunch_;
  std::string preferenceLanguage_;
};

}  // namespace velmor::app
