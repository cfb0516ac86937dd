// Compressed ID3v2 frames past their caps never reach TagLib's inflate: the frames are walked as
// TagLib walks them and a failing one is shown as an opaque frame to discard, in MP3 files and in
// the ID3 chunk of a WAV file; a save of an MP3 file keeps it as it was, one of a WAV file is
// refused rather than drop it; plausible compressed frames still load.
#include "frame_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio_files.h"
#include "fixtures.h"
#include "id3v2/frame_header.h"
#include "id3v2/syncsafe.h"
#include "id3v2/tag_header.h"
#include "id3v2/unsync.h"
#include "library_test.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;
using tag_library::GuardTagBody;

constexpr std::size_t kMiB = std::size_t{1} << 20;

Bytes TextFrame(int major, const std::string& id, const std::string& text, std::uint8_t flag1 = 0) {
  Bytes frame;
  id3v2::AppendFrameHeader(
      &frame, id3v2::ByteView{reinterpret_cast<const std::uint8_t*>(id.data()), id.size()},
      static_cast<std::uint32_t>(text.size() + 1), id3v2::FrameLayoutFor(major), 0, flag1);
  frame.push_back(0);
  frame.insert(frame.end(), text.begin(), text.end());
  return frame;
}

Bytes TextBomb(std::size_t count) {
  return CompressedFrameV23("TIT2", static_cast<std::uint32_t>(count + 1),
                            ZlibOfRun(Bytes{0}, count, 'A'));
}

Bytes Compressed(const std::string& text) {
  Bytes data{0};
  data.insert(data.end(), text.begin(), text.end());
  return CompressedFrameV23("TIT2", static_cast<std::uint32_t>(data.size()), ZlibDeflate(data));
}

// A CHAP frame (element id, four times) holding `frames`.
Bytes Chapter(const Bytes& frames) {
  const Bytes fields = Concat({Bytes{'c', 'h', '1', 0}, Bytes(16, 0), frames});
  Bytes frame;
  id3v2::AppendFrameHeader(&frame,
                           id3v2::ByteView{reinterpret_cast<const std::uint8_t*>("CHAP"), 4},
                           static_cast<std::uint32_t>(fields.size()), id3v2::kFrameLayoutV3);
  return Concat({frame, fields});
}

struct GuardCase {
  const char* name;
  std::uint8_t flags;  // tag header flags
  Bytes body;
  // Offsets of the frames shown as opaque (their first flag byte), nullopt for a refusal.
  std::optional<std::vector<std::size_t>> opaque;
};

TEST(FrameGuard, ShowsFramesPastTheCapsAsOpaque) {
  const Bytes artist = TextFrame(3, "TPE1", "Artist");
  const Bytes bomb = TextBomb(2 * kMiB);
  const Bytes liar = CompressedFrameV23("TIT2", 100, ZlibDeflate(Bytes(50, 'x')));
  const Bytes plausible = Compressed("Compressed title");
  const Bytes unsync_body = id3v2::Unsynchronise(id3v2::View(Concat({artist, bomb})));
  const std::vector<GuardCase> cases = {
      {"a text frame inflating past 1 MiB", 0, Concat({artist, bomb}), {{artist.size() + 8}}},
      {"a declared size that disagrees", 0, Concat({liar, artist}), {{8}}},
      {"a plausible compressed title", 0, Concat({artist, plausible}), {{}}},
      {"a bomb among a chapter's frames",
       0,
       Concat({artist, Chapter(bomb)}),
       {{artist.size() + 8}}},
      {"a bomb behind padding", 0, Concat({artist, Bytes(20, 0), bomb}), {{}}},
  };
  for (const GuardCase& c : cases) {
    const auto patches = GuardTagBody(id3v2::TagHeader{3, 0, c.flags, 0}, id3v2::View(c.body));
    ASSERT_EQ(patches.has_value(), c.opaque.has_value()) << c.name;
    if (!patches) continue;
    std::vector<std::size_t> firsts;
    for (std::size_t i = 0; i < patches->size(); i += 2) {
      firsts.push_back((*patches)[i].offset);
      EXPECT_EQ((*patches)[i].value & 0x80, 0x80) << c.name << ": discard on tag alter";
      EXPECT_EQ((*patches)[i + 1].offset, (*patches)[i].offset + 1) << c.name;
      EXPECT_EQ((*patches)[i + 1].value, c.body[(*patches)[i + 1].offset] | 0x40)
          << c.name << ": encrypted, compression kept";
    }
    EXPECT_EQ(firsts, *c.opaque) << c.name;
  }
  // In an unsynchronised tag the flag bytes lie where the raw bytes have them.
  const auto patches =
      GuardTagBody(id3v2::TagHeader{3, 0, id3v2::kTagUnsync, 0}, id3v2::View(unsync_body));
  ASSERT_TRUE(patches && patches->size() == 2) << "unsynchronised tag";
  Bytes patched = unsync_body;
  for (const auto& patch : *patches) patched[patch.offset] = patch.value;
  const Bytes resynced = id3v2::Resynchronise(id3v2::View(patched));
  EXPECT_EQ(resynced.size(), artist.size() + bomb.size()) << "unsynchronised tag: length kept";
  EXPECT_EQ(resynced[artist.size() + 9], 0xC0) << "unsynchronised tag: the bomb's flags";
}

