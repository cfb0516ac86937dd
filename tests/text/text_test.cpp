// The text codecs, row by row, with Python's codecs as a second opinion on the rows they share
// rules with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "text/codec.h"

namespace zolmp3::text {
namespace {

using namespace std::string_literals;
using test::HexBytes;
using test::HexCodePoints;

// Turns a result into a string so that a failed comparison prints readable code points, and a
// refusal stays distinct from empty text.
std::string Show(const std::optional<std::u32string>& text) {
  return text ? HexCodePoints(*text) : "(refused)";
}

// --- bytes to code points --------------------------------------------------------------------

enum class Decoder {
  kUtf8Strict,
  kUtf8,
  kUtf16Be,          // no mark looked for
  kUtf16Le,          // no mark looked for
  kUtf16BeSkipMark,  // big-endian, a leading big-endian mark dropped
  kUtf16Detect,      // a mark picks the order, big-endian without one
  kUtf16DetectLe,    // a mark picks the order, little-endian without one
  // Decode joins each pair of bytes into one unit before it calls the decoder, so the table can
  // hold these rows as bytes too.
  kUtf16Units,       // the row's bytes are big-endian code units already in memory
  kLatin1,
};

// Gives the decoders one signature. The result is optional because strict UTF-8 can refuse its
// input, while the table expects text from the other decoders whatever the bytes.
std::optional<std::u32string> Decode(Decoder decoder, std::string_view bytes) {
  switch (decoder) {
    case Decoder::kUtf8Strict:
      return DecodeUtf8Strict(bytes);
    case Decoder::kUtf8:
      return DecodeUtf8(bytes);
    case Decoder::kUtf16Be:
      return DecodeUtf16(bytes, ByteOrder::kBig, Bom::kNone);
    case Decoder::kUtf16Le:
      return DecodeUtf16(bytes, ByteOrder::kLittle, Bom::kNone);
    case Decoder::kUtf16BeSkipMark:
      return DecodeUtf16(bytes, ByteOrder::kBig, Bom::kSkip);
    case Decoder::kUtf16Detect:
      return DecodeUtf16(bytes, ByteOrder::kBig, Bom::kDetect);
    case Decoder::kUtf16DetectLe:
      return DecodeUtf16(bytes, ByteOrder::kLittle, Bom::kDetect);
    case Decoder::kUtf16Units: {
      std::u16string units;
      // Stops before a last odd byte, since a unit needs two. The casts to uint8_t come first
      // because char may be signed: the low byte E9 of 00 E9 would otherwise widen to a negative
      // number and set the high bits. D8 3D becomes the unit 0xD83D.
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>((static_cast<std::uint8_t>(bytes[i]) << 8) |
                                              static_cast<std::uint8_t>(bytes[i + 1])));
      }
      return DecodeUtf16Units(units);
    }
    case Decoder::kLatin1:
      return DecodeLatin1(bytes);
  }
  // Reached only with a value outside the enumerators, since each case above returns.
  return std::nullopt;
}

// The Python codec and error mode that decode as `decoder` does; empty where none does (the
// fallback order of kUtf16Detect, the code units, strict UTF-8 refusing U+0000).
const char* PythonDecoder(Decoder decoder) {
  switch (decoder) {
    case Decoder::kUtf8Strict:
      // Python's strict codec accepts U+0000, so the row with an embedded NUL opts out through its
      // python flag.
      return "utf-8/strict";
    case Decoder::kUtf8:
      return "utf-8/replace";
    case Decoder::kUtf16Be:
      return "utf-16-be/replace";
    case Decoder::kUtf16Le:
      return "utf-16-le/replace";
    case Decoder::kUtf16Detect:
      // Without a mark Python falls back to the machine's own byte order, not to big-endian.
      return "utf-16/replace";  // only for rows that start with a mark
    case Decoder::kLatin1:
      return "latin-1/strict";
    // The skip-mark, little-endian fallback and code unit decoders end here. The empty name makes
    // the Python test pass over their rows, whatever their python flag says.
    default:
      return "";
  }
}

