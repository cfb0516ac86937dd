#include "platform/file_services.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "text/file_name.h"

namespace zolmp3::platform {
namespace {

// Longest file-name part kept in a temporary file's name, leaving room for the decoration.
constexpr std::size_t kMaxTempBaseBytes = 200;
constexpr std::size_t kCopyChunkBytes = 1 << 20;

bool WriteAll(int fd, const void* data, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (count > 0) {
    const ssize_t written = ::write(fd, bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

// The start of the first data at or after `offset` in `file`, at most `end`. Where the file
// system cannot tell, everything is data. Moves the descriptor's position (see PositionKeeper).
std::uint64_t NextData(const ReadOnlyFile& file, std::uint64_t offset, std::uint64_t end) {
  const off_t data = ::lseek(file.fd(), static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) return errno == ENXIO ? end : offset;
  return static_cast<std::uint64_t>(data) < end ? static_cast<std::uint64_t>(data) : end;
}

// Puts a descriptor back at the position it had, for SEEK_DATA and SEEK_HOLE queries on a file
// whose owner may go on reading at its position.
class PositionKeeper {
 public:
  explicit PositionKeeper(int fd) : fd_(fd), position_(::lseek(fd, 0, SEEK_CUR)) {}
  ~PositionKeeper() {
    if (position_ >= 0) ::lseek(fd_, position_, SEEK_SET);
  }
  PositionKeeper(const PositionKeeper&) = delete;
  PositionKeeper& operator=(const PositionKeeper&) = delete;

 private:
  int fd_;
  off_t position_;
};

// The start of the first hole after `offset` (which is data), at most `end`.
std::uint64_t NextHole(const ReadOnlyFile& file, std::uint64_t offset, std::uint64_t end) {
  const off_t hole = ::lseek(file.fd(), static_cast<off_t>(offset), SEEK_HOLE);
  if (hole < 0 || static_cast<std::uint64_t>(hole) <= offset) return end;
  return static_cast<std::uint64_t>(hole) < end ? static_cast<std::uint64_t>(hole) : end;
}

// The temporaries of the saves in progress, for RemoveSaveTemporaries() in a signal handler:
// fixed size and lock-free, as nothing else may be used there. Each slot points at the path of
// a temporary, owned by its AtomicReplace. The one piece of process-wide state of the file
// services; saves beyond the slots run unregistered (a kill then leaves a stale temporary).
class SaveRegistry {
 public:
  static constexpr int kFull = -1;
  static constexpr int kClosed = -2;

  int Add(const char* path) {
    for (std::size_t i = 0; i < kSlots; ++i) {
      const char* expected = nullptr;
      if (slots_[i].compare_exchange_strong(expected, path)) {
        // Either this sees the close or the cleaner sees the slot (both seq_cst).
        if (closed_.load()) {
          Remove(static_cast<int>(i));
          return kClosed;
        }
        return static_cast<int>(i);
      }
    }
    return closed_.load() ? kClosed : kFull;
  }

  // After this returns no cleaner reads the slot's path any more, so it may be freed.
  void Remove(int slot) {
    if (slot < 0) return;
    slots_[static_cast<std::size_t>(slot)].store(nullptr);
    while (cleaners_.load() != 0) ::sched_yield();
  }

  // Brackets a save from the creation of its temporary to its Add(), which sees a close that
  // came meanwhile and removes the file itself: the cleaner waits for such saves, so that none
  // leaves a temporary it had not registered yet. False (nothing to create) once closed.
  bool BeginCreating() {
    creating_.fetch_add(1);
    if (!closed_.load()) return true;
    creating_.fetch_sub(1);
    return false;
  }
  void EndCreating() { creating_.fetch_sub(1); }

  void RemoveAllTemporaries() {
    closed_.store(true);
    // Bounded: a handler that interrupted a save in that stretch on its own thread would
    // otherwise wait for ever. The stretch is a few system calls long.
    for (int spin = 0; spin < kCreatingSpins && creating_.load() != 0; ++spin) ::sched_yield();
    cleaners_.fetch_add(1);
    for (std::atomic<const char*>& slot : slots_) {
      const char* path = slot.load();
      if (path != nullptr) ::unlink(path);
    }
    cleaners_.fetch_sub(1);
  }

 private:
  static constexpr std::size_t kSlots = 1024;
  static constexpr int kCreatingSpins = 100000;
  static_assert(std::atomic<const char*>::is_always_lock_free);
  static_assert(std::atomic<int>::is_always_lock_free);
  std::atomic<const char*> slots_[kSlots] = {};
  std::atomic<int> cleaners_{0};
  std::atomic<int> creating_{0};
  std::atomic<bool> closed_{false};
};

SaveRegistry g_saves;

constexpr std::string_view kTempMarker = ".zoltmp-";
constexpr std::size_t kTempRandomBytes = 6;  // mkostemp's XXXXXX
// A save takes the first free one of these names, so that the next save of the target finds a
// temporary a killed save left by looking these names up: no listing of a directory that may
// hold thousands of files. Only when all are in use does it fall back to a random name.
constexpr int kFixedTempNames = 8;

std::string FixedTempSuffix(int index) {
  std::string suffix(kTempRandomBytes, '0');
  suffix.back() = static_cast<char>('0' + index);
  return suffix;
}

// Removes `name` in `directory_fd` when it is a temporary a killed save left: regular, not
// locked by a save and older than kStaleTemporarySeconds. Best effort.
void RemoveIfStale(int directory_fd, const char* name, std::time_t now) {
  const int fd =
      ::openat(directory_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  struct stat info;
  struct stat named;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_mtime < now - kStaleTemporarySeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(directory_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == info.st_dev && named.st_ino == info.st_ino) {
    ::unlinkat(directory_fd, name, 0);
  }
  ::close(fd);
}

// Creates the temporary for `base` in `directory` (".<base>.zoltmp-" and six characters), open
// for reading and writing, after removing the stale temporaries of the same names. Sets `*path`.
int CreateTemporary(const std::string& directory, const std::string& base, std::string* path) {
  const std::string prefix =
      (directory == "/" ? "" : directory) + "/." + base + std::string(kTempMarker);
  const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0) return -1;
  const std::string name_prefix = "." + base + std::string(kTempMarker);
  const std::time_t now = std::time(nullptr);
  for (int i = 0; i < kFixedTempNames; ++i) {
    RemoveIfStale(directory_fd, (name_prefix + FixedTempSuffix(i)).c_str(), now);
  }
  int fd = -1;
  for (int i = 0; i < kFixedTempNames && fd < 0; ++i) {
    const std::string name = name_prefix + FixedTempSuffix(i);
    fd = ::openat(directory_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      *path = prefix + FixedTempSuffix(i);
    } else if (errno != EEXIST) {
      break;
    }
  }
  ::close(directory_fd);
  if (fd >= 0) return fd;
  std::string random = prefix + std::string(kTempRandomBytes, 'X');
  fd = ::mkostemp(random.data(), O_CLOEXEC);
  if (fd >= 0) *path = std::move(random);
  return fd;
}

// The names in a list of extended attributes as listxattr(2) gives it (NUL-terminated names).
std::vector<std::string> SplitNames(const std::vector<char>& list) {
  std::vector<std::string> names;
  for (std::size_t start = 0; start < list.size();) {
    const std::string name(list.data() + start);
    start += name.size() + 1;
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// Calls `query(buffer, size)` (a listxattr or getxattr) until the buffer is large enough for
// an answer that changes meanwhile. False on failure; an unsupported file system answers empty.
template <typename Query>
bool QueryAttributes(Query query, std::vector<char>* result) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = query(nullptr, 0);
    if (size < 0) {
      result->clear();
      return errno == ENOTSUP;
    }
    result->resize(static_cast<std::size_t>(size));
    if (size == 0) return true;
    const ssize_t got = query(result->data(), result->size());
    if (got >= 0) {
      result->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

// Names whose loss changes what the file is: the ACLs (system.*) and the user's own attributes.
// Others (security.*, trusted.*) need privileges this process may lack; those are kept where the
// file system lets it.
bool MustKeepAttribute(const std::string& name) {
  return name.rfind("system.", 0) == 0 || name.rfind("user.", 0) == 0;
}

// Gives the file `to` exactly the extended attributes (ACLs included) of `from` that it may
// set, removing any it got elsewhere (a directory's default ACL).
bool CopyExtendedAttributes(const std::string& from, int to) {
  std::vector<char> list;
  if (!QueryAttributes(
          [&](char* buffer, std::size_t size) { return ::llistxattr(from.c_str(), buffer, size); },
          &list)) {
    return false;
  }
  const std::vector<std::string> names = SplitNames(list);
  std::vector<char> own;
  if (!QueryAttributes(
          [&](char* buffer, std::size_t size) { return ::flistxattr(to, buffer, size); }, &own)) {
    return false;
  }
  for (const std::string& name : SplitNames(own)) {
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA && MustKeepAttribute(name)) {
      return false;
    }
  }
  std::vector<char> value;
  for (const std::string& name : names) {
    if (!QueryAttributes(
            [&](char* buffer, std::size_t size) {
              return ::lgetxattr(from.c_str(), name.c_str(), buffer, size);
            },
            &value)) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 &&
        (MustKeepAttribute(name) || (errno != EPERM && errno != ENOTSUP))) {
      return false;
    }
  }
  return true;
}

void SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

const char* RefusalText(ReplaceRefusal refusal) {
  switch (refusal) {
    case ReplaceRefusal::kNone:
      return "";
    case ReplaceRefusal::kHardLinks:
      return "has several hard links, which a save would split; not written";
    case ReplaceRefusal::kOwner:
      return "its owner or group cannot be kept by this user; not written";
  }
  return "";
}

void RemoveSaveTemporaries() {
  g_saves.RemoveAllTemporaries();
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_bytes_(other.size_bytes_) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    size_bytes_ = other.size_bytes_;
  }
  return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
  Close();
}

ReadOnlyFile ReadOnlyFile::Open(const std::wstring& path) {
  std::string utf8;
  if (!text::WideToFileName(path, &utf8)) return ReadOnlyFile();
  return OpenUtf8(utf8);
}

ReadOnlyFile ReadOnlyFile::OpenUtf8(const std::string& path) {
  ReadOnlyFile file;
  if (path.empty()) return file;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; such files are then refused.
  // It stays set: it has no effect on the reads of a regular file (open(2)), and clearing it
  // would cost two more system calls an open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return file;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return file;
  }
  file.fd_ = fd;
  file.size_bytes_ = static_cast<std::uint64_t>(info.st_size);
  return file;
}

bool ReadOnlyFile::CurrentOffset(std::uint64_t* offset) const {
  if (fd_ < 0) return false;
  const off_t position = ::lseek(fd_, 0, SEEK_CUR);
  if (position < 0) return false;
  *offset = static_cast<std::uint64_t>(position);
  return true;
}

std::size_t ReadOnlyFile::Read(void* destination, std::size_t count) {
  if (fd_ < 0) return 0;
  auto* bytes = static_cast<unsigned char*>(destination);
  std::size_t total = 0;
  while (total < count) {
    const ssize_t got = ::read(fd_, bytes + total, count - total);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (got == 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

bool ReadOnlyFile::Seek(std::uint64_t offset) {
  return fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool ReadOnlyFile::ReadAt(std::uint64_t offset, void* destination, std::size_t count) const {
  if (fd_ < 0) return false;
  auto* bytes = static_cast<unsigned char*>(destination);
  std::size_t total = 0;
  while (total < count) {
    const ssize_t got =
        ::pread(fd_, bytes + total, count - total, static_cast<off_t>(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return false;
    total += static_cast<std::size_t>(got);
  }
  return true;
}

void ReadOnlyFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

AtomicReplace::~AtomicReplace() {
  Abort();
}

bool AtomicReplace::Begin(const std::wstring& target) {
  std::string utf8;
  if (!text::WideToFileName(target, &utf8)) return false;
  return BeginUtf8(utf8);
}

bool AtomicReplace::BeginUtf8(const std::string& target) {
  Abort();
  refusal_ = ReplaceRefusal::kNone;
  if (target.empty()) return false;
  // Replace the file a symlink finally points at, so that the link itself stays.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(target.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return false;
  const std::string path = resolved.get();
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // A file without any write permission bit is read-only for everyone, root included.
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  if (::access(path.c_str(), W_OK) != 0) return false;
  // The new version is a new file: the other names of a hard-linked one would keep the old.
  if (info.st_nlink > 1) {
    refusal_ = ReplaceRefusal::kHardLinks;
    return false;
  }

  const std::size_t slash = path.rfind('/');
  const std::string directory = path.substr(0, slash == 0 ? 1 : slash);
  std::string base = path.substr(slash + 1);
  if (base.size() > kMaxTempBaseBytes) base.resize(kMaxTempBaseBytes);
  std::string temp;
  if (!g_saves.BeginCreating()) return false;
  const int fd = CreateTemporary(directory, base, &temp);
  if (fd < 0) {
    g_saves.EndCreating();
    return false;
  }
  // Held until the rename: tells the saves of other processes that this one is alive.
  ::flock(fd, LOCK_EX | LOCK_NB);

  target_ = path;
  temp_ = std::move(temp);
  fd_ = fd;
  slot_ = g_saves.Add(temp_.c_str());
  if (slot_ == SaveRegistry::kClosed) Abort();
  g_saves.EndCreating();
  if (fd_ < 0) return false;  // closed meanwhile: the temporary is gone again
  // The owner first: a chown clears the setuid and setgid bits, which Commit() sets last.
  struct stat made;
  if (::fstat(fd_, &made) != 0) {
    Abort();
    return false;
  }
  if ((made.st_uid != info.st_uid || made.st_gid != info.st_gid) &&
      ::fchown(fd_, info.st_uid, info.st_gid) != 0) {
    if (errno == EPERM) refusal_ = ReplaceRefusal::kOwner;
    Abort();
    return false;
  }
  mode_ = info.st_mode & 07777;
  uid_ = info.st_uid;
  gid_ = info.st_gid;
  return true;
}

bool AtomicReplace::Write(const void* data, std::size_t count) {
  return fd_ >= 0 && WriteAll(fd_, data, count);
}

bool AtomicReplace::CopyRange(const ReadOnlyFile& source, std::uint64_t offset,
                              std::uint64_t count) {
  if (fd_ < 0 || !source.is_open()) return false;
  // Holes of a sparse source stay holes, so that copying a mostly empty file of many gigabytes
  // costs neither the time nor the disk space of its size. Only done while appending to the
  // end of the temporary file, where skipped bytes read as zeros.
  struct stat info;
  struct stat source_info;
  const off_t start = ::lseek(fd_, 0, SEEK_CUR);
  if (start < 0 || ::fstat(fd_, &info) != 0 || ::fstat(source.fd(), &source_info) != 0) {
    return false;
  }
  // A range past the source's end fails, as a short read would, rather than reading as a hole.
  if (offset + count < offset || offset + count > static_cast<std::uint64_t>(source_info.st_size)) {
    return false;
  }
  const bool keep_holes = start >= info.st_size;
  const PositionKeeper keep_source_position(source.fd());
  std::vector<unsigned char> chunk(
      static_cast<std::size_t>(count < kCopyChunkBytes ? count : kCopyChunkBytes));
  const std::uint64_t end = offset + count;
  bool skipped = false;
  while (offset < end) {
    const std::uint64_t data = keep_holes ? NextData(source, offset, end) : offset;
    if (data > offset) {
      if (::lseek(fd_, static_cast<off_t>(data - offset), SEEK_CUR) < 0) return false;
      skipped = true;
      offset = data;
      continue;
    }
    const std::uint64_t data_end = keep_holes ? NextHole(source, offset, end) : end;
    while (offset < data_end) {
      const std::uint64_t left = data_end - offset;
      const std::size_t step = left < chunk.size() ? static_cast<std::size_t>(left) : chunk.size();
      if (!source.ReadAt(offset, chunk.data(), step) || !WriteAll(fd_, chunk.data(), step)) {
        return false;
      }
      offset += step;
      skipped = false;
    }
  }
  // A hole at the end of the range still gives the file its length.
  if (skipped) {
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(fd_, position) != 0) return false;
  }
  return true;
}

bool AtomicReplace::Commit() {
  if (fd_ < 0) return false;
  // After every write (a write clears the setuid and setgid bits and file capabilities), and
  // the mode after the ACL, whose setting can clear the setgid bit.
  bool ok = CopyExtendedAttributes(target_, fd_) && ::fchmod(fd_, mode_) == 0;
  struct stat made;
  ok = ok && ::fstat(fd_, &made) == 0 && (made.st_mode & 07777) == mode_ && made.st_uid == uid_ &&
       made.st_gid == gid_;
  ok = ok && ::fsync(fd_) == 0;
  // Renamed while still open, so that the lock lasts as long as the temporary name does.
  ok = ok && ::rename(temp_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    Abort();
    return false;
  }
  g_saves.Remove(std::exchange(slot_, -1));
  temp_.clear();
  // The content is on disk (fsync) and in place; a close error would change neither.
  ::close(fd_);
  fd_ = -1;
  const std::size_t slash = target_.rfind('/');
  SyncDirectory(target_.substr(0, slash == 0 ? 1 : slash));
  return true;
}

void AtomicReplace::Abort() {
  // Unlinked before it is unregistered, so that a signal in between finds it still listed.
  if (!temp_.empty()) ::unlink(temp_.c_str());
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  g_saves.Remove(std::exchange(slot_, -1));
  temp_.clear();
}

}  // namespace zolmp3::platform
