// Saves into files whose leading tag has the footer flag (0x10) where it means something (ID3v2.4)
// and where it does not (damaged ID3v2.2 and ID3v2.3 tags): both classes keep every audio byte.
// The audio is found in the result by its frames alone, not by any tag size rule, and mutagen
// reads the result where it is installed.
#include <gtest/gtest.h>
#include <id3/misc_support.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Mp3Info.h"
#include "ZolID3Tag.h"
#include "fault_support.h"

namespace zolmp3::faults {
namespace {

using test::Concat;

// A tag header with a body of fewer than 128 bytes, written out byte by byte.
Bytes Header(const char* id, std::uint8_t major, std::uint8_t flags, std::size_t body) {
  return {static_cast<std::uint8_t>(id[0]),
          static_cast<std::uint8_t>(id[1]),
          static_cast<std::uint8_t>(id[2]),
          major,
          0,
          flags,
          0,
          0,
          0,
          static_cast<std::uint8_t>(body)};
}

// A tag holding one title frame "Old title" and `padding` zero bytes; the footer only when asked.
Bytes TitleTag(std::uint8_t major, std::uint8_t flags, bool footer, std::size_t padding = 20) {
  const Bytes text = {0, 'O', 'l', 'd', ' ', 't', 'i', 't', 'l', 'e'};
  Bytes frame;
  if (major == 2) {
    frame = {'T', 'T', '2', 0, 0, static_cast<std::uint8_t>(text.size())};
  } else {
    frame = {'T', 'I', 'T', '2', 0, 0, 0, static_cast<std::uint8_t>(text.size()), 0, 0};
  }
  const Bytes body = Concat({frame, text, Bytes(padding, 0)});
  Bytes tag = Concat({Header("ID3", major, flags, body.size()), body});
  if (footer) tag = Concat({tag, Header("3DI", major, flags, body.size())});
  return tag;
}

// MPEG-1 Layer III frame length from its header, 0 for anything else.
std::size_t Mpeg1Layer3FrameBytes(const std::uint8_t* h) {
  if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFA) return 0;
  static constexpr std::uint32_t kKbps[] = {0,   32,  40,  48,  56,  64,  80,  96,
                                            112, 128, 160, 192, 224, 256, 320, 0};
  static constexpr std::uint32_t kHz[] = {44100, 48000, 32000, 0};
  const std::uint32_t kbps = kKbps[h[2] >> 4];
  const std::uint32_t hz = kHz[(h[2] >> 2) & 3];
  if (kbps == 0 || hz == 0) return 0;
  return 144 * kbps * 1000 / hz + ((h[2] >> 1) & 1);
}

// The offset of the first frame that a second frame right behind it confirms, or npos.
std::size_t FirstConfirmedFrame(const Bytes& b) {
  for (std::size_t i = 0; i + 4 <= b.size(); ++i) {
    const std::size_t length = Mpeg1Layer3FrameBytes(&b[i]);
    if (length != 0 && i + length + 4 <= b.size() && Mpeg1Layer3FrameBytes(&b[i + length]) != 0) {
      return i;
    }
  }
  return std::string::npos;
}

// What mutagen makes of a file: "<rate> <bit rate> <channels> <sketchy> <title>", or "" when
// no Python with mutagen is there.
std::string MutagenReading(const fs::path& file) {
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    const std::string probe = std::string(python) + " -c 'import mutagen' >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) continue;
    const std::string command =
        std::string(python) +
        " -c 'import sys, mutagen.mp3 as m; f = m.MP3(sys.argv[1]); i = f.info; "
        "t = f.tags.get(\"TIT2\") if f.tags else None; "
        "print(i.sample_rate, i.bitrate, i.channels, i.sketchy, t.text[0] if t else \"\")' '" +
        file.string() + "' 2>&1";
    return test::RunCommand(command).output;
  }
  return "";
}

struct DamagedCase {
  const char* name;
  Bytes tags;  // the leading tags of the target
  bool id3v1;  // an ID3v1 tag behind the audio
  // TagLib's read takes the last 10 bytes of a body for a footer whenever the flag is set: a
  // frame that ends there is lost to CZolID3Tag's load. Not to the save: the title the load
  // missed is no change, and the save reads the tag with the flag cleared.
  bool taglib_reads_title = true;
};

// The saves of one class into a target: which object loads what, and the title it saves.
struct SaveWay {
  const char* name;
  bool load_target;   // load the target itself (else a clean source file)
  bool mp3info;       // CMp3Info, else CZolID3Tag
  const char* title;  // the target's title after the save
};

