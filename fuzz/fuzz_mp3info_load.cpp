// CMp3Info::LoadMp3 on a file holding the input, then everything a host reads from the result.
#include <id3/tag.h>

#include "Mp3Info.h"
#include "fuzz_support.h"
#include "tag_loader.h"
#include "tag_render.h"
#include "tag_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zolmp3::fuzz::Check;
  const std::wstring path =
      zolmp3::fuzz::WidePath(zolmp3::fuzz::WriteScratchFile("input.mp3", data, size));

  CMp3Info info;
  Check(info.LoadMp3(path) == 1, "LoadMp3 could not open its input");
  Check(info.GetID3Tag() != nullptr, "no tag after a load");
  const auto* header = static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
  Check(header != nullptr, "no header record after a load");

  // A copy holds an equal, independent tag: the frames id3lib knows as far as id3lib's own
  // frame copy goes (it copies text fields as C strings, so that text behind a NUL, further list
  // items, is lost), the frames it has no id for rendered and parsed again (only those without
  // an ID3v2.3 id are left out). The copy is made before the walk, because id3lib's string
  // getters change a field's encoding and back, which is not lossless either.
  CMp3Info copy(info);
  const zolmp3::fuzz::TagWalk walk = zolmp3::fuzz::WalkTag(*info.GetID3Tag());
  Check(walk.frames == info.GetID3Tag()->NumFrames(),
        "the tag's frame count differs from its frames");
  (void)info.GetID3Tag()->GetPrependedBytes();
  (void)info.GetID3Tag()->GetAppendedBytes();
  const zolmp3::fuzz::TagWalk copied = zolmp3::fuzz::WalkTag(*copy.GetID3Tag());
  Check(copied.ids == walk.ids &&
            copied.frames - copied.unknown_frames == walk.frames - walk.unknown_frames,
        "the copy's tag reads differently");
  Check(copied.unknown_frames <= walk.unknown_frames, "the copy holds frames the tag lacks");
  Check(copy.GetMP3Header() != info.GetMP3Header(), "the copy shares the header record");

  // id3lib's window skips pass over large frames' rests in the file unread: a load that reads
  // them as id3lib asks holds the same tag.
  ID3_Tag passed_over;
  ID3_Tag read_through;
  Mp3_Headerinfo record{};
  zolmp3::mp3info::LoadFileTag(path, &passed_over, &record);
  zolmp3::mp3info::LoadFileTag(path, &read_through, &record, nullptr,
                               zolmp3::mp3info::WindowSkips::kRead);
  Check(zolmp3::mp3info::RenderId3v2(passed_over) == zolmp3::mp3info::RenderId3v2(read_through),
        "the tag differs from one read through the frames' rests");
  return 0;
}
