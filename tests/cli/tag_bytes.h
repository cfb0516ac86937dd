// ID3v2.3 frames built byte by byte for the tool's tests (Latin-1, UTF-16, COMM, TXXX).
#ifndef ZOLMP3INFO_TESTS_CLI_TAG_BYTES_H
#define ZOLMP3INFO_TESTS_CLI_TAG_BYTES_H

#include <string>

#include "fixtures.h"
#include "id3v2/frame_header.h"

namespace zolmp3::test {

// An ID3v2.3 frame: its header (no flags) and the body.
inline Bytes FrameV23(const std::string& id, const Bytes& body) {
  Bytes frame;
  id3v2::AppendFrameHeader(
      &frame, id3v2::ByteView{reinterpret_cast<const std::uint8_t*>(id.data()), id.size()},
      static_cast<std::uint32_t>(body.size()), id3v2::kFrameLayoutV3);
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// `latin1` holds Latin-1 bytes, e.g. "Caf\xe9".
inline Bytes Latin1FrameV23(const std::string& id, const std::string& latin1) {
  Bytes body{0};
  body.insert(body.end(), latin1.begin(), latin1.end());
  return FrameV23(id, body);
}

// UTF-16 with a little-endian byte-order mark, as most taggers write it.
inline Bytes Utf16FrameV23(const std::string& id, const std::u16string& text) {
  Bytes body{1, 0xFF, 0xFE};
  for (char16_t unit : text) {
    body.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    body.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return FrameV23(id, body);
}

inline Bytes CommentFrameV23(const std::string& description, const std::string& text) {
  Bytes body{0, 'e', 'n', 'g'};
  body.insert(body.end(), description.begin(), description.end());
  body.push_back(0);
  body.insert(body.end(), text.begin(), text.end());
  return FrameV23("COMM", body);
}

inline Bytes UserTextFrameV23(const std::string& description, const std::string& text) {
  Bytes body{0};
  body.insert(body.end(), description.begin(), description.end());
  body.push_back(0);
  body.insert(body.end(), text.begin(), text.end());
  return FrameV23("TXXX", body);
}

// Single-channel MPEG-1 Layer III at 128000 bit/s and 44100 Hz: 417 bytes a frame.
inline Bytes MonoFrames(std::size_t count) {
  return Frames(FrameSpec{}, count);
}

}  // namespace zolmp3::test

#endif
