#include "tag_render.h"

#include <id3/readers.h>
#include <id3/writers.h>

#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "frame_text.h"
#include "id3v2/frame_header.h"
#include "id3v2/tag_header.h"
#include "id3v2/unsync.h"
#include "image/image_info.h"

namespace zolmp3::mp3info {
namespace {

constexpr const id3v2::FrameLayout& kLayout = id3v2::kFrameLayoutV3;

// id3lib's iterator base class has no virtual destructor, so `delete` through it would free the
// implementation object with the base's size. The implementation only holds list iterators
// (nothing to destroy), so giving back its storage is all that is needed.
struct IteratorRelease {
  template <typename Iterator>
  void operator()(Iterator* iterator) const {
    ::operator delete(static_cast<void*>(iterator));
  }
};
using ConstFrameIterator = std::unique_ptr<ID3_Tag::ConstIterator, IteratorRelease>;

// What id3lib writes as an ID3v2.3 extended header: its size (6), no flags, padding size 0.
constexpr std::uint8_t kExtendedHeader[] = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};

// Whether rendered frame bytes start with an ID3v2.3 frame identifier. id3lib renders a frame it
// read from an ID3v2.2 tag and has no identifier for with four zero bytes there, which readers
// take for the start of the padding: such a frame would hide every frame behind it.
bool HasFrameId(const Bytes& rendered) {
  if (rendered.size() < kLayout.header_bytes()) return false;
  for (std::size_t i = 0; i < kLayout.id_bytes; ++i) {
    if (!id3v2::IsFrameIdByte(rendered[i])) return false;
  }
  return true;
}

// The MIME type for a picture that ID3v2.2 describes by a three-letter image format: the one its
// bytes' signature names, else the format's ("JPG" image/jpeg, else image/ and the format in
// lower case, as TagLib and mutagen read it).
std::string MimeTypeOfV22Picture(const ID3_Field& data, const std::string& format) {
  const std::string_view sniffed = image::SniffMimeType(ByteView{data.GetRawBinary(), data.Size()});
  if (!sniffed.empty()) return std::string(sniffed);
  if (format == "JPG") return "image/jpeg";
  std::string mime = "image/";
  for (const char c : format) {
    mime.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return mime;
}

// id3lib holds a picture read from an ID3v2.2 tag in that version's layout and renders it so
// behind the ID3v2.3 id: a three-letter image format where ID3v2.3 has a MIME type, which every
// other reader takes for the start of a MIME type running into the picture. The ID3v2.3 form
// of such a picture, to render instead; nothing for other frames.
std::optional<ID3_Frame> V23Picture(const ID3_Frame& frame) {
  if (frame.GetID() != ID3FID_PICTURE || frame.GetSpec() >= ID3V2_3_0 ||
      !frame.Contains(ID3FN_IMAGEFORMAT) || !frame.Contains(ID3FN_DATA)) {
    return std::nullopt;
  }
  const ID3_Field* format = frame.GetField(ID3FN_IMAGEFORMAT);
  const char* letters = format->GetRawText();
  std::optional<ID3_Frame> upgraded(frame);
  upgraded->SetSpec(ID3V2_3_0);
  if (ID3_Field* mime = upgraded->GetField(ID3FN_MIMETYPE)) {
    mime->Set(MimeTypeOfV22Picture(*frame.GetField(ID3FN_DATA), letters ? letters : "").c_str());
  }
  return upgraded;
}

}  // namespace

Bytes RenderFrame(const ID3_Frame& frame) {
  std::ostringstream stream;
  ID3_OStreamWriter writer(stream);
  frame.Render(writer);
  const std::string bytes = stream.str();
  return Bytes(bytes.begin(), bytes.end());
}

Bytes RenderParsedFrame(ByteView frame) {
  ID3_MemoryReader reader(frame.data, static_cast<ID3_Reader::size_type>(frame.size));
  ID3_Frame parsed;
  parsed.SetSpec(ID3V2_3_0);
  if (!parsed.Parse(reader)) return Bytes();
  return RenderFrame(parsed);
}

Bytes ReadableFrame(ByteView frame) {
  Bytes out(frame.data, frame.data + frame.size);
  const std::size_t header = kLayout.header_bytes();
  if (frame.size < header || id3v2::ReadFrameSize(frame, 0, kLayout) != frame.size - header) {
    return out;
  }
  const std::uint8_t status = frame[kLayout.flags_offset()];
  const std::uint8_t format = frame[kLayout.flags_offset() + 1];
  if (format & (id3v2::kV3FrameCompressed | id3v2::kV3FrameEncrypted)) return out;
  // A grouped frame's data starts behind its group byte.
  const std::size_t prefix = header + ((format & id3v2::kV3FrameGrouped) ? 1 : 0);
  if (frame.size < prefix) return out;
  const ByteView id = frame.Sub(0, kLayout.id_bytes);
  const Bytes data = mp3info::MarkUtf16Strings(id, frame.Sub(prefix, frame.size - prefix));
  const std::size_t size = prefix - header + data.size();
  if (data.size() == frame.size - prefix || size > UINT32_MAX) return out;
  out.clear();
  id3v2::AppendFrameHeader(&out, id, static_cast<std::uint32_t>(size), kLayout, status, format);
  id3v2::Append(&out, frame.Sub(header, prefix - header));
  id3v2::Append(&out, View(data));
  return out;
}

std::optional<Bytes> AssembleV23Tag(ByteView frames, const TagFlags& flags) {
  if (frames.size == 0) return Bytes();
  Bytes body =
      flags.unsync ? id3v2::Unsynchronise(frames) : Bytes(frames.data, frames.data + frames.size);
  const std::size_t extended = flags.extended ? sizeof kExtendedHeader : 0;
  const std::size_t padding = PaddingBytes(body.size());
  if (body.size() > id3v2::kMaxSyncsafe - extended - padding) return std::nullopt;
  std::uint8_t header_flags = 0;
  if (flags.unsync && body.size() != frames.size) header_flags |= id3v2::kTagUnsync;
  if (flags.extended) header_flags |= id3v2::kTagExtended;
  if (flags.experimental) header_flags |= id3v2::kTagExperimental;
  const id3v2::TagHeader header{3, 0, header_flags,
                                static_cast<std::uint32_t>(extended + body.size() + padding)};
  const auto header_bytes = id3v2::TagHeaderBytes(header);
  Bytes out(header_bytes.begin(), header_bytes.end());
  if (flags.extended) out.insert(out.end(), std::begin(kExtendedHeader), std::end(kExtendedHeader));
  out.insert(out.end(), body.begin(), body.end());
  out.resize(out.size() + padding, 0);
  return out;
}

std::optional<Bytes> RenderId3v2(const ID3_Tag& tag, const std::vector<KeptFrame>& kept) {
  Bytes frames;
  std::vector<bool> used(kept.size(), false);
  // The unused kept frame that takes the place of a frame rendered as `raw`.
  const auto kept_for = [&](const Bytes& raw) -> const KeptFrame* {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (!used[i] && !kept[i].loaded.empty() && kept[i].loaded == raw) {
        used[i] = true;
        return &kept[i];
      }
    }
    return nullptr;
  };
  ConstFrameIterator iterator(tag.CreateIterator());
  while (const ID3_Frame* held = iterator->GetNext()) {
    const std::optional<ID3_Frame> upgraded = V23Picture(*held);
    const ID3_Frame* frame = upgraded ? &*upgraded : held;
    const Bytes raw = RenderFrame(*frame);
    if (const KeptFrame* original = kept_for(raw)) {
      id3v2::Append(&frames, View(original->written));
      continue;
    }
    Bytes rendered = ReadableFrame(View(raw));
    if (frame->GetCompression()) {
      // Strings inside compressed data cannot be marked: a frame that needs marks is written
      // uncompressed.
      ID3_Frame plain(*frame);
      plain.SetCompression(false);
      const Bytes plain_bytes = RenderFrame(plain);
      Bytes marked = ReadableFrame(View(plain_bytes));
      if (marked != plain_bytes) rendered = std::move(marked);
    }
    if (HasFrameId(rendered)) id3v2::Append(&frames, View(rendered));
  }
  for (const KeptFrame& left_out : kept) {
    if (left_out.loaded.empty()) id3v2::Append(&frames, View(left_out.written));
  }
  return AssembleV23Tag(View(frames),
                        TagFlags{tag.GetUnsync(), tag.GetExtendedHeader(), tag.GetExperimental()});
}

std::unique_ptr<ID3_Tag> CopyTag(const ID3_Tag& tag) {
  auto copy = std::make_unique<ID3_Tag>();
  copy->SetUnsync(tag.GetUnsync());
  copy->SetExtendedHeader(tag.GetExtendedHeader());
  copy->SetExperimental(tag.GetExperimental());
  ConstFrameIterator iterator(tag.CreateIterator());
  while (const ID3_Frame* frame = iterator->GetNext()) {
    std::unique_ptr<ID3_Frame> frame_copy;
    if (frame->GetID() != ID3FID_NOFRAME) {
      frame_copy = std::make_unique<ID3_Frame>(*frame);
    } else {
      const Bytes rendered = RenderFrame(*frame);
      ID3_MemoryReader reader(rendered.data(), static_cast<ID3_Reader::size_type>(rendered.size()));
      frame_copy = std::make_unique<ID3_Frame>();
      frame_copy->SetSpec(ID3V2_3_0);
      if (!HasFrameId(rendered) || !frame_copy->Parse(reader)) continue;
    }
    copy->AttachFrame(frame_copy.get());
    frame_copy.release();
  }
  return copy;
}

}  // namespace zolmp3::mp3info
