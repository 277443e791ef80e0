/*
 * Checks free functions for versions, paths, SQL and wildcard patterns, percent escapes, small
 * text edits, text files and a reversible scrambled form. Most groups run over a table of inputs,
 * often chosen in pairs that differ in one detail and give opposite results. Many of the functions
 * work on the text alone; those that look at the disk get a temporary folder, and the one for
 * system locations gets a resource that says where volumes are mounted.
 */
#include "common/foundation/StringExtensions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

using namespace velmor;

TEST(StringExtensionsTest, VersionComparisonIsAntisymmetric) {
  // Parts compare as numbers, so "1.10" is newer than "1.9". Missing parts count as 0, which makes
  // "1.2" equal to "1.2.0" and the empty text equal to "0". Letters after the digits do not count,
  // as in "1.0b".
  struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"1.2", "1.2", 0},       {"1.2", "1.2.0", 0},    {"1.2.0", "1.2", 0},   {"1.10", "1.9", 1},
      {"1.9", "1.10", -1},     {"2", "1.99.99", 1},    {"1.2", "1.2.1", -1},  {"1.2.1", "1.2", 1},
      {"10.0.3", "10.0.12", -1}, {"1.0b", "1.0", 0},   {"", "0", 0},          {"3.1.4.1", "3.1.4.2", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareToVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compareToVersion(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
  EXPECT_TRUE(isOlderThanVersion("1.9", "1.10"));
  EXPECT_TRUE(isNewerThanVersion("1.10", "1.9"));
  EXPECT_TRUE(isEqualToVersion("1.2", "1.2.0"));
  EXPECT_TRUE(isEqualOrOlderThanVersion("1.2", "1.2.0"));
  EXPECT_FALSE(isEqualOrOlderThanVersion("1.3", "1.2.9"));
  EXPECT_TRUE(isEqualOrNewerThanVersion("1.3", "1.2.9"));
}

TEST(StringExtensionsTest, ProductVersionsIgnoreTheBuildPart) {
  // Only the first two parts are compared: 2.3 against 2.3 here, and 2.10 against 2.9 two lines
  // down.
  EXPECT_EQ(compareToVelmorVersion("2.3.4", "2.3.9"), 0);
  EXPECT_EQ(compareToVelmorVersion("2.3.4", "2.4.1"), -1);
  EXPECT_EQ(compareToVelmorVersion("2.10.0", "2.9.7"), 1);
  // A text without a dot ranks below a full version whatever its number: "5" equals "6" and is
  // older than "1.0".
  EXPECT_EQ(compareToVelmorVersion("5", "6"), 0);
  EXPECT_EQ(compareToVelmorVersion("5", "1.0"), -1);
  EXPECT_TRUE(isOlderThanVelmorVersion("2.3.4", "2.4.0"));
  EXPECT_FALSE(isOlderThanVelmorVersion("2.3.4", "2.3.5"));
}

TEST(StringExtensionsTest, PathRelations) {
  // The folder comes first here, while isSubFolderOfFolder takes it second. The two also differ
  // for equal paths: a folder is not its own child but counts as its own subfolder. Both go by
  // whole path components, so "/a/bc" is not below "/a/b".
  EXPECT_TRUE(isChildOfFolder("/a/b", "/a/b/c"));
  EXPECT_FALSE(isChildOfFolder("/a/b", "/a/bc"));
  EXPECT_FALSE(isChildOfFolder("/a/b", "/a/b"));
  EXPECT_FALSE(isChildOfFolder("/a/b/c", "/a/b"));
  EXPECT_TRUE(isChildOfFolder("/", "/etc"));

  EXPECT_TRUE(isSubFolderOfFolder("/a/b", "/a/b"));
  EXPECT_TRUE(isSubFolderOfFolder("/a/b/c", "/a/b"));
  EXPECT_FALSE(isSubFolderOfFolder("/a/bc", "/a/b"));
  EXPECT_FALSE(isSubFolderOfFolder("/a", "/a/b"));
  EXPECT_TRUE(isSubFolderOfFolder("/a", "/"));

  // The longer path comes first. In spite of the name this is no plain text search: "/a/bc"
  // contains "/a/b" as text, yet the answer is false.
  EXPECT_TRUE(isSuperStringOf("/a/b/c", "/a"));
  EXPECT_TRUE(isSuperStringOf("/a/b/c/", "/a/b/c"));
  EXPECT_TRUE(isSuperStringOf("/a/./b", "/"));
  EXPECT_FALSE(isSuperStringOf("/a/bc", "/a/b"));
  EXPECT_FALSE(isSuperStringOf("/a", "/a/b"));

  // A dot hides a folder only at the start of its name, so ".cache" counts and "cache.d" does not.
  EXPECT_TRUE(isChildOfHiddenFolder("/home/u/.cache/x"));
  EXPECT_FALSE(isChildOfHiddenFolder("/home/u/cache.d/x"));
  EXPECT_TRUE(fileVisible("/a/file"));
  EXPECT_FALSE(fileVisible("/a/.."));
  EXPECT_FALSE(fileVisible("/a/."));
}

TEST(StringExtensionsTest, MissingFoldersBelowATop) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.file("top/a"));
  // The output keeps its old content when nothing is missing. Otherwise it gets the highest
  // missing folder: for top/a/b/c with only top/a present that is top/a/b, not the full path.
  std::string missing = "unchanged";
  EXPECT_FALSE(isAnyNonExistentDirectoryInPath(dir.file("top/a"), dir.file("top"), &missing));
  EXPECT_EQ(missing, "unchanged");
  EXPECT_TRUE(isAnyNonExistentDirectoryInPath(dir.file("top/a/b/c"), dir.file("top"), &missing));
  EXPECT_EQ(missing, dir.file("top/a/b"));
  // A slash at the end of the top makes no difference to the result.
  EXPECT_TRUE(isAnyNonExistentDirectoryInPath(dir.file("top/x/y"), dir.file("top") + "/", &missing));
  EXPECT_EQ(missing, dir.file("top/x"));
  // The top itself is never tested.
  EXPECT_FALSE(isAnyNonExistentDirectoryInPath(dir.file("gone"), dir.file("gone")));

  EXPECT_TRUE(isDir(dir.file("top")));
  EXPECT_FALSE(isDir(dir.write("top/f", "x")));
}

