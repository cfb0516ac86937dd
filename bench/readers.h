// The ways of reading one file that the benchmark compares, each as a host would call it.
#ifndef ZOLMP3INFO_BENCH_READERS_H
#define ZOLMP3INFO_BENCH_READERS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inputs.h"

namespace zolmp3::bench {

// What a load reported, to check the readers against each other before timing them.
struct Figures {
  bool ok = false;
  std::uint32_t bit_rate = 0;  // bits per second
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t play_time = 0;  // seconds
};

// One way of loading a file. A loader may keep state between loads (an object reused the way
// a host reuses it); make one loader per benchmark.
using Loader = std::function<Figures(const InputFile&)>;

struct Reader {
  std::string name;
  bool reads_other_formats;  // false: MP3 files only
  std::function<Loader()> make;
  bool single_files_only = false;  // keeps each file in memory: not for the many-file set
};

// kId3lib: id3lib's own parse of a file whose bytes are already in memory, the part of a
// CMp3Info load that is id3lib's (no file access); MP3 files only.
enum class ReaderId { kFloor, kTagLib, kId3lib, kMp3Info, kZolId3Tag };

// The readers in table order, keyed by ReaderId; the library's classes only when built in.
std::vector<std::pair<ReaderId, Reader>> AllReaders();

}  // namespace zolmp3::bench

#endif
