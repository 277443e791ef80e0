// The modal confirmation before entries leave a backup set: the paths, one a line, read-only, with a
// default Remove button and Cancel. GUI thread only.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

namespace velmor::app {

// true when Remove was pressed. The panel opens above the window of parent (none when null).
bool confirmSetRemoval(QWidget* parent, const QString& title, const QString& intro, const std::string& paths);

}  // namespace velmor::app
