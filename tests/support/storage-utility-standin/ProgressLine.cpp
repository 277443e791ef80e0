#include "ProgressLine.h"

#include <cstdio>
#include <string>

namespace standin {

namespace {

// A numeric column right-aligned in fifteen places, as the utility prints its counters.
std::string column(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "[%15llu]", static_cast<unsigned long long>(value));
  return text;
}

const char* kRate = "1.00 KB/s";
const char* kRemaining = "00:00:00";

}  // namespace

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // A control character (a line feed among them, which would end the line) as a numeric reference.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          out += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
        else
          out += c;
    }
  }
  return out;
}

std::size_t ProgressLine::characters(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

std::string ProgressLine::format(bool xml) const {
  std::string line;
  if (xml) {
    const auto attribute = [&line](const char* key, const std::string& value) {
      line += ' ';
      line += key;
      line += "=\"" + xmlEscaped(value) + "\"";
    };
    line = "<item";
    attribute("offset", std::to_string(offset));
    attribute("size", std::to_string(size));
    attribute("tottrf_sz", std::to_string(transferred));
    attribute("tot_sz", std::to_string(totalSize));
    attribute("cum_size", std::to_string(cumulativeSize));
    attribute("per", std::to_string(percent));
    attribute("rate_trf", kRate);
    attribute("remain_time", kRemaining);
    attribute("trf_type", type);
    attribute("fname", name);
    if (portable) {
      attribute("file_ver", portable->fileVersion);
      attribute("mpc", portable->mpc);
      attribute("enc_name", portable->encName);
      attribute("folder_id", portable->folderId);
      attribute("mod_time", portable->modTime);
      attribute("chk", portable->checksum);
    }
    // Blanks before the end of the element are passed over by readers; they keep the line long enough.
    while (characters(line) + 3 < kMinimumCharacters) line += ' ';
    line += " />";
  } else {
    // The counters' width alone makes the line long enough; the name is the last column and is never padded.
    line = column(offset) + " " + column(size) + " " + column(transferred) + " " + column(totalSize) + " " +
           column(cumulativeSize) + " [" + std::to_string(percent) + "] [" + kRate + "] [" + kRemaining +
           "] [" + type + "] [" + name + "]";
  }
  return line;
}

}  // namespace standin
