#include "cli/app.h"

#include <cstdio>

#include "cli/engines.h"
#include "cli/file_checks.h"
#include "cli/output.h"
#include "cli/parallel.h"
#include "cli/progress.h"
#include "cli/walk.h"
#include "platform/wide_path.h"

namespace zolmp3::cli {
namespace {

// Everything that happens to one file, on a worker thread.
Record ProcessFile(const WalkItem& item, const Options& options) {
  if (item.failure != Failure::kNone) return FailedRecord(item.path, options.engine, item.failure);
  std::wstring wide;
  if (!platform::Utf8ToWide(item.path, &wide)) {
    return FailedRecord(item.path, options.engine, Failure::kBadName);
  }
  std::string detail;
  if (const Failure failure = CheckReadable(item.path, &detail); failure != Failure::kNone) {
    return FailedRecord(item.path, options.engine, failure, detail);
  }
  if (!options.assignments.empty()) {
    const Failure failure = WriteFields(item.path, wide, options.assignments, &detail);
    if (failure != Failure::kNone) return FailedRecord(item.path, options.engine, failure, detail);
  }
  return options.engine == Engine::kMp3 ? ReadWithMp3Engine(item.path, wide)
                                        : ReadWithTagEngine(item.path, wide);
}

// Prints records on the main thread: results to stdout, failures named on stderr.
class Printer {
 public:
  Printer(bool json, ProgressBar* progress) : json_(json), progress_(progress) {}

  void Print(const Record& record) {
    progress_->Hide();
    if (record.ok()) {
      if (json_) {
        Out(FormatJson(record) + '\n');
      } else {
        Out((printed_blocks_++ > 0 ? "\n" : "") + FormatText(record));
      }
    } else {
      ++failures_;
      if (json_) Out(FormatJson(record) + '\n');
      std::fflush(stdout);
      std::fputs(FormatFailure(record).c_str(), stderr);
      std::fflush(stderr);
    }
  }

  std::size_t failures() const { return failures_; }

 private:
  static void Out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

  bool json_;
  ProgressBar* progress_;
  std::size_t printed_blocks_ = 0;
  std::size_t failures_ = 0;
};

}  // namespace

int RunTool(const Options& options) {
  ProgressBar no_progress(0, false);
  Printer copy_printer(options.json, &no_progress);
  if (options.copy_tag) {
    const Record record = CopyTag(options.copy_tag->first, options.copy_tag->second);
    if (!record.ok()) copy_printer.Print(record);
  }

  // Writes go to MP3 files only, so with --set a walk looks for those whatever the engine.
  const bool mpeg_only = options.engine == Engine::kMp3 || !options.assignments.empty();
  const std::vector<WalkItem> items =
      ExpandPaths(options.paths, [mpeg_only](std::string_view path) {
        const std::string extension = Extension(path);
        return mpeg_only ? IsMpegAudioExtension(extension) : IsTagEngineExtension(extension);
      });

  ProgressBar progress(items.size(), options.progress);
  Printer printer(options.json, &progress);
  std::size_t done = 0;
  RunInOrder(
      items.size(), options.jobs, [&](std::size_t i) { return ProcessFile(items[i], options); },
      [&](std::size_t i) { return items[i].path; },
      [&](Record& record) {
        printer.Print(record);
        progress.Show(++done);
      });
  progress.Hide();
  std::fflush(stdout);
  return copy_printer.failures() + printer.failures() == 0 ? 0 : 1;
}

}  // namespace zolmp3::cli
