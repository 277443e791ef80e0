#include "platform/BinaryPlistReader.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/PlistBudget.h"
#include "platform/TextCodecs.h"

namespace platform {

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;

// Thrown inside one read only; read() turns it into the damage text.
struct Damaged {
  std::string why;
};

class Reader {
 public:
  Reader(std::string_view bytes, const PlistLimits& limits) : bytes_(bytes), budget_(limits) {}

  PlistValue readAll() {
    if (bytes_.size() < kMagic.size() + 1 + kTrailerSize || bytes_.substr(0, kMagic.size()) != kMagic)
      fail("no binary property-list header and trailer");
    const std::size_t trailer = bytes_.size() - kTrailerSize;
    offsetSize_ = byteAt(trailer + 6);
    refSize_ = byteAt(trailer + 7);
    const std::uint64_t objects = number(trailer + 8, 8);
    const std::uint64_t top = number(trailer + 16, 8);
    const std::uint64_t table = number(trailer + 24, 8);
    if (!validWidth(offsetSize_) || !validWidth(refSize_)) fail("bad offset or reference size in the trailer");
    if (table < kMagic.size() || table >= trailer) fail("offset table outside the file");
    if (objects == 0 || objects > (trailer - table) / offsetSize_) fail("object count does not fit the offset table");
    if (top >= objects) fail("top object is not in the table");
    table_ = static_cast<std::size_t>(table);
    objects_ = objects;
    return object(top, 0);
  }

 private:
  [[noreturn]] static void fail(std::string why) { throw Damaged{std::move(why)}; }

  static bool validWidth(unsigned width) { return width == 1 || width == 2 || width == 4 || width == 8; }

  unsigned byteAt(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }

  // Big-endian unsigned number of width bytes at `at`; the caller has checked the range.
  std::uint64_t number(std::size_t at, std::size_t width) const {
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < width; ++i) n = (n << 8) | byteAt(at + i);
    return n;
  }

  // Checks that count items of unit bytes each start at `at` and end before the offset table.
  void need(std::size_t at, std::uint64_t count, std::size_t unit) const {
    if (at > table_ || count > (table_ - at) / unit) fail("an object runs past the object area");
  }

  // Where the object a reference names starts; counts it against the value budget.
  std::size_t objectStart(std::uint64_t ref, const char* what) {
    if (ref >= objects_) fail(std::string(what) + " reference out of range");
    if (!budget_.value()) fail(budget_.damage());
    const std::uint64_t offset = number(table_ + static_cast<std::size_t>(ref) * offsetSize_, offsetSize_);
    if (offset < kMagic.size() || offset >= table_) fail(std::string(what) + " offset outside the object area");
    return static_cast<std::size_t>(offset);
  }

