// Text encodings as tags and file names carry them: UTF-8, UTF-16 in either byte order and
// Latin-1, converted through Unicode code points. Two modes: strict for what must be exact
// (file names, values a user typed), lenient for tag text, which is shown whatever it holds.
#ifndef ZOLMP3INFO_TEXT_CODEC_H
#define ZOLMP3INFO_TEXT_CODEC_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zolmp3::text {

constexpr char32_t kReplacement = 0xFFFD;
// What Latin-1 encoding writes for a character it has no byte for.
constexpr char kLatin1Substitute = '?';

// UTF-16 surrogates: a high one followed by a low one stands for one code point above U+FFFF.
constexpr bool IsHighSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr bool IsSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}
constexpr char32_t JoinSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}
// A code point that UTF-8 and UTF-16 can carry: no surrogate, nothing above U+10FFFF.
constexpr bool IsScalarValue(char32_t cp) {
  return cp <= 0x10FFFF && !IsSurrogate(cp);
}

// wchar_t strings (UTF-32 here, UTF-16 where wchar_t has two bytes): appends one code point, and
// reads the one at `*i` (a surrogate pair as one), moving `*i` past it.
void AppendWide(char32_t code_point, std::wstring* wide);
char32_t NextWide(std::wstring_view wide, std::size_t* i);

// --- UTF-8 -----------------------------------------------------------------------------------

// Appends the UTF-8 form of one code point; U+FFFD for a surrogate or a value above U+10FFFF.
void AppendUtf8(char32_t code_point, std::string* utf8);
std::string EncodeUtf8(std::u32string_view code_points);

// Strict decoding, for text that has to come through exactly and as a C string: nullopt for
// overlong forms, surrogates, values above U+10FFFF, truncated sequences and for U+0000.
std::optional<std::u32string> DecodeUtf8Strict(std::string_view utf8);
bool IsStrictUtf8(std::string_view utf8);

// Lenient decoding, for tag text: each ill-formed part becomes one U+FFFD, where a part is a
// lead byte with the continuation bytes that could still have made it well formed (the
// "maximal subpart" of the Unicode standard, as Python, ICU and browsers do). U+0000 is text.
std::u32string DecodeUtf8(std::string_view utf8);
// The same as UTF-8: the text itself when it is well formed.
std::string SanitizeUtf8(std::string_view utf8);

// The first part of `utf8` (not empty) as the decoders take it: a well-formed sequence, or an
// ill-formed part (the maximal subpart above), and its length in bytes.
struct Utf8Piece {
  std::size_t length;
  bool well_formed;
  char32_t code_point;  // U+FFFD for an ill-formed part
};
Utf8Piece FirstUtf8Piece(std::string_view utf8);

// Values that must come through exactly (a value a user typed): the strict rules both ways.
// False for a string with a surrogate, a value above U+10FFFF or a NUL; the output is then
// unchanged. wchar_t holds code points (32 bits, Linux) or UTF-16 units (16 bits, joined in
// pairs). File names, which may hold any bytes, go through text/file_name.h instead.
bool WideToUtf8(std::wstring_view wide, std::string* utf8);
bool Utf8ToWide(std::string_view utf8, std::wstring* wide);

// --- UTF-16 ----------------------------------------------------------------------------------

enum class ByteOrder { kBig, kLittle };

// What a decoder makes of U+FEFF (a byte order mark) in front of the text.
enum class Bom {
  kNone,    // no mark is looked for: a leading U+FEFF is text
  kSkip,    // the order is known; a leading mark in that order is dropped
  kDetect,  // a leading mark in either order picks the order and is dropped; else the given one
};

// Lenient: an unpaired surrogate becomes U+FFFD, and so does an odd last byte.
std::u32string DecodeUtf16(std::string_view bytes, ByteOrder order, Bom bom);
// UTF-16 code units already in memory (as TagLib keeps text), with the same rules.
std::u32string DecodeUtf16Units(std::u16string_view units);

enum class WriteBom : bool { kNo, kYes };

// Surrogate pairs above U+FFFF; U+FFFD for what is not a scalar value.
std::string EncodeUtf16(std::u32string_view code_points, ByteOrder order, WriteBom bom);

// --- Latin-1 (ISO-8859-1) --------------------------------------------------------------------

// Each byte is the code point of the same value: every byte string is Latin-1.
std::u32string DecodeLatin1(std::string_view latin1);
std::string Latin1ToUtf8(std::string_view latin1);

// Whether every code point is at most U+00FF.
bool FitsLatin1(std::u32string_view code_points);
// kLatin1Substitute for a code point above U+00FF: callers that must not lose text check
// FitsLatin1 first and pick UTF-16 otherwise.
std::string EncodeLatin1(std::u32string_view code_points);

}  // namespace zolmp3::text

#endif
