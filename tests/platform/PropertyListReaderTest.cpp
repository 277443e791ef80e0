// The reader of property lists that anyone may have written: damaged, huge, deep or self-referencing input is
// refused with a reason and never stops the process; sound input reads as before.
#include "platform/PropertyListReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

using namespace std::chrono;

// A binary property list of the given objects, object 0 at the top, one-byte references, and offsets of one
// byte where they fit (else two).
std::string binary(const std::vector<std::string>& objects, unsigned top = 0) {
  // Offsets count from the start of the file, so the first object lies at 8, right behind this
  // header.
  std::string out = "bplist00";
  std::vector<std::size_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  // The table follows the objects directly, so each offset is at most tableAt. One byte is
  // therefore enough while tableAt is below 256; two bytes carry files up to 65535.
  const std::size_t tableAt = out.size();
  const int offsetSize = tableAt < 256 ? 1 : 2;
  for (const std::size_t offset : offsets) {
    if (offsetSize == 2) out += static_cast<char>(offset >> 8);
    out += static_cast<char>(offset & 0xFF);
  }
  // Fills the eight bytes from the last to the first, so 258 ends in 0x01 0x02.
  auto bigEndian = [](std::uint64_t n) {
    std::string field(8, '\0');
    for (int i = 7; i >= 0; --i, n >>= 8) field[static_cast<std::size_t>(i)] = static_cast<char>(n & 0xFF);
    return field;
  };
  // The trailer is always 32 bytes: six zeros, the size of an offset, the size of a reference,
  // then the object count, the top object and the place of the table at eight bytes each.
  // DamagedBinaryStructureIsRefused counts from the end of the file to hit these fields.
  return out + std::string(6, '\0') + static_cast<char>(offsetSize) + '\x01' + bigEndian(objects.size()) +
         bigEndian(top) + bigEndian(tableAt);
}

// Takes ints so that bytes above 0x7F need no cast where they are written; -1 gives 0xFF.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// Builds the text in two flat loops, so even a million levels cost the test no stack of its own.
std::string nestedXml(std::size_t depth) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
  for (std::size_t i = 0; i < depth; ++i) xml += "<array>";
  for (std::size_t i = 0; i < depth; ++i) xml += "</array>";
  return xml + "</plist>";
}

// depth arrays, each holding the next; the innermost is empty. Needs depth <= 255 for one-byte references.
std::string nestedBinary(std::size_t depth) {
  std::vector<std::string> objects;
  // Object i is an array with one element, object i + 1. For a depth of 3 this gives 0 -> 1 -> 2,
  // with 2 being the empty array pushed last.
  for (std::size_t i = 0; i + 1 < depth; ++i) objects.push_back(bytes({0xA1, static_cast<int>(i + 1)}));
  objects.push_back(bytes({0xA0}));
  return binary(objects);
}

