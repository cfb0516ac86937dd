#include "app.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>

#include "csv.h"
#include "engines.h"
#include "file_checks.h"
#include "output.h"
#include "parallel.h"
#include "progress.h"
#include "signal_stop.h"
#include "tag_write.h"
#include "text/codec.h"
#include "text/file_name.h"
#include "walk.h"

namespace zolmp3::cli {
namespace {

Record ReadWithEngine(const std::string& path, const std::wstring& wide, const Options& options) {
  return cli::ReadWithEngine(path, wide, options.check ? Engine::kStream : options.engine,
                             options.fast);
}

// Whether the run writes into the files it reads.
bool Writes(const Options& options) {
  return options.edits.writes() || options.pictures.writes();
}

// Everything that happens to one file, on a worker thread. A dry run's report of the changes
// takes the place of the record in `report`.
Record ProcessFile(const WalkItem& item, const Options& options, std::string* report) {
  if (item.failure != Failure::kNone) {
    return FailedRecord(item.path, options.engine, item.failure, item.detail);
  }
  std::wstring wide;
  if (!text::FileNameToWide(item.path, &wide)) {
    return FailedRecord(item.path, options.engine, Failure::kBadName);
  }
  std::string detail;
  if (options.edits.writes()) {
    if (const Failure failure = CheckReadable(item.path, &detail); failure != Failure::kNone) {
      return FailedRecord(item.path, options.engine, failure, detail);
    }
    const Failure failure = WriteEdits(item.path, wide, options.edits,
                                       options.output.form == OutputForm::kJson, report, &detail);
    if (failure != Failure::kNone) return FailedRecord(item.path, options.engine, failure, detail);
    if (options.edits.dry_run) return Record{};
  }
  if (options.pictures.writes()) {
    const Failure failure = WritePictures(item.path, wide, options.pictures, &detail);
    if (failure != Failure::kNone) return FailedRecord(item.path, options.engine, failure, detail);
  }
  Record record = ReadWithEngine(item.path, wide, options);
  if (options.pictures.extract_dir && record.ok()) {
    const Failure failure =
        ExtractPictures(item.path, wide, *options.pictures.extract_dir, &record.pictures, &detail);
    if (failure != Failure::kNone) return FailedRecord(item.path, options.engine, failure, detail);
  }
  // The readers open only regular files and never block, so a file is looked at only when it
  // failed, to say why: missing, a directory, not a regular file, a read error.
  if (!record.ok()) {
    if (const Failure failure = CheckFailedRead(item.path, &detail); failure != Failure::kNone) {
      return FailedRecord(item.path, options.engine, failure, detail);
    }
  }
  return record;
}

// A link the walk did not follow: with --set, a file it would have written through fails the
// run; anything else is a note.
void AddOutsideLink(const WalkItem& item, const Options& options, PrintedBatch* batch) {
  if (Writes(options) && !item.link_to_directory) {
    batch->Add(FailedRecord(item.path, options.engine, Failure::kNotWritten,
                            "symbolic link leads outside the tree; --follow-symlinks writes "
                            "through it"),
               options.output);
    return;
  }
  batch->AddNote(item.path,
                 "symbolic link leads outside the tree, not followed "
                 "(--follow-symlinks follows it)");
}

// What a directory argument without wanted files means for the run: nothing was read or written
// there, which is no failure.
std::string EmptyDirectoryNote(bool mpeg_only, Engine engine, bool writing) {
  std::string note = mpeg_only ? "no MPEG audio files (.mp3, .mp2, .mp1, .mpa) in this directory"
                     : engine == Engine::kTag
                         ? "no audio files of the kinds the tag engine reads in this directory"
                         : "no audio files of the kinds the tool reads in this directory";
  if (writing) note += ", nothing written";
  return note;
}

// The per-file work on a worker thread: never throws, a failure becomes the record.
Record GuardedProcessFile(const WalkItem& item, const Options& options, std::string* report) {
  try {
    return ProcessFile(item, options, report);
  } catch (const std::exception& error) {
    return FailedRecord(item.path, options.engine, Failure::kNotReadable, error.what());
  } catch (...) {
    return FailedRecord(item.path, options.engine, Failure::kNotReadable, "unexpected error");
  }
}

// Writes printed batches on the main thread: results to stdout, failures named on stderr.
class Printer {
 public:
  // Only text blocks are set apart by an empty line.
  Printer(const OutputStyle& style, ProgressBar* progress)
      : separate_blocks_(style.form == OutputForm::kText), progress_(progress) {}

