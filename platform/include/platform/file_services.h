// File services for the scan and the two classes: read-only opens of regular files and atomic
// replacement of a file's content.
#ifndef ZOLMP3INFO_PLATFORM_FILE_SERVICES_H
#define ZOLMP3INFO_PLATFORM_FILE_SERVICES_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace zolmp3::platform {

// A file opened for reading only. Opens only regular files (a directory, FIFO or device fails
// like a missing file), never creates one and never blocks in the open. Move-only; closes the
// descriptor exactly once.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ReadOnlyFile(ReadOnlyFile&& other) noexcept;
  ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
  ~ReadOnlyFile();

  // Wide paths are file names as text/file_name.h maps them (any bytes). Invalid result
  // (is_open() false) when the path maps to no name, or the file is missing, unreadable or not
  // a regular file.
  static ReadOnlyFile Open(const std::wstring& path);
  static ReadOnlyFile OpenUtf8(const std::string& path);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Size in bytes, taken once at the open.
  std::uint64_t size_bytes() const { return size_bytes_; }
  // The current read position; false on failure.
  bool CurrentOffset(std::uint64_t* offset) const;
  // Reads up to `count` bytes at the current position (retrying interrupted reads); returns the
  // number read, 0 at the end of the file or on failure.
  std::size_t Read(void* destination, std::size_t count);
  // Moves the read position to `offset`; false on failure.
  bool Seek(std::uint64_t offset);
  // Reads exactly `count` bytes at `offset` without moving the position; false otherwise.
  bool ReadAt(std::uint64_t offset, void* destination, std::size_t count) const;
  void Close();

 private:
  int fd_ = -1;
  std::uint64_t size_bytes_ = 0;
};

// A temporary file left by a save that was killed is removed by the next save of its target once
// its content is older than this and no save holds its lock. A save in progress holds the lock
// from the temporary's creation to its rename, and writes it as it goes; the age only guards
// file systems whose locks do not reach other hosts and the moment between creation and lock.
constexpr std::time_t kStaleTemporarySeconds = 60 * 60;

// Removes the temporary files of the saves in progress (of this copy of the file services) and
// makes every save from now on fail. Async-signal-safe (atomic loads and unlink(2) only): meant
// for the handler of a signal that is to end the process.
void RemoveSaveTemporaries();

// Why a replacement refused a file whose identity it cannot keep.
enum class ReplaceRefusal {
  kNone,
  kHardLinks,  // the file has other names, which would keep the old content
  kOwner,      // the file's owner or group is one this process cannot give a file
};

// What a refusal means, for a message ("" for kNone).
const char* RefusalText(ReplaceRefusal refusal);

// Writes a new version of a file next to it and renames it into place, so that the file is
// always either its old or its new version. The temporary file lives in the target's directory
// and is named ".<name>.zoltmp-00000N" (N the first of 0-7 not in use; a random six characters
// when all are); Begin() removes stale ones of those eight names (see kStaleTemporarySeconds),
// so that its cost does not grow with the directory. A symlink's final target is the file replaced.
// The new version keeps the file's owner, group, mode (setuid, setgid and sticky bits included),
// ACL and the extended attributes the file system lets this process set; a file whose identity a
// rename cannot keep (several hard links, an owner this process cannot give) is refused
// (refusal()).
class AtomicReplace {
 public:
  AtomicReplace() = default;
  AtomicReplace(const AtomicReplace&) = delete;
  AtomicReplace& operator=(const AtomicReplace&) = delete;
  // Removes the temporary file unless Commit() succeeded.
  ~AtomicReplace();

  // Fails (false, nothing created) when the target is missing, not a regular file, has no write
  // permission bit set or cannot be opened for writing, or its directory takes no new file; or
  // when its identity cannot be kept, which refusal() then names.
  bool Begin(const std::wstring& target);
  bool BeginUtf8(const std::string& target);

  // Why the last Begin() refused the target; kNone when it did not.
  ReplaceRefusal refusal() const { return refusal_; }

  // The resolved target path (UTF-8).
  const std::string& target_path() const { return target_; }
  // The temporary file, open for reading and writing, between Begin() and Commit() or Abort();
  // -1 otherwise. For callers that edit the new version in place (positioned I/O). Owned by
  // this object: never close it.
  int temp_fd() const { return fd_; }

  // Appends bytes to the temporary file; every write is checked.
  bool Write(const void* data, std::size_t count);
  // Appends `count` bytes of `source` starting at `offset`.
  bool CopyRange(const ReadOnlyFile& source, std::uint64_t offset, std::uint64_t count);
  // Gives the temporary file the target's extended attributes, ACL and mode, flushes it to disk
  // and renames it over the target. False (target untouched, temporary removed) on any failure.
  bool Commit();
  // Removes the temporary file now.
  void Abort();

 private:
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  ReplaceRefusal refusal_ = ReplaceRefusal::kNone;
  int slot_ = -1;  // in the registry of saves in progress, -1 when not registered
  mode_t mode_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

}  // namespace zolmp3::platform

#endif
