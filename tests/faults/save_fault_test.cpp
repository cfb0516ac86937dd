// Saves that fail part-way, for both classes: a file-size limit, a read-only directory, a target
// that goes away between load and save, and children killed at random moments while saving.
// Afterwards the target is its old or its new version byte for byte, any temporary file left
// behind carries the recognisable name, and a failed save returns 0.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <random>
#include <thread>

#include "fault_support.h"
#include "zolmp3info_saves.h"

namespace zolmp3::faults {
namespace {

// Provokes one fault around a save and compares the target's bytes with two images: the old
// version and the one an undisturbed save produced. PrepareTarget fills both, so it has to run
// before anything else in a test, and ResetTarget puts the old image back between rounds. Faults
// that change process state, such as limits, mounts, user ids and signals, are confined to a child
// process. That child reports through its exit code, kExitSaveBase plus the save's return value,
// while the parent inspects the files. Each test runs once per entry of kCases.
constexpr const char* kTargetName = "target.mp3";
// Serves as both user and group id when the tests run as root and have to give up its rights.
constexpr uid_t kNobody = 65534;

struct CaseParam {
  const char* name;
  SaveCaseFactory make;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const CaseParam& param, std::ostream* out) {
  *out << param.name;
}

class SaveFaultTest : public ::testing::TestWithParam<CaseParam> {
 protected:
  // The target gets a directory of its own, apart from the work files, so that a listing of it
  // shows the target and whatever a save left beside it.
  void SetUp() override {
    case_ = GetParam().make();
    work_ = dir_.path() / "work";
    target_dir_ = dir_.path() / "target";
    fs::create_directory(work_);
    fs::create_directory(target_dir_);
    target_ = target_dir_ / kTargetName;
  }

  // Writes the target's old version with `frame_count` frames and learns its new version from a
  // save into a copy elsewhere.
  void PrepareTarget(std::size_t frame_count) {
    old_ = case_->Prepare(work_, frame_count);
    test::WriteFile(target_, old_);
    const fs::path clean_dir = dir_.path() / "clean";
    fs::create_directory(clean_dir);
    // The copy has the same file name in another directory, so the clean save runs under the same
    // conditions but cannot disturb the target.
    const fs::path clean = clean_dir / kTargetName;
    test::WriteFile(clean, old_);
    auto loaded = case_->Load(clean);
    ASSERT_NE(loaded, nullptr) << "file " << clean << ": load before the clean save";
    // Timed without the load, because the kill test scales its random delays to the length of the
    // save alone.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(loaded->Save(clean), 1) << "file " << clean << ": clean save";
    save_duration_ = std::chrono::steady_clock::now() - start;
    new_ = ReadWhole(clean);
    // Old and new must differ, or the later checks could not tell a failed save from a completed
    // one.
    ASSERT_NE(new_, old_) << "file " << clean << ": the clean save changed nothing";
    ASSERT_EQ(case_->TitleOf(clean), SaveCase::kNewTitle) << "file " << clean << ": title";
    fs::remove_all(clean_dir);
  }

  // Uses remove_all because an earlier round may have left a directory or a symlink in the
  // target's place, or nothing at all. It removes a symlink itself rather than what it points to,
  // and a missing path is no error.
  void ResetTarget() {
    fs::remove_all(target_);
    test::WriteFile(target_, old_);
  }

  // The target is byte for byte its old version and nothing else is in its directory.
  void ExpectUntouched(const std::string& what) {
    // Compared with == inside EXPECT_TRUE, so that a failure prints the first difference rather
    // than both files in full.
    const Bytes now = ReadWhole(target_);
    EXPECT_TRUE(now == old_) << what << ": file " << target_
                             << " changed by a failed save: " << FirstDifference(now, old_);
    EXPECT_EQ(DirectoryNames(target_dir_), std::vector<std::string>{kTargetName})
        << what << ": directory " << target_dir_ << " after a failed save";
  }