  PlistValue object(std::uint64_t ref, std::size_t depth) {
    std::size_t at = objectStart(ref, "object");
    const unsigned marker = byteAt(at++);
    const unsigned info = marker & 0x0f;
    switch (marker >> 4) {
      case 0x0:
        if (info == 0x8) return PlistValue(false);
        if (info == 0x9) return PlistValue(true);
        fail("unsupported simple object");
      case 0x1:
        return PlistValue(integer(at, info));
      case 0x2: {
        if (info == 2) {
          need(at, 1, 4);
          return PlistValue(static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(number(at, 4)))));
        }
        if (info == 3) {
          need(at, 1, 8);
          return PlistValue(std::bit_cast<double>(number(at, 8)));
        }
        fail("bad real size");
      }
      case 0x3: {
        if (info != 3) fail("bad date marker");
        need(at, 1, 8);
        const auto date = PlistDate::fromReferenceSeconds(std::bit_cast<double>(number(at, 8)));
        if (!date) fail("a date is not a number");
        return PlistValue(*date);
      }
      case 0x4: {
        const std::uint64_t length = count(at, info);
        need(at, length, 1);
        if (!budget_.text(static_cast<std::size_t>(length))) fail(budget_.damage());
        const auto* p = reinterpret_cast<const std::uint8_t*>(bytes_.data() + at);
        return PlistValue(PlistData{{p, p + length}});
      }
      case 0x5:
      case 0x6:
        return PlistValue(text(marker, at, info));
      case 0x8: {
        if (info > 7) fail("bad identifier size");
        need(at, 1, info + 1);
        return PlistValue(static_cast<std::int64_t>(number(at, info + 1)));
      }
      case 0xA: {
        if (!budget_.depth(depth + 1)) fail(budget_.damage());
        const std::uint64_t n = count(at, info);
        need(at, n, refSize_);
        PlistArray array;
        array.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i)
          array.push_back(object(number(at + static_cast<std::size_t>(i) * refSize_, refSize_), depth + 1));
        return PlistValue(std::move(array));
      }
      case 0xD: {
        if (!budget_.depth(depth + 1)) fail(budget_.damage());
        const std::uint64_t n = count(at, info);
        need(at, n, 2 * static_cast<std::size_t>(refSize_));
        const std::size_t values = at + static_cast<std::size_t>(n) * refSize_;
        PlistDict dict;
        for (std::uint64_t i = 0; i < n; ++i) {
          const std::size_t step = static_cast<std::size_t>(i) * refSize_;
          std::string key = keyText(number(at + step, refSize_));
          dict.insert_or_assign(std::move(key), object(number(values + step, refSize_), depth + 1));
        }
        return PlistValue(std::move(dict));
      }
      default:
        fail("unsupported object type");
    }
  }

  std::int64_t integer(std::size_t at, unsigned info) const {
    if (info > 4) fail("bad integer size");
    const std::size_t width = std::size_t{1} << info;
    need(at, 1, width);
    // Sixteen-byte integers carry unsigned 64-bit values; their low half holds the bits.
    if (width == 16) return static_cast<std::int64_t>(number(at + 8, 8));
    return static_cast<std::int64_t>(number(at, width));
  }

  // The length in the marker, or the integer object after it when the marker says 0xf.
  std::uint64_t count(std::size_t& at, unsigned info) const {
    if (info != 0x0f) return info;
    need(at, 1, 1);
    const unsigned marker = byteAt(at++);
    if ((marker >> 4) != 0x1 || (marker & 0x0f) > 3) fail("bad length marker");
    const std::size_t width = std::size_t{1} << (marker & 0x0f);
    need(at, 1, width);
    const std::uint64_t n = number(at, width);
    at += width;
    return n;
  }

  std::string keyText(std::uint64_t ref) {
    std::size_t at = objectStart(ref, "key");
    const unsigned marker = byteAt(at++);
    if ((marker >> 4) != 0x5 && (marker >> 4) != 0x6) fail("a dictionary key is not a text");
    return text(marker, at, marker & 0x0f);
  }

  // An ASCII (0x5) or UTF-16 big-endian (0x6) text as UTF-8.
  std::string text(unsigned marker, std::size_t at, unsigned info) {
    const std::uint64_t n = count(at, info);
    if ((marker >> 4) == 0x5) {
      need(at, n, 1);
      if (!budget_.text(static_cast<std::size_t>(n))) fail(budget_.damage());
      std::string out(bytes_.substr(at, static_cast<std::size_t>(n)));
      if (out.find('\0') != std::string::npos) fail("a text or key holds U+0000");
      // Meant for ASCII; UTF-8 from a lenient writer is taken, other bytes are not text.
      if (!isValidUtf8(out)) fail("a text or key is not UTF-8");
      return out;
    }
    need(at, n, 2);
    if (!budget_.text(static_cast<std::size_t>(n) * 3)) fail(budget_.damage());
    std::string out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint32_t unit = static_cast<std::uint32_t>(number(at + 2 * static_cast<std::size_t>(i), 2));
      if (unit >= 0xDC00 && unit <= 0xDFFF) fail("a text holds a lone UTF-16 surrogate");
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (++i >= n) fail("a text holds a lone UTF-16 surrogate");
        const auto low = static_cast<std::uint32_t>(number(at + 2 * static_cast<std::size_t>(i), 2));
        if (low < 0xDC00 || low > 0xDFFF) fail("a text holds a lone UTF-16 surrogate");
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
      if (unit == 0) fail("a text or key holds U+0000");
      appendUtf8(out, unit);
    }
    return out;
  }


  std::string_view bytes_;
  PlistBudget budget_;
  unsigned offsetSize_ = 0;
  unsigned refSize_ = 0;
  std::size_t table_ = 0;
  std::uint64_t objects_ = 0;
};

}  // namespace

PlistParseResult BinaryPlistReader::read(std::string_view bytes, const PlistLimits& limits) {
  try {
    Reader reader(bytes, limits);
    return {reader.readAll(), {}};
  } catch (const Damaged& damaged) {
    return PlistParseResult::damaged(damaged.why);
  } catch (const std::bad_alloc&) {
    return PlistParseResult::damaged("too large to read");
  }
}

}  // namespace platform
