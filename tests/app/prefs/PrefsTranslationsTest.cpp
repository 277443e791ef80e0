// The translations of the preference screens: every text the screens show goes through the one lookup,
// each catalogue the program ships has an entry for every such text with the same placeholders, and an
// installed catalogue is what the widgets then show.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTranslator>
#include <filesystem>
#include <map>
#include <set>

#include "app/prefs/AppLanguage.h"
#include "app/prefs/GeneralSettingsView.h"
#include "app/prefs/PathPickerDialog.h"
#include "app/prefs/PrefsWidgets.h"
#include "platform/Bundle.h"
#include "tests/app/prefs/PrefsScreensFixture.h"

namespace velmor::app {
namespace {

// Qt keys a translation by context and source together, so the marking translator and the
// catalogue check must both use exactly the context that the screens pass.
constexpr const char* kContext = "velmor::app::Prefs";
const QString kOpen = QStringLiteral("\u27e6");
const QString kClose = QStringLiteral("\u27e7");

// Answers every lookup of the screens with its source between marks and remembers the sources, so a shown
// text without the marks did not go through the lookup.
class MarkingTranslator : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* source, const char*, int) const override {
    // A null string tells Qt to ask the next translator and in the end to fall back to the source.
    // Texts of other contexts, such as Qt's own, therefore stay unmarked and are not recorded. The
    // null tests come first because a string_view cannot be built from a null pointer.
    if (!context || !source || !*source || std::string_view(context) != kContext) return {};
    sources.insert(QString::fromUtf8(source));
    return kOpen + QString::fromUtf8(source) + kClose;
  }
  mutable std::set<QString> sources;
};

// Holds the marks in place for one scope. Both installations are process-wide, so the destructor
// takes them back, or later tests of the same run would see marked texts. The member outlives the
// destructor's body, so Qt lets go of the translator before it is destroyed.
class Marked {
 public:
  Marked() {
    QCoreApplication::installTranslator(&translator);
    PrefsWidgets::installTranslator();
  }
  ~Marked() {
    QCoreApplication::removeTranslator(&translator);
    PrefsTexts::setTranslator({});
  }
  MarkingTranslator translator;
};

// Two ASCII letters in a row count as words: "OK" has to be looked up, while "50%" or a single "x"
// may be shown as it is.
bool wordy(const QString& text) { return text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2}"))); }

// The texts of a window that are not the person's data: titles, labels, buttons, items, headers, tool tips.
std::vector<QString> shownTexts(QWidget* root) {
  std::vector<QString> texts;
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  // findChildren returns descendants only, at any depth and whether visible or not, so the root is
  // added by hand and the texts of hidden controls are checked too.
  widgets.prepend(root);
  for (QWidget* widget : widgets) {
    if (!widget->toolTip().isEmpty()) texts.push_back(widget->toolTip());
    if (widget->isWindow() && !widget->windowTitle().isEmpty()) texts.push_back(widget->windowTitle());
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      // These two labels show values and may stay unmarked. The names are compared letter for
      // letter, so the spelling has to match the widgets' object names.
      if (label->objectName() != QLatin1String("bandwidthThrottingValue") &&
          label->objectName() != QLatin1String("mBandwidthThrottlingIdleValueField"))
        texts.push_back(label->text());
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      texts.push_back(button->text());
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      texts.push_back(group->title());
    } else if (auto* popup = qobject_cast<QComboBox*>(widget)) {
      for (int i = 0; i < popup->count(); ++i) texts.push_back(popup->itemText(i));
    } else if (auto* table = qobject_cast<QTableWidget*>(widget)) {
      for (int i = 0; i < table->columnCount(); ++i)
        if (QTableWidgetItem* header = table->horizontalHeaderItem(i)) texts.push_back(header->text());
    }
  }
  return texts;
}

