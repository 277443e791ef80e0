#include "daemon/dedup/WalkDateText.h"

#include <cstdio>

namespace velmor::daemon {

namespace {

char* twoDigits(char* out, int value) {
  *out++ = static_cast<char>('0' + value / 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

std::string formatted(std::time_t seconds) {
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) return {};
  const int year = local.tm_year + 1900;
  if (year < 0 || year > 9999) {
    char text[96];  // room for any int, so the compiler sees no truncation
    std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday, year,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
  }
  char text[19];
  char* out = twoDigits(text, local.tm_mon + 1);
  *out++ = '-';
  out = twoDigits(out, local.tm_mday);
  *out++ = '-';
  out = twoDigits(out, year / 100);
  out = twoDigits(out, year % 100);
  *out++ = ' ';
  out = twoDigits(out, local.tm_hour);
  *out++ = ':';
  out = twoDigits(out, local.tm_min);
  *out++ = ':';
  twoDigits(out, local.tm_sec);
  return std::string(text, sizeof text);
}

struct LastSecond {
  bool known = false;
  std::time_t seconds = 0;
  std::string text;
};
thread_local LastSecond last;

}  // namespace

std::string WalkDateText::of(std::time_t seconds) {
  if (!last.known || last.seconds != seconds) {
    last.text = formatted(seconds);
    last.seconds = seconds;
    last.known = true;
  }
  return last.text;
}

}  // namespace velmor::daemon
