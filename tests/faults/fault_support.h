// Shared code of the fault, huge-file and thread tests: child processes, directory listings,
// and one "save case" per exported class (what a save needs, the load and the save itself).
#ifndef ZOLMP3INFO_TESTS_FAULTS_FAULT_SUPPORT_H
#define ZOLMP3INFO_TESTS_FAULTS_FAULT_SUPPORT_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"

namespace zolmp3::faults {

namespace fs = std::filesystem;
using test::Bytes;

// Exit codes of a child that ran a save: SaveMp3's result plus kExitSaveBase; other codes mean
// the child could not do its work.
constexpr int kExitSaveBase = 10;
constexpr int kExitSetupFailed = 3;
constexpr int kExitException = 4;

// A forked child process that runs one function and exits with its result (no destructors, no
// atexit handlers, no gtest output). Killed and reaped by the destructor if still running.
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<int()>& body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Kill(int signal_number);
  // The exit code, or minus the signal number when a signal ended the child.
  int Wait();

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// Runs `body` in a child and waits for it: its exit code, or minus the ending signal.
int RunInChild(const std::function<int()>& body);

// A pipe whose write end a child uses to send a few bytes to the parent.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  // In the child: writes all bytes; false on failure.
  bool Send(const void* data, std::size_t count);
  // In the parent: closes its copy of the write end, then reads exactly `count` bytes.
  bool Receive(void* data, std::size_t count);

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

// A file's bytes in one read (the fixtures' stream reader is slow for tens of megabytes in
// sanitizer builds); empty when it cannot be read.
Bytes ReadWhole(const fs::path& path);

// Names in a directory, sorted.
std::vector<std::string> DirectoryNames(const fs::path& directory);

// True for the name of a save's temporary file next to `target_name`: ".<name>.zoltmp-XXXXXX".
bool IsSaveTempName(const std::string& name, const std::string& target_name);

// Where two byte strings first differ (for failure messages), or "equal".
std::string FirstDifference(const Bytes& a, const Bytes& b);

// `count` MPEG-1 Layer III frames, 128 kbit/s, 44.1 kHz, single channel, each carrying its
// index in its last four payload bytes (7 bits a byte, so no byte is 0xFF) so that shifted or
// repeated audio shows.
Bytes StampedFrames(std::size_t count);
std::size_t StampedFrameBytes();
constexpr std::uint32_t kStampedBitRate = 128000;
constexpr std::uint32_t kStampedSampleRate = 44100;

// The title a file's tag holds as id3lib reads it (through CMp3Info) and as the tag library
// reads it (through zol_id3tag's C interface); "" when there is none or the file cannot be read.
std::string TitleThroughMp3Info(const fs::path& file);
std::string TitleThroughZolId3Tag(const fs::path& file);

// A loaded object, ready to save into a target.
class LoadedSave {
 public:
  virtual ~LoadedSave() = default;
  // SaveMp3's result.
  virtual int Save(const fs::path& target) = 0;
};

// One class's save. CMp3Info loads the target, changes its title and saves it into the target;
// CZolID3Tag loads a source file with a tag and saves its fields into the target.
class SaveCase {
 public:
  virtual ~SaveCase() = default;
  virtual std::string Name() const = 0;
  // Writes what the case needs besides the target into `work` (a directory apart from the
  // target's) and returns the target's old content: ID3v2 tag, `frame_count` frames, ID3v1 tag.
  virtual Bytes Prepare(const fs::path& work, std::size_t frame_count) = 0;
  // Null when the load failed.
  virtual std::unique_ptr<LoadedSave> Load(const fs::path& target) = 0;
  // The target's title as the case's class reads it.
  virtual std::string TitleOf(const fs::path& file) const = 0;
  // The title the target has after a save.
  static constexpr const char* kNewTitle = "New title, longer than the old one";
  static constexpr const char* kOldTitle = "Old title";
};

using SaveCaseFactory = std::unique_ptr<SaveCase> (*)();
std::unique_ptr<SaveCase> MakeMp3InfoSaveCase();
std::unique_ptr<SaveCase> MakeZolId3TagSaveCase();

// The target's old content used by both cases.
Bytes OldTargetContent(std::size_t frame_count);

}  // namespace zolmp3::faults

#endif
