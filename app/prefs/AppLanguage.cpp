/*
 * Switches the application among four fixed languages and loads the matching Qt translations. A
 * confirmed choice in selectLanguage goes to ChangeLocalizedLanguageTo, which stores the preferred
 * list, sends the notice and relaunches last. currentIndex reads the stored list back, so the
 * order of the language table doubles as the order of the pop-up. install works apart from any
 * instance, with one translator shared by the whole process.
 */
#include "app/prefs/AppLanguage.h"

#include <QCoreApplication>
#include <QTranslator>
#include <memory>

#include "app/prefs/PrefsTexts.h"
#include "common/foundation/SettingsFiles.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "platform/Bundle.h"
#include "platform/LockedPlist.h"

namespace velmor::app {
namespace {

// Keeps the order of the codes, because currentIndex takes the first entry as the chosen language.
platform::PlistValue listValue(const std::vector<std::string>& codes) {
  platform::PlistArray list;
  for (const auto& code : codes) list.push_back(platform::PlistValue(code));
  return platform::PlistValue(std::move(list));
}

}  // namespace

// Each preferredList starts with the row's own code, which lets a stored list be traced back to
// its row: German stores de, en, fr, es, and currentIndex finds de at index 2.
const std::vector<AppLanguage::Language>& AppLanguage::languages() {
  static const std::vector<Language> table = {
      {"English", "en", {"en", "fr", "de", "es"}},
      {"French", "fr", {"fr", "en", "de", "es"}},
      {"German", "de", {"de", "en", "fr", "es"}},
      {"Spanish", "es", {"es", "en", "fr", "de"}},
  };
  return table;
}

// The match is exact, including case. The pointer leads into the static table, so it stays valid
// after the call.
const AppLanguage::Language* AppLanguage::byName(const std::string& name) {
  for (const Language& language : languages())
    if (language.name == name) return &language;
  return nullptr;
}

AppLanguage::AppLanguage(std::string languageFile, PrefsHost& host, Preferences preferences, Relauncher relaunch)
    : languageFile_(std::move(languageFile)),
      host_(host),
      preferences_(std::move(preferences)),
      relaunch_(std::move(relaunch)) {}

void AppLanguage::ChangeLocalizedLanguageTo(const std::string& name, int popUpIndex) {
  const Language* language = byName(name);
  // Stays nullopt for an unknown name, which also leaves the language file untouched below.
  const std::optional<platform::PlistValue> list =
      language ? std::optional<platform::PlistValue>(listValue(language->preferredList)) : std::nullopt;
  if (preferences_.set) {
    preferences_.set("AppleLanguages", list);
    preferences_.set("defaultLanguage", platform::PlistValue(popUpIndex));
  }
  preferenceLanguage_ = language ? language->name : std::string();
  // Rewritten only when it can be read: a missing file is not created.
  if (list && !languageFile_.empty() && platform::LockedPlist::read(languageFile_))
    platform::LockedPlist::update(
        languageFile_, [&](platform::PlistDict& root) { root["AppleLanguages"] = *list; },
        SettingsFiles::options(SettingsFiles::Kind::user, false));
  // Must come before the relaunch, so that the new process finds the new values.
  if (preferences_.synchronize) preferences_.synchronize();
  platform::PlistDict info{{"userName", platform::PlistValue(host_.accountUserName())},
                           {"profileName", platform::PlistValue(host_.consoleUserName())}};
  // For an unknown name the notice still goes out, without this key.
  if (language) info["language"] = platform::PlistValue(language->code);
  host_.postDistributed("changeLanguage", info);
  if (relaunch_) relaunch_();
}

int AppLanguage::selectLanguage(const std::string& chosen, int popUpIndex) {
  if (!preferenceLanguage_.empty() && preferenceLanguage_ != chosen) {
    const std::string product = DKLocalizedString("ApplicationFullName");
    const int answer = host_.ask(
        PrefsTexts::format("You are changing the application language to %@. The %@ application will restart "
                           "automatically to apply the changes. Do you want to proceed?",
                           {chosen, product}),
        {"Yes", "No"});
    // Any other answer changes nothing, and the pop-up returns to the stored language.
    if (answer == 1) {
      ChangeLocalizedLanguageTo(chosen, popUpIndex);
      return popUpIndex;
    }
  }
  return currentIndex();
}

// A missing, non-array or empty list leaves the first code empty, which matches no row and gives
// 0.
int AppLanguage::currentIndex() const {
  const auto stored = preferences_.value ? preferences_.value("AppleLanguages") : std::nullopt;
  const platform::PlistArray* list = stored ? stored->asArray() : nullptr;
  const std::string first = list && !list->empty() ? list->front().stringValue() : std::string();
  for (std::size_t i = 0; i < languages().size(); ++i)
    if (languages()[i].code == first) return static_cast<int>(i);
  return 0;
}

bool AppLanguage::install(const std::string& code) {
  static std::unique_ptr<QTranslator> installed;
  // The previous translator goes first, so a failed load below leaves none installed. It is taken
  // out of the application before it is destroyed, since Qt holds just a plain pointer to it.
  if (installed) {
    QCoreApplication::removeTranslator(installed.get());
    installed.reset();
  }
  if (code == "en" || code.empty()) return true;
  auto translator = std::make_unique<QTranslator>();
  const QString folder = QString::fromStdString(platform::Bundle::main().resourceDirectory() + "/translations");
  if (!translator->load(QStringLiteral("velmor_app_") + QString::fromStdString(code), folder)) return false;
  QCoreApplication::installTranslator(translator.get());
  installed = std::move(translator);
  return true;
}

}  // namespace velmor::app
