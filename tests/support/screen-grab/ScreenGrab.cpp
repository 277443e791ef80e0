// velmor-screen-grab <out.png> [window id]: saves a PNG of the window (decimal or 0x hex id, as xdotool
// prints it) or, without one, of the whole screen of the display in DISPLAY. Exit 0 when saved.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: velmor-screen-grab <out.png> [window id]\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QGuiApplication application(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) {
    std::fprintf(stderr, "velmor-screen-grab: no screen\n");
    return 1;
  }
  const WId window = argc > 2 ? static_cast<WId>(std::stoull(argv[2], nullptr, 0)) : 0;
  const QPixmap shot = screen->grabWindow(window);
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "velmor-screen-grab: could not save %s\n", argv[1]);
    return 1;
  }
  return 0;
}
