// zolmp3info: prints the audio figures and tags of MP3 (and other audio) files, and writes tags.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <thread>

#include "app.h"
#include "zolmp3info_saves.h"

namespace {

constexpr int kUsageStatus = 2;

int UsageError(const std::string& message) {
  std::fprintf(stderr, "zolmp3info: %s\nRun with --help for more information.\n", message.c_str());
  return kUsageStatus;
}

// Removes the temporaries of the saves in progress, then ends the process by the signal's own
// default action, so that the parent sees how it ended.
extern "C" void EndOnSignal(int signal_number) {
  zolmp3info_remove_save_temporaries();
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);  // delivered as the handler returns
}

void InstallSignalHandlers() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    // A signal the tool was started with ignored (nohup) stays ignored.
    if (::sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
      continue;
    }
    action = {};
    action.sa_handler = EndOnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal_number, &action, nullptr);
  }
  // Past a file-size limit a write then fails with EFBIG, a failed save, instead of the signal
  // ending the tool with the temporary left behind.
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  using zolmp3::cli::Engine;
  zolmp3::cli::Options options;
  std::string engine = "auto";
  std::vector<std::string> sets;
  std::vector<std::string> copy_tag;
  std::vector<std::string> removes;
  std::string id3v1 = "keep";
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
                 "FIELD=VALUE, repeatable: write a field into each file (MP3, MP2, FLAC, Ogg "
                 "Vorbis, Opus, Speex, M4A, WAV, AIFF, APE, WavPack, ...): title, artist, album, "
                 "albumartist, year or date, track (N or N/M), disc, genre, comment, composer, "
                 "bpm, lyrics, compilation (0 or 1), TXXX:NAME or a Vorbis key in capitals; a "
                 "field given again gets one more value; an empty VALUE removes the field")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("FIELD=VALUE");
  app.add_option("--remove", removes, "FIELD, repeatable: remove a field from each file")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("FIELD");
  app.add_flag("--strip", options.edits.strip,
               "remove every tag of each file (pictures too), before any --set");
  app.add_option("--id3v2-version", options.edits.id3v2_version,
                 "3 or 4: the ID3v2 version written (default: the file's own; 2.4 for a new "
                 "tag)")
      ->check(CLI::IsMember({3, 4}))
      ->type_name("3|4");
  app.add_option("--id3v1", id3v1,
                 "keep (default): an ID3v1 tag the file has gets the changes; write: one is "
                 "written from the ID3v2 tag; remove: it is taken off (MPEG files)")
      ->check(CLI::IsMember({"keep", "write", "remove"}))
      ->type_name("keep|write|remove");
  app.add_flag("--dry-run", options.edits.dry_run,
               "show what the tag options would change in each file (old -> new) and write "
               "nothing");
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
  options.progress = !no_progress;
  for (const std::string& text : sets) {
    std::string error;
    if (!zolmp3::cli::AddSet(text, &options.edits, &error)) return UsageError(error);
  }
  for (const std::string& name : removes) {
    std::string error;
    if (!zolmp3::cli::AddRemove(name, &options.edits, &error)) return UsageError(error);
  }
  using zolmp3::cli::Id3v1Choice;
  options.edits.id3v1 = id3v1 == "write"    ? Id3v1Choice::kWrite
                        : id3v1 == "remove" ? Id3v1Choice::kRemove
                                            : Id3v1Choice::kKeep;
  const bool writing = options.edits.writes();
  if (options.check && (writing || !copy_tag.empty())) {
    return UsageError("--check only reads; it does not go with --set or --copy-tag");
  }
  if (options.edits.dry_run && !writing) {
    return UsageError(
        "--dry-run shows what --set, --remove, --strip, --id3v2-version or --id3v1 "
        "would change; none was given");
  }
  if (copy_tag.size() == 2) options.copy_tag.emplace(copy_tag[0], copy_tag[1]);
  if (options.paths.empty() && !options.copy_tag) return UsageError("no PATH given");
  if (options.paths.empty() && writing) {
    return UsageError("--set needs the files to write");
  }
  InstallSignalHandlers();
  return zolmp3::cli::RunTool(options);
}
