#include "tag_bytes.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "id3v2/frame_header.h"
#include "id3v2/tag_header.h"

namespace zolmp3::test {

Bytes BigEndian(std::uint32_t value, int bytes) {
  Bytes out;
  id3v2::AppendBigEndian(&out, value, static_cast<std::size_t>(bytes));
  return out;
}

Bytes Syncsafe(std::uint32_t value) {
  const auto bytes = id3v2::SyncsafeBytes(value);
  return Bytes(bytes.begin(), bytes.end());
}

Bytes ZlibCompress(const Bytes& raw) {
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

Bytes CompressedV3TextFrame(const std::string& id, const std::string& text) {
  const Bytes raw = TextData(text);
  return RawFrame(3, id,
                  Concat({BigEndian(static_cast<std::uint32_t>(raw.size())), ZlibCompress(raw)}),
                  0x00, 0x80);
}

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
  const auto enc = encoding ? static_cast<ID3_TextEnc>(encoding->Get()) : field->GetEncoding();
  if (enc != ID3TE_UTF16 && enc != ID3TE_UTF16BE) {
    const char* text = field->GetRawText();
    return text == nullptr ? std::string() : std::string(text);
  }
  // id3lib keeps UTF-16 as big-endian byte pairs in memory, and Size() counts bytes.
  const unicode_t* raw = field->GetRawUnicodeText();
  std::vector<unicode_t> units;
  for (std::size_t i = 0; raw != nullptr && i < field->Size() / 2; ++i) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(raw + i);
    units.push_back(static_cast<unicode_t>((bytes[0] << 8) | bytes[1]));
  }
  while (!units.empty() && units.back() == 0) units.pop_back();
  std::string out;  // as UTF-8
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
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

}  // namespace zolmp3::test
