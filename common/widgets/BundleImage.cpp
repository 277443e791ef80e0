#include "common/widgets/BundleImage.h"

#include <QFileInfo>
#include <QString>

#include "common/foundation/DKLocalizedString.h"
#include "platform/Bundle.h"

namespace velmor::widgets {

QString bundleImagePath(std::string_view name) {
  const std::string file = DKLocalizedString(name);
  if (file.empty() || file.find('/') != std::string::npos) return {};
  const QString folder = QString::fromStdString(platform::Bundle::main().resourceDirectory());
  for (const QString& candidate : {QString::fromStdString(file), QString::fromStdString(file) + ".png"}) {
    const QString path = folder + "/" + candidate;
    if (QFileInfo(path).isFile()) return path;
  }
  return {};
}

QPixmap bundleImage(std::string_view name) {
  const QString path = bundleImagePath(name);
  return path.isEmpty() ? QPixmap() : QPixmap(path);
}

}  // namespace velmor::widgets
