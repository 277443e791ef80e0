// Whether the desktop's appearance is dark: the desktop portal's "org.freedesktop.appearance"
// "color-scheme" is 1 (prefer dark); without a portal, the application palette's window colour is below
// mid-grey. Tells its owner when either changes. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDBusMessage>
#include <QObject>
#include <QString>

namespace velmor::monitor {

class DesktopAppearance : public QObject {
  Q_OBJECT

 public:
  // busAddress: the session bus to ask; the process's session bus when empty.
  explicit DesktopAppearance(QString busAddress = {});
  ~DesktopAppearance() override;

  // `applicationIsOnTheDarkSide`.
  bool isDark() const;
  // The portal's answer alone; nullopt when no portal answers.
  std::optional<bool> portalPrefersDark() const;
  // The palette's answer alone.
  static bool paletteIsDark();

  // Called on the portal's change signal and on palette changes.
  void onChange(std::function<void()> changed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void settingChanged(const QDBusMessage& message);

 private:
  QString busName_;
  std::function<void()> changed_;
};

}  // namespace velmor::monitor
