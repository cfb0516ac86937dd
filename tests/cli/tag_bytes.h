// ID3v2.3 frames built byte by byte for the tool's tests (Latin-1, UTF-16, COMM, TXXX).
#ifndef ZOLMP3INFO_TESTS_CLI_TAG_BYTES_H
#define ZOLMP3INFO_TESTS_CLI_TAG_BYTES_H

#include <string>

#include "fixtures.h"

namespace zolmp3::test {

// A frame header of ID3v2.3 (32-bit big-endian size, no flags) and the body.
inline Bytes FrameV23(const std::string& id, const Bytes& body) {
  Bytes frame(id.begin(), id.end());
  for (int shift = 24; shift >= 0; shift -= 8) {
    frame.push_back(static_cast<std::uint8_t>((body.size() >> shift) & 0xFF));
  }
  frame.push_back(0);
  frame.push_back(0);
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
