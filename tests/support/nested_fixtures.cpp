#include "nested_fixtures.h"

#include <vector>

#include "id3v2/frame_header.h"

namespace zolmp3::test {
namespace {

void AppendText(Bytes* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
}

Bytes FrameOf(const char* id, const Bytes& data, int major_version) {
  Bytes frame;
  const auto* id_bytes = reinterpret_cast<const std::uint8_t*>(id);
  id3v2::AppendFrameHeader(&frame, id3v2::ByteView{id_bytes, 4},
                           static_cast<std::uint32_t>(data.size()),
                           id3v2::FrameLayoutFor(major_version));
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

void AppendLittle(Bytes* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void AppendBig(Bytes* out, std::uint32_t value, int bytes) {
  for (int i = bytes; i-- > 0;) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A chunk: id, size in the file's byte order, data, a pad byte behind odd data.
void AppendChunk(Bytes* out, const char* id, const Bytes& data, bool big_endian) {
  AppendText(out, std::string(id, 4));
  if (big_endian) {
    AppendBig(out, static_cast<std::uint32_t>(data.size()), 4);
  } else {
    AppendLittle(out, static_cast<std::uint32_t>(data.size()), 4);
  }
  out->insert(out->end(), data.begin(), data.end());
  if (data.size() % 2 != 0) out->push_back(0);
}

}  // namespace

Bytes NestedChapterTag(int major_version, ChapterNesting nesting, int depth,
                       const std::string& title) {
  // Each frame's data is its own fields followed by the next frame, so the frames are written
  // outermost first once their sizes are known (building inside out would copy the whole chain
  // once a level).
  std::vector<Bytes> fields(static_cast<std::size_t>(depth));
  std::vector<const char*> ids(fields.size());
  for (int level = 1; level <= depth; ++level) {
    const bool toc = level == 1 || nesting == ChapterNesting::kTocInToc;
    Bytes& own = fields[static_cast<std::size_t>(level - 1)];
    ids[static_cast<std::size_t>(level - 1)] = toc ? "CTOC" : "CHAP";
    AppendText(&own, (toc ? "t" : "c") + std::to_string(level));
    own.push_back(0);
    if (toc) {
      own.push_back(level == 1 ? 0x03 : 0x01);  // top level (outermost), ordered
      own.push_back(0);                         // no child element ids
    } else {
      AppendBig(&own, 0, 4);           // start time
      AppendBig(&own, 1000, 4);        // end time
      AppendBig(&own, 0xFFFFFFFF, 4);  // start offset: unused
      AppendBig(&own, 0xFFFFFFFF, 4);  // end offset: unused
    }
  }
  Bytes text{0};  // Latin-1
  AppendText(&text, title);
  const Bytes innermost = FrameOf("TIT2", text, major_version);
  const id3v2::FrameLayout layout = id3v2::FrameLayoutFor(major_version);
  std::vector<std::size_t> sizes(fields.size());
  std::size_t inner = innermost.size();
  for (std::size_t i = fields.size(); i-- > 0;) {
    sizes[i] = fields[i].size() + inner;
    inner = layout.header_bytes() + sizes[i];
  }
  Bytes body;
  body.reserve(inner);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    id3v2::AppendFrameHeader(&body,
                             id3v2::ByteView{reinterpret_cast<const std::uint8_t*>(ids[i]), 4},
                             static_cast<std::uint32_t>(sizes[i]), layout);
    body.insert(body.end(), fields[i].begin(), fields[i].end());
  }
  body.insert(body.end(), innermost.begin(), innermost.end());
  return Id3v2TagWithBody(body, major_version);
}

Bytes NestedMoovFile(int depth) {
  Bytes file;
  AppendBig(&file, 20, 4);
  AppendText(&file, "ftypM4A ");
  AppendBig(&file, 0, 4);
  AppendText(&file, "M4A ");
  for (int level = 0; level < depth; ++level) {
    AppendBig(&file, static_cast<std::uint32_t>(8 * (depth - level)), 4);
    AppendText(&file, "moov");
  }
  return file;
}

Bytes WavWithId3Chunk(const Bytes& tag) {
  Bytes format;
  AppendLittle(&format, 1, 2);      // PCM
  AppendLittle(&format, 1, 2);      // one channel
  AppendLittle(&format, 8000, 4);   // sample rate
  AppendLittle(&format, 16000, 4);  // bytes a second
  AppendLittle(&format, 2, 2);      // block align
  AppendLittle(&format, 16, 2);     // bits a sample
  Bytes chunks;
  AppendChunk(&chunks, "fmt ", format, false);
  AppendChunk(&chunks, "data", Bytes(16000, 0), false);
  AppendChunk(&chunks, "ID3 ", tag, false);
  Bytes file;
  AppendText(&file, "RIFF");
  AppendLittle(&file, static_cast<std::uint32_t>(4 + chunks.size()), 4);
  AppendText(&file, "WAVE");
  file.insert(file.end(), chunks.begin(), chunks.end());
  return file;
}

Bytes AiffWithId3Chunk(const Bytes& tag) {
  Bytes common;
  AppendBig(&common, 1, 2);     // one channel
  AppendBig(&common, 8000, 4);  // sample frames
  AppendBig(&common, 16, 2);    // bits a sample
  // 8000 Hz as an 80-bit extended float.
  const Bytes rate{0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0};
  common.insert(common.end(), rate.begin(), rate.end());
  Bytes sound(8, 0);  // offset, block size
  sound.insert(sound.end(), 16000, 0);
  Bytes chunks;
  AppendChunk(&chunks, "COMM", common, true);
  AppendChunk(&chunks, "SSND", sound, true);
  AppendChunk(&chunks, "ID3 ", tag, true);
  Bytes file;
  AppendText(&file, "FORM");
  AppendBig(&file, static_cast<std::uint32_t>(4 + chunks.size()), 4);
  AppendText(&file, "AIFF");
  file.insert(file.end(), chunks.begin(), chunks.end());
  return file;
}

Bytes FlacBehindTag(const Bytes& tag) {
  Bytes file = tag;
  const Bytes flac{'f', 'L', 'a', 'C', 0x80, 0, 0, 34,  // last block, STREAMINFO
                   0x10, 0x00, 0x10, 0x00,              // 4096 samples a block
                   0, 0, 0, 0, 0, 0,                    // frame sizes unknown
                   // 44100 Hz, 2 channels, 16 bits, 44100 samples
                   0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x00, 0xAC, 0x44};
  file.insert(file.end(), flac.begin(), flac.end());
  file.insert(file.end(), 16, 0);  // MD5 unknown
  const Bytes audio = RandomBytes(4096, 11);
  file.insert(file.end(), audio.begin(), audio.end());
  return file;
}

Bytes TtaBehindTag(const Bytes& tag) {
  Bytes file = tag;
  AppendText(&file, "TTA1");
  AppendLittle(&file, 1, 2);      // PCM
  AppendLittle(&file, 2, 2);      // channels
  AppendLittle(&file, 16, 2);     // bits a sample
  AppendLittle(&file, 44100, 4);  // sample rate
  AppendLittle(&file, 44100, 4);  // samples
  AppendLittle(&file, 0, 4);      // header CRC (TagLib does not check it)
  const Bytes audio = RandomBytes(4096, 13);
  file.insert(file.end(), audio.begin(), audio.end());
  return file;
}

}  // namespace zolmp3::test