constexpr const char* kOldTitle = "Old title";
constexpr const char* kNewTitle = "New title";

// Loads and saves as `way` says; SaveMp3's result, or -1 when the load failed. CMp3Info
// changes the title of a target it loaded; CZolID3Tag saves the fields it loaded as they are.
int Save(const SaveWay& way, const fs::path& source, const fs::path& target) {
  const fs::path& loaded = way.load_target ? target : source;
  if (way.mp3info) {
    CMp3Info info;
    if (info.LoadMp3(test::Wide(loaded)) != 1 || info.GetID3Tag() == nullptr) return -1;
    if (way.load_target && ID3_AddTitle(info.GetID3Tag(), kNewTitle, true) == nullptr) return -1;
    return info.SaveMp3(test::Wide(target), 0);
  }
  CZolID3Tag tag;
  if (tag.LoadMp3(test::Wide(loaded)) != 1) return -1;
  return tag.SaveMp3(test::Wide(target), 0);
}

TEST(DamagedTagSave, EveryAudioByteKept) {
  const Bytes audio = StampedFrames(30);
  const DamagedCase cases[] = {
      {"v22_flag10.mp3", TitleTag(2, 0x10, false), false},
      {"v23_flag10.mp3", TitleTag(3, 0x10, false), true},
      {"v23_flag10_no_padding.mp3", TitleTag(3, 0x10, false, 0), false, false},
      {"v24_footer.mp3", TitleTag(4, 0x10, true), false},
      {"v24_footer_v1.mp3", TitleTag(4, 0x10, true, 0), true},
      {"v23_flag10_then_v24_footer.mp3",
       Concat({TitleTag(3, 0x10, false), TitleTag(4, 0x10, true)}), false},
  };
  const SaveWay ways[] = {
      {"CMp3Info loads the target", true, true, kNewTitle},
      {"CMp3Info loads a source", false, true, kNewTitle},
      {"CZolID3Tag loads the target", true, false, kOldTitle},
      {"CZolID3Tag loads a source", false, false, kNewTitle},
  };
  test::TempDir dir;
  const fs::path source = dir.File("source.mp3");
  test::WriteFile(source, Concat({test::Id3v2Tag({{"TIT2", kNewTitle}}), StampedFrames(5)}));
  ASSERT_EQ(FirstConfirmedFrame(audio), 0u) << "the oracle finds the audio's first frame";
  for (const DamagedCase& c : cases) {
    for (const SaveWay& way : ways) {
      const std::string what = std::string(c.name) + ", " + way.name;
      const fs::path target = dir.File(c.name);
      const Bytes original = Concat({c.tags, audio, c.id3v1 ? test::Id3v1Tag(kOldTitle) : Bytes()});
      test::WriteFile(target, original);
      if (!way.mp3info && way.load_target) {
        EXPECT_EQ(TitleThroughZolId3Tag(target), c.taglib_reads_title ? kOldTitle : "")
            << what << ": title through TagLib before the save";
      }
      ASSERT_EQ(Save(way, source, target), 1) << what << ": save";

      const Bytes saved = ReadWhole(target);
      const std::size_t start = FirstConfirmedFrame(saved);
      ASSERT_NE(start, std::string::npos) << what << ": no audio frame found";
      ASSERT_GE(saved.size() - start, audio.size()) << what << ": audio cut short";
      const Bytes kept(saved.begin() + static_cast<std::ptrdiff_t>(start),
                       saved.begin() + static_cast<std::ptrdiff_t>(start + audio.size()));
      EXPECT_EQ(kept, audio) << what << ": audio bytes, " << FirstDifference(kept, audio);
      const std::size_t rest = saved.size() - start - audio.size();
      EXPECT_TRUE(rest == 0 ||
                  (rest == 128 && std::memcmp(&saved[start + audio.size()], "TAG", 3) == 0))
          << what << ": " << rest << " bytes behind the audio that are not one ID3v1 tag";
      const std::string title = way.title;
      EXPECT_EQ(TitleThroughMp3Info(target), title) << what << ": title through id3lib";
      EXPECT_EQ(TitleThroughZolId3Tag(target), title) << what << ": title through TagLib";
      const std::string mutagen = MutagenReading(target);
      if (!mutagen.empty()) {
        EXPECT_EQ(mutagen, std::string("44100 128000 1 False ") + title + "\n")
            << what << ": mutagen's reading";
      }
    }
  }
}

}  // namespace
}  // namespace zolmp3::faults