std::string xmlOf(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

TEST(PropertyListReaderTest, TextsAndKeysHoldingUPlus0000AreDamagedInBothForms) {
  // In the binary cases the first object refers to the others by number, so {0xD1, 1, 2} is a
  // dictionary with object 1 as key and object 2 as value. The last case gives its length of 34
  // because a literal would otherwise end at its zero byte.
  const std::string cases[] = {
      // { UTF-16 "a\0": "a" } - 53 bytes that once aborted the process inside the library.
      binary({bytes({0xD1, 1, 2}), bytes({0x62, 0, 'a', 0, 0}), bytes({0x51, 'a'})}),
      binary({bytes({0xD1, 1, 2}), bytes({0x51, 0}), bytes({0x51, 'a'})}),        // ASCII key "\0"
      binary({bytes({0xA1, 1}), bytes({0x53, 'a', 0, 'b'})}),                     // ASCII string
      binary({bytes({0xA1, 1}), bytes({0x61, 0, 0})}),                            // UTF-16 string
      xmlOf("<dict><key>a&#0;</key><string>x</string></dict>"),
      xmlOf("<dict><key>a</key><string>&#x0000;</string></dict>"),
      std::string("<plist><string>a\0</string></plist>", 34),
  };
  // 8 bytes of header, 3 + 5 + 2 of objects, 3 of offsets and 32 of trailer make 53. This guards
  // the helper: if its layout changed, the case would no longer be the input that it stands for.
  EXPECT_EQ(cases[0].size(), 53u);
  for (const auto& c : cases) {
    const PlistParseResult result = parsePropertyList(c);
    EXPECT_FALSE(result.ok()) << testing::PrintToString(c);
    EXPECT_FALSE(result.damage.empty());
  }
  // The reason must name the character, so that a refusal for something unrelated does not pass.
  EXPECT_NE(parsePropertyList(cases[0]).damage.find("U+0000"), std::string::npos);
}

TEST(PropertyListReaderTest, TextsAndKeysThatAreNotUtf8AreDamagedInBothForms) {
  // "\xff" and "b" are separate literals since b is a hex digit and would be taken into the
  // escape. In \xc3\x28 the first byte announces a second one that 0x28 cannot be.
  const std::string damaged[] = {
      xmlOf("<dict><key>\xff\xfe</key><string>acct</string></dict>"),
      xmlOf("<dict><key>Username</key><string>\xc3\x28</string></dict>"),
      xmlOf("<string><![CDATA[a\xff" "b]]></string>"),
      xmlOf("<string>\xc0\xaf</string>"),          // an overlong "/"
      xmlOf("<string>\xed\xa0\x80</string>"),     // a surrogate written as UTF-8
      xmlOf("<string>\xf4\x90\x80\x80</string>"),  // above U+10FFFF
      xmlOf("<string>ab\xe2\x82</string>"),        // cut short at the end
      binary({bytes({0xD1, 1, 2}), bytes({0x52, 0xff, 0xfe}), bytes({0x51, 'a'})}),  // ASCII key
      binary({bytes({0xA1, 1}), bytes({0x52, 0xc3, 0x28})}),                         // ASCII string
  };
  for (const auto& c : damaged) {
    const PlistParseResult result = parsePropertyList(c);
    EXPECT_FALSE(result.ok()) << testing::PrintToString(c);
    // All these documents are sound apart from the encoding, so the reason has to speak of UTF-8.
    EXPECT_NE(result.damage.find("UTF-8"), std::string::npos) << result.damage;
  }
  // Well-formed UTF-8 reads, also in the binary form's one-byte texts from a lenient writer.
  const auto xml = parsePropertyList(xmlOf("<dict><key>caf\xc3\xa9</key><string>\xf0\x9f\x92\xbe</string></dict>"));
  ASSERT_TRUE(xml.ok()) << xml.damage;
  EXPECT_EQ(*xml.value, PlistValue(PlistDict{{"caf\xc3\xa9", "\xf0\x9f\x92\xbe"}}));
  // The object is marked as ASCII but holds the two bytes of an e with an acute accent. It is
  // accepted because the bytes form valid UTF-8, unlike the 0xc3 0x28 above.
  const auto lenient = parsePropertyList(binary({bytes({0xA1, 1}), bytes({0x52, 0xc3, 0xa9})}));
  ASSERT_TRUE(lenient.ok()) << lenient.damage;
  EXPECT_EQ(*lenient.value, PlistValue(PlistArray{"\xc3\xa9"}));
}

TEST(PropertyListReaderTest, NestingIsBoundedInBothForms) {
  const PlistLimits limits;
  // A reader that calls itself for each level would run out of stack here and take the process
  // down. The documents are well formed, so depth is their one fault, and the reason must say so.
  for (const std::size_t depth : {std::size_t{100000}, std::size_t{1000000}}) {
    const PlistParseResult deep = parsePropertyList(nestedXml(depth));
    EXPECT_FALSE(deep.ok()) << depth;
    EXPECT_NE(deep.damage.find("nested deeper"), std::string::npos) << deep.damage;
  }
  // The limit itself is accepted, one more is not.
  EXPECT_TRUE(parsePropertyList(nestedXml(limits.maxDepth)).ok());
  EXPECT_FALSE(parsePropertyList(nestedXml(limits.maxDepth + 1)).ok());
  // The helper's one-byte references put a ceiling on this check: reference 256 would wrap to 0
  // and turn the list into a loop. A much larger maxDepth needs wider references in the helper.
  EXPECT_TRUE(parsePropertyList(nestedBinary(limits.maxDepth)).ok());
  EXPECT_FALSE(parsePropertyList(nestedBinary(limits.maxDepth + 1)).ok());
  // An array that holds itself is infinitely deep.
  EXPECT_FALSE(parsePropertyList(binary({bytes({0xA1, 0})})).ok());
}

TEST(PropertyListReaderTest, SharedObjectsCannotExpandPastTheBudget) {
  // Each array holds the next one twice: 2^40 values from 41 objects.
  std::vector<std::string> objects;
  // Object 0 holds object 1 twice, and so on up to object 39, which holds the string at 40 twice.
  // The file is just 203 bytes long and 40 arrays deep, so neither its size nor its depth gives it
  // away; the count of values has to.
  for (int i = 0; i < 40; ++i) objects.push_back(bytes({0xA2, i + 1, i + 1}));
  objects.push_back(bytes({0x51, 'x'}));
  const PlistParseResult result = parsePropertyList(binary(objects));
  EXPECT_FALSE(result.ok());
  EXPECT_NE(result.damage.find("values"), std::string::npos) << result.damage;

  // A shared string read within the budget is a copy at each place.
  const auto shared = parsePropertyList(binary({bytes({0xA3, 1, 1, 1}), bytes({0x52, 'h', 'i'})}));
  ASSERT_TRUE(shared.ok()) << shared.damage;
  EXPECT_EQ(*shared.value, (PlistValue(PlistArray{"hi", "hi", "hi"})));

  PlistLimits small;
  // The file holds "hi" once, but it is read at three places: 3 * 2 = 6 bytes, one over the limit.
  // Text is thus counted as often as it is copied.
  small.maxTextBytes = 5;
  EXPECT_FALSE(parsePropertyList(binary({bytes({0xA3, 1, 1, 1}), bytes({0x52, 'h', 'i'})}), small).ok());
  // Puts the text limit back to its default so that the next refusal comes from maxBytes alone.
  // The wrapper added by xmlOf is 69 bytes long, already more than 40.
  small = {};
  small.maxBytes = 40;
  EXPECT_FALSE(parsePropertyList(xmlOf("<string>a longer text than forty bytes</string>"), small).ok());
}

TEST(PropertyListReaderTest, DamagedBinaryStructureIsRefused) {
  // The sound list from which the trailer cases are made: objects at 8, 11 and 13, the offset
  // table at 15, 50 bytes in all.
  const std::string good = binary({bytes({0xD1, 1, 2}), bytes({0x51, 'k'}), bytes({0x10, 7})});
  ASSERT_EQ(*parsePropertyList(good).value, (PlistValue(PlistDict{{"k", 7}})));

  // Counts from the end, where 1 is the last byte. 26 is the offset size and 25 the reference
  // size; 17, 9 and 1 are the lowest bytes of the object count, the top object and the table's
  // place.
  auto withTrailerByte = [&](std::size_t fromEnd, int value) {
    std::string out = good;
    out[out.size() - fromEnd] = static_cast<char>(value);
    return out;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Top object 3 is one too many, as three objects are numbered 0 to 2. The empty third object
  // gets an offset equal to the start of the table, where no object can begin. The text that
  // claims 14 bytes has one, and the rest would be taken from the table and trailer. The huge
  // length is 2^63 - 1, so adding it to a position before comparing could overflow and look small.
  const Case cases[] = {
      {"header only", "bplist00"},
      {"cut trailer", good.substr(0, good.size() - 1)},
      {"offset size 3", withTrailerByte(26, 3)},
      {"reference size 0", withTrailerByte(25, 0)},
      {"no objects", withTrailerByte(17, 0)},
      {"more objects than the table holds", withTrailerByte(17, 200)},
      {"top object past the table", withTrailerByte(9, 3)},
      {"offset table past the end", withTrailerByte(1, 250)},
      {"offset table inside the header", withTrailerByte(1, 2)},
      {"object offset past the objects", binary({bytes({0xD1, 1, 2}), bytes({0x51, 'k'}), ""})},
      {"reference past the table", binary({bytes({0xD1, 1, 9}), bytes({0x51, 'k'}), bytes({0x10, 7})})},
      {"text longer than the file", binary({bytes({0xA1, 1}), bytes({0x5E, 'a'})})},
      {"length of a bad kind", binary({bytes({0xA1, 1}), bytes({0x5F, 0x22, 1})})},
      {"huge extended length", binary({bytes({0xA1, 1}), bytes({0x4F, 0x13, 0x7F, -1, -1, -1, -1, -1, -1, -1})})},
      {"array longer than its references", binary({bytes({0xAF, 0x11, 0x10, 0x00}), bytes({0x09})})},
      {"key that is no text", binary({bytes({0xD1, 1, 1}), bytes({0x10, 7})})},
      {"lone high surrogate", binary({bytes({0xA1, 1}), bytes({0x61, 0xD8, 0x00})})},
      {"lone low surrogate", binary({bytes({0xA1, 1}), bytes({0x62, 0xDC, 0x00, 0, 'a'})})},
      {"integer of 32 bytes", binary({bytes({0xA1, 1}), bytes({0x15, 1, 2, 3})})},
      {"date that is not a number", binary({bytes({0xA1, 1}), bytes({0x33, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0})})},
      {"unknown object kind", binary({bytes({0xA1, 1}), bytes({0xC1, 0})})},
      {"null object", binary({bytes({0xA1, 1}), bytes({0x00})})},
  };
  for (const auto& c : cases) {
    const PlistParseResult result = parsePropertyList(c.bytes);
    // Damage comes back as a result with a reason; a crash or an exception would end the whole
    // test instead.
    EXPECT_FALSE(result.ok()) << c.what;
    EXPECT_FALSE(result.damage.empty()) << c.what;
  }
}

TEST(PropertyListReaderTest, BinaryObjectsOfEveryKindRead) {
  // Seconds since the start of 2001, the zero point of dates in property lists. The half second
  // checks that fractions survive.
  const double reference = 12.5;
  std::string date = bytes({0x33});
  const auto bits = std::bit_cast<std::uint64_t>(reference);
  // Writes the bits of the double from the highest byte down, as the format stores numbers
  // whatever the order of the machine.
  for (int i = 7; i >= 0; --i) date += static_cast<char>((bits >> (8 * i)) & 0xFF);

  // Object 0 is an array of the other eight, so the expected values below stand in the order of
  // these lines. The 16-byte integer is all ones up to its last byte and reads as -3, and the
  // identifier reads as a plain integer.
  const auto result = parsePropertyList(binary({
      bytes({0xA8, 1, 2, 3, 4, 5, 6, 7, 8}),
      bytes({0x65, 0, 'h', 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0xE9, 0, '!'}),  // "h😀é!" with a surrogate pair
      bytes({0x14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -3}),  // 16-byte 2^64-3
      bytes({0x11, 0x01, 0x00}),                                          // 256
      bytes({0x22, 0x3F, 0xC0, 0x00, 0x00}),                              // float 1.5
      date,
      bytes({0x42, 0x00, 0xFF}),
      bytes({0x81, 0x01, 0x02}),                                          // identifier 258
      bytes({0x08}),
  }));
  ASSERT_TRUE(result.ok()) << result.damage;
  // The start of 2001 is 978307200 in Unix time; 12.5 seconds later is 978307212 and 500 ms.
  const PlistDate at{system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(978307212) + milliseconds(500)))};
  EXPECT_EQ(*result.value, (PlistValue(PlistArray{"h\xF0\x9F\x98\x80\xC3\xA9!", std::int64_t{-3}, 256, 1.5, at,
                                                   PlistData{{0x00, 0xFF}}, 258, false})));
}

