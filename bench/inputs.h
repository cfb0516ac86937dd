// The files the benchmark reads, generated at start in a temporary directory: encoded with
// lame (CBR and VBR, mono and stereo) and sox (FLAC), with tags and frames from the test
// fixtures.
#ifndef ZOLMP3INFO_BENCH_INPUTS_H
#define ZOLMP3INFO_BENCH_INPUTS_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"

namespace zolmp3::bench {

struct InputFile {
  std::string name;  // short label for the tables
  std::filesystem::path path;
  std::wstring wide;  // the path as the library takes it
  bool mp3 = true;    // false for the FLAC file
  std::uintmax_t size = 0;
  bool typical = true;  // false: a damaged file, left out of the geometric means
};

// A set of files that one benchmark cycles through, one load per file in turn.
struct InputSet {
  std::string key;  // benchmark name part
  std::string name;
  std::vector<InputFile> files;
  bool mp3 = true;
};

class Inputs {
 public:
  // Generates everything; throws std::runtime_error when an encoder fails.
  Inputs();

  // The per-file cost cases: single files, then the directory of small files.
  const std::vector<InputSet>& cost_sets() const { return cost_sets_; }
  // Same stream and tag, about 1 MB and about 100 MB: the heap of a load must not grow.
  const InputFile& heap_small() const { return heap_small_; }
  const InputFile& heap_large() const { return heap_large_; }
  // The file with a 1 MiB picture in its ID3v2 tag.
  const InputFile& picture() const { return picture_; }
  // The directory of small files for the tool.
  const std::filesystem::path& many_dir() const { return many_dir_; }
  std::size_t many_count() const { return many_count_; }

 private:
  test::TempDir dir_;
  std::vector<InputSet> cost_sets_;
  InputFile heap_small_;
  InputFile heap_large_;
  InputFile picture_;
  std::filesystem::path many_dir_;
  std::size_t many_count_ = 0;
};

}  // namespace zolmp3::bench

#endif