bool HaveMutagen() {
  return std::system("/usr/bin/python3 -c 'import mutagen' 2>/dev/null") == 0;
}

// mutagen's text of frame `id` in `file`, or "<none>".
std::string MutagenText(const fs::path& file, const std::string& id) {
  const CommandResult result = RunCommand(
      "/usr/bin/python3 -c 'import sys, mutagen\n"
      "f = mutagen.File(sys.argv[1])\n"
      "t = f.tags if f is not None else None\n"
      "print(str(t[sys.argv[2]]) if t is not None and sys.argv[2] in t else \"<none>\")' " +
      ShellQuoted(file.string()) + " " + id);
  return Lines(result.output).empty() ? "<failed>" : Lines(result.output)[0];
}

// `tag` as the "id3 " chunk of the WAV file `wav`, the RIFF size following.
Bytes WithId3Chunk(Bytes wav, const Bytes& tag) {
  Bytes chunk{'i', 'd', '3', ' '};
  for (int i = 0; i < 4; ++i) chunk.push_back(static_cast<std::uint8_t>(tag.size() >> (8 * i)));
  chunk.insert(chunk.end(), tag.begin(), tag.end());
  if (tag.size() % 2 != 0) chunk.push_back(0);
  wav.insert(wav.end(), chunk.begin(), chunk.end());
  const auto riff = static_cast<std::uint32_t>(wav.size() - 8);
  for (int i = 0; i < 4; ++i)
    wav[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff >> (8 * i));
  return wav;
}

struct FileCase {
  std::string name;
  Bytes bytes;
  std::string title;  // as the tag library reads it
  Bytes kept;         // a frame a save keeps as it was; empty for none
  bool saves = true;  // false: a save would drop a hidden frame, so it writes nothing
};

// An ID3v2.4 title inflating past the cap of text frames, its data unsynchronised as in a tag
// with the unsynchronisation flag; `format` its second flag byte.
Bytes UnsynchronisedV24Bomb(std::uint8_t format) {
  Bytes data;
  id3v2::AppendSyncsafe(&data, static_cast<std::uint32_t>(2 * kMiB + 1));
  data = Concat({data, ZlibOfRun(Bytes{0}, 2 * kMiB, 'A')});
  const Bytes raw = id3v2::Unsynchronise(id3v2::View(data));
  Bytes frame;
  id3v2::AppendFrameHeader(
      &frame, id3v2::ByteView{reinterpret_cast<const std::uint8_t*>("TIT2"), 4},
      static_cast<std::uint32_t>(raw.size()), id3v2::kFrameLayoutV4, 0, format);
  return Concat({frame, raw});
}

