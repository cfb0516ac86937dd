/*
 * Gives tests a forked child whose outcome comes back as one integer, a pipe that moves exact byte
 * counts, file and directory readers, and MP3 content in which lost or shifted audio shows. A Pipe
 * has to exist before the ChildProcess that uses it, since the child gets its ends through the
 * fork. The child's wait status is collected once and kept, and killing depends on that state.
 */
#include "fault_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <sstream>
#include <stdexcept>

namespace zolmp3::faults {

ChildProcess::ChildProcess(const std::function<int()>& body) {
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int code = kExitException;
    try {
      // An exception must not leave the constructor in the child, or the child would go on running
      // the caller's code as a second copy. The parent sees only the low 8 bits of the code: -1
      // arrives as 255.
      code = body();
    } catch (...) {
      code = kExitException;
    }
    ::_exit(code);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
}

void ChildProcess::Kill(int signal_number) {
  // After reaping, the system may give the pid to another process, so no signal is sent then.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal_number);
}

int ChildProcess::Wait() {
  // Later calls return the kept status, as the child can be waited for only once.
  if (!reaped_) {
    while (::waitpid(pid_, &status_, 0) < 0) {
      if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    reaped_ = true;
  }
  // Exit code 10 gives 10 and SIGKILL gives -9; -1000 lies outside both ranges.
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return -WTERMSIG(status_);
  return -1000;
}

int RunInChild(const std::function<int()>& body) {
  ChildProcess child(body);
  return child.Wait();
}

Pipe::Pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

Pipe::~Pipe() {
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

bool Pipe::Send(const void* data, std::size_t count) {
  const auto* bytes = static_cast<const char*>(data);
  // write may take fewer bytes than asked: if 4 of 10 go out, the next round sends the other 6.
  while (count > 0) {
    const ssize_t written = ::write(write_fd_, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool Pipe::Receive(void* data, std::size_t count) {
  // While this process holds a write end, read would never report end of file, and a child that
  // died early would leave it waiting forever. The -1 keeps the destructor from closing the
  // descriptor again.
  if (write_fd_ >= 0) {
    ::close(write_fd_);
    write_fd_ = -1;
  }
  auto* bytes = static_cast<char*>(data);
  while (count > 0) {
    const ssize_t got = ::read(read_fd_, bytes, count);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

Bytes ReadWhole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info;
  Bytes bytes;
  if (::fstat(fd, &info) == 0) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // Stops early if the file shrinks after fstat; the final resize then drops the unread tail.
    while (done < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
  }
  ::close(fd);
  return bytes;
}

std::vector<std::string> DirectoryNames(const fs::path& directory) {
  std::vector<std::string> names;
  // With the error code, a directory that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsSaveTempName(const std::string& name, const std::string& target_name) {
  // For "a.mp3" the prefix ".a.mp3.zoltmp-" has 14 characters, so a match has 20. The last six may
  // be anything.
  const std::string prefix = "." + target_name + ".zoltmp-";
  return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

std::string FirstDifference(const Bytes& a, const Bytes& b) {
  // Stops at the end of the shorter string: sizes 3 and 5 with equal beginnings differ at byte 3.
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (mismatch.first == a.end() && mismatch.second == b.end()) return "equal";
  std::ostringstream out;
  out << "sizes " << a.size() << " and " << b.size() << ", first difference at byte "
      << (mismatch.first - a.begin());
  return out.str();
}

namespace {
test::FrameSpec StampedSpec() {
  test::FrameSpec frame_spec;
  frame_spec.bit_rate = kStampedBitRate;
  frame_spec.sample_rate = kStampedSampleRate;
  frame_spec.mode = 3;
  return frame_spec;
}
}  // namespace

std::size_t StampedFrameBytes() {
  return test::FrameBytes(StampedSpec());
}

Bytes StampedFrames(std::size_t count) {
  const Bytes frame = test::Frame(StampedSpec());
  Bytes out;
  out.reserve(frame.size() * count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t end = out.size() + frame.size();
    out.insert(out.end(), frame.begin(), frame.end());
    for (int k = 0; k < 4; ++k) {
      // The lowest 7 bits go into the last byte: frame 300 ends in 0, 0, 2, 44, as 2 * 128 + 44 =
      // 300. Indexes repeat from 2^28 on.
      out[end - 1 - static_cast<std::size_t>(k)] = static_cast<std::uint8_t>((i >> (7 * k)) & 0x7F);
    }
  }
  return out;
}

// Both tags carry the old title, which differs from SaveCase::kNewTitle, so the title tells
// whether a save took effect.
Bytes OldTargetContent(std::size_t frame_count) {
  return test::Concat({test::Id3v2Tag({{"TIT2", SaveCase::kOldTitle}, {"TPE1", "Old artist"}}),
                       StampedFrames(frame_count),
                       test::Id3v1Tag(SaveCase::kOldTitle, "Old artist")});
}

}  // namespace zolmp3::faults
