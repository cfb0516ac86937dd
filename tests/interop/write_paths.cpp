// The library's write paths as a host program takes them, for the differential test, plus the
// tag bytes that test builds and checks by hand (ID3v2.2 tags, UTF-16 without byte order marks).
//   write_paths mp3info-title FILE TITLE      CMp3Info: load, set the title through id3lib, save
//   write_paths mp3info-copy-title FILE TITLE the same through a copy of the loaded CMp3Info
//   write_paths zolid3tag-copy SRC DST TITLE  CZolID3Tag: load SRC, set its title, save into DST
//   write_paths build OUT AUDIO MAJOR [ID HEX]... [--v1 TITLE ARTIST ALBUM YEAR COMMENT TRACK
//   GENRE] write_paths frames FILE                   the ID3v2 version, then one "ID HEX" line a
//   frame
#include <id3/field.h>
#include <id3/id3lib_frame.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Mp3Info.h"
#include "ZolID3Tag.h"
#include "fixtures.h"
#include "id3v2/frame_header.h"
#include "id3v2/tag_header.h"
#include "text/codec.h"
#include "zol_id3tag.h"

namespace {

using zolmp3::test::Bytes;
namespace id3v2 = zolmp3::id3v2;
namespace text = zolmp3::text;

std::wstring Wide(const char* utf8) {
  std::wstring wide;
  text::Utf8ToWide(utf8, &wide);
  return wide;
}

// The title frame as a host changes it: the existing one rewritten in place, UTF-16 text.
int Mp3InfoTitle(const char* path, const char* title, bool through_copy) {
  CMp3Info loaded;
  if (loaded.LoadMp3(Wide(path)) == 0) return 3;
  CMp3Info copy(loaded);
  CMp3Info& info = through_copy ? copy : loaded;
  ID3_Tag* tag = info.GetID3Tag();
  if (tag == nullptr) return 3;
  ID3_Frame* frame = tag->Find(ID3FID_TITLE);
  if (frame == nullptr) {
    frame = new ID3_Frame(ID3FID_TITLE);
    tag->AttachFrame(frame);
  }
  frame->GetField(ID3FN_TEXTENC)->Set(ID3TE_UTF16);
  ID3_Field* field = frame->GetField(ID3FN_TEXT);
  field->SetEncoding(ID3TE_UTF16);
  // id3lib takes the units as big-endian byte pairs in memory, NUL-terminated.
  const std::string bytes =
      text::EncodeUtf16(text::DecodeUtf8(title), text::ByteOrder::kBig, text::WriteBom::kNo);
  std::vector<unicode_t> units(bytes.size() / 2 + 1, 0);
  std::memcpy(units.data(), bytes.data(), bytes.size());
  field->Set(units.data());
  return info.SaveMp3(Wide(path), 0) != 0 ? 0 : 4;
}

int ZolId3TagCopy(const char* source, const char* target, const char* title) {
  CZolID3Tag tag;
  if (tag.LoadMp3(Wide(source)) == 0) return 3;
  if (id3tag_set_field_a(tag.GetTagHandle(), reinterpret_cast<id3tag_value_t>(title)) == 0) {
    return 3;
  }
  return tag.SaveMp3(Wide(target), 0) != 0 ? 0 : 4;
}

Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

int Build(int argc, char** argv) {
  const Bytes audio = zolmp3::test::ReadFile(argv[3]);
  const int major = std::stoi(argv[4]);
  const id3v2::FrameLayout layout = id3v2::FrameLayoutFor(major);
  Bytes body;
  int i = 5;
  for (; i + 1 < argc && std::string_view(argv[i]) != "--v1"; i += 2) {
    const std::string_view id = argv[i];
    const Bytes content = FromHex(argv[i + 1]);
    id3v2::AppendFrameHeader(
        &body, id3v2::ByteView{reinterpret_cast<const std::uint8_t*>(id.data()), id.size()},
        static_cast<std::uint32_t>(content.size()), layout);
    body.insert(body.end(), content.begin(), content.end());
  }
  Bytes file = body.empty() ? Bytes{} : zolmp3::test::Id3v2TagWithBody(body, major);
  file.insert(file.end(), audio.begin(), audio.end());
  if (i + 7 < argc && std::string_view(argv[i]) == "--v1") {
    const Bytes v1 =
        zolmp3::test::Id3v1Tag(argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4], argv[i + 5],
                               std::stoi(argv[i + 6]), std::stoi(argv[i + 7]));
    file.insert(file.end(), v1.begin(), v1.end());
  }
  zolmp3::test::WriteFile(argv[2], file);
  return 0;
}

int Audio(const char* path) {
  const Bytes file = zolmp3::test::ReadFile(path);
  const id3v2::ByteView all{file.data(), file.size()};
  const std::uint64_t start = id3v2::LeadingTagsEnd(all, id3v2::PastEnd::kNotATag);
  std::uint64_t end = file.size();
  if (end >= start + 128 && file[end - 128] == 'T' && file[end - 127] == 'A' &&
      file[end - 126] == 'G') {
    end -= 128;
  }
  std::printf("%llu %llu\n", static_cast<unsigned long long>(start),
              static_cast<unsigned long long>(end));
  return 0;
}

// Only tags without unsynchronisation or an extended header: the files the test makes.
int Frames(const char* path) {
  const Bytes file = zolmp3::test::ReadFile(path);
  const id3v2::ByteView all{file.data(), file.size()};
  const auto header = id3v2::ParseTagHeader(all);
  if (!header) {
    std::printf("none\n");
    return 0;
  }
  std::printf("%u\n", header->major);
  if ((header->flags & (id3v2::kTagUnsync | id3v2::kTagExtended)) != 0) {
    std::printf("? flags %02x\n", header->flags);
    return 0;
  }
  const id3v2::FrameLayout layout = id3v2::FrameLayoutFor(header->major);
  const std::size_t end = std::min(file.size(), id3v2::kHeaderBytes + header->body_size);
  std::size_t at = id3v2::kHeaderBytes;
  while (at + layout.header_bytes() <= end && id3v2::IsFrameIdByte(file[at])) {
    const std::uint32_t size = id3v2::ReadFrameSize(all, at, layout);
    const std::size_t data = at + layout.header_bytes();
    if (size > end - data) {
      std::printf("? frame past the tag's end\n");
      return 0;
    }
    std::printf("%.*s ", static_cast<int>(layout.id_bytes),
                reinterpret_cast<const char*>(&file[at]));
    for (std::size_t k = 0; k < size; ++k) std::printf("%02x", file[data + k]);
    std::printf("\n");
    at = data + size;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "mp3info-title" && argc == 4) return Mp3InfoTitle(argv[2], argv[3], false);
  if (command == "mp3info-copy-title" && argc == 4) return Mp3InfoTitle(argv[2], argv[3], true);
  if (command == "audio" && argc == 3) return Audio(argv[2]);
  if (command == "zolid3tag-copy" && argc == 5) return ZolId3TagCopy(argv[2], argv[3], argv[4]);
  if (command == "build" && argc >= 5) return Build(argc, argv);
  if (command == "frames" && argc == 3) return Frames(argv[2]);
  std::fprintf(stderr,
               "usage: write_paths "
               "mp3info-title|mp3info-copy-title|zolid3tag-copy|build|frames|audio ...\n");
  return 2;
}