  // Loads, runs `before_save` in the child, saves, and exits with the save's result.
  int SaveInChild(const std::function<bool()>& before_save) {
    // The fault is set up after the load, so it hits the save alone. A save returning 0 exits with
    // kExitSaveBase and one returning 1 with kExitSaveBase + 1; a failed load or setup has its own
    // code, so it cannot pass for a failed save.
    return RunInChild([&] {
      auto loaded = case_->Load(target_);
      if (loaded == nullptr || !before_save()) return kExitSetupFailed;
      return kExitSaveBase + loaded->Save(target_);
    });
  }

  test::TempDir dir_;
  std::unique_ptr<SaveCase> case_;
  fs::path work_;
  fs::path target_dir_;
  fs::path target_;
  Bytes old_;
  Bytes new_;
  // Length of the clean save in PrepareTarget; zero until that has run.
  std::chrono::steady_clock::duration save_duration_{};
};

TEST_P(SaveFaultTest, FileSizeLimitFailsTheSaveAndLeavesTheTarget) {
  constexpr std::size_t kFrames = 400;
  ASSERT_NO_FATAL_FAILURE(PrepareTarget(kFrames));
  const std::size_t audio = kFrames * StampedFrameBytes();
  // What stands before the audio: the old file less its frames and less the 128 bytes of the ID3v1
  // tag behind them.
  const std::size_t old_v2 = old_.size() - audio - 128;
  const std::size_t largest = std::max(old_.size(), new_.size());
  struct Limit {
    const char* what;
    rlim_t bytes;
    int expected_exit;
  };
  // The limits go from failing at the first bytes, through failing half-way in the audio, to
  // failing at the very end. The last entry leaves 1 MiB to spare and must succeed, which shows
  // that the other failures come from the limit and not from the setup.
  const Limit limits[] = {
      {"a few bytes", 8, kExitSaveBase},
      {"in the middle of the audio copy", old_v2 + audio / 2, kExitSaveBase},
      {"one byte short of the larger version", largest - 1, kExitSaveBase},
      {"room to spare (control)", largest + (1 << 20), kExitSaveBase + 1},
  };
  for (const Limit& limit : limits) {
    SCOPED_TRACE(std::string(limit.what) + ", limit " + std::to_string(limit.bytes));
    ResetTarget();
    // Crossing RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write fails with EFBIG instead, so the save gets the chance to return 0. Both
    // settings stay in the child, and the parent can still write the next round's target.
    const int exit_code = SaveInChild([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit value{limit.bytes, limit.bytes};
      return ::setrlimit(RLIMIT_FSIZE, &value) == 0;
    });
    ASSERT_NE(exit_code, kExitSetupFailed) << "file " << target_ << ": load or setrlimit";
    EXPECT_EQ(exit_code, limit.expected_exit)
        << "file " << target_ << ": SaveMp3 result + " << kExitSaveBase << " (negative: signal)";
    if (limit.expected_exit == kExitSaveBase) {
      ExpectUntouched(limit.what);
    } else {
      EXPECT_TRUE(ReadWhole(target_) == new_) << "file " << target_ << ": saved version";
    }
  }
}

TEST_P(SaveFaultTest, FullFileSystemFailsTheSaveAndLeavesTheTarget) {
  // The target lives on a small file system of its own, mounted in the child's private mount
  // namespace, with room for the target but not for a second copy of it.
  constexpr std::size_t kFrames = 1000;
  ASSERT_NO_FATAL_FAILURE(PrepareTarget(kFrames));
  const fs::path mount_point = dir_.path() / "small";
  fs::create_directory(mount_point);
  // One and a half times the old size: a target of 400000 bytes gets a file system of about
  // 600000, which leaves some 200000 for a copy that needs about twice that.
  const std::string options = "size=" + std::to_string(old_.size() + old_.size() / 2);
  // The mounted files are visible in the child alone, so the child does the comparing and reports
  // what it found as an exit code. These two values must stay distinct from kExitSetupFailed and
  // from the kExitSaveBase results.
  constexpr int kChanged = 20;
  constexpr int kLeftovers = 21;
  const int exit_code = RunInChild([&] {
    // A new mount namespace may still share mount events with its parent. Making the whole tree
    // private first keeps the tmpfs from appearing outside; it goes away with the namespace when
    // the child ends.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return kExitSetupFailed;
    }
    const fs::path target = mount_point / kTargetName;
    // Written after the mount, since the mount hides whatever the directory held before.
    test::WriteFile(target, old_);
    auto loaded = case_->Load(target);
    if (loaded == nullptr) return kExitSetupFailed;
    const int result = loaded->Save(target);
    // Damage is checked before the result is passed on, so a changed target is reported even when
    // the save returned 0.
    if (ReadWhole(target) != old_) return kChanged;
    if (DirectoryNames(mount_point) != std::vector<std::string>{kTargetName}) return kLeftovers;
    return kExitSaveBase + result;
  });
  // Mounting needs privileges that many test environments do not give, so this counts as a skip
  // rather than a failure.
  if (exit_code == kExitSetupFailed) GTEST_SKIP() << "cannot mount a small file system";
  EXPECT_NE(exit_code, kChanged) << "file " << kTargetName << " changed by a save on a full disk";
  EXPECT_NE(exit_code, kLeftovers) << "directory of " << kTargetName << ": files left behind";
  EXPECT_EQ(exit_code, kExitSaveBase) << "file " << kTargetName << ": SaveMp3 result + "
                                      << kExitSaveBase << " on a full file system";
}

TEST_P(SaveFaultTest, ReadOnlyDirectoryFailsTheSave) {
  ASSERT_NO_FATAL_FAILURE(PrepareTarget(50));
  const bool root = ::geteuid() == 0;
  if (root) {
    // Root writes anywhere: the save runs as nobody, who owns the target but not its directory.
    for (const fs::path& dir : {dir_.path(), work_}) {
      // After the switch to nobody the save must still be able to pass through these directories;
      // the files in work_ are made readable below for the same reason.
      fs::permissions(dir, fs::perms(0755));
    }
    for (const auto& entry : fs::directory_iterator(work_)) {
      fs::permissions(entry.path(), fs::perms(0644));
    }
    // With nobody as owner and mode 0644 the target itself is writable, so a failure can be put
    // down to the directory.
    ASSERT_EQ(::chown(target_.c_str(), kNobody, kNobody), 0) << "file " << target_ << ": chown";
  }
  fs::permissions(target_, fs::perms(0644));
  // Mode 0555 allows listing and passing through the directory but not creating, renaming or
  // removing entries in it.
  fs::permissions(target_dir_, fs::perms(0555));
  const int exit_code = SaveInChild([&] {
    if (!root) return true;
    // The order matters: groups and group id go first, because after setuid the process no longer
    // has the right to change them.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
  });
  // Restored before any skip or check can leave the test, so that the temporary directory can be
  // cleaned up.
  fs::permissions(target_dir_, fs::perms(0755));
  if (exit_code == kExitSetupFailed) GTEST_SKIP() << "cannot load as an unprivileged user";
  EXPECT_EQ(exit_code, kExitSaveBase) << "file " << target_ << ": SaveMp3 result + "
                                      << kExitSaveBase << " in a read-only directory";
  ExpectUntouched("read-only directory");
}

TEST_P(SaveFaultTest, TargetWithoutWritePermissionIsNotWritten) {
  ASSERT_NO_FATAL_FAILURE(PrepareTarget(50));
  // The directory stays writable, so replacing the target by a rename would be permitted. The save
  // has to refuse because of the file's own mode, also under root, whom mode bits do not stop.
  fs::permissions(target_, fs::perms(0444));
  auto loaded = case_->Load(target_);
  ASSERT_NE(loaded, nullptr) << "file " << target_ << ": load of a read-only file";
  EXPECT_EQ(loaded->Save(target_), 0) << "file " << target_ << ": SaveMp3 on mode 0444";
  ExpectUntouched("mode 0444");
}

TEST_P(SaveFaultTest, TargetThatGoesAwayBetweenLoadAndSave) {
  ASSERT_NO_FATAL_FAILURE(PrepareTarget(50));
  struct Change {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*apply)(const fs::path& target);
  };
  const Change changes[] = {
      {"removed", [](const fs::path& target) { fs::remove(target); }},
      {"replaced by a directory",
       [](const fs::path& target) {
         fs::remove(target);
         fs::create_directory(target);
       }},
      {"replaced by a dangling symlink",
       [](const fs::path& target) {
         fs::remove(target);
         // The link points to a missing name in the same directory. A save that followed it would
         // create nowhere.mp3, which is checked for after the save.
         fs::create_symlink(target.parent_path() / "nowhere.mp3", target);
       }},
      {"replaced by a FIFO",
       [](const fs::path& target) {
         // Opening a FIFO for reading normally blocks until a writer comes, so a save that did
         // this would hang the test instead of failing it.
         fs::remove(target);
         ::mkfifo(target.c_str(), 0644);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    ResetTarget();
    auto loaded = case_->Load(target_);
    ASSERT_NE(loaded, nullptr) << "file " << target_ << ": load";
    // The comma operator makes the change first and then records the kind of entry. symlink_status
    // does not follow links, so a dangling symlink counts as a symlink and not as missing.
    const fs::file_status before = (change.apply(target_), fs::symlink_status(target_));
    EXPECT_EQ(loaded->Save(target_), 0) << "file " << target_ << ": SaveMp3 result";
    const fs::file_status after = fs::symlink_status(target_);
    EXPECT_EQ(after.type(), before.type()) << "file " << target_ << ": kind of entry";
    if (fs::is_directory(after)) {
      EXPECT_TRUE(fs::is_empty(target_)) << "directory " << target_ << ": written into";
    }
    // For the removed target the status is not_found and the expected listing is empty: the save
    // must not bring the file back. In the other cases the entry itself must be the sole name.
    const std::vector<std::string> expected =
        fs::exists(after) ? std::vector<std::string>{kTargetName} : std::vector<std::string>{};
    EXPECT_EQ(DirectoryNames(target_dir_), expected) << "directory " << target_dir_;
    EXPECT_FALSE(fs::exists(target_dir_ / "nowhere.mp3")) << "file created behind a symlink";
    fs::remove_all(target_);
  }
}

TEST_P(SaveFaultTest, TargetRewrittenBetweenLoadAndSaveKeepsItsNewAudio) {
  // Another program rewrites the target after the load: the save works on what the target
  // holds now, not on what it held at the load.
  ASSERT_NO_FATAL_FAILURE(PrepareTarget(50));
  // 700 frames against the 50 that were loaded, and a different tag: sizes or offsets kept from
  // the load would cut or misplace this audio.
  const Bytes replacement_audio = StampedFrames(700);
  const Bytes replacement =
      test::Concat({test::Id3v2Tag({{"TIT2", "Other title"}, {"TCON", "Other genre"}}, 3, 3000),
                    replacement_audio, test::Id3v1Tag("Other title")});
  auto loaded = case_->Load(target_);
  ASSERT_NE(loaded, nullptr) << "file " << target_ << ": load";
  const fs::path other = target_dir_ / "other.tmp";
  test::WriteFile(other, replacement);
  // The rename puts a different file under the target's name in one step and leaves no other.tmp
  // to upset the listing at the end.
  fs::rename(other, target_);
  ASSERT_EQ(loaded->Save(target_), 1) << "file " << target_ << ": SaveMp3 result";
  const Bytes now = ReadWhole(target_);
  // Searched for as one unbroken block, because the size of the tag written in front of it is not
  // known here.
  const auto found =
      std::search(now.begin(), now.end(), replacement_audio.begin(), replacement_audio.end());
  EXPECT_TRUE(found != now.end()) << "file " << target_ << ": the present audio was not kept";
  if (found != now.end()) {
    // Only tags around the audio: an ID3v1 tag, or nothing, behind it.
    const auto behind = now.end() - (found + static_cast<std::ptrdiff_t>(replacement_audio.size()));
    // 128 bytes is the fixed size of an ID3v1 tag.
    EXPECT_TRUE(behind == 0 || behind == 128)
        << "file " << target_ << ": " << behind << " bytes behind the audio";
  }
  EXPECT_EQ(case_->TitleOf(target_), SaveCase::kNewTitle) << "file " << target_ << ": title";
  EXPECT_EQ(DirectoryNames(target_dir_), std::vector<std::string>{kTargetName});
}

TEST_P(SaveFaultTest, DescriptorLimitFailsTheSaveCleanly) {
  // With only a few descriptors free, some open of the save fails: at every limit the save
  // either fails cleanly or succeeds, and never leaves a torn target or a temporary file.
  ASSERT_NO_FATAL_FAILURE(PrepareTarget(200));
  // Both outcomes must occur over the range of limits; otherwise the range would have missed
  // either the failures or the successes.
  bool failed_once = false;
  bool succeeded_once = false;
  for (int spare = 0; spare <= 8; ++spare) {
    SCOPED_TRACE(std::to_string(spare) + " descriptors to spare");
    ResetTarget();
    const int exit_code = SaveInChild([&] {
      // Take every free descriptor under a low limit, then give back `spare` of them.
      int highest = 2;
      // The listing may include the descriptor used to read it. That merely raises the highest
      // number a little and does no harm.
      for (const std::string& name : DirectoryNames("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(name));
      }
      // RLIMIT_NOFILE bounds descriptor numbers, not how many are open: with 9 as the highest, the
      // limit of 25 allows numbers up to 24. A low limit also keeps the filling loop short.
      const rlimit value{static_cast<rlim_t>(highest + 16), static_cast<rlim_t>(highest + 16)};
      if (::setrlimit(RLIMIT_NOFILE, &value) != 0) return false;
      std::vector<int> taken;
      // Ends when open fails, at which point no number under the limit is free, gaps below the
      // highest one included.
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
      if (static_cast<int>(taken.size()) < spare) return false;
      // With spare at 2, for example, the save can hold two more descriptors open at once and the
      // next open fails.
      for (int i = 0; i < spare; ++i) {
        ::close(taken.back());
        taken.pop_back();
      }
      return true;
    });
    ASSERT_NE(exit_code, kExitSetupFailed) << "file " << target_ << ": load or setrlimit";
    // Any other code, such as a negative one for a signal, means the save crashed instead of
    // reporting failure.
    ASSERT_TRUE(exit_code == kExitSaveBase || exit_code == kExitSaveBase + 1)
        << "file " << target_ << ": child ended with " << exit_code;
    if (exit_code == kExitSaveBase) {
      failed_once = true;
      ExpectUntouched("descriptor limit");
    } else {
      succeeded_once = true;
      EXPECT_TRUE(ReadWhole(target_) == new_) << "file " << target_ << ": saved version";
      EXPECT_EQ(DirectoryNames(target_dir_), std::vector<std::string>{kTargetName});
    }
  }
  EXPECT_TRUE(failed_once) << "no limit made the save fail";
  EXPECT_TRUE(succeeded_once) << "no limit let the save succeed";
}

TEST_P(SaveFaultTest, ProcessesSavingOneTargetAtOnceLeaveOneWholeVersion) {
  constexpr int kProcesses = 4;
  constexpr int kRounds = 5;
  ASSERT_NO_FATAL_FAILURE(PrepareTarget(5000));
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ResetTarget();
    // Two pipes per child: one tells the parent that the child has loaded, the other holds the
    // child back until it may save. Held by pointer, so their addresses stay the same while the
    // vectors grow.
    std::vector<std::unique_ptr<Pipe>> ready;
    std::vector<std::unique_ptr<Pipe>> go;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < kProcesses; ++i) {
      ready.push_back(std::make_unique<Pipe>());
      go.push_back(std::make_unique<Pipe>());
      Pipe* loaded_signal = ready.back().get();
      Pipe* start = go.back().get();
      children.push_back(std::make_unique<ChildProcess>([&, loaded_signal, start] {
        auto loaded = case_->Load(target_);
        char mark = 'L';
        // Receive blocks here until the parent has heard from all the children, so each one has
        // loaded the old version before the first save starts.
        if (loaded == nullptr || !loaded_signal->Send(&mark, 1) || !start->Receive(&mark, 1)) {
          return kExitSetupFailed;
        }
        return kExitSaveBase + loaded->Save(target_);
      }));
    }
    // All save together once all have loaded.
    char mark = 'G';
    // The arrival of a byte is the signal; its value is not looked at.
    for (auto& pipe : ready) ASSERT_TRUE(pipe->Receive(&mark, 1)) << "a child did not load";
    for (auto& pipe : go) ASSERT_TRUE(pipe->Send(&mark, 1));
    for (int i = 0; i < kProcesses; ++i) {
      EXPECT_EQ(children[i]->Wait(), kExitSaveBase + 1) << "file " << target_ << ": process " << i;
    }
    const Bytes now = ReadWhole(target_);
    // All the processes set the same title on the same audio, so whichever save finishes last, the
    // result must equal the clean save's.
    EXPECT_TRUE(now == new_) << "file " << target_ << ": " << FirstDifference(now, new_);
    EXPECT_EQ(DirectoryNames(target_dir_), std::vector<std::string>{kTargetName});
  }
}

TEST_P(SaveFaultTest, KilledAtRandomMomentsTheTargetIsOldOrNew) {
  // About 30 MB of audio, so that a save takes long enough to be interrupted in every step.
  constexpr std::size_t kFrames = 72000;
  constexpr int kIterations = 30;
  ASSERT_NO_FATAL_FAILURE(PrepareTarget(kFrames));
  const auto seed = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Delays run up to 6/5 of the clean save: 50 ms gives 0 to 60 ms, so some kills may come after
  // the save has finished. The minimum range of 1000 microseconds keeps a spread even for a very
  // quick save.
  const auto longest =
      std::chrono::duration_cast<std::chrono::microseconds>(save_duration_) * 6 / 5;
  std::uniform_int_distribution<long long> delay_us(0, std::max<long long>(longest.count(), 1000));

  int killed = 0, old_after_kill = 0, new_after_kill = 0, stale_temps = 0;
  for (int i = 0; i < kIterations; ++i) {
    // The large file is rewritten only when the round before has changed it.
    if (ReadWhole(target_) != old_) ResetTarget();
    const auto delay = std::chrono::microseconds(delay_us(random));
    SCOPED_TRACE("iteration " + std::to_string(i) + ", kill after " +
                 std::to_string(delay.count()) + " us");
    Pipe loaded_signal;
    ChildProcess child([&] {
      auto loaded = case_->Load(target_);
      if (loaded == nullptr) return kExitSetupFailed;
      const char mark = 'L';
      if (!loaded_signal.Send(&mark, 1)) return kExitSetupFailed;
      return kExitSaveBase + loaded->Save(target_);
    });
    char mark = 0;
    // Waiting for the load makes the delay count from about the start of the save.
    ASSERT_TRUE(loaded_signal.Receive(&mark, 1)) << "file " << target_ << ": child did not load";
    std::this_thread::sleep_for(delay);
    child.Kill(SIGKILL);
    const int exit_code = child.Wait();

    const Bytes now = ReadWhole(target_);
    const bool is_old = now == old_;
    const bool is_new = now == new_;
    EXPECT_TRUE(is_old || is_new) << "file " << target_ << " torn: against the old version "
                                  << FirstDifference(now, old_) << "; against the new "
                                  << FirstDifference(now, new_);
    // Wait gives the negative signal number for a killed child. A kill that comes too late leaves
    // a normal exit, and then the save must have succeeded with the new version in place.
    if (exit_code == -SIGKILL) {
      ++killed;
      old_after_kill += is_old;
      new_after_kill += is_new;
    } else {
      EXPECT_EQ(exit_code, kExitSaveBase + 1) << "file " << target_ << ": save not killed";
      EXPECT_TRUE(is_new) << "file " << target_ << ": completed save left the old version";
    }
    // SIGKILL gives a process no chance to clean up, so a leftover is allowed here if its name can
    // be recognised. It is removed so that the next iteration does not count it again.
    for (const std::string& name : DirectoryNames(target_dir_)) {
      if (name == kTargetName) continue;
      EXPECT_TRUE(IsSaveTempName(name, kTargetName))
          << "directory " << target_dir_ << ": unrecognisable leftover " << name;
      ++stale_temps;
      fs::remove(target_dir_ / name);
    }
  }
  // These counts depend on timing, so they are reported and not checked.
  std::cout << GetParam().name << ": " << killed << " of " << kIterations
            << " saves killed (target old " << old_after_kill << ", new " << new_after_kill
            << "), stale temporary files left: " << stale_temps << "\n";
  RecordProperty("killed", killed);
  RecordProperty("stale_temporary_files", stale_temps);
}

// A host's handler: the temporaries of the saves in progress go, then the signal ends the process.
extern "C" void RemoveTemporariesAndEnd(int signal_number) {
  // Removal comes first, while the process is still certain to run. Restoring the default action
  // and raising the signal again makes the process end by that signal, so the parent sees
  // -signal_number rather than an ordinary exit.
  zolmp3info_remove_save_temporaries();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// A save in progress ended by a signal whose handler calls the library's removal leaves no
// temporary; the target is its old or its new version.
TEST_P(SaveFaultTest, EndedBySignalTheSaveLeavesNoTemporary) {
  constexpr std::size_t kFrames = 72000;
  ASSERT_NO_FATAL_FAILURE(PrepareTarget(kFrames));
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(std::string("signal ") + ::strsignal(signal_number));
    ResetTarget();
    struct stat before;
    // Taken after the reset, which may itself give the target another inode; the loop below
    // compares against this one.
    ASSERT_EQ(::stat(target_.c_str(), &before), 0);
    Pipe loaded_signal;
    ChildProcess child([&] {
      // Installed before the load signal is sent, so the parent cannot signal a child that has no
      // handler yet.
      for (const int handled : {SIGTERM, SIGINT, SIGHUP})
        ::signal(handled, RemoveTemporariesAndEnd);
      auto loaded = case_->Load(target_);
      const char mark = 'L';
      if (loaded == nullptr || !loaded_signal.Send(&mark, 1)) return kExitSetupFailed;
      return kExitSaveBase + loaded->Save(target_);
    });
    char mark = 0;
    ASSERT_TRUE(loaded_signal.Receive(&mark, 1)) << "file " << target_ << ": child did not load";
    // Signalled once the temporary has content (it is registered before its first write), or
    // not at all when the save is over first (the target then has a new inode).
    bool in_progress = false;
    // Polls without sleeping, because the time in which the temporary exists may be short.
    for (;;) {
      for (const std::string& name : DirectoryNames(target_dir_)) {
        struct stat info;
        // A temporary that disappears between the listing and the stat makes stat fail and does
        // not count.
        in_progress |= IsSaveTempName(name, kTargetName) &&
                       ::stat((target_dir_ / name).c_str(), &info) == 0 && info.st_size > 0;
      }
      struct stat now;
      if (in_progress || ::stat(target_.c_str(), &now) != 0 || now.st_ino != before.st_ino) break;
    }
    child.Kill(signal_number);
    const int exit_code = child.Wait();
    // When the save was over first, the child may have exited before the signal or been ended by
    // it, so its exit code is left unchecked.
    if (in_progress) {
      EXPECT_EQ(exit_code, -signal_number) << "file " << target_ << ": the save was not ended";
    }
    const Bytes now = ReadWhole(target_);
    // The save may still put the new version in place between the last poll and the signal, so
    // either version is accepted.
    EXPECT_TRUE(now == old_ || now == new_) << "file " << target_ << " torn";
    EXPECT_EQ(DirectoryNames(target_dir_), std::vector<std::string>{kTargetName})
        << "directory " << target_dir_ << " after a save ended by a signal";
  }
}

// A further class joins all the tests above through one more entry with its SaveCase factory.
const CaseParam kCases[] = {
    {"CMp3Info", &MakeMp3InfoSaveCase},
    {"CZolID3Tag", &MakeZolId3TagSaveCase},
};

INSTANTIATE_TEST_SUITE_P(BothClasses, SaveFaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CaseParam>& param_info) {
                           // The name becomes part of the test's name, so it must be unique and
                           // consist of letters, digits and underscores.
                           return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace zolmp3::faults