// Only the opening mark at the start is required: a marked text with a number appended passes, one
// with a plain word in front fails. ADD_FAILURE does not stop the loop, so one run names every
// offender.
void expectAllMarked(const std::vector<QString>& texts, const std::string& where) {
  for (const QString& text : texts)
    if (wordy(text) && !text.startsWith(kOpen))
      ADD_FAILURE() << where << ": shown without the lookup: \"" << text.toStdString() << "\"";
}

void expectAllMarked(const std::vector<std::string>& texts, const std::string& where) {
  std::vector<QString> shown;
  for (const auto& text : texts) shown.push_back(QString::fromStdString(text));
  expectAllMarked(shown, where);
}

// Every screen of the three account kinds with their side windows, messages and questions.
std::set<QString> everyTextShown() {
  // Declared before any fixture, so the marks are in place when the screens build their texts and
  // stay until the last screen is gone.
  Marked marked;
  {
    prefstest::Screens fixture;
    fixture.lockEverything();
    fixture.host.plan = "Unlimited";
    fixture.host.access = "ReadOnly";
    PrefsScreens& screens = fixture.make();
    GeneralSettingsView* page = screens.settings().view();
    page->cdp->click();  // refused for a read-only plan
    screens.exclude().changePathView(1);
    page->mpcNameText->setValidator(nullptr);
    page->mpcNameText->setText(QStringLiteral(".."));
    page->saveButton->click();
    expectAllMarked(shownTexts(page->window()), "storage account");
    expectAllMarked(fixture.host.alerts, "storage account's alerts");
    // Without an alert the check above would pass on an empty list.
    EXPECT_FALSE(fixture.host.alerts.empty());
  }
  {
    prefstest::Screens fixture;
    fixture.host.dedupServer = true;
    fixture.host.backupRunning = true;
    fixture.host.answers = {0, 0};
    PrefsScreens& screens = fixture.make({"/media/Alpha/Backups.backupdb"});
    GeneralSettingsView* page = screens.settings().view();
    page->window()->show();
    page->cdp->click();  // its help panel opens
    QWidget* panel = screens.settings().cdpPanel();
    EXPECT_NE(panel, nullptr);
    if (panel) expectAllMarked(shownTexts(panel), "continuous backup help");
    page->verifyNow->click();
    screens.exclude().model().setIsExcludeSettingChanged(true);
    screens.exclude().saveExcludeSettings();
    screens.network().showForm({true, 40, 80});
    expectAllMarked(shownTexts(page->window()), "dedup account");
    expectAllMarked(fixture.host.questions, "dedup account's questions");
    EXPECT_EQ(fixture.host.questions.size(), 2u);
    page->window()->hide();
  }
  {
    prefstest::Screens fixture;
    fixture.host.zts = false;
    PrefsScreens& screens = fixture.make({});
    expectAllMarked(shownTexts(screens.settings().view()->window()), "rsync account");
    screens.settings().ChangeLocalizedLanguageTo("English");
    screens.settings().language().selectLanguage("French", 1);
    expectAllMarked(fixture.host.questions, "language question");
    EXPECT_EQ(fixture.host.questions.size(), 1u);
  }
  {
    PathPickerDialog picker(nullptr, QString::fromStdString(std::filesystem::temp_directory_path().string()));
    expectAllMarked(shownTexts(&picker), "path picker");
  }
  // One known text proves that the recording works; an empty set would let the catalogue test pass
  // without comparing anything.
  EXPECT_TRUE(marked.translator.sources.count(QStringLiteral("Show hidden files")));
  return marked.translator.sources;
}

// Collects the placeholders in the order they stand: "%d%% of %1" gives "%d", "%%", "%1". The
// lists are compared as they are, so a translation that swaps two different placeholders fails.
std::vector<std::string> placeholders(const QString& text) {
  std::vector<std::string> found;
  const auto matches = QRegularExpression(QStringLiteral("%[@d%1-9]")).globalMatch(text);
  for (auto it = matches; it.hasNext();) found.push_back(it.next().captured().toStdString());
  return found;
}

