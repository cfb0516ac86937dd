// What an image's own bytes say: its format (as a MIME type) and its width and height. Each
// rule reads only the bytes it is given, so a cut or damaged image gives no answer, never a read
// past its end.
#ifndef ZOLMP3INFO_IMAGE_IMAGE_INFO_H
#define ZOLMP3INFO_IMAGE_IMAGE_INFO_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "id3v2/bytes.h"

namespace zolmp3::image {

using id3v2::ByteView;

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class ImageFormat { kUnknown, kJpeg, kPng, kGif, kWebp, kBmp, kTiff };

namespace detail {

constexpr bool HasAt(ByteView bytes, std::size_t offset, std::string_view text) {
  if (offset > bytes.size || bytes.size - offset < text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (bytes[offset + i] != static_cast<std::uint8_t>(text[i])) return false;
  }
  return true;
}

constexpr std::uint32_t LittleEndian(ByteView bytes, std::size_t offset, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = (value << 8) | bytes[offset + i];
  return value;
}

constexpr std::optional<ImageSize> SizeOf(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  return ImageSize{width, height};
}

}  // namespace detail

// The format whose signature `bytes` begins with.
constexpr ImageFormat FormatOf(ByteView bytes) {
  using detail::HasAt;
  using namespace std::string_view_literals;
  if (HasAt(bytes, 0, "\xFF\xD8\xFF"sv)) return ImageFormat::kJpeg;
  if (HasAt(bytes, 0, "\x89PNG\r\n\x1A\n"sv)) return ImageFormat::kPng;
  if (HasAt(bytes, 0, "GIF87a"sv) || HasAt(bytes, 0, "GIF89a"sv)) return ImageFormat::kGif;
  if (HasAt(bytes, 0, "RIFF"sv) && HasAt(bytes, 8, "WEBP"sv)) return ImageFormat::kWebp;
  if (HasAt(bytes, 0, "BM"sv) && bytes.size >= 26) return ImageFormat::kBmp;
  if (HasAt(bytes, 0, "II*\0"sv) || HasAt(bytes, 0, "MM\0*"sv)) return ImageFormat::kTiff;
  return ImageFormat::kUnknown;
}

constexpr std::string_view MimeTypeOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::kJpeg:
      return "image/jpeg";
    case ImageFormat::kPng:
      return "image/png";
    case ImageFormat::kGif:
      return "image/gif";
    case ImageFormat::kWebp:
      return "image/webp";
    case ImageFormat::kBmp:
      return "image/bmp";
    case ImageFormat::kTiff:
      return "image/tiff";
    case ImageFormat::kUnknown:
      break;
  }
  return {};
}

// The MIME type the bytes' signature names; empty when no format is recognised.
constexpr std::string_view SniffMimeType(ByteView bytes) {
  return MimeTypeOf(FormatOf(bytes));
}

// PNG: the IHDR chunk that must follow the signature.
constexpr std::optional<ImageSize> PngSize(ByteView bytes) {
  if (FormatOf(bytes) != ImageFormat::kPng || bytes.size < 24) return std::nullopt;
  if (!detail::HasAt(bytes, 12, "IHDR")) return std::nullopt;
  return detail::SizeOf(id3v2::ReadBigEndian(bytes, 16, 4), id3v2::ReadBigEndian(bytes, 20, 4));
}

// GIF: the logical screen descriptor.
constexpr std::optional<ImageSize> GifSize(ByteView bytes) {
  if (FormatOf(bytes) != ImageFormat::kGif || bytes.size < 10) return std::nullopt;
  return detail::SizeOf(detail::LittleEndian(bytes, 6, 2), detail::LittleEndian(bytes, 8, 2));
}