TEST(PropertyListReaderTest, DamagedXmlIsRefused) {
  // The two large integers lie one outside the accepted range: the first is one below -2^63, the
  // second is 2^64, while 2^64 - 1 is read in the next test. A list must hold exactly one value,
  // so two at the top are refused just as none is. A key without a value and a value without a key
  // are both damage.
  const std::string cases[] = {
      xmlOf("<string>a &unknown; entity</string>"),
      xmlOf("<string>a lone & sign</string>"),
      xmlOf("<string>&#xD800;</string>"),
      xmlOf("<string>&#x110000;</string>"),
      xmlOf("<dict><key>a</key></dict>"),
      xmlOf("<dict><string>no key</string></dict>"),
      xmlOf("<array>loose text<true/></array>"),
      xmlOf("<string>an <b>element</b> inside</string>"),
      xmlOf("<integer>12a</integer>"),
      xmlOf("<integer>-9223372036854775809</integer>"),
      xmlOf("<integer>18446744073709551616</integer>"),
      xmlOf("<integer></integer>"),
      xmlOf("<real>1.5.2</real>"),
      xmlOf("<date>2024-13-01T00:00:00Z</date>"),
      xmlOf("<date>yesterday</date>"),
      xmlOf("<data>not*base64</data>"),
      xmlOf("<true/><false/>"),
      xmlOf(""),
      xmlOf("<unknown/>"),
      "<plist><array></plist>",
      "<?xml version=\"1.0\"?>",
  };
  for (const auto& c : cases) {
    const PlistParseResult result = parsePropertyList(c);
    EXPECT_FALSE(result.ok()) << c;
    EXPECT_FALSE(result.damage.empty()) << c;
  }
}