// text tells a refusal from an empty result: nullopt is the first, U"" the second. A kUtf8 row
// must have text, because DecodesEachRow dereferences it without a check.
struct DecodeRow {
  const char* name;
  Decoder decoder;
  std::string bytes;
  std::optional<std::u32string> text;  // nullopt: refused
  // True by default, so a row leaves the Python comparison by giving false as its last value.
  bool python = true;                  // Python's codec agrees on this row
};

// A string and not a character, so that rows can join several with +. The tables are built on
// first use inside their functions, when this constant is ready.
const std::u32string kFffd(1, kReplacement);

// Many literals are split because a \x escape takes in all hex digits that follow: "\x00A" would
// be the single byte 0A, while "\x00" "A" is the two bytes 00 41. The s suffix keeps bytes after a
// NUL, which a conversion from a plain literal would drop.
const std::vector<DecodeRow>& DecodeRows() {
  // An ill-formed part is the longest start of a valid sequence, or else a single byte. F0 9F 8E
  // could still have become a character, so its three bytes give one replacement. E0 80 80 gives
  // three, because 80 may not follow E0 and neither 80 can start a character. In UTF-16 a lone
  // surrogate gives one replacement and so does an odd byte at the end: 00 41 00 reads as "A" and
  // a replacement.
  static const std::vector<DecodeRow> rows = {
      // Strict UTF-8: file names, and values a user gives.
      {"strict ascii", Decoder::kUtf8Strict, "/tmp/a.mp3", U"/tmp/a.mp3"},
      {"strict empty", Decoder::kUtf8Strict, "", U""},
      {"strict two bytes", Decoder::kUtf8Strict, "\xc3\xa9t\xc3\xa9", U"\u00e9t\u00e9"},
      {"strict three bytes", Decoder::kUtf8Strict, "\xe6\x9b\xb2", U"\u66f2"},
      {"strict four bytes", Decoder::kUtf8Strict, "\xf0\x9f\x8e\xb5", U"\U0001F3B5"},
      {"strict highest", Decoder::kUtf8Strict, "\xf4\x8f\xbf\xbf", U"\U0010FFFF"},
      {"strict overlong slash", Decoder::kUtf8Strict, "\xc0\xaf", std::nullopt},
      {"strict overlong three", Decoder::kUtf8Strict, "\xe0\x80\xaf", std::nullopt},
      {"strict overlong four", Decoder::kUtf8Strict, "\xf0\x80\x80\xaf", std::nullopt},
      {"strict surrogate", Decoder::kUtf8Strict, "\xed\xa0\x80", std::nullopt},
      {"strict above U+10FFFF", Decoder::kUtf8Strict, "\xf4\x90\x80\x80", std::nullopt},
      {"strict truncated", Decoder::kUtf8Strict, "\xe6\x9b", std::nullopt},
      {"strict lone continuation", Decoder::kUtf8Strict, "\x80", std::nullopt},
      {"strict byte FF", Decoder::kUtf8Strict, "a\xffz", std::nullopt},
      {"strict bad continuation", Decoder::kUtf8Strict, "\xc3(", std::nullopt},
      {"strict five-byte form", Decoder::kUtf8Strict, "\xf8\x88\x80\x80\x80", std::nullopt},
      {"strict embedded NUL", Decoder::kUtf8Strict, "a\0b"s, std::nullopt, false},
      // Lenient UTF-8: tag text, one U+FFFD for each ill-formed part.
      {"lenient valid", Decoder::kUtf8, "ok \xc3\xa9", U"ok \u00e9"},
      {"lenient overlong slash", Decoder::kUtf8, "\xc0\xaf", kFffd + kFffd},
      {"lenient surrogate", Decoder::kUtf8, "\xed\xa0\x80", kFffd + kFffd + kFffd},
      {"lenient overlong three", Decoder::kUtf8, "\xe0\x80\x80", kFffd + kFffd + kFffd},
      {"lenient above U+10FFFF", Decoder::kUtf8, "\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"lenient five-byte form", Decoder::kUtf8, "\xf8\x88\x80\x80\x80",
       kFffd + kFffd + kFffd + kFffd + kFffd},
      {"lenient truncated at end", Decoder::kUtf8, "a\xe4\xb8", U"a" + kFffd},
      {"lenient truncated before text", Decoder::kUtf8, "a\xe4\xb8z", U"a" + kFffd + U"z"},
      {"lenient truncated four", Decoder::kUtf8, "\xf0\x9f\x8e", kFffd},
      {"lenient bad continuation", Decoder::kUtf8, "\xc3(", kFffd + U"("},
      {"lenient lone continuations", Decoder::kUtf8, "\x80\xbf", kFffd + kFffd},
      {"lenient Latin-1 bytes", Decoder::kUtf8, "Caf\xe9!", U"Caf" + kFffd + U"!"},
      {"lenient NUL is text", Decoder::kUtf8, "a\0b"s, U"a\0b"s},
      // UTF-16 without a mark: U+FEFF is text.
      {"be text", Decoder::kUtf16Be,
       "\x00"
       "A\x00\xe9"s,
       U"A\u00e9"},
      {"be mark is text", Decoder::kUtf16Be, "\xfe\xff\x4e\x2d", U"\uFEFF\u4e2d"},
      {"be surrogate pair", Decoder::kUtf16Be, "\xd8\x3d\xde\x00"s, U"\U0001F600"},
      {"be lone high", Decoder::kUtf16Be,
       "\xd8\x3d\x00"
       "A"s,
       kFffd + U"A"},
      {"be lone low", Decoder::kUtf16Be, "\xdc\x00"s, kFffd},
      {"be high at end", Decoder::kUtf16Be,
       "\x00"
       "A\xd8\x3d"s,
       U"A" + kFffd},
      {"be odd byte", Decoder::kUtf16Be,
       "\x00"
       "A\x00"s,
       U"A" + kFffd},
      {"be one byte", Decoder::kUtf16Be, "A", kFffd},
      {"be NULs are text", Decoder::kUtf16Be,
       "\x00"
       "A\x00\x00\x00"
       "B\x00\x00"s,
       U"A\0B\0"s},
      {"be empty", Decoder::kUtf16Be, "", U""},
      {"le text", Decoder::kUtf16Le, "A\x00\xe9\x00"s, U"A\u00e9"},
      {"le surrogate pair", Decoder::kUtf16Le, "\x3d\xd8\x00\xde"s, U"\U0001F600"},
      {"le lone low", Decoder::kUtf16Le, "\x00\xdc"s, kFffd},
      {"le odd byte", Decoder::kUtf16Le,
       "A\x00"
       "B"s,
       U"A" + kFffd},
      // UTF-16 whose order is known, a mark in that order dropped.
      {"skip mark", Decoder::kUtf16BeSkipMark, "\xfe\xff\x4e\x2d", U"\u4e2d", false},
      {"skip only a mark", Decoder::kUtf16BeSkipMark, "\xfe\xff", U"", false},
      {"skip second mark is text", Decoder::kUtf16BeSkipMark, "\xfe\xff\xfe\xff", U"\uFEFF", false},
      {"skip swapped mark is text", Decoder::kUtf16BeSkipMark, "\xff\xfe\x4e\x2d", U"\uFFFE\u4e2d",
       false},
      {"skip no mark", Decoder::kUtf16BeSkipMark, "\x4e\x2d", U"\u4e2d", false},
      // UTF-16 with a mark that picks the order.
      {"detect big-endian mark", Decoder::kUtf16Detect,
       "\xfe\xff\x00"
       "A"s,
       U"A"},
      {"detect little-endian mark", Decoder::kUtf16Detect,
       "\xff\xfe"
       "A\x00"s,
       U"A"},
      {"detect little-endian pair", Decoder::kUtf16Detect, "\xff\xfe\x3d\xd8\x00\xde"s,
       U"\U0001F600"},
      {"detect little-endian odd byte", Decoder::kUtf16Detect,
       "\xff\xfe"
       "A\x00"
       "B"s,
       U"A" + kFffd},
      {"detect little-endian lone high", Decoder::kUtf16Detect,
       "\xff\xfe\x3d\xd8"
       "A\x00"s,
       kFffd + U"A"},
      {"detect no mark, big-endian", Decoder::kUtf16Detect,
       "\x00"
       "A"s,
       U"A", false},
      {"detect no mark, little-endian", Decoder::kUtf16DetectLe, "A\x00"s, U"A", false},
      {"detect mark, other order", Decoder::kUtf16DetectLe,
       "\xfe\xff\x00"
       "A"s,
       U"A", false},
      // Code units in memory (TagLib's strings).
      {"units pair", Decoder::kUtf16Units, "\xd8\x3d\xde\x00"s, U"\U0001F600", false},
      {"units lone low", Decoder::kUtf16Units,
       "\xdc\x00\x00"
       "A"s,
       kFffd + U"A", false},
      {"units lone high at end", Decoder::kUtf16Units,
       "\x00"
       "A\xd8\x00"s,
       U"A" + kFffd, false},
      {"units mark is text", Decoder::kUtf16Units, "\xfe\xff", U"\uFEFF", false},
      // Latin-1: every byte is the code point of its value.
      {"latin-1 text", Decoder::kLatin1, "Caf\xe9", U"Caf\u00e9"},
      {"latin-1 edges", Decoder::kLatin1, "\x00\x7f\x80\xff"s, U"\x00\x7f\x80\xff"s},
  };
  // The table is static, so the reference stays valid and later calls give the same rows.
  return rows;
}