// BMP: the OS/2 core header (16-bit sizes) or a Windows info header (32-bit, a negative height
// for rows stored top-down).
constexpr std::optional<ImageSize> BmpSize(ByteView bytes) {
  if (FormatOf(bytes) != ImageFormat::kBmp) return std::nullopt;
  const std::uint32_t header = detail::LittleEndian(bytes, 14, 4);
  if (header == 12) {
    return detail::SizeOf(detail::LittleEndian(bytes, 18, 2), detail::LittleEndian(bytes, 20, 2));
  }
  if (header < 40) return std::nullopt;
  const std::uint32_t width = detail::LittleEndian(bytes, 18, 4);
  const std::uint32_t height = detail::LittleEndian(bytes, 22, 4);
  if (width >= 0x80000000u || height == 0x80000000u) return std::nullopt;
  return detail::SizeOf(width, height >= 0x80000000u ? 0u - height : height);
}

// WebP: the first chunk, lossy (VP8 key frame), lossless (VP8L) or extended (VP8X canvas).
constexpr std::optional<ImageSize> WebpSize(ByteView bytes) {
  using detail::HasAt;
  using detail::LittleEndian;
  if (FormatOf(bytes) != ImageFormat::kWebp) return std::nullopt;
  if (HasAt(bytes, 12, "VP8 ") && bytes.size >= 30 && HasAt(bytes, 23, "\x9D\x01\x2A")) {
    return detail::SizeOf(LittleEndian(bytes, 26, 2) & 0x3FFF, LittleEndian(bytes, 28, 2) & 0x3FFF);
  }
  if (HasAt(bytes, 12, "VP8L") && bytes.size >= 25 && bytes[20] == 0x2F) {
    const std::uint32_t bits = LittleEndian(bytes, 21, 4);
    return detail::SizeOf((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (HasAt(bytes, 12, "VP8X") && bytes.size >= 30) {
    return detail::SizeOf(LittleEndian(bytes, 24, 3) + 1, LittleEndian(bytes, 27, 3) + 1);
  }
  return std::nullopt;
}

// JPEG markers that stand alone, without a length behind them.
constexpr bool IsStandaloneMarker(std::uint8_t marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
}

// The start-of-frame markers (every SOFn; C4 is DHT, C8 reserved, CC DAC).
constexpr bool IsStartOfFrame(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// JPEG: the segments from the start on, up to the first start-of-frame segment; none when the
// scan or the end of the image comes first, a segment is cut, or the height is left to a
// later DNL segment (0).
constexpr std::optional<ImageSize> JpegSize(ByteView bytes) {
  if (FormatOf(bytes) != ImageFormat::kJpeg) return std::nullopt;
  std::size_t at = 2;
  while (at < bytes.size) {
    if (bytes[at] != 0xFF) return std::nullopt;
    while (at < bytes.size && bytes[at] == 0xFF) ++at;  // fill bytes
    if (at >= bytes.size) return std::nullopt;
    const std::uint8_t marker = bytes[at++];
    if (IsStandaloneMarker(marker)) continue;
    if (marker == 0xD9 || marker == 0xDA || bytes.size - at < 2) return std::nullopt;
    const std::uint32_t length = id3v2::ReadBigEndian(bytes, at, 2);
    if (length < 2 || bytes.size - at < length) return std::nullopt;
    if (IsStartOfFrame(marker)) {
      if (length < 7) return std::nullopt;
      return detail::SizeOf(id3v2::ReadBigEndian(bytes, at + 5, 2),
                            id3v2::ReadBigEndian(bytes, at + 3, 2));
    }
    at += length;
  }
  return std::nullopt;
}

// The width and height the image's header gives, for the formats above but TIFF.
constexpr std::optional<ImageSize> SizeOfImage(ByteView bytes) {
  switch (FormatOf(bytes)) {
    case ImageFormat::kJpeg:
      return JpegSize(bytes);
    case ImageFormat::kPng:
      return PngSize(bytes);
    case ImageFormat::kGif:
      return GifSize(bytes);
    case ImageFormat::kWebp:
      return WebpSize(bytes);
    case ImageFormat::kBmp:
      return BmpSize(bytes);
    case ImageFormat::kTiff:
    case ImageFormat::kUnknown:
      break;
  }
  return std::nullopt;
}

}  // namespace zolmp3::image

#endif
