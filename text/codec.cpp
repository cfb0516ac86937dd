/*
 * Converts text between UTF-8, UTF-16, Latin-1 and wchar_t strings, mostly with code points as the
 * form in between. UTF-8 input is read through NextUtf8, one sequence or ill-formed part at a
 * time: the strict functions stop at the first bad part or U+0000, while the lenient ones put
 * U+FFFD and go on. UTF-16 input shares AppendUnits, whether it comes as bytes or as units.
 * Nothing is kept between calls, and a conversion that can fail builds its result in a local
 * string, so the caller's output changes only on success.
 */
#include "text/codec.h"

#include <cstddef>
#include <cstdint>

namespace zolmp3::text {
namespace {

// What a lead byte allows: the sequence's length (0 for a byte that cannot lead one) and the
// range of its second byte. The narrower ranges after E0, ED, F0 and F4 keep out overlong
// forms, surrogates and values above U+10FFFF, so a sequence fails at the first byte that
// rules it out.
struct LeadRule {
  std::size_t length;
  std::uint8_t second_low;
  std::uint8_t second_high;
};

// The tests run in ascending order. Below 0xC2 lie the continuation bytes, and C0 and C1, which
// could only lead overlong forms. E0, ED and F0 must be tested before the wider ranges that
// contain them, or they would get the full 80 to BF for their second byte.
constexpr LeadRule RuleFor(std::uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead < 0xC2) return {0, 0, 0};
  if (lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// One step of decoding at the start of `bytes` (not empty): the code point and its length, or
// for an ill-formed part, U+FFFD and the part's length (at least 1).
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// Reads bytes[0] without a check. The length is never 0, even for an ill-formed part, which keeps
// the callers' loops moving forward.
constexpr Utf8Step NextUtf8(std::string_view bytes) {
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  const LeadRule rule = RuleFor(lead);
  if (rule.length == 1) return {lead, 1, true};
  if (rule.length == 0) return {kReplacement, 1, false};
  // The mask keeps the lead's own bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC gives
  // 0x02, then 0x82, then 0x20AC.
  char32_t cp = lead & (0x7F >> rule.length);
  for (std::size_t k = 1; k < rule.length; ++k) {
    if (k >= bytes.size()) return {kReplacement, k, false};
    const auto next = static_cast<std::uint8_t>(bytes[k]);
    const std::uint8_t low = k == 1 ? rule.second_low : 0x80;
    const std::uint8_t high = k == 1 ? rule.second_high : 0xBF;
    // The byte that does not fit is left out of the length, so the next step reads it as a
    // possible lead: E2 82 41 gives one U+FFFD of length 2, then 'A'.
    if (next < low || next > high) return {kReplacement, k, false};
    cp = (cp << 6) | (next & 0x3F);
  }
  return {cp, rule.length, true};
}

constexpr char32_t kByteOrderMark = 0xFEFF;
constexpr char32_t kSwappedMark = 0xFFFE;

// Code units to code points: pairs joined, an unpaired surrogate as U+FFFD.
template <typename UnitAt>
void AppendUnits(std::size_t count, UnitAt unit_at, std::size_t first, std::u32string* out) {
  for (std::size_t k = first; k < count; ++k) {
    const char32_t unit = unit_at(k);
    // A high surrogate without its partner consumes only itself, so the next unit is still read:
    // D800 0041 gives U+FFFD and 'A'.
    if (IsHighSurrogate(unit) && k + 1 < count && IsLowSurrogate(unit_at(k + 1))) {
      out->push_back(JoinSurrogates(unit, unit_at(k + 1)));
      ++k;
    } else {
      out->push_back(IsSurrogate(unit) ? kReplacement : unit);
    }
  }
}

}  // namespace

void AppendUtf8(char32_t cp, std::string* out) {
  // Done before the length is chosen, so the branches below see only scalar values. U+00E9 takes
  // the two-byte branch: 0xC0 | 0x03 and 0x80 | 0x29 give C3 A9.
  if (!IsScalarValue(cp)) cp = kReplacement;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string EncodeUtf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) AppendUtf8(cp, &out);
  return out;
}

std::optional<std::u32string> DecodeUtf8Strict(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Step step = NextUtf8(utf8.substr(i));
    // NextUtf8 reports U+0000 as valid, so the strict functions need their own test for it.
    if (!step.valid || step.code_point == 0) return std::nullopt;
    out.push_back(step.code_point);
    i += step.length;
  }
  return out;
}

// Must refuse exactly what DecodeUtf8Strict refuses; it makes the same test without building the
// text.
bool IsStrictUtf8(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Step step = NextUtf8(utf8.substr(i));
    if (!step.valid || step.code_point == 0) return false;
    i += step.length;
  }
  return true;
}

std::u32string DecodeUtf8(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Step step = NextUtf8(utf8.substr(i));
    out.push_back(step.code_point);
    i += step.length;
  }
  return out;
}

std::string SanitizeUtf8(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Step step = NextUtf8(utf8.substr(i));
    if (step.valid) {
      out.append(utf8.substr(i, step.length));
    } else {
      // One bad byte becomes the three bytes EF BF BD, so the result can outgrow both the input
      // and the reserved size.
      AppendUtf8(kReplacement, &out);
    }
    i += step.length;
  }
  return out;
}