TEST(TextCodec, DecodesEachRow) {
  for (const DecodeRow& row : DecodeRows()) {
    // The bytes go into the trace as hex, since many rows would not print as text.
    SCOPED_TRACE(std::string("row \"") + row.name + "\", bytes " + HexBytes(row.bytes));
    const std::optional<std::u32string> text = Decode(row.decoder, row.bytes);
    EXPECT_EQ(Show(text), Show(row.text));
    // Sanitizing must equal decoding and encoding again. The bytes C3 28 decode to a replacement
    // and "(", so the expected output is EF BF BD 28.
    if (row.decoder == Decoder::kUtf8) {
      EXPECT_EQ(HexBytes(SanitizeUtf8(row.bytes)), HexBytes(EncodeUtf8(*row.text)))
          << "SanitizeUtf8 does not give the decoded text as UTF-8";
    }
    // The three strict functions must accept the same inputs. A change to the rules of one has to
    // reach the others.
    if (row.decoder == Decoder::kUtf8Strict) {
      EXPECT_EQ(IsStrictUtf8(row.bytes), row.text.has_value()) << "IsStrictUtf8";
      // Shows below whether a refusal leaves the output alone, and whether an accepted empty input
      // really clears it.
      std::wstring wide = L"unchanged";
      EXPECT_EQ(Utf8ToWide(row.bytes, &wide), row.text.has_value()) << "Utf8ToWide";
      // Takes one wchar_t as one code point, so it relies on a 32-bit wchar_t.
      const std::u32string as_code_points(wide.begin(), wide.end());
      // For a refused row value_or supplies the starting text, so one comparison covers both
      // outcomes.
      EXPECT_EQ(HexCodePoints(as_code_points), HexCodePoints(row.text.value_or(U"unchanged")))
          << "Utf8ToWide's output";
    }
  }
}

