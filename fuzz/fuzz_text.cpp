// The text codec on any bytes: every decoder gives scalar values only, the strict and lenient
// UTF-8 decoders agree wherever the strict one accepts, and what is encoded decodes back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "text/codec.h"
#include "text/file_name.h"

namespace {

namespace t = zolmp3::text;
using zolmp3::fuzz::Check;

// Scalar values are the code points up to U+10FFFF without the surrogates U+D800 to U+DFFF.
bool AllScalar(std::u32string_view text) {
  for (char32_t cp : text) {
    if (!t::IsScalarValue(cp)) return false;
  }
  return true;
}

void CheckUtf8(std::string_view bytes) {
  std::wstring name;
  std::string name_back;
  const bool has_nul = bytes.find('\0') != std::string_view::npos;
  // Both sides are bool, so the conversion must succeed exactly when the name has no NUL.
  Check(t::FileNameToWide(bytes, &name) != has_nul, "a name without NUL has no wide form");
  // Names need not be valid UTF-8: any bytes without NUL have to survive the trip unchanged. With
  // a NUL there is no wide name to convert back.
  Check(has_nul || (t::WideToFileName(name, &name_back) && name_back == bytes),
        "a file name does not come back through wchar_t");
  const std::u32string lenient = t::DecodeUtf8(bytes);
  Check(AllScalar(lenient), "lenient UTF-8 gave a code point that is no scalar value");
  const std::string sanitized = t::SanitizeUtf8(bytes);
  Check(sanitized == t::EncodeUtf8(lenient), "SanitizeUtf8 differs from the decoded text");
  Check(t::DecodeUtf8(sanitized) == lenient, "sanitized UTF-8 decodes to other text");
  // The worst case is one bad byte turning into U+FFFD, which takes three bytes in UTF-8, so 10
  // bytes give at most 30.
  Check(sanitized.size() <= 3 * bytes.size(), "sanitized text more than three times longer");
  const auto strict = t::DecodeUtf8Strict(bytes);
  Check(strict.has_value() == t::IsStrictUtf8(bytes), "IsStrictUtf8 and DecodeUtf8Strict differ");
  if (strict) {
    Check(*strict == lenient, "strict and lenient UTF-8 differ on well-formed text");
    Check(sanitized == bytes, "well-formed UTF-8 was changed by SanitizeUtf8");
    std::wstring wide;
    std::string back;
    Check(t::Utf8ToWide(bytes, &wide) && t::WideToUtf8(wide, &back) && back == bytes,
          "a strict UTF-8 name does not come back through wchar_t");
  } else {
    // Refused input must leave a trace in the lenient text. NUL counts as one besides the
    // replacement character, so a strict decoder may refuse it while the lenient one passes it on.
    Check(lenient.find(t::kReplacement) != std::u32string::npos ||
              lenient.find(U'\0') != std::u32string::npos,
          "refused UTF-8 decodes leniently without U+FFFD or NUL");
  }
}

void CheckUtf16(std::string_view bytes) {
  for (t::ByteOrder order : {t::ByteOrder::kBig, t::ByteOrder::kLittle}) {
    for (t::Bom bom : {t::Bom::kNone, t::Bom::kSkip, t::Bom::kDetect}) {
      const std::u32string text = t::DecodeUtf16(bytes, order, bom);
      Check(AllScalar(text), "UTF-16 gave a code point that is no scalar value");
      // Two bytes make a unit, and the extra one leaves room for an odd last byte: 5 bytes may
      // give 3 code points. Surrogate pairs only lower the number.
      Check(text.size() <= bytes.size() / 2 + 1, "UTF-16 gave more code points than units");
      const std::string plain = t::EncodeUtf16(text, order, t::WriteBom::kNo);
      // Text may itself begin with U+FEFF, for instance when decoded with kNone. Decoding with
      // kNone again must keep it as text instead of dropping it as a mark.
      Check(t::DecodeUtf16(plain, order, t::Bom::kNone) == text, "UTF-16 does not decode back");
      const std::string marked = t::EncodeUtf16(text, order, t::WriteBom::kYes);
      // The order passed here is big-endian even for little-endian output, so the check passes
      // only if the written mark overrides it.
      Check(t::DecodeUtf16(marked, t::ByteOrder::kBig, t::Bom::kDetect) == text,
            "UTF-16 with a mark does not decode back");
      Check(t::DecodeUtf8(t::EncodeUtf8(text)) == text,
            "UTF-8 of UTF-16 text does not decode back");
    }
  }
}

void CheckLatin1(std::string_view bytes) {
  const std::u32string text = t::DecodeLatin1(bytes);
  // Latin-1 maps each byte to the code point of the same value, so no input is invalid: 0xE9
  // becomes U+00E9 and comes back as 0xE9.
  Check(t::FitsLatin1(text) && t::EncodeLatin1(text) == bytes, "Latin-1 does not come back");
  Check(t::Latin1ToUtf8(bytes) == t::EncodeUtf8(text), "Latin1ToUtf8 differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view carries its length, so NUL bytes inside the input reach the checks instead of ending
  // the text.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckUtf8(bytes);
  CheckUtf16(bytes);
  CheckLatin1(bytes);
  return 0;
}
