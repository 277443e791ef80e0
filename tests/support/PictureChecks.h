// Checks of screenshots that need no text recognition: see-through traces of other widgets, and whether a
// line of text in a cell reads as words (it holds a space) rather than one run of digits.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cstdlib>

namespace testsupport {

// The pixels of the area (by default right of the tab list, below the top band) in which two pictures
// differ by a little: what a see-through copy of other widgets leaves. A change of shown text differs by
// much. -1 when the pictures' sizes differ.
inline int faintDifferences(const QImage& a, const QImage& b, QRect area = QRect(290, 60, 100000, 100000)) {
  if (a.size() != b.size()) return -1;
  area = area.intersected(a.rect());
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      const int most = std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                 std::abs(p.blue() - q.blue())});
      if (most > 0 && most <= 12) ++count;
    }
  return count;
}

// The ink of dark text in a cell, by columns: where it starts and ends, and the widest run of empty
// columns between (a space between words is wider than the room between two digits).
struct CellInk {
  int first = -1;  // -1: no ink
  int last = -1;
  int widestGap = 0;
  int width() const { return first < 0 ? 0 : last - first + 1; }
};

inline CellInk inkOf(const QImage& picture, const QRect& cell) {
  CellInk ink;
  int gap = 0;
  const QRect area = cell.intersected(picture.rect());
  for (int x = area.left(); x <= area.right(); ++x) {
    bool dark = false;
    for (int y = area.top(); y <= area.bottom() && !dark; ++y) dark = qGray(picture.pixel(x, y)) < 128;
    if (!dark) {
      ++gap;
      continue;
    }
    if (ink.first < 0) ink.first = x;
    else ink.widestGap = std::max(ink.widestGap, gap);
    ink.last = x;
    gap = 0;
  }
  return ink;
}

}  // namespace testsupport