// --- code points to bytes --------------------------------------------------------------------

enum class Encoder { kUtf8, kUtf16BeNoBom, kUtf16BeBom, kUtf16LeNoBom, kUtf16LeBom, kLatin1 };

// Returns a plain string because encoding has no refusal: what does not fit is replaced, by U+FFFD
// in the UTF forms and by "?" in Latin-1.
std::string Encode(Encoder encoder, std::u32string_view text) {
  switch (encoder) {
    case Encoder::kUtf8:
      return EncodeUtf8(text);
    case Encoder::kUtf16BeNoBom:
      return EncodeUtf16(text, ByteOrder::kBig, WriteBom::kNo);
    case Encoder::kUtf16BeBom:
      return EncodeUtf16(text, ByteOrder::kBig, WriteBom::kYes);
    case Encoder::kUtf16LeNoBom:
      return EncodeUtf16(text, ByteOrder::kLittle, WriteBom::kNo);
    case Encoder::kUtf16LeBom:
      return EncodeUtf16(text, ByteOrder::kLittle, WriteBom::kYes);
    case Encoder::kLatin1:
      return EncodeLatin1(text);
  }
  // Reached only with a value outside the enumerators.
  return {};
}

// The names are for kPythonScript, which cuts them at "+". Only the part in front is a Python
// codec.
const char* PythonEncoder(Encoder encoder) {
  switch (encoder) {
    case Encoder::kUtf8:
      return "utf-8";
    case Encoder::kUtf16BeNoBom:
      return "utf-16-be";
    case Encoder::kUtf16BeBom:
      // Python's codecs with a fixed byte order write no mark, so the suffix tells the script to
      // put one in front of the encoded text.
      return "utf-16-be+bom";
    case Encoder::kUtf16LeNoBom:
      return "utf-16-le";
    case Encoder::kUtf16LeBom:
      return "utf-16-le+bom";
    case Encoder::kLatin1:
      return "latin-1";
  }
  return "";
}

