// Mp3Stream.h alone: the stream's measured figures.
#include <Mp3Stream.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string path = argv[1];
  CMp3Stream stream;
  if (stream.LoadMp3(std::wstring(path.begin(), path.end())) != 1) return 1;
  std::printf("Mp3Stream.h: %.3f s in %llu frames, %zu problems\n", stream.duration_seconds(),
              static_cast<unsigned long long>(stream.frame_count()), stream.problems().size());
  // Stricter than a successful load: the sample must also hold audio and leave the problem list
  // empty, so one recorded problem fails the run although LoadMp3 returned 1.
  return stream.has_audio() && stream.problems().empty() ? 0 : 1;
}