TEST(StringExtensionsTest, SystemLocationsOnTheStartVolumeAndOthers) {
  // On the start volume only the location itself counts: "/usr" does, "/usr/bin" does not. On a
  // volume below /media, what lies inside such a folder counts too, as "/media/Disk/usr/share"
  // shows, provided the folder stands directly under the volume's root.
  testsupport::TestResource resource(platform::PlistDict{{"VolumesRoot", "/media"}});
  EXPECT_TRUE(isOSFile("/usr"));
  EXPECT_TRUE(isOSFile("/media"));
  EXPECT_FALSE(isOSFile("/usr/bin"));
  EXPECT_TRUE(isOSFile("/media/Disk/usr/share"));
  EXPECT_TRUE(isOSFile("/media/Disk/Temporary Items"));
  EXPECT_FALSE(isOSFile("/media/Disk/Photos/usr"));
  EXPECT_FALSE(isOSFile("/home2"));
}

TEST(StringExtensionsTest, EscapingForSqlAndExclusionPatterns) {
  EXPECT_EQ(escapeDoubleQuotes(R"(say "hi")"), R"(say ""hi"")");
  // An asterisk is added at each end that has none yet, and a question mark turns into an
  // asterisk. Underscore, bar and backslash each get a backslash in front.
  struct {
    const char* in;
    const char* out;
  } patterns[] = {
      {"my_file", R"(*my\_file*)"}, {"a?b", "*a*b*"},       {"*x*", "*x*"},
      {"a|b\\c", R"(*a\|b\\c*)"},   {"**deep", "**deep*"},   {"  ", "*  *"},
  };
  for (const auto& p : patterns) EXPECT_EQ(escapedPattern(p.in), p.out) << p.in;
}

