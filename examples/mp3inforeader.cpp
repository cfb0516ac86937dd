// Prints what CMp3Info finds in each file given on the command line: a small example of the
// library's use by a host program.
#include <id3/misc_support.h>
#include <id3/tag.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Mp3Info.h"

namespace {

// Command-line arguments are UTF-8 bytes; the library takes wide strings.
std::wstring ToWide(const char* utf8) {
  std::wstring out(std::mbstowcs(nullptr, utf8, 0) + 1, L'\0');
  const std::size_t length = std::mbstowcs(out.data(), utf8, out.size());
  out.resize(length == static_cast<std::size_t>(-1) ? 0 : length);
  return out;
}

void PrintText(const char* label, char* text) {
  if (text != nullptr) std::printf("  %-8s %s\n", label, text);
  delete[] text;  // id3lib's ID3_Get* helpers return new[]-allocated copies
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  std::setlocale(LC_CTYPE, "C.UTF-8");
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    CMp3Info info;
    std::printf("%s\n", argv[i]);
    if (info.LoadMp3(ToWide(argv[i])) == 0) {
      std::printf("  cannot be read\n");
      status = 1;
      continue;
    }
    const auto* header = static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
    static const char* const kLayers[] = {"?", "III", "II", "I"};
    static const char* const kModes[] = {"stereo", "joint stereo", "dual channel", "mono"};
    const int layer = header->layer;
    const int mode = header->channelmode;
    std::printf("  layer    %s\n", layer >= 0 && layer <= 3 ? kLayers[layer] : "?");
    std::printf("  mode     %s\n", mode >= 0 && mode <= 3 ? kModes[mode] : "?");
    std::printf("  bitrate  %d bit/s\n", static_cast<int>(header->bitrate));
    std::printf("  rate     %u Hz\n", header->frequency);
    std::printf("  time     %u s\n", header->time);
    ID3_Tag* tag = info.GetID3Tag();
    PrintText("title", ID3_GetTitle(tag));
    PrintText("artist", ID3_GetArtist(tag));
    PrintText("album", ID3_GetAlbum(tag));
    PrintText("year", ID3_GetYear(tag));
  }
  return status;
}