// For Latin-1 rows the python flag is also the expected answer of FitsLatin1. It must be false
// there exactly when the text has a character above U+00FF.
struct EncodeRow {
  const char* name;
  Encoder encoder;
  std::u32string text;
  std::string bytes;
  bool python = true;  // Python's codec agrees (it refuses surrogates and unmapped characters)
};

const std::vector<EncodeRow>& EncodeRows() {
  static const std::vector<EncodeRow> rows = {
      {"utf-8 each length", Encoder::kUtf8, U"A\u00e9\u66f2\U0001F3B5",
       "A\xc3\xa9\xe6\x9b\xb2\xf0\x9f\x8e\xb5"},
      {"utf-8 NUL", Encoder::kUtf8, U"a\0b"s, "a\0b"s},
      {"utf-8 highest", Encoder::kUtf8, U"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
      {"utf-8 surrogate", Encoder::kUtf8, std::u32string(1, 0xD800), "\xef\xbf\xbd", false},
      {"utf-8 above U+10FFFF", Encoder::kUtf8, std::u32string(1, 0x110000), "\xef\xbf\xbd", false},
      {"utf-16 be", Encoder::kUtf16BeNoBom, U"A\U0001F600",
       "\x00"
       "A\xd8\x3d\xde\x00"s},
      {"utf-16 be with mark", Encoder::kUtf16BeBom, U"\U0001F600", "\xfe\xff\xd8\x3d\xde\x00"s},
      {"utf-16 le", Encoder::kUtf16LeNoBom, U"\u4e2d", "\x2d\x4e"},
      {"utf-16 le with mark", Encoder::kUtf16LeBom, U"A\u00e9",
       "\xff\xfe"
       "A\x00\xe9\x00"s},
      {"utf-16 le mark only", Encoder::kUtf16LeBom, U"", "\xff\xfe"},
      {"utf-16 lone surrogate", Encoder::kUtf16LeNoBom, std::u32string(1, 0xDC00), "\xfd\xff",
       false},
      {"utf-16 above U+10FFFF", Encoder::kUtf16BeNoBom, std::u32string(1, 0x110000), "\xff\xfd",
       false},
      {"latin-1 fits", Encoder::kLatin1, U"Caf\u00e9 \u00ff", "Caf\xe9 \xff"},
      {"latin-1 NUL", Encoder::kLatin1, U"\0"s, "\0"s},
      {"latin-1 beyond", Encoder::kLatin1, U"\u0100x\U0001F600", "?x?", false},
  };
  return rows;
}

TEST(TextCodec, EncodesEachRow) {
  for (const EncodeRow& row : EncodeRows()) {
    SCOPED_TRACE(std::string("row \"") + row.name + "\", text " + HexCodePoints(row.text));
    // Both sides are compared as hex so that a NUL or a byte that is not text shows in the failure
    // message.
    EXPECT_EQ(HexBytes(Encode(row.encoder, row.text)), HexBytes(row.bytes));
    if (row.encoder == Encoder::kLatin1) {
      EXPECT_EQ(FitsLatin1(row.text), row.python) << "FitsLatin1";
      // Text that did not fit has lost characters to "?", so its bytes cannot lead back to the
      // original.
      if (row.python) {
        EXPECT_EQ(Latin1ToUtf8(row.bytes), EncodeUtf8(row.text)) << "Latin1ToUtf8";
      }
    }
    // The "x" in front shows that AppendUtf8 adds to the string and does not replace it. This runs
    // for every row, whatever its encoder, and so also covers the replaced surrogates and values
    // that are too large.
    std::string appended = "x";
    for (char32_t cp : row.text) AppendUtf8(cp, &appended);
    EXPECT_EQ(HexBytes(appended), HexBytes("x" + EncodeUtf8(row.text))) << "AppendUtf8";
  }
}

// What was written reads back the same, for text of scalar values.
TEST(TextCodec, EncodedTextDecodesBack) {
  // Holds characters of one, two, three and four UTF-8 bytes. U+FEFF stands inside the text, where
  // it has to survive, because only a leading one counts as a mark.
  const std::u32string text = U"A\u00e9\uFEFF\u66f2\U0001F3B5\U0010FFFF";
  EXPECT_EQ(HexCodePoints(DecodeUtf8(EncodeUtf8(text))), HexCodePoints(text)) << "UTF-8";
  for (ByteOrder order : {ByteOrder::kBig, ByteOrder::kLittle}) {
    const std::string plain = EncodeUtf16(text, order, WriteBom::kNo);
    const std::string marked = EncodeUtf16(text, order, WriteBom::kYes);
    // bom handling is off here, so the order passed in is all the decoder has to go by.
    EXPECT_EQ(HexCodePoints(DecodeUtf16(plain, order, Bom::kNone)), HexCodePoints(text))
        << "UTF-16 without a mark, order " << static_cast<int>(order);
    EXPECT_EQ(HexCodePoints(DecodeUtf16(marked, order, Bom::kSkip)), HexCodePoints(text))
        << "UTF-16 with a mark, order " << static_cast<int>(order);
    // Big-endian is passed in both rounds. In the little-endian round that fallback is wrong, so
    // the text comes out right only if the mark overrides it.
    EXPECT_EQ(HexCodePoints(DecodeUtf16(marked, ByteOrder::kBig, Bom::kDetect)),
              HexCodePoints(text))
        << "UTF-16 with a mark, detected, order " << static_cast<int>(order);
  }
}

// --- file names ------------------------------------------------------------------------------

TEST(TextCodec, WideNamesConvertOnlyWhenTheyAreUnicode) {
  // utf8 is compared only where ok is true. Values that a wide literal cannot spell are built from
  // a cast, and the name with a NUL gives its length of 3, since the constructor would otherwise
  // stop at the NUL.
  struct Case {
    const char* name;
    std::wstring wide;
    bool ok;
    std::string utf8;
  } cases[] = {
      {"ascii", L"/tmp/a.mp3", true, "/tmp/a.mp3"},
      {"latin", L"/tmp/\u00e9t\u00e9.mp3", true, "/tmp/\xc3\xa9t\xc3\xa9.mp3"},
      {"cjk", L"\u66f2", true, "\xe6\x9b\xb2"},
      {"astral", std::wstring(1, static_cast<wchar_t>(0x1F3B5)), true, "\xf0\x9f\x8e\xb5"},
      {"empty", L"", true, ""},
      {"lone surrogate", std::wstring(L"a") + static_cast<wchar_t>(0xD800), false, ""},
      {"low surrogate", std::wstring(1, static_cast<wchar_t>(0xDC00)), false, ""},
      {"above U+10FFFF", std::wstring(1, static_cast<wchar_t>(0x110000)), false, ""},
      {"embedded NUL", std::wstring(L"a\0b", 3), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("name \"") + c.name + "\"");
    // A refusal must leave this text in place. The row with "a" before a surrogate would show an
    // output that was partly written before the bad character was met.
    std::string out = "unchanged";
    EXPECT_EQ(WideToUtf8(c.wide, &out), c.ok);
    EXPECT_EQ(HexBytes(out), HexBytes(c.ok ? c.utf8 : "unchanged"));
    // Going back through Utf8ToWide shows that the two functions agree on the names they accept.
    if (c.ok) {
      std::wstring back;
      EXPECT_TRUE(Utf8ToWide(out, &back));
      EXPECT_TRUE(back == c.wide) << "the UTF-8 form does not read back";
    }
  }
}

// --- a second opinion ------------------------------------------------------------------------

// Python's codecs, one line of output per request: the decoded text as hex UTF-32BE code
// units, the encoded bytes as hex, or "error" where the codec refuses.
constexpr const char* kPythonScript = R"(
import codecs, sys
for arg in sys.argv[1:]:
    op, codec, data = arg.split(":", 2)
    data = bytes.fromhex(data)
    try:
        if op == "decode":
            name, errors = codec.split("/")
            print(data.decode(name, errors).encode("utf-32-be").hex())
        else:
            name, _, bom = codec.partition("+")
            mark = {"utf-16-be": codecs.BOM_UTF16_BE, "utf-16-le": codecs.BOM_UTF16_LE}
            text = data.decode("utf-32-be")
            print(((mark[name] if bom else b"") + text.encode(name)).hex())
    except (UnicodeError, KeyError):
        print("error")
)";