  void Print(const PrintedBatch& batch) {
    progress_->Hide();
    for (const PrintedBatch::Piece& piece : batch.pieces()) {
      flagged_ += piece.flagged;
      if (piece.to_stderr) {
        if (piece.failure) ++failures_;
        std::fflush(stdout);
        std::fputs(piece.text.c_str(), stderr);
        std::fflush(stderr);
        continue;
      }
      if (separate_blocks_ && piece.blocks > 0 && printed_blocks_ > 0) std::fputc('\n', stdout);
      std::fwrite(piece.text.data(), 1, piece.text.size(), stdout);
      printed_blocks_ += piece.blocks;
    }
  }

  std::size_t failures() const { return failures_; }
  std::size_t flagged() const { return flagged_; }

 private:
  bool separate_blocks_;
  ProgressBar* progress_;
  std::size_t printed_blocks_ = 0;
  std::size_t failures_ = 0;
  std::size_t flagged_ = 0;
};

// The output lock of `stop`, or none without one.
std::unique_lock<std::timed_mutex> LockOutput(SignalStop* stop) {
  return stop != nullptr ? stop->LockOutput() : std::unique_lock<std::timed_mutex>();
}

}  // namespace

int RunTool(const Options& options, SignalStop* stop) {
  // Output into a file or pipe goes out in large writes; a terminal keeps its line buffering.
  // glibc takes the size only with a buffer, and stdout uses it until the process exits.
  static char output_buffer[64 * 1024];
  if (::isatty(STDOUT_FILENO) != 1) {
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
  }
  ProgressBar no_progress(0, false);
  if (options.output.form == OutputForm::kCsv) std::fputs(CsvHeader().c_str(), stdout);
  Printer copy_printer(options.output, &no_progress);
  if (options.copy_tag) {
    const Record record = CopyTag(options.copy_tag->first, options.copy_tag->second);
    if (!record.ok()) {
      PrintedBatch batch;
      batch.Add(record, options.output);
      const auto lock = LockOutput(stop);
      copy_printer.Print(batch);
    }
  }

  // With several jobs the workers start while the paths are walked; named files need no more
  // workers than there are files, and one worker is no better than the calling thread. (Only a
  // short list is looked at for directories.)
  const std::size_t named = options.paths.size();
  const std::size_t wanted_workers = options.jobs <= 1 ? 0
                                     : named >= options.jobs || NamesADirectory(options.paths)
                                         ? options.jobs
                                         : named;
  WorkerPool workers(wanted_workers > 1 ? wanted_workers : 0);
  // Writes go to every format the tag library writes, as far as the engine that reads the files
  // afterwards reads them.
  const bool writing = Writes(options);
  const bool mpeg_only =
      options.engine == Engine::kMp3 || options.engine == Engine::kStream || options.check;
  const std::vector<WalkItem> items = ExpandPaths(
      options.paths,
      [mpeg_only](std::string_view path) {
        const std::string extension = Extension(path);
        return mpeg_only ? IsMpegAudioExtension(extension) : IsTagEngineExtension(extension);
      },
      WalkOptions{options.follow_symlinks});

  ProgressBar progress(items.size(), options.progress);
  Printer printer(options.output, &progress);
  std::size_t done = 0;
  std::atomic<std::size_t> written{0};
  RunInOrder<PrintedBatch>(
      items.size(), workers,
      [&](std::size_t i, PrintedBatch* batch) {
        if (items[i].outside_link) {
          AddOutsideLink(items[i], options, batch);
        } else if (items[i].empty_directory) {
          batch->AddNote(items[i].path, EmptyDirectoryNote(mpeg_only, options.engine, writing));
        } else {
          std::string report;
          const Record record = GuardedProcessFile(items[i], options, &report);
          if (writing && record.ok()) ++written;
          if (!report.empty()) {
            batch->AddReport(report, options.output);
          } else if (options.check) {
            batch->AddChecked(record, options.output);
          } else {
            batch->Add(record, options.output);
          }
        }
      },
      [&](PrintedBatch& batch) {
        const auto lock = LockOutput(stop);
        printer.Print(batch);
        done += batch.records();
        progress.Show(done);
      },
      stop != nullptr ? &stop->requested() : nullptr);
  const auto lock = LockOutput(stop);
  progress.Hide();
  std::fflush(stdout);
  // A write that found nothing to write into did not do what was asked.
  if (writing && written == 0) {
    std::fputs(options.edits.dry_run ? "zolmp3info: no file that could be written was found\n"
                                     : "zolmp3info: no file was written\n",
               stderr);
    return 1;
  }
  return copy_printer.failures() + printer.failures() + printer.flagged() == 0 ? 0 : 1;
}

}  // namespace zolmp3::cli
