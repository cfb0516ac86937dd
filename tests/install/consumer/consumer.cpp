// A host program built against an installed ZolMp3Info: loads one MP3 through each class.
#include <Mp3Info.h>
#include <Mp3Stream.h>
#include <ZolID3Tag.h>

#include <cstdio>
#include <string>

// The exit status is the verdict: 2 for a wrong argument count, 1 when a load fails or a figure is
// implausible, 0 when all checks pass.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string path = argv[1];
  const std::wstring wide(path.begin(), path.end());  // ASCII sample path
  CMp3Info info;
  CZolID3Tag tag;
  CMp3Stream stream;
  // The pointers fetched below are read only after all three loads returned 1; the first failure
  // skips the remaining loads.
  if (info.LoadMp3(wide) != 1 || tag.LoadMp3(wide) != 1 || stream.LoadMp3(wide) != 1) return 1;
  const auto* header = static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
  const _music_header_t* music = tag.GetMusicHeader();
  std::printf("%d bit/s, %u Hz, %u channel(s)\n", static_cast<int>(header->bitrate),
              music->sample_rate, music->channels);
  std::printf("%.3f s in %llu frames\n", stream.duration_seconds(),
              static_cast<unsigned long long>(stream.frame_count()));
  return header->bitrate > 0 && music->valid == 1 && stream.has_audio() ? 0 : 1;
}
