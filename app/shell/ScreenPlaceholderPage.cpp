/*
 * Builds a page with the localized name as a bold heading at 1.6 times the label's font size, kept
 * at the top by the stretch below it; the object name stays the untranslated key.
 */
#include "app/shell/ScreenPlaceholderPage.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

#include "common/apphelpers/AppLocalizedString.h"

namespace velmor::app {

ScreenPlaceholderPage::ScreenPlaceholderPage(std::string_view name, QWidget* parent) : QWidget(parent) {
  setObjectName(QString::fromStdString(std::string(name)));
  auto* title = new QLabel(QString::fromStdString(DKLocalizedString(name)), this);
  QFont large = title->font();
  large.setPointSizeF(large.pointSizeF() * 1.6);
  large.setBold(true);
  title->setFont(large);
  auto* column = new QVBoxLayout(this);
  column->addWidget(title);
  column->addStretch();
}

}  // namespace velmor::app