TEST(StringExtensionsTest, WildcardMatching) {
  // A pattern without wildcards may match anywhere in the text, but one with wildcards has to
  // cover all of it: "report" finds "/home/u/Report.PDF", while "?" does not match "anything". An
  // asterisk also spans slashes, and a backslash is an ordinary character. Case is ignored beyond
  // ASCII too, so the long s equals s and the Kelvin sign equals k. No pattern at all matches
  // nothing.
  struct {
    const char* text;
    std::optional<std::string_view> pattern;
    bool matches;
  } cases[] = {
      {"/Users/a/Docs/x.txt", "/Users/a/Docs*", true},
      {"/Other/Users/a/Docs/x.txt", "/Users/a/Docs*", false},
      {"/home/u/Report.PDF", "report", true},
      {"/home/u/notes.txt", "report", false},
      {"/home/u/a.tmp", "*.TMP", true},
      {"/home/u/a.tmpx", "*.tmp", false},
      {"/x/ab", "/x/a?", true},
      {"/x/abc", "/x/a?", false},
      {"anything", "?", false},
      {"a", "?", true},
      {"C:\\dir\\f", "\\dir\\", true},
      {"ÄBC", "äb", true},
      {"summary.txt", "\u017Fummary", true},
      {"\u212Aelvin.txt", "KELVIN", true},
      {"/a/b/c.TXT", "*/B/*.txt", true},
      {"/a/bc", "*/b/*", false},
      {"x", std::nullopt, false},
      {"", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isStringMatchesExpression(c.text, c.pattern), c.matches) << c.text << " ~ " << c.pattern.value_or("nil");

  // One prepared pattern over texts that alternate between ASCII and not.
  const WildcardExpression expression("*report?7*");
  // The long s counts as s, so the fourth text reads "repost 7" and fails. As one object serves
  // all the texts, nothing from one match may carry over to the next.
  const struct {
    const char* text;
    bool matches;
  } texts[] = {{"Docs/REPORT 7.pdf", true}, {"Docs/Ünreport_7", true}, {"Docs/report 8", false},
               {"Docs/repo\u017Ft 7", false}, {"Docs/\u017Fub/report-7", true}};
  for (const auto& t : texts) EXPECT_EQ(expression.matches(t.text), t.matches) << t.text;
}

TEST(StringExtensionsTest, PercentEscapes) {
  // The key form leaves - _ . * as they are and escapes other characters byte by byte in UTF-8, so
  // é becomes %C3%A9.
  EXPECT_EQ(stringByAddingRFC3875PercentEscapesUsingEncodingForKey("a-b_c.d*e"), "a-b_c.d*e");
  EXPECT_EQ(stringByAddingRFC3875PercentEscapesUsingEncodingForKey("a b/c?d=e&f~\"é"),
            "a%20b%2Fc%3Fd%3De%26f%7E%22%C3%A9");
  EXPECT_EQ(stringByAddingRFC3875PercentEscapesUsingEncodingForKey("!'();:@+$,%#[]{}<>^"),
            "%21%27%28%29%3B%3A%40%2B%24%2C%25%23%5B%5D%7B%7D%3C%3E%5E");
  // This form keeps the slashes, so whole paths can go through it. The one for shares also escapes
  // the underscore, as %5F.
  EXPECT_EQ(stringByAddingRFC3875PercentEscapesUsingEncoding("/a b/c;d?e_f"), "/a%20b/c%3Bd%3Fe_f");
  EXPECT_EQ(stringByAddingRFC3875PercentEscapesUsingEncodingForShare("/a b/c_f"), "/a%20b/c%5Ff");

  for (const std::string& text : std::vector<std::string>{"plain", "a b/c?d=é&\"", "%", ""}) {
    EXPECT_EQ(stringByReplacingRFC3875PercentEscapesUsingEncoding(
                  stringByAddingRFC3875PercentEscapesUsingEncodingForKey(text)),
              text);
  }
  // An escape that is cut off or not hexadecimal gives no result, and neither does %FF, because
  // that byte is not valid UTF-8.
  for (const char* bad : {"%", "%4", "%zz", "a%G1", "%FF"})
    EXPECT_FALSE(stringByReplacingRFC3875PercentEscapesUsingEncoding(bad)) << bad;

  EXPECT_EQ(posixPathForString("a b(1)&[x]?'s;<>`~!#*"), R"(a b\(1\)\&\[x\]\?\'s\;\<\>\`\~\!\#\*)");
}

TEST(StringExtensionsTest, SmallTextEditsKeepWholeCharacters) {
  // These edits count characters, not bytes: é takes two bytes in UTF-8 and the emoji four, so
  // removing a single byte would leave broken text.
  EXPECT_EQ(removeLeadingCharacter("éab"), "ab");
  EXPECT_EQ(removeTrailingCharacter("ab😀"), "ab");
  EXPECT_EQ(removeLeadingCharacter(""), "");
  EXPECT_EQ(trimFirstLastCharacters("'/a/b/'"), "/a/b/");
  EXPECT_EQ(trimFirstLastCharacters("'"), "");
  EXPECT_EQ(trimCharactersAtFirstandLast(" \t\n x y \r\n"), "x y");
  EXPECT_EQ(reverseString("añ😀b"), "b😀ña");
  // Four slashes give five parts, the empty ones included, and an empty text gives one empty part,
  // not an empty list.
  EXPECT_EQ(splitKeepingEmpty("/a//b/", '/'), (std::vector<std::string>{"", "a", "", "b", ""}));
  EXPECT_EQ(splitKeepingEmpty("", '\n'), (std::vector<std::string>{""}));

  EXPECT_EQ(subStringFromString("key[value]rest", '[', ']'), "value");
  // With true as the last argument the text comes from the last pair, "(d)", instead of the first.
  EXPECT_EQ(subStringFromString("a(b)c(d)e", '(', ')', true), "d");
  EXPECT_EQ(subStringFromString("a]b[c", '[', ']'), std::nullopt);
  EXPECT_EQ(subStringFromString("abc", '[', ']'), std::nullopt);

  // Zero and negative amounts come out as a bare "0"; a positive one gets the dollar sign, grouped
  // thousands and two decimals.
  EXPECT_EQ(numberFormat("0"), "0");
  EXPECT_EQ(numberFormat("-3"), "0");
  EXPECT_EQ(numberFormat("1234.5"), "$1,234.50");
}

TEST(StringExtensionsTest, TextFilesRoundTrip) {
  testsupport::TempDir dir;
  const std::string path = dir.file("note.txt");
  // The invalid byte is dropped on saving. Loading does not repair anything: it gives no text for
  // a file that is not valid UTF-8, as the last check shows.
  EXPECT_TRUE(saveToFile("grüße \xff!", path));
  EXPECT_EQ(loadStringFromFile(path), "grüße !");
  std::string error;
  // Saving does not create missing parent folders; it fails and fills the error.
  EXPECT_FALSE(saveToFile("x", dir.file("no/such/folder/f"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(loadStringFromFile(dir.file("missing")), std::nullopt);
  EXPECT_EQ(loadStringFromFile(dir.write("latin1", "caf\xe9")), std::nullopt);
}

TEST(StringExtensionsTest, ScrambledFormReadsBack) {
  // Stored values in the older form: every UTF-16 unit shifted left by one bit.
  EXPECT_EQ(decryptedString("\xC3\x82\xC3\x84\xC3\x86"), "abc");  // U+00C2 U+00C4 U+00C6
  EXPECT_EQ(encryptedString("abc"), "\xC3\x82\xC3\x84\xC3\x86");
  for (const std::string& secret : std::vector<std::string>{"", "p@ss w0rd!", "Grüße", "日本"})
    EXPECT_EQ(decryptedString(encryptedString(secret)), secret) << secret;
  // Text written with a second argument is read back with the same one.
  EXPECT_EQ(decryptedString(encryptedString("abc", 3), 3), "abc");
}