Utf8Piece FirstUtf8Piece(std::string_view utf8) {
  const Utf8Step step = NextUtf8(utf8);
  return {step.length, step.valid, step.code_point};
}

// Does not check the code point; that is left to the caller. With a two-byte wchar_t, U+1F600
// becomes D83D DE00: 0xF600 >> 10 is 0x3D and its low ten bits are 0x200.
void AppendWide(char32_t cp, std::wstring* wide) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      wide->push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
      wide->push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      return;
    }
  }
  wide->push_back(static_cast<wchar_t>(cp));
}

// Leaves `*i` on the last unit read, so the ++i of the calling loop takes the final step to the
// next character. An unpaired surrogate is returned as it is, for the caller to judge.
char32_t NextWide(std::wstring_view wide, std::size_t* i) {
  char32_t cp = static_cast<char32_t>(wide[*i]);
  if constexpr (sizeof(wchar_t) == 2) {
    if (IsHighSurrogate(cp) && *i + 1 < wide.size() &&
        IsLowSurrogate(static_cast<char32_t>(wide[*i + 1]))) {
      cp = JoinSurrogates(cp, static_cast<char32_t>(wide[++*i]));
    }
  }
  return cp;
}

bool WideToUtf8(std::wstring_view wide, std::string* utf8) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t cp = NextWide(wide, &i);
    if (cp == 0 || !IsScalarValue(cp)) return false;
    AppendUtf8(cp, &out);
  }
  *utf8 = std::move(out);
  return true;
}

bool Utf8ToWide(std::string_view utf8, std::wstring* wide) {
  const std::optional<std::u32string> code_points = DecodeUtf8Strict(utf8);
  if (!code_points) return false;
  std::wstring out;
  out.reserve(code_points->size());
  for (char32_t cp : *code_points) {
    AppendWide(cp, &out);
  }
  *wide = std::move(out);
  return true;
}

std::u32string DecodeUtf16(std::string_view bytes, ByteOrder order, Bom bom) {
  // Rounds down, so an odd last byte is never read as half a unit; it is accounted for after the
  // loop.
  const std::size_t count = bytes.size() / 2;
  auto unit_in = [bytes](ByteOrder byte_order, std::size_t k) -> char32_t {
    const auto first = static_cast<std::uint8_t>(bytes[2 * k]);
    const auto second = static_cast<std::uint8_t>(bytes[2 * k + 1]);
    return byte_order == ByteOrder::kBig ? (first << 8) | second : (second << 8) | first;
  };
  std::size_t first = 0;
  if (count > 0 && bom != Bom::kNone) {
    // Read in the given order: the bytes FF FE taken as big-endian give 0xFFFE, which under
    // kDetect switches to little-endian. Under kSkip that unit stays in the text as U+FFFE.
    const char32_t lead = unit_in(order, 0);
    if (lead == kByteOrderMark) {
      first = 1;
    } else if (lead == kSwappedMark && bom == Bom::kDetect) {
      order = order == ByteOrder::kBig ? ByteOrder::kLittle : ByteOrder::kBig;
      first = 1;
    }
  }
  std::u32string out;
  out.reserve(count);
  // The lambda takes `order` by reference and so reads with the order the mark may just have
  // picked.
  AppendUnits(
      count, [&](std::size_t k) { return unit_in(order, k); }, first, &out);
  if (bytes.size() % 2 != 0) out.push_back(kReplacement);
  return out;
}

std::u32string DecodeUtf16Units(std::u16string_view units) {
  std::u32string out;
  out.reserve(units.size());
  AppendUnits(
      units.size(), [units](std::size_t k) { return char32_t{units[k]}; }, 0, &out);
  return out;
}

std::string EncodeUtf16(std::u32string_view code_points, ByteOrder order, WriteBom bom) {
  std::string out;
  out.reserve(2 * code_points.size() + 2);
  auto put = [&out, order](char32_t unit) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    out.push_back(order == ByteOrder::kBig ? high : low);
    out.push_back(order == ByteOrder::kBig ? low : high);
  };
  // Goes through `put` like the text, so the mark comes out as FE FF or FF FE to match the order.
  if (bom == WriteBom::kYes) put(kByteOrderMark);
  for (char32_t cp : code_points) {
    if (!IsScalarValue(cp)) cp = kReplacement;
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::u32string DecodeLatin1(std::string_view latin1) {
  std::u32string out;
  out.reserve(latin1.size());
  // The cast matters where char is signed: without it the byte E9 would widen to 0xFFFFFFE9
  // instead of U+00E9.
  for (char c : latin1) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (char c : latin1) AppendUtf8(static_cast<std::uint8_t>(c), &out);
  return out;
}

bool FitsLatin1(std::u32string_view code_points) {
  for (char32_t cp : code_points) {
    if (cp > 0xFF) return false;
  }
  return true;
}

std::string EncodeLatin1(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) {
    out.push_back(cp <= 0xFF ? static_cast<char>(static_cast<std::uint8_t>(cp))
                             : kLatin1Substitute);
  }
  return out;
}

}  // namespace zolmp3::text
