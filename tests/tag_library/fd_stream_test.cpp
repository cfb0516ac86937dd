// The checked descriptor stream that saves write through: TagLib's insert and remove semantics
// against a plain string model, and failures that must be noticed rather than dropped.
#include "fd_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fixtures.h"

namespace zolmp3::test {
namespace {

using tag_library::FdStream;

class Descriptor {
 public:
  Descriptor(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC)) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string Contents(const std::filesystem::path& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// A content of `size` bytes that shows any misplaced byte.
std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return text;
}

TEST(FdStream, InsertAndRemoveMatchAStringModel) {
  struct Case {
    const char* name;
    std::size_t size;
    unsigned long start;
    unsigned long replace;  // for insert; the length for remove
    std::size_t inserted;   // bytes inserted; npos: a removeBlock
  };
  constexpr std::size_t kRemove = std::string::npos;
  // Sizes around the stream's 1 MiB move chunk catch overlapping moves.
  const Case cases[] = {
      {
          "grow at start",
          5000,
          0,
          10,
          300,
      },
      {
          "grow in middle",
          5000,
          1234,
          0,
          1,
      },
      {"grow beyond chunk", (1 << 20) + 4321, 100, 50, (1 << 20) + 17},
      {"shrink at start", 5000, 0, 400, 100},
      {"shrink beyond chunk", (3 << 20) / 2, 10, (1 << 20) + 99, 3},
      {"same size", 5000, 4000, 20, 20},
      {"insert at end", 5000, 5000, 0, 64},
      {"replace past end", 5000, 4990, 100, 5},
      {"remove in middle", 5000, 200, 1000, kRemove},
      {"remove beyond chunk", (5 << 20) / 2, 1, (1 << 20) + 5, kRemove},
      {"remove past end", 5000, 4900, 1000, kRemove},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.File("stream.bin");
    std::string model = Pattern(c.size);
    WriteFile(path, Bytes(model.begin(), model.end()));
    const Descriptor file(path.string(), O_RDWR);
    ASSERT_GE(file.fd(), 0);
    FdStream stream(file.fd(), true, path.string());
    // A small read first: the stream then holds the size and bytes read ahead, which the
    // change must not leave stale.
    EXPECT_EQ(stream.readBlock(16).size(), 16u) << "file " << path << ": first read";
    const std::size_t replace = std::min<std::size_t>(
        c.replace, model.size() - std::min<std::size_t>(c.start, model.size()));
    if (c.inserted == kRemove) {
      stream.removeBlock(c.start, c.replace);
      model.erase(c.start, replace);
    } else {
      const std::string data(c.inserted, '#');
      stream.insert(TagLib::ByteVector(data.data(), static_cast<unsigned int>(data.size())),
                    c.start, c.replace);
      model.replace(c.start, replace, data);
    }
    EXPECT_FALSE(stream.failed()) << "file " << path << ": failure reported";
    EXPECT_EQ(stream.length(), static_cast<long>(model.size())) << "file " << path << ": length";
    EXPECT_TRUE(Contents(path) == model) << "file " << path << ": content differs from the model";
    std::string read_back;
    stream.seek(0);
    for (TagLib::ByteVector block = stream.readBlock(1000); !block.isEmpty();
         block = stream.readBlock(1000)) {
      read_back.append(block.data(), block.size());
    }
    EXPECT_TRUE(read_back == model) << "file " << path << ": stream reads differ from the model";
  }
}

TEST(FdStream, ReadsAreBoundedByTheFileAndSeeksLikeFseek) {
  TempDir dir;
  const std::filesystem::path path = dir.File("small.bin");
  WriteFile(path, Bytes{1, 2, 3, 4, 5});
  const Descriptor file(path.string(), O_RDONLY);
  FdStream stream(file.fd(), false, path.string());

  // A declared size far beyond the file allocates only what is there.
  EXPECT_EQ(stream.readBlock(0xFFFFFFF0UL).size(), 5u) << "file " << path << ": read size";
  EXPECT_EQ(stream.tell(), 5) << "file " << path << ": position after the read";
  stream.seek(-2, TagLib::IOStream::End);
  EXPECT_EQ(stream.readBlock(10), TagLib::ByteVector("\x04\x05", 2)) << "file " << path;
  stream.seek(-100, TagLib::IOStream::Current);
  EXPECT_EQ(stream.tell(), 5) << "file " << path << ": a seek before the start moved";
  stream.seek(100);
  EXPECT_TRUE(stream.readBlock(4).isEmpty()) << "file " << path << ": read past the end";
  EXPECT_FALSE(stream.failed()) << "file " << path;
}

TEST(FdStream, WritesThatCannotHappenAreReported) {
  TempDir dir;
  const std::filesystem::path path = dir.File("readonly.bin");
  WriteFile(path, Bytes{1, 2, 3});
  {
    const Descriptor file(path.string(), O_RDONLY);
    FdStream stream(file.fd(), false, path.string());
    stream.writeBlock(TagLib::ByteVector("xyz", 3));
    EXPECT_TRUE(stream.failed()) << "file " << path << ": write on a read-only stream";
  }
  {
    // Writable by its flags, but the descriptor is not open for writing.
    const Descriptor file(path.string(), O_RDONLY);
    FdStream stream(file.fd(), true, path.string());
    stream.insert(TagLib::ByteVector("abcdef", 6), 1, 0);
    EXPECT_TRUE(stream.failed()) << "file " << path << ": failed pwrite";
  }
  EXPECT_EQ(ReadFile(path), (Bytes{1, 2, 3})) << "file " << path << ": changed";

  const Descriptor full("/dev/full", O_RDWR);
  if (full.fd() >= 0) {
    FdStream stream(full.fd(), true, "/dev/full");
    stream.writeBlock(TagLib::ByteVector(4096, 'x'));
    EXPECT_TRUE(stream.failed()) << "/dev/full: a write to a full device";
  }
}

}  // namespace
}  // namespace zolmp3::test