TEST(PropertyListReaderTest, XmlValuesReadAsWritten) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<!-- a comment -->\n<dict>\n"
      "\t<key>text</key>\t<string>&lt;a &amp; b&gt; &quot;&apos; &#233;&#x1F600;</string>\n"
      "\t<key>spaces</key><string>  two  </string>\n"
      "\t<key>cdata</key><string><![CDATA[<&raw>]]> and &amp;</string>\n"
      "\t<key>empty</key><string/>\n"
      "\t<key>negative</key><integer>-42</integer>\n"
      "\t<key>unsigned</key><integer>18446744073709551615</integer>\n"
      "\t<key>hex</key><integer>0x1F</integer>\n"
      "\t<key>real</key><real>-2.5e3</real>\n"
      "\t<key>tiny</key><real>1e-400</real>\n"
      "\t<key>date</key><date>2001-01-01T00:00:10Z</date>\n"
      "\t<key>data</key><data>\n\tAP8=\n\t</data>\n"
      "\t<key>yes</key><true/>\n"
      "\t<key>list</key><array>\n\t\t<false/>\n\t\t<array/>\n\t</array>\n"
      "\t<key>&#233;</key><dict/>\n"
      "</dict>\n</plist>\n";
  const auto result = parsePropertyList(xml);
  ASSERT_TRUE(result.ok()) << result.damage;
  // Ten seconds after the start of 2001, which is 978307200 in Unix time.
  const PlistDate date{system_clock::time_point(seconds(978307210))};
  // The largest unsigned integer keeps its 64 bits and so becomes -1. 1e-400 is too small for a
  // double and reads as 0 instead of being refused. Entities are resolved outside the CDATA part
  // but not inside it, spaces in a text stay, and the line breaks around the base64 "AP8=" are
  // skipped, which leaves the bytes 00 FF.
  EXPECT_EQ(*result.value, (PlistValue(PlistDict{
                               {"text", "<a & b> \"' \xC3\xA9\xF0\x9F\x98\x80"},
                               {"spaces", "  two  "},
                               {"cdata", "<&raw> and &"},
                               {"empty", ""},
                               {"negative", -42},
                               {"unsigned", std::int64_t{-1}},
                               {"hex", 31},
                               {"real", -2500.0},
                               {"tiny", 0.0},
                               {"date", date},
                               {"data", PlistData{{0x00, 0xFF}}},
                               {"yes", true},
                               {"list", PlistArray{false, PlistArray{}}},
                               {"\xC3\xA9", PlistDict{}},
                           })));
  // What the writer makes of reals that are no ordinary number reads back.
  for (const double d : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    // Goes through the writer and back, so the two must agree on how an infinity is spelt.
    const auto back = PropertyList::parse(PropertyList::toXml(PlistArray{d}));
    ASSERT_TRUE(back) << PropertyList::toXml(PlistArray{d});
    EXPECT_EQ(back->asArray()->at(0).doubleValue(), d);
  }
  const auto nan = PropertyList::parse(PropertyList::toXml(PlistArray{std::nan("")}));
  ASSERT_TRUE(nan) << PropertyList::toXml(PlistArray{std::nan("")});
  // NaN is not equal to itself, so it cannot share the comparison in the loop above.
  EXPECT_TRUE(std::isnan(nan->asArray()->at(0).doubleValue()));
}

