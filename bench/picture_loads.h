// A file with a 1 MiB picture in an ID3v2.4 tag: CMp3Info::LoadMp3 against TagLib in a warm
// loop and in a fresh process for each load, where every block the load takes is new memory.
#ifndef ZOLMP3INFO_BENCH_PICTURE_LOADS_H
#define ZOLMP3INFO_BENCH_PICTURE_LOADS_H

#include <optional>
#include <utility>
#include <vector>

#include "readers.h"

namespace zolmp3::bench {

// The child of the fresh-process rows: when argv is `--picture_once=READER PATH`, loads PATH
// once with that reader, prints the microseconds it took and returns the exit status.
std::optional<int> RunPictureLoadIfAsked(int argc, char** argv);

// Prints both rows and their target lines; whether the targets were met.
bool PrintPictureLoads(const std::vector<std::pair<ReaderId, Reader>>& readers);

}  // namespace zolmp3::bench

#endif
