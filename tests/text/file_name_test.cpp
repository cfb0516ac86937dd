// File names in any bytes: the mapping to wide strings and back, row by row, with Python's
// "surrogateescape" (the mapping Python gives names) as a second opinion.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"
#include "text/file_name.h"

namespace zolmp3::text {
namespace {

using namespace std::string_literals;
using test::HexBytes;
using test::HexCodePoints;

// Copies one wchar_t to one code point, which needs a 32-bit wchar_t as on Linux. With 16-bit
// units a character above U+FFFF would come out as two.
std::u32string CodePoints(const std::wstring& wide) {
  return std::u32string(wide.begin(), wide.end());
}

// A row is used in both directions: bytes must give code_points, and the wide form made from them
// must give bytes again.
struct NameRow {
  const char* name;
  std::string bytes;
  std::u32string code_points;
};

// Well-formed UTF-8 reads as its characters; every byte of an ill-formed part as U+DC00 + byte.
const std::vector<NameRow>& NameRows() {
  static const std::vector<NameRow> rows = {
      {"ASCII", "song.mp3", U"song.mp3"},
      {"empty", "", U""},
      {"two, three and four bytes", "\xc3\xa9\xe4\xb8\xad\xf0\x9f\x8e\xb5",
       U"\u00e9\u4e2d\U0001F3B5"},
      {"largest scalar value", "\xf4\x8f\xbf\xbf", U"\U0010FFFF"},
      {"Latin-1 byte", "Caf\xe9.mp3", U"Caf\xdce9.mp3"},
      {"0xFF and 0xFE", "\xff\xfe", U"\xdcff\xdcfe"},
      {"lone continuation bytes", "\x80\xbf", U"\xdc80\xdcbf"},
      {"overlong slash", "\xc0\xaf", U"\xdcc0\xdcaf"},
      {"overlong three bytes", "\xe0\x80\xaf", U"\xdce0\xdc80\xdcaf"},
      {"overlong four bytes", "\xf0\x80\x80\xaf", U"\xdcf0\xdc80\xdc80\xdcaf"},
      {"surrogate in UTF-8 (ED A0 80)", "\xed\xa0\x80", U"\xdced\xdca0\xdc80"},
      {"escaped byte's own UTF-8 form (ED B2 80)", "\xed\xb2\x80", U"\xdced\xdcb2\xdc80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", U"\xdcf4\xdc90\xdc80\xdc80"},
      {"five-byte lead", "\xf8\x88\x80\x80\x80", U"\xdcf8\xdc88\xdc80\xdc80\xdc80"},
      {"truncated two", "a\xc3", U"a\xdcc3"},
      {"truncated three", "\xe2\x82.", U"\xdce2\xdc82."},
      {"truncated four", "\xf0\x9f\x8e", U"\xdcf0\xdc9f\xdc8e"},
      {"lead then ASCII", "\xe2(x", U"\xdce2(x"},
      {"text around bad bytes", "a\xff\xc3\xa9\xed\xa0\x80z", U"a\xdcff\u00e9\xdced\xdca0\xdc80z"},
  };
  return rows;
}

TEST(FileName, EachRowMapsToItsCodePointsAndBackToItsBytes) {
  for (const NameRow& row : NameRows()) {
    SCOPED_TRACE(std::string("row \"") + row.name + "\", bytes " + HexBytes(row.bytes));
    EXPECT_EQ(HexCodePoints(DecodeFileName(row.bytes)), HexCodePoints(row.code_points));
    // Starts with text so that a call which reports success without writing is caught, even in the
    // row whose result is empty.
    std::wstring wide = L"unchanged";
    ASSERT_TRUE(FileNameToWide(row.bytes, &wide));
    EXPECT_EQ(HexCodePoints(CodePoints(wide)), HexCodePoints(row.code_points)) << "wide form";
    std::string back = "unchanged";
    ASSERT_TRUE(WideToFileName(wide, &back)) << "the wide form maps to no name";
    EXPECT_EQ(HexBytes(back), HexBytes(row.bytes)) << "the bytes do not come back";
  }
}

TEST(FileName, WideStringsThatAreNoNameAreRefused) {
  // Escaped bytes run from 0xDC00 + 0x80 = U+DC80 to 0xDC00 + 0xFF = U+DCFF, and DC7F and DD00 are
  // the neighbours on either side. The s suffix keeps the characters after the NUL, where a plain
  // literal would be cut short.
  const std::vector<std::pair<const char*, std::wstring>> refused = {
      {"NUL", L"a\0b"s},
      {"high surrogate", std::wstring(1, static_cast<wchar_t>(0xD800))},
      {"low surrogate below the escaped bytes", std::wstring(1, static_cast<wchar_t>(0xDC7F))},
      {"low surrogate above the escaped bytes", std::wstring(1, static_cast<wchar_t>(0xDD00))},
      {"above U+10FFFF", std::wstring(1, static_cast<wchar_t>(0x110000))},
  };
  for (const auto& [name, wide] : refused) {
    std::string out = "unchanged";
    EXPECT_FALSE(WideToFileName(wide, &out)) << name;
    // A refused conversion must leave the caller's string as it was.
    EXPECT_EQ(out, "unchanged") << name;
  }
  // Bytes that are not UTF-8 are escaped, but a NUL is refused in this direction too.
  std::wstring wide = L"unchanged";
  EXPECT_FALSE(FileNameToWide("a\0b"s, &wide)) << "a name with a NUL";
  EXPECT_TRUE(wide == L"unchanged");
}

// Python reads each row's bytes with "surrogateescape" to the same code points, and writes
// them back to the same bytes.
TEST(FileName, AgreesWithPythonsSurrogateEscape) {
  // The shell gets the script in single quotes, so the Python code uses double quotes alone.
  std::string command =
      "/usr/bin/python3 -c 'import sys\n"
      "for arg in sys.argv[1:]:\n"
      "    text = bytes.fromhex(arg).decode(\"utf-8\", \"surrogateescape\")\n"
      "    back = text.encode(\"utf-8\", \"surrogateescape\").hex()\n"
      "    print(\" \".join(\"%04X\" % ord(c) for c in text) + \"|\" + back)'";
  // The quotes matter for the empty row: without them the shell would pass no argument, and Python
  // would print one line too few.
  for (const NameRow& row : NameRows()) command += " '" + HexBytes(row.bytes) + "'";
  const test::CommandResult result = test::RunCommand(command);
  ASSERT_TRUE(result.succeeded) << "/usr/bin/python3 did not answer (package python3)";
  const std::vector<std::string> lines = test::Lines(result.output);
  // Rows and answers are matched by index, so the counts must agree before the loop.
  ASSERT_EQ(lines.size(), NameRows().size()) << result.output;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const NameRow& row = NameRows()[i];
    std::string ours;
    for (char32_t cp : DecodeFileName(row.bytes)) {
      // Room for a space, up to eight hex digits and the closing NUL, 10 characters at most.
      char digits[12];
      std::snprintf(digits, sizeof digits, "%s%04X", ours.empty() ? "" : " ",
                    static_cast<unsigned>(cp));
      ours += digits;
    }
    // The empty row compares as a lone "|". HexBytes has to give lower-case digits without
    // separators, as Python's hex() does.
    EXPECT_EQ(lines[i], ours + "|" + HexBytes(row.bytes))
        << "row \"" << row.name << "\": Python maps it otherwise";
  }
}

}  // namespace
}  // namespace zolmp3::text