TEST(PropertyListReaderTest, LineEndsInTextsReadBackAsWritten) {
  // The writer leaves carriage returns raw, so the reader must not turn them into line feeds.
  for (const std::string text : {"a\r\nb", "a\rb", "\r", "a\nb"}) {
    const std::string xml = PropertyList::toXml(PlistDict{{"k", text}});
    const auto back = PropertyList::parse(xml);
    ASSERT_TRUE(back) << xml;
    // XML parsers normally turn "\r\n" and a lone "\r" into "\n". Here "a\r\nb" must come back
    // with all four bytes.
    EXPECT_EQ(back->asDict()->at("k").stringValue(), text);
  }
}

TEST(PropertyListReaderTest, FilesTellMissingFromDamagedAndStayWithinTheSizeLimit) {
  testsupport::TempDir dir;
  PlistLimits limits;
  // The good file is 89 bytes long and the large one 286, so the limit falls between them.
  limits.maxBytes = 120;
  const std::string good = dir.write("good.plist", xmlOf("<integer>5</integer>"));
  const std::string large = dir.write("large.plist", xmlOf("<string>" + std::string(200, 'x') + "</string>"));
  const std::string damaged = dir.write("damaged.plist", nestedXml(100000));

  const PlistFile read = PropertyList::load(good, limits);
  EXPECT_EQ(read.problem, PlistFile::Problem::None);
  EXPECT_EQ(read.value, PlistValue(5));
  EXPECT_EQ(PropertyList::load(dir.file("missing.plist")).problem, PlistFile::Problem::Missing);
  // A folder exists but cannot be read as a file, so it is neither missing nor damaged. A caller
  // that replaces damaged files must be able to tell these apart.
  EXPECT_EQ(PropertyList::load(dir.path()).problem, PlistFile::Problem::Unreadable);
  const PlistFile tooLarge = PropertyList::load(large, limits);
  EXPECT_TRUE(tooLarge.damaged());
  EXPECT_NE(tooLarge.detail.find("larger than 120 bytes"), std::string::npos) << tooLarge.detail;
  const PlistFile deep = PropertyList::load(damaged);
  EXPECT_TRUE(deep.damaged());
  EXPECT_FALSE(deep.value);
  // readFile returns no value for the same damaged file and gives no reason; load is the call that
  // tells why.
  EXPECT_FALSE(PropertyList::readFile(damaged));
}

