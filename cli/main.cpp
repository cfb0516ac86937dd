// zolmp3info: prints the audio figures and tags of MP3 (and other audio) files, and writes tags.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <thread>

#include "app.h"
#include "signal_stop.h"

namespace {

constexpr int kUsageStatus = 2;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "zolmp3info: %s\nRun with --help for more information.\n", message.c_str());
  return kUsageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  using zolmp3::cli::Engine;
  zolmp3::cli::Options options;
  std::string engine = "auto";
  std::vector<std::string> sets;
  std::vector<std::string> copy_tag;
  bool no_progress = false;
  const unsigned cores = std::thread::hardware_concurrency();
  options.jobs = cores > 0 ? cores : 1;

  CLI::App app{"Prints the MPEG audio figures and the tags of audio files, and writes tags.",
               "zolmp3info"};
  app.footer(
      "Exit status: 0 when every file was read (and written), 1 when some file failed (each is "
      "named on stderr) or, with --check, had a problem, 2 for bad usage.");
  app.set_version_flag("--version", "zolmp3info " ZOLMP3INFO_VERSION);
  app.add_option("PATH", options.paths, "files, or directories searched recursively")
      ->type_name("");
  app.add_option("--engine", engine,
                 "auto: the measured figures (CMp3Stream) and all text frames for MPEG audio, "
                 "CZolID3Tag for FLAC, Ogg and other formats; "
                 "stream: CMp3Stream alone (frames, duration to the millisecond, VBR header, "
                 "encoder delay and padding, tags found, problems at their offsets); "
                 "mp3: CMp3Info's record (MPEG version, layer, all text frames); "
                 "tag: CZolID3Tag's record (also FLAC, Ogg and other formats)")
      ->check(CLI::IsMember({"auto", "stream", "mp3", "tag"}))
      ->capture_default_str();
  app.add_flag("--fast", options.fast,
               "CMp3Stream's fast mode: a Xing/Info/VBRI frame count that agrees with the "
               "file's size is trusted instead of walking every frame");
  app.add_flag("--check", options.check,
               "prints only MPEG files whose stream has problems (path and each problem); exit "
               "status 1 when any has one");
  app.add_flag("--json", options.json, "JSON Lines: one object per file");
  app.add_option("-j,--jobs", options.jobs, "files read in parallel (default: number of cores)")
      ->check(CLI::Range(1u, 1024u));
  app.add_flag("--no-progress", no_progress, "no progress bar on stderr");
  app.add_flag("--follow-symlinks", options.follow_symlinks,
               "follow symbolic links that lead out of the directories given");
  app.add_option("--set", sets,
                 "FIELD=VALUE, repeatable: write a field (title, artist, album, year, "
                 "comment, track, genre) into each MP3 file; an empty VALUE removes it")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("FIELD=VALUE");
  app.add_option("--copy-tag", copy_tag,
                 "SRC DST: copy the seven fields of SRC's tag into DST (through CZolID3Tag)")
      ->expected(2)
      ->allow_extra_args(false)
      ->type_name("PATH");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    std::printf("%s\n", version.what());
    return 0;
  } catch (const CLI::ParseError& error) {
    return UsageError(error.what());
  }

  options.engine = engine == "tag"      ? Engine::kTag
                   : engine == "mp3"    ? Engine::kMp3
                   : engine == "stream" ? Engine::kStream
                                        : Engine::kAuto;
  const bool record_engine = options.engine == Engine::kMp3 || options.engine == Engine::kTag;
  if (options.check && record_engine) {
    return UsageError("--check reads the stream; it goes with --engine stream or auto");
  }
  if (options.fast && record_engine) {
    return UsageError("--fast is a mode of the stream; it goes with --engine stream or auto");
  }
  if (options.check && (!sets.empty() || !copy_tag.empty())) {
    return UsageError("--check only reads; it does not go with --set or --copy-tag");
  }
  options.progress = !no_progress;
  for (const std::string& text : sets) {
    std::string error;
    auto assignment = zolmp3::cli::ParseAssignment(text, &error);
    if (!assignment) return UsageError(error);
    options.assignments.push_back(std::move(*assignment));
  }
  if (copy_tag.size() == 2) options.copy_tag.emplace(copy_tag[0], copy_tag[1]);
  if (options.paths.empty() && !options.copy_tag) return UsageError("no PATH given");
  if (options.paths.empty() && !options.assignments.empty()) {
    return UsageError("--set needs the files to write");
  }
  // Past a file-size limit a write then fails with EFBIG, a failed save, instead of the signal
  // ending the tool with the temporary left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  zolmp3::cli::SignalStop stop;
  const int status = zolmp3::cli::RunTool(options, &stop);
  stop.Finish();
  if (const int signal_number = stop.requested().load(); signal_number != 0) {
    zolmp3::cli::SignalStop::EndBy(signal_number);
  }
  return status;
}
