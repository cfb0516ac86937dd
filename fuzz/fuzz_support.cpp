/*
 * Puts fuzz inputs on disk as real files and ends the process when the file system gets in the
 * way. The first request for the scratch directory creates it, and later calls share that one
 * directory until static destruction removes it. Errors go through Fail, whose abort skips
 * destructors, so a failed check leaves the directory and its last input behind.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace zolmp3::fuzz {
namespace {

class ScratchDirectory {
 public:
  // mkdtemp overwrites the trailing X characters in place, so it gets a writable, NUL-terminated
  // copy of the pattern. An unset or empty TMPDIR falls back to /tmp.
  ScratchDirectory() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
    pattern += "/zolmp3info-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
      Fail("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    path_ = buffer.data();
  }
  ~ScratchDirectory() {
    // The error_code overload reports failure without throwing, which would terminate the program
    // inside a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Closes a descriptor once.
class Descriptor {
 public:
  // Takes ownership of fd. A negative value from a failed open is accepted and not closed, so the
  // caller can test get() afterwards.
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

const std::filesystem::path& ScratchDir() {
  static const ScratchDirectory directory;
  return directory.path();
}

std::filesystem::path WriteScratchFile(const std::string& name, const std::uint8_t* data,
                                       std::size_t size) {
  std::filesystem::path path = ScratchDir() / name;
  // A save replaces the file by a rename and may leave it without write permission bits.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) Fail("open " + path.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < size) {
    // write may take only part of the data: if 60 of 100 bytes go out, the next call starts at
    // data + 60 with 40 left. With size 0 the loop is skipped and the file stays empty.
    const ssize_t n = ::write(fd.get(), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since it would leave done unchanged and repeat the loop for
    // ever.
    if (n <= 0) Fail("write " + path.string() + ": " + std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return path;
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) Fail("open " + path.string() + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("read " + path.string() + ": " + std::strerror(errno));
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

std::wstring WidePath(const std::filesystem::path& path) {
  const std::string& narrow = path.native();
  for (const char c : narrow) {
    // The conversion below widens byte by byte, which is right only for ASCII. The cast matters
    // where char is signed: byte 0xC3 would be negative there and pass the comparison.
    Check(static_cast<unsigned char>(c) < 0x80, "scratch path is not ASCII: " + narrow);
  }
  return std::wstring(narrow.begin(), narrow.end());
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace zolmp3::fuzz