TEST(PropertyListReaderTest, WritingAValueTheWriterWouldCutFails) {
  testsupport::TempDir dir;
  const std::string path = dir.write("kept.plist", "old");
  // Zero bytes in a value, in a key and deep inside nested arrays. The lengths 12 and 4 are passed
  // because the string would otherwise end at the zero.
  const PlistValue cases[] = {
      PlistDict{{"name", std::string("before\0after", 12)}},
      PlistDict{{std::string("k\0ey", 4), "v"}},
      PlistArray{PlistDict{{"deeper", PlistArray{std::string(1, '\0')}}}},
  };
  for (const auto& value : cases) {
    // Each way of writing has its own sign of failure: an empty text, a null node or false. None
    // of them may give a shortened value.
    EXPECT_EQ(PropertyList::toXml(value), "");
    EXPECT_EQ(PropertyList::toNode(value), nullptr);
    EXPECT_FALSE(PropertyList::writeFile(path, value));
    EXPECT_NE(PropertyList::unwritable(value).find("U+0000"), std::string::npos);
  }
  // The old content shows that the value is checked before the file is touched.
  EXPECT_EQ(testsupport::TempDir::read(path), "old");

  PlistValue deep = PlistArray{};
  // Starts from one array and wraps it maxDepth times, which makes maxDepth + 1 levels. Writing
  // that would leave a file which the reader itself refuses.
  for (std::size_t i = 0; i < PlistLimits{}.maxDepth; ++i) deep = PlistArray{deep};
  EXPECT_FALSE(PropertyList::writeFile(path, deep));
  EXPECT_EQ(testsupport::TempDir::read(path), "old");
}

}  // namespace
}  // namespace platform
