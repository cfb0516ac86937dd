// Mp3Info.h alone: the class and id3lib's tag it hands out, whose own calls link id3lib.
#include <Mp3Info.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string path = argv[1];
  CMp3Info info;
  if (info.LoadMp3(std::wstring(path.begin(), path.end())) != 1) return 1;
  const auto* header = static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
  const size_t frames = info.GetID3Tag()->NumFrames();  // id3lib's own function
  std::printf("Mp3Info.h: %d bit/s, %zu tag frames\n", static_cast<int>(header->bitrate), frames);
  return header->bitrate > 0 && frames > 0 ? 0 : 1;
}