// Writes each code point as four bytes, the highest first, so U+1F3B5 becomes 0001f3b5. The fixed
// width needs no separators and carries a NUL like any other character. The script uses the same
// form for decoded text, which lets the two be compared as strings.
std::string Utf32BeHex(std::u32string_view text) {
  std::string bytes;
  for (char32_t cp : text) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(cp >> shift));
  }
  return HexBytes(bytes);
}

// Runs the script over `requests` (each "decode:CODEC:HEX" or "encode:CODEC:HEX"); nullopt
// when Python could not be run.
std::optional<std::vector<std::string>> AskPython(const std::vector<std::string>& requests) {
  // The script is passed inside single quotes, so it must not contain one itself.
  std::string command = "/usr/bin/python3 -c '";
  command += kPythonScript;
  command += "'";
  // A request holds a codec name, colons, signs such as "/" or "+" and hex digits, none of which
  // ends the quoting. One with no data ends in a colon and still splits into three parts.
  for (const std::string& request : requests) command += " '" + request + "'";
  const test::CommandResult result = test::RunCommand(command);
  if (!result.succeeded) return std::nullopt;
  std::vector<std::string> lines = test::Lines(result.output);
  // Answers have no names and are matched by position, so a missing or extra line makes all of
  // them unusable.
  if (lines.size() != requests.size()) return std::nullopt;
  return lines;
}