// "&&" shows a literal ampersand and is taken out first: "Save && Close" has no mnemonic, "&Save"
// has one. Only its presence is compared, so a translation may choose another letter.
bool hasMnemonic(const QString& text) { return QString(text).remove(QStringLiteral("&&")).contains(u'&'); }

TEST(PrefsTranslationsTest, EveryShownTextGoesThroughTheLookupAndEachCatalogueTranslatesIt) {
#ifndef VELMOR_APP_CATALOGUES
  GTEST_SKIP() << "lrelease is not installed: no catalogues";
#else
  const std::set<QString> sources = everyTextShown();
  for (const char* code : {"fr", "de", "es"}) {
    SCOPED_TRACE(code);
    QTranslator catalogue;
    // The catalogue is queried directly and not installed, so a missing entry comes back empty and
    // is not covered up by the English source.
    ASSERT_TRUE(catalogue.load(QStringLiteral("velmor_app_") + QLatin1String(code),
                               QStringLiteral(VELMOR_APP_CATALOGUES)));
    for (const QString& source : sources) {
      const QString translation = catalogue.translate(kContext, source.toUtf8().constData());
      if (translation.isEmpty()) {
        ADD_FAILURE() << "no entry for \"" << source.toStdString() << "\"";
        continue;
      }
      EXPECT_EQ(placeholders(translation), placeholders(source)) << source.toStdString();
      EXPECT_EQ(hasMnemonic(translation), hasMnemonic(source)) << source.toStdString();
    }
  }
#endif
}

TEST(PrefsTranslationsTest, AnInstalledLanguageShowsInTheSettingsTabAndEnglishComesBack) {
#ifndef VELMOR_APP_CATALOGUES
  GTEST_SKIP() << "lrelease is not installed: no catalogues";
#else
  struct Case {
    const char* code;
    const char* showHidden;
  };
  for (const Case& c : {Case{"de", "Versteckte Dateien anzeigen"}, Case{"fr", "Afficher les fichiers cachés"},
                        Case{"es", "Mostrar archivos ocultos"}, Case{"en", "Show hidden files"}}) {
    SCOPED_TRACE(c.code);
    prefstest::Screens fixture;
    // The program's resource folder with the catalogues the build compiled.
    const std::filesystem::path folder = platform::Bundle::main().resourceDirectory() + "/translations";
    std::filesystem::create_directories(folder);
    for (const char* code : {"fr", "de", "es"}) {
      const std::string file = std::string("velmor_app_") + code + ".qm";
      // copy_file throws if the target exists, so every case relies on its new fixture providing a
      // resource folder without catalogues.
      std::filesystem::copy_file(std::filesystem::path(VELMOR_APP_CATALOGUES) / file, folder / file);
    }
    // Installed before make(), so the screens are built with the language already chosen. "en" is
    // the last case, to show that English replaces the Spanish of the case before.
    ASSERT_TRUE(AppLanguage::install(c.code));
    GeneralSettingsView* page = fixture.make().settings().view();
    auto* box = page->findChild<QAbstractButton*>(QStringLiteral("showHiddenCheckbox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), c.showHidden);
    // Each keyboard shortcut of the tab reaches one control.
    std::map<QChar, QString> mnemonics;
    for (const QString& text : shownTexts(page->window())) {
      // Each "&&" is replaced by two characters and not removed, so the index also fits the
      // original text: in "A && &B" the mnemonic is found at 5 and the key is "b".
      const qsizetype at = QString(text).replace(QStringLiteral("&&"), QStringLiteral("__")).indexOf(u'&');
      if (at < 0 || at + 1 >= text.size()) continue;
      const QChar key = text.at(at + 1).toLower();
      // emplace keeps the first text under a key, so the failure can name both texts that claim
      // it.
      const auto [it, added] = mnemonics.emplace(key, text);
      EXPECT_TRUE(added) << "Alt+" << QString(key).toStdString() << ": \"" << it->second.toStdString() << "\" and \""
                         << text.toStdString() << "\"";
    }
  }
  PrefsTexts::setTranslator({});
#endif
}

}  // namespace
}  // namespace velmor::app
