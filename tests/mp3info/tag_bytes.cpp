/*
 * Builds ID3v2 tags in memory from the inside out: text becomes frame data, data gets a frame
 * header, and joined frames become the body behind a tag header. Each size is taken from the
 * finished inner piece, so compression or unsynchronisation has to be applied before the next
 * wrapping step. The other half works through id3lib: it reads or sets a frame's text and works
 * out the header record expected for a file on disk. The functions share no state. A failed text
 * lookup comes back as a marker string, the other failures checked here as std::runtime_error.
 */
#include "tag_bytes.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "id3v2/frame_header.h"
#include "id3v2/tag_header.h"

namespace zolmp3::test {

Bytes BigEndian(std::uint32_t value, int bytes) {
  Bytes out;
  id3v2::AppendBigEndian(&out, value, static_cast<std::size_t>(bytes));
  return out;
}

// Seven bits go into each byte so that none reaches 0x80: 200 becomes 00 00 01 48.
Bytes Syncsafe(std::uint32_t value) {
  const auto bytes = id3v2::SyncsafeBytes(value);
  return Bytes(bytes.begin(), bytes.end());
}

Bytes ZlibCompress(const Bytes& raw) {
  // compressBound gives the worst case, compress overwrites size with the length it used, and the
  // resize below cuts the unused end off.
  uLongf size = compressBound(raw.size());
  Bytes out(size);
  if (compress(out.data(), &size, raw.data(), raw.size()) != Z_OK) {
    throw std::runtime_error("compress failed");
  }
  out.resize(size);
  return out;
}

Bytes Unsynchronise(const Bytes& raw) {
  Bytes out;
  for (std::uint8_t byte : raw) {
    out.push_back(byte);
    if (byte == 0xFF) out.push_back(0x00);
  }
  return out;
}

Bytes TextData(const std::string& text) {
  Bytes out(text.size() + 1, 0);  // encoding byte 0, then the text
  std::copy(text.begin(), text.end(), out.begin() + 1);
  return out;
}

Bytes RawFrame(int major, const std::string& id, const Bytes& data, std::uint8_t flag0,
               std::uint8_t flag1) {
  Bytes out;
  const id3v2::ByteView id_bytes{reinterpret_cast<const std::uint8_t*>(id.data()), id.size()};
  id3v2::AppendFrameHeader(&out, id_bytes, static_cast<std::uint32_t>(data.size()),
                           id3v2::FrameLayoutFor(major), flag0, flag1);
  return Concat({out, data});
}

// The size in front counts the encoding byte too, so "abc" announces 4. The frame header's own
// size covers these four bytes and the zlib stream; 0x80 in the second flag byte marks compression
// in ID3v2.3.
Bytes CompressedV3TextFrame(const std::string& id, const std::string& text) {
  const Bytes raw = TextData(text);
  return RawFrame(3, id,
                  Concat({BigEndian(static_cast<std::uint32_t>(raw.size())), ZlibCompress(raw)}),
                  0x00, 0x80);
}

// ID3v2.4 needs two flags here: 0x08 for compression and 0x01 for the data length indicator, which
// is syncsafe, unlike the plain size in the ID3v2.3 frame.
Bytes CompressedV4TextFrame(const std::string& id, const std::string& text) {
  const Bytes raw = TextData(text);
  return RawFrame(4, id,
                  Concat({Syncsafe(static_cast<std::uint32_t>(raw.size())), ZlibCompress(raw)}),
                  0x00, 0x09);
}

Bytes RawTag(int major, int minor, std::uint8_t flags, const Bytes& body) {
  const auto header = id3v2::TagHeaderBytes(
      id3v2::TagHeader{static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor), flags,
                       static_cast<std::uint32_t>(body.size())});
  return Concat({Bytes(header.begin(), header.end()), body});
}

std::string FrameText(const ID3_Tag& tag, ID3_FrameID id) {
  const ID3_Frame* frame = tag.Find(id);
  if (frame == nullptr) return "<none>";
  const ID3_Field* field = frame->GetField(ID3FN_TEXT);
  if (field == nullptr) return "<no text>";
  const ID3_Field* encoding = frame->GetField(ID3FN_TEXTENC);
  // The frame's encoding field decides when there is one; the text field's own setting is the
  // fallback.
  const auto enc = encoding ? static_cast<ID3_TextEnc>(encoding->Get()) : field->GetEncoding();
  if (enc != ID3TE_UTF16 && enc != ID3TE_UTF16BE) {
    const char* text = field->GetRawText();
    return text == nullptr ? std::string() : std::string(text);
  }
  // id3lib keeps UTF-16 as big-endian byte pairs in memory, and Size() counts bytes.
  const unicode_t* raw = field->GetRawUnicodeText();
  std::vector<unicode_t> units;
  for (std::size_t i = 0; raw != nullptr && i < field->Size() / 2; ++i) {
    // Taking the two bytes one at a time gives the right unit whatever the host's byte order is.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw + i);
    units.push_back(static_cast<unicode_t>((bytes[0] << 8) | bytes[1]));
  }
  while (!units.empty() && units.back() == 0) units.pop_back();
  std::string out;  // as UTF-8
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
      // A surrogate pair takes two units, hence the extra step of i: D83D DE00 gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes carry 4 + 6 + 6 bits: U+266A becomes E2 99 AA.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void SetFrameText(ID3_Tag* tag, ID3_FrameID id, const char* text) {
  ID3_Frame* frame = tag->Find(id);
  if (frame == nullptr) throw std::runtime_error("no such frame");
  // FrameText goes by this field first, so it has to change along with the text field's encoding;
  // left at UTF-16, the new text would be read back as byte pairs.
  if (ID3_Field* encoding = frame->GetField(ID3FN_TEXTENC)) encoding->Set(ID3TE_ISO8859_1);
  ID3_Field* field = frame->GetField(ID3FN_TEXT);
  field->SetEncoding(ID3TE_ISO8859_1);
  field->Set(text);
}

