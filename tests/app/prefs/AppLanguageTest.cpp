// The language switch with in-memory preferences, a recording host and a fake relaunch.
#include "app/prefs/AppLanguage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/prefs/PrefsTexts.h"
#include "app/prefs/PrefsWidgets.h"
#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingPrefsHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

// The preferences are a map in memory and the relaunch is a counter, so a switch of language can
// be checked without touching the user's settings or restarting anything.
class AppLanguageTest : public ::testing::Test {
 protected:
  AppLanguage make() {
    AppLanguage::Preferences preferences;
    // A missing key gives nullopt, which keeps "never stored" apart from a stored value.
    preferences.value = [this](const std::string& key) -> std::optional<PlistValue> {
      const auto it = stored_.find(key);
      if (it == stored_.end()) return std::nullopt;
      return it->second;
    };
    // An empty optional means removal of the key; this is how an unknown language drops the stored
    // list.
    preferences.set = [this](const std::string& key, const std::optional<PlistValue>& value) {
      if (value)
        stored_[key] = *value;
      else
        stored_.erase(key);
    };
    preferences.synchronize = [this] { ++synchronized_; };
    return AppLanguage(file_, host_, preferences, [this] { ++relaunches_; });
  }

  testsupport::TempDir dir_;
  // Initialised from dir_, so it has to be declared after it.
  std::string file_ = dir_.file("Languages.plist");
  testsupport::RecordingPrefsHost host_;
  std::map<std::string, PlistValue> stored_;
  int synchronized_ = 0;
  int relaunches_ = 0;
};

TEST_F(AppLanguageTest, GermanWritesBothListsTellsTheMonitorAndRelaunchesOnce) {
  // The unrelated key is there to show that the file is updated in place: it must survive next to
  // the new language list.
  ASSERT_TRUE(platform::PropertyList::writeFile(file_, PlistValue(PlistDict{{"Other", "kept"}})));
  AppLanguage language = make();
  language.ChangeLocalizedLanguageTo("German", 2);
  // The chosen language moves to the front and the others follow, so German gives de, en, fr, es.
  // The same list goes to the preferences and to the shared file.
  const PlistValue list(PlistArray{"de", "en", "fr", "es"});
  EXPECT_EQ(stored_.at("AppleLanguages"), list);
  EXPECT_EQ(stored_.at("defaultLanguage").intValue(), 2);
  EXPECT_EQ(*platform::LockedPlist::read(file_), (PlistDict{{"AppleLanguages", list}, {"Other", "kept"}}));
  ASSERT_EQ(host_.posts.size(), 1u);
  EXPECT_EQ(host_.posts[0].name, "changeLanguage");
  EXPECT_EQ(host_.posts[0].userInfo,
            (PlistDict{{"userName", "ann@example.com"}, {"profileName", "ann"}, {"language", "de"}}));
  EXPECT_EQ(relaunches_, 1);
  EXPECT_EQ(synchronized_, 1);
  EXPECT_EQ(language.preferenceLanguage(), "German");
}

TEST_F(AppLanguageTest, AnUnknownNameRemovesTheListAndAMissingFileIsNotCreated) {
  stored_["AppleLanguages"] = PlistValue(PlistArray{"fr"});
  AppLanguage language = make();
  // No language code belongs to this name, so the list is removed and the notice goes out without
  // "language". The relaunch still happens. The shared file never existed, and the switch must not
  // create it.
  language.ChangeLocalizedLanguageTo("Klingon", 0);
  EXPECT_FALSE(stored_.count("AppleLanguages"));
  EXPECT_FALSE(platform::LockedPlist::read(file_));
  EXPECT_FALSE(testsupport::TempDir::exists(file_));
  EXPECT_FALSE(host_.posts.at(0).userInfo.count("language"));
  EXPECT_EQ(relaunches_, 1);
  EXPECT_EQ(language.preferenceLanguage(), "");
}

TEST_F(AppLanguageTest, AFreshProgramsPopUpChoiceOnlyResetsThePopUp) {
  stored_["AppleLanguages"] = PlistValue(PlistArray{"es", "en"});
  AppLanguage language = make();
  // Nothing was changed through this object yet, so the choice of French is dropped without a
  // question and the position of the stored first language, es, comes back as 3.
  EXPECT_EQ(language.selectLanguage("French", 1), 3);
  EXPECT_TRUE(host_.questions.empty());
  EXPECT_EQ(relaunches_, 0);

  // After a change made through the object the same choice does ask. Answer 0 returns English's
  // position 0, and the relaunch count stays at the 1 that this direct change caused.
  language.ChangeLocalizedLanguageTo("English", 0);
  host_.answers = {0};
  EXPECT_EQ(language.selectLanguage("French", 1), 0) << "No keeps the current language";
  ASSERT_EQ(host_.questions.size(), 1u);
  EXPECT_EQ(host_.questions[0].rfind("You are changing the application language to French.", 0), 0u);
  EXPECT_EQ(relaunches_, 1);
}

TEST(PrefsTextsTest, TextsGoThroughTheInstalledTranslationAndShowEnglishWithoutOne) {
  // The translator is shared by the whole process, so the test takes it out again before it ends.
  PrefsTexts::setTranslator([](std::string_view english) {
    return english == "Real time" ? std::string("Echtzeit") : std::string(english);
  });
  EXPECT_EQ(PrefsTexts::text("Real time"), "Echtzeit");
  EXPECT_EQ(PrefsTexts::text("10 Minutes"), "10 Minutes");
  // Arguments replace %@ and %d in order, both given as strings, and %% becomes a single percent
  // sign.
  EXPECT_EQ(PrefsTexts::format("%@ of %d%%", {"a", "5"}), "a of 5%");
  PrefsTexts::setTranslator({});
  EXPECT_EQ(PrefsTexts::text("Real time"), "Real time");
  EXPECT_TRUE(AppLanguage::install("en"));
  EXPECT_FALSE(AppLanguage::install("xx")) << "no catalogue";
}

TEST(PrefsTextsTest, AnInstalledCatalogueShowsItsTextsAndEnglishForAnEntryItLacks) {
#ifndef VELMOR_TEST_CATALOGUE
  GTEST_SKIP() << "lrelease is not installed: no test catalogue";
#else
  testsupport::TestResource resource(platform::PlistDict{});
  std::filesystem::create_directories(resource.dir().file("bundle/translations"));
  // install("de") finds the catalogue by this name in the resource's bundle folder, so the file
  // has to be in place before the call.
  std::filesystem::copy_file(VELMOR_TEST_CATALOGUE, resource.dir().file("bundle/translations/velmor_app_de.qm"));
  PrefsWidgets::installTranslator();
  ASSERT_TRUE(AppLanguage::install("de"));
  EXPECT_EQ(PrefsWidgets::tr("Real time").toStdString(), "Echtzeit");
  // The ampersand marks the shortcut letter and is part of the lookup key; the translation places
  // its own.
  EXPECT_EQ(PrefsWidgets::tr("Back up changed files &continuously").toStdString(),
            "Geänderte Dateien &fortlaufend sichern");
  EXPECT_EQ(PrefsWidgets::tr("10 Minutes").toStdString(), "10 Minutes") << "an entry the catalogue lacks";
  EXPECT_TRUE(AppLanguage::install("en"));
  EXPECT_EQ(PrefsWidgets::tr("Real time").toStdString(), "Real time") << "English again";
  PrefsTexts::setTranslator({});
#endif
}

}  // namespace
}  // namespace velmor::app
