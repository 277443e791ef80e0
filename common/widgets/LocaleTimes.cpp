#include "common/widgets/LocaleTimes.h"

#include <QDateTime>
#include <QLocale>

namespace velmor::widgets {

namespace {

QDateTime qtTime(LocaleTimes::Time time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms));
}

QString dateTimeFormat() {
  return QLocale::system().dateFormat(QLocale::ShortFormat) + QLatin1Char(' ') + LocaleTimes::timeFormat(true);
}

}  // namespace

QString LocaleTimes::timeFormat(bool seconds) {
  QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
  if (seconds && !format.contains(QLatin1String("ss"))) {
    // The short clock leaves the seconds out: they follow its minutes.
    const qsizetype minutes = format.indexOf(QLatin1String("mm"));
    if (minutes >= 0) format.insert(minutes + 2, QLatin1String(":ss"));
  }
  if (!seconds) format.remove(QLatin1String(":ss"));
  return format;
}

std::string LocaleTimes::dateTime(Time time) {
  return QLocale::system().toString(qtTime(time), dateTimeFormat()).toStdString();
}

std::string LocaleTimes::timeOfDay(Time time) {
  return QLocale::system().toString(qtTime(time).time(), timeFormat(true)).toStdString();
}

std::string LocaleTimes::shown(std::string_view text) {
  QString given = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
  // The programs write "am" and "pm" in either case; the reading takes them upper-case.
  if (given.endsWith(QLatin1String(" am"), Qt::CaseInsensitive) || given.endsWith(QLatin1String(" pm"), Qt::CaseInsensitive))
    given = given.left(given.size() - 2) + given.right(2).toUpper();
  // Twelve-hour forms first: a 24-hour pattern never reads a text that ends in AM or PM.
  static const char* const kForms[] = {"M/d/yyyy h:mm:ss AP", "MMM d, yyyy h:mm:ss AP", "ddd MMM d yyyy h:mm:ss AP",
                                       "M/d/yyyy H:mm:ss",    "ddd MMM d yyyy H:mm:ss"};
  for (const char* form : kForms) {
    const QDateTime read = QDateTime::fromString(given, QLatin1String(form));
    if (read.isValid()) return QLocale::system().toString(read, dateTimeFormat()).toStdString();
  }
  return std::string(text);
}

}  // namespace velmor::widgets
