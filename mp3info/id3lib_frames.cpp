#include "id3lib_frames.h"

#include <id3/field.h>
#include <id3/id3lib_frame.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "text/codec.h"

namespace zolmp3::mp3info {
namespace {

// id3lib's iterator base class has no virtual destructor, so `delete` through it would free
// the implementation object with the base's size. The implementation only holds list
// iterators (nothing to destroy): giving back its storage is all that is needed.
struct IteratorRelease {
  template <typename Iterator>
  void operator()(Iterator* iterator) const {
    ::operator delete(static_cast<void*>(iterator));
  }
};

template <typename Frame, typename Iterator>
std::vector<Frame*> Collect(Iterator* raw) {
  std::unique_ptr<Iterator, IteratorRelease> iterator(raw);
  std::vector<Frame*> frames;
  while (iterator) {
    Frame* frame = iterator->GetNext();
    if (frame == nullptr) break;
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace

std::string FieldUtf8(const ID3_Frame& frame, ID3_FieldID id) {
  if (!frame.Contains(id)) return {};
  const ID3_Field* field = frame.GetField(id);
  if (field == nullptr || field->GetType() != ID3FTY_TEXTSTRING) return {};
  const std::size_t size = field->Size();
  switch (field->GetEncoding()) {
    case ID3TE_UTF16:
    case ID3TE_UTF16BE: {
      // id3lib keeps UTF-16 as big-endian byte pairs in memory; Size() counts bytes.
      const unicode_t* text = field->GetRawUnicodeText();
      if (text == nullptr) return {};
      return text::EncodeUtf8(
          text::DecodeUtf16(std::string_view(reinterpret_cast<const char*>(text), size),
                            text::ByteOrder::kBig, text::Bom::kSkip));
    }
    case ID3TE_UTF8: {
      const char* text = field->GetRawText();
      return text == nullptr ? std::string() : text::SanitizeUtf8(std::string_view(text, size));
    }
    default: {
      const char* text = field->GetRawText();
      return text == nullptr ? std::string() : text::Latin1ToUtf8(std::string_view(text, size));
    }
  }
}

std::vector<const ID3_Frame*> FramesOf(const ID3_Tag& tag) {
  return Collect<const ID3_Frame>(tag.CreateIterator());
}

std::vector<ID3_Frame*> FramesOf(ID3_Tag* tag) {
  return Collect<ID3_Frame>(tag->CreateIterator());
}

bool IsPlainComment(const ID3_Frame& frame) {
  return frame.GetID() == ID3FID_COMMENT && FieldUtf8(frame, ID3FN_DESCRIPTION).empty();
}

bool Id3libReadsFirstFieldByteByByte(ByteView id) {
  if (id.size != 3 && id.size != 4) return false;
  ID3_FrameInfo info;
  const int last = info.MaxFrameID();
  for (int value = 1; value <= last; ++value) {
    const auto frame_id = static_cast<ID3_FrameID>(value);
    const char* name = id.size == 4 ? info.LongName(frame_id) : info.ShortName(frame_id);
    // The first definition with the id is the one id3lib parses the frame by.
    if (name == nullptr || std::strlen(name) != id.size ||
        std::memcmp(name, id.data, id.size) != 0) {
      continue;
    }
    return info.NumFields(frame_id) > 0 && info.FieldType(frame_id, 0) == ID3FTY_INTEGER;
  }
  return false;  // id3lib reads frames it does not know as one binary field
}

}  // namespace zolmp3::mp3info