TEST(TextCodec, AgreesWithPythonsCodecs) {
  // The three vectors run in parallel: index i is one row's request, name and expected answer. A
  // row that is skipped must be left out of all three.
  std::vector<std::string> requests;
  std::vector<std::string> names;
  std::vector<std::string> expected;
  for (const DecodeRow& row : DecodeRows()) {
    // A row is skipped when it opts out itself or when its decoder has no Python counterpart,
    // shown by an empty name.
    if (!row.python || *PythonDecoder(row.decoder) == '\0') continue;
    requests.push_back(std::string("decode:") + PythonDecoder(row.decoder) + ":" +
                       HexBytes(row.bytes));
    names.push_back(row.name);
    // A refused row expects the word the script prints when the codec raises an error.
    expected.push_back(row.text ? Utf32BeHex(*row.text) : "error");
  }
  for (const EncodeRow& row : EncodeRows()) {
    if (!row.python) continue;
    // The text travels as UTF-32BE, which Python decodes before encoding. That step refuses
    // surrogates and values above U+10FFFF, which is one reason such rows have python set to
    // false.
    requests.push_back(std::string("encode:") + PythonEncoder(row.encoder) + ":" +
                       Utf32BeHex(row.text));
    names.push_back(row.name);
    expected.push_back(HexBytes(row.bytes));
  }
  // All requests go to a single Python process, which saves starting one for each row.
  const auto answers = AskPython(requests);
  // Must be fatal, since the loop dereferences answers. AskPython has already checked that there
  // is one line for each request, so the index stays in range.
  ASSERT_TRUE(answers.has_value()) << "/usr/bin/python3 did not answer (package python3)";
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ((*answers)[i], expected[i])
        << "row \"" << names[i] << "\": Python reads it otherwise (" << requests[i] << ")";
  }
}

}  // namespace
}  // namespace zolmp3::text