std::vector<FileCase> FileCases() {
  const Bytes artist = TextFrame(3, "TPE1", "Plain artist");
  const Bytes bomb = TextBomb(100 * kMiB);
  const Bytes bomb_tag = Id3v2TagWithBody(Concat({artist, bomb}));
  // Small enough for the padding TagLib leaves behind its frames.
  const Bytes liar = CompressedFrameV23("TIT2", 100, ZlibDeflate(Bytes(50, 'x')));
  const Bytes audio = Frames(FrameSpec{}, 30);
  std::vector<FileCase> cases = {
      {"bomb.mp3", Concat({bomb_tag, audio}), "", bomb},
      {"liar.mp3", Concat({Id3v2TagWithBody(Concat({artist, liar})), audio}), "", liar},
      {"plausible.mp3",
       Concat({Id3v2TagWithBody(Concat({artist, Compressed("Compressed title")})), audio}),
       "Compressed title",
       {}},
  };
  // A whole-tag unsynchronisation flag, which TagLib does not write: the frame keeps its own.
  constexpr std::uint8_t kFormat = id3v2::kV4FrameCompressed | id3v2::kV4FrameDataLength;
  Bytes unsync_tag = Id3v2TagWithBody(
      Concat({TextFrame(4, "TPE1", "Plain artist"), UnsynchronisedV24Bomb(kFormat)}), 4);
  unsync_tag[id3v2::kFlagsOffset] = id3v2::kTagUnsync;
  cases.push_back({"unsynchronised_v24_bomb.mp3", Concat({unsync_tag, audio}), "",
                   UnsynchronisedV24Bomb(kFormat | id3v2::kV4FrameUnsync)});
  if (const auto wav = MadeAudioFile(AudioFormatNamed("wav"))) {
    // TagLib would write the chunk's tag without the frame it was not shown: no save.
    cases.push_back({"bomb.wav", WithId3Chunk(ReadFile(*wav), bomb_tag), "", {}, false});
  }
  return cases;
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

TEST(FrameGuard, LoadAndSaveOfFilesWithCompressedFrames) {
  for (const FileCase& c : FileCases()) {
    TempDir dir;
    const fs::path path = dir.File(c.name);
    WriteFile(path, c.bytes);
    {
      const OpenFile file = Open(path);
      ASSERT_NE(file, nullptr) << "file " << c.name;
      const TagFields fields = ReadFields(id3tag_get_tag(file.get()));
      EXPECT_EQ(fields.title, c.title) << "file " << c.name;
      EXPECT_EQ(fields.artist, "Plain artist") << "file " << c.name;
    }
    if (!kAddressSanitizer) {
      const auto growth = PeakGrowthInChild([&path] {
        if (id3tag_close(id3tag_open(Wide(path).c_str())) != 1) std::_Exit(1);
      });
      ASSERT_TRUE(growth) << "file " << c.name << ": the loading child failed";
      EXPECT_LE(*growth, 32 * kMiB) << "file " << c.name << ": peak memory grew by " << *growth;
    }
    {
      const OpenFile file = Open(path);
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(id3tag_set_field_c(id3tag_get_tag(file.get()), TextValue("Saved album")), 1);
      ASSERT_EQ(id3tag_save(file.get()), c.saves ? 1 : 0) << "file " << c.name;
    }
    const Bytes saved = ReadFile(path);
    if (!c.saves) {
      EXPECT_EQ(saved, c.bytes) << "file " << c.name << ": a refused save changed the file";
      continue;
    }
    EXPECT_LE(saved.size(), c.bytes.size() + 4096)
        << "file " << c.name << ": a save of " << c.bytes.size() << " bytes wrote " << saved.size();
    if (!c.kept.empty()) {
      EXPECT_TRUE(Contains(saved, c.kept)) << "file " << c.name << ": the frame was not kept";
    }
    const OpenFile reopened = Open(path);
    ASSERT_NE(reopened, nullptr) << "file " << c.name << " after the save";
    const TagFields fields = ReadFields(id3tag_get_tag(reopened.get()));
    EXPECT_EQ(fields.title, c.title) << "file " << c.name << " after the save";
    EXPECT_EQ(fields.album, "Saved album") << "file " << c.name << " after the save";
    if (HaveMutagen()) {
      EXPECT_EQ(MutagenText(path, "TPE1"), "Plain artist") << "file " << c.name;
      EXPECT_EQ(MutagenText(path, "TALB"), "Saved album") << "file " << c.name;
    }
  }
}

}  // namespace
}  // namespace zolmp3::test
