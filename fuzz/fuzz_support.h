// Shared pieces of the fuzz targets: a scratch directory per process, input files written into
// it, and a check that turns a broken expectation into a crash libFuzzer records.
#ifndef ZOLMP3INFO_FUZZ_FUZZ_SUPPORT_H
#define ZOLMP3INFO_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zolmp3::fuzz {

// The process's scratch directory (mkdtemp under $TMPDIR, else /tmp), made at the first call and
// removed with its content when the process exits normally.
const std::filesystem::path& ScratchDir();

// Writes `size` bytes into ScratchDir()/name, replacing what was there; returns the path.
// Aborts when the file cannot be written, since every later step would test nothing.
std::filesystem::path WriteScratchFile(const std::string& name, const std::uint8_t* data,
                                       std::size_t size);

// The whole content of a file; aborts when it cannot be read.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path);

// The path as the library takes it (the scratch paths are plain ASCII).
std::wstring WidePath(const std::filesystem::path& path);

// Prints `what` and aborts: libFuzzer keeps the input as a crash artifact.
[[noreturn]] void Fail(const std::string& what);

inline void Check(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

}  // namespace zolmp3::fuzz

#endif