std::unique_ptr<ID3_Tag> FreshTag(const std::filesystem::path& path) {
  auto tag = std::make_unique<ID3_Tag>();
  tag->Link(path.c_str(), static_cast<flags_t>(ID3TT_ALL));
  return tag;
}

Mp3_Headerinfo IntendedRecord(const std::filesystem::path& path) {
  const auto tag = FreshTag(path);
  if (tag->GetMp3HeaderInfo() == nullptr) {
    throw std::runtime_error(path.string() + ": id3lib finds no header");
  }
  Mp3_Headerinfo record = *tag->GetMp3HeaderInfo();
  const Bytes file = ReadFile(path);
  // The audio starts at the first 0xFF behind the prepended tags, so padding or other bytes before
  // it do not count towards the audio size.
  std::size_t at = tag->GetPrependedBytes();
  while (at < file.size() && file[at] != 0xFF) ++at;
  const std::uint64_t audio = tag->GetFileSize() - tag->GetAppendedBytes() - at;
  const bool mpeg1 = record.version == MPEGVERSION_1;
  const std::uint64_t samples = record.layer == MPEGLAYER_I               ? 384
                                : record.layer == MPEGLAYER_III && !mpeg1 ? 576
                                                                          : 1152;
  const std::uint64_t slot = record.layer == MPEGLAYER_I ? 4 : 1;
  const bool padded = (file[at + 2] & 2) != 0;
  const auto bit_rate = static_cast<std::uint64_t>(record.bitrate);
  const std::uint64_t frame_bytes =
      bit_rate == 0 ? 0
                    : samples / 8 * bit_rate / record.frequency / slot * slot + (padded ? slot : 0);

  // The Xing frame where id3lib looks: behind the header and a Layer III side information.
  const bool mono = record.channelmode == MP3CHANNELMODE_SINGLE_CHANNEL;
  const std::size_t xing = at + 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  // Reads four bytes big-endian without a bounds check, so callers compare with the end of the
  // audio first. Widening before the shift keeps a high byte from overflowing int.
  auto word = [&file](std::size_t offset) {
    return std::uint32_t{file[offset]} << 24 | std::uint32_t{file[offset + 1]} << 16 |
           std::uint32_t{file[offset + 2]} << 8 | std::uint32_t{file[offset + 3]};
  };
  std::uint64_t xing_frames = 0;
  std::uint64_t xing_bytes = 0;
  if (xing + 8 <= at + audio &&
      std::equal(file.begin() + static_cast<std::ptrdiff_t>(xing),
                 file.begin() + static_cast<std::ptrdiff_t>(xing) + 4, "Xing")) {
    const std::uint32_t flags = word(xing + 4);
    // Flag bits 1, 2, 4 and 8 announce the frame count, byte count, seek table and quality, stored
    // in that order; all four make 120 bytes. The byte count moves from offset 12 to 8 when no
    // frame count precedes it. A header that runs past the audio leaves both figures at 0.
    const std::size_t size =
        8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    if (xing + size <= at + audio) {
      if (flags & 1) xing_frames = word(xing + 8);
      if (flags & 2) xing_bytes = word(xing + (flags & 1 ? 12 : 8));
    }
  }
  std::uint64_t vbr_bit_rate = 0;
  if (xing_frames > 0) {
    // Without a byte count the whole audio size stands in. 1000 frames in 522000 bytes at 44100 Hz
    // and 1152 samples give 522 * 8 * 44100 / 1152 = 159862, cut to 159000.
    const std::uint64_t bytes_per_frame = (xing_bytes != 0 ? xing_bytes : audio) / xing_frames;
    vbr_bit_rate = bytes_per_frame * 8 * record.frequency / samples / 1000 * 1000;
  }
  auto nearest = [](std::uint64_t dividend, std::uint64_t divisor) {
    return static_cast<std::uint32_t>(
        std::llround(static_cast<long double>(dividend) / static_cast<long double>(divisor)));
  };
  record.vbr_bitrate = static_cast<std::uint32_t>(vbr_bit_rate);
  record.framesize = static_cast<std::uint32_t>(frame_bytes);
  // Cleared first so that id3lib's own figures do not survive when the audio is shorter than one
  // frame.
  record.frames = 0;
  record.time = 0;
  if (frame_bytes > 0 && audio >= frame_bytes) {
    // A Xing frame count wins over the estimate. Without one, 16680 bytes in frames of 417 give 40
    // frames, and at 128000 bit/s 1.04 seconds, rounded to 1.
    record.frames =
        xing_frames != 0 ? static_cast<std::uint32_t>(xing_frames) : nearest(audio, frame_bytes);
    record.time = nearest(audio * 8, vbr_bit_rate != 0 ? vbr_bit_rate : bit_rate);
  }
  return record;
}

}  // namespace zolmp3::test
