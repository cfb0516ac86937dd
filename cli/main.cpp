// zolmp3info: prints the audio figures and tags of MP3 (and other audio) files, and writes tags.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <thread>

#include "app.h"
#include "image/picture_types.h"
#include "signal_stop.h"
#include "template.h"
#include "zolmp3info_saves.h"

namespace {

// Exit status for bad usage, as the help footer promises; 1 is kept for files that failed or had
// problems.
constexpr int kUsageStatus = 2;

// Hands back the status so that a caller can print the message and leave in one return statement.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "zolmp3info: %s\nRun with --help for more information.\n", message.c_str());
  return kUsageStatus;
}

// "other, icon, ..., or the ID3 number 0-20".
std::string PictureTypeNames() {
  // Built from the same table that names the types, so a type added there shows up in the help of
  // --picture-type by itself.
  std::string names;
  for (const zolmp3::image::PictureType& type : zolmp3::image::kPictureTypes) {
    names += std::string(type.name) + ", ";
  }
  return names + "or the ID3 number 0-20";
}

// The picture options into `options`; a usage status (2) when they are wrong, else 0.
int TakePictureOptions(const CLI::App& app, const std::string& picture_file,
                       const std::string& picture_type, const std::string& extract_dir,
                       zolmp3::cli::Options* options) {
  // Asks whether the option was given, not what its variable holds: picture_type starts as
  // "front", so its value cannot tell a default from a choice.
  const bool adds = app.count("--picture") > 0;
  if (app.count("--picture-type") > 0 && !adds) {
    return UsageError("--picture-type goes with --picture");
  }
  // Without --picture this parses the default "front", so the error can come up only for a type
  // the user typed.
  const std::optional<int> type = zolmp3::image::ParsePictureType(picture_type);
  if (!type) return UsageError("unknown picture type '" + picture_type + "'");
  std::string error;
  // The file is loaded once, here, before any audio file is touched, so an unusable picture ends
  // the run as a usage error and not as a failure per file.
  if (adds && !zolmp3::cli::LoadPictureFile(picture_file, *type, &options->pictures, &error)) {
    return UsageError(error);
  }
  const bool extracts = app.count("--extract-pictures") > 0;
  // Comes after the loading, because writes() is asked about the pictures as the options left
  // them, --remove-pictures and a loaded --picture included.
  if (options->check && (options->pictures.writes() || extracts)) {
    return UsageError("--check only reads the stream; it does not go with the picture options");
  }
  if (extracts) {
    // Reached only when the --check test above has passed, so a refused combination does not get
    // as far as preparing the directory.
    if (!zolmp3::cli::PrepareExtractDirectory(extract_dir, &error)) return UsageError(error);
    options->pictures.extract_dir = extract_dir;
  }
  return 0;
}

}  // namespace

// Works in three stages: declare the options, parse them, then turn the parsed texts into Options
// while refusing combinations that make no sense. Nothing is handed to RunTool until every check
// has passed, so bad usage ends with status 2 before any audio file is processed.
int main(int argc, char** argv) {
  using zolmp3::cli::Engine;
  zolmp3::cli::Options options;
  // CLI11 writes into these locals and into `options` by reference during parse, so they have to
  // be declared before the options that bind them and live until parse returns.
  std::string engine = "auto";
  std::vector<std::string> sets;
  std::vector<std::string> copy_tag;
  std::vector<std::string> removes;
  std::string id3v1 = "keep";
  bool no_progress = false;
  bool json = false;
  bool csv = false;
  std::string format;
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is not known; at least one job is needed,
  // which is also the lower bound --jobs accepts.
  options.jobs = cores > 0 ? cores : 1;

  CLI::App app{
      "Prints the audio figures (bit rate, sampling frequency, channels, duration) and "
      "the tags of MP3, FLAC, Ogg, M4A, WAV and other audio files, checks MPEG audio "
      "streams, and writes tags.",
      "zolmp3info"};
  app.footer(
      "Examples:\n"
      "  zolmp3info ~/Music                  figures and tags of every audio file below\n"
      "  zolmp3info --json ~/Music           JSON Lines for a script, one object per file\n"
      "  zolmp3info --csv ~/Music > all.csv  a table, one row per file\n"
      "  zolmp3info --format '{artist} - {title} [{duration}]' ~/Music\n"
      "  zolmp3info --check ~/Music          only the MPEG files whose streams have problems\n"
      "  zolmp3info --set artist='Nina Simone' --set year=1965 song.mp3\n"
      "\n"
      "Exit status: 0 when every file was read (and written), 1 when some file failed (each is "
      "named on stderr) or, with --check, had a problem, 2 for bad usage.");
  // The macro has to be a string literal, as it is joined to the text before it at compile time.
  app.set_version_flag("--version", "zolmp3info " ZOLMP3INFO_VERSION);
  // Not marked as required, since --copy-tag names its own two files; the test for missing paths
  // follows after parsing.
  app.add_option("PATH", options.paths, "files, or directories searched recursively")
      ->type_name("");
  // The IsMember check refuses other names during parse, which lets the later choice of Engine
  // treat whatever is left as auto.
  app.add_option("--engine", engine,
                 "auto: for MPEG audio the figures measured frame by frame and every text "
                 "frame of the ID3 tag, for FLAC, Ogg and other formats the tag library's "
                 "figures and fields; "
                 "stream: MPEG audio measured alone (frames, duration to the millisecond, VBR "
                 "header, encoder delay and padding, tags found, problems at their offsets); "
                 "mp3: the MP3 record host programs get (MPEG version, layer, whole-second "
                 "playing time from the first frame header) and every text frame; "
                 "tag: the tag record host programs get (bit rate, sampling frequency, "
                 "channels, whole-second playing time, seven fields), for every format")
      ->check(CLI::IsMember({"auto", "stream", "mp3", "tag"}))
      ->capture_default_str();
  app.add_flag("--fast", options.fast,
               "measure MPEG audio quickly: a VBR header's frame count (Xing, Info, VBRI) that "
               "agrees with the file's size is trusted instead of walking every frame");
  app.add_flag("--check", options.check,
               "prints only MPEG files whose stream has problems (path and each problem); exit "
               "status 1 when any has one");
  app.add_flag("--json", json,
               "JSON Lines: one object per file, the same keys for every engine (README: the "
               "output schema)");
  app.add_flag("--csv", csv,
               "CSV: a header line of the schema's flat keys, then one row per file (a failed "
               "file with error and detail)");
  app.add_option("--format", format,
                 "one line per file from TEMPLATE: {KEY} is a flat key of the schema (path, "
                 "artist, title, duration, bit_rate, ...), empty when absent; {{ and }} are "
                 "braces")
      ->type_name("TEMPLATE");
  app.add_flag("-v,--verbose", options.output.verbose,
               "text output: each tag frame's ID3v2 id beside its name");
  // The default shown in the help is worded by hand, because the real value depends on the
  // machine.
  app.add_option("-j,--jobs", options.jobs, "files read in parallel (default: number of cores)")
      ->check(CLI::Range(1u, 1024u));
  app.add_flag("--no-progress", no_progress, "no progress bar on stderr");
  app.add_flag("--follow-symlinks", options.follow_symlinks,
               "follow symbolic links that lead out of the directories given");
  // A vector option would otherwise go on taking words: in "--set year=1965 song.mp3" the file
  // would become a second value of --set. One value per use, with extra arguments off, leaves
  // song.mp3 to PATH, and TakeAll keeps the values of repeated uses.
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
  std::string picture_file;
  std::string picture_type = "front";
  std::string extract_dir;
  app.add_option("--picture", picture_file,
                 "FILE: add the image FILE (JPEG, PNG, GIF, WebP, BMP or TIFF, known by its "
                 "bytes) to each file's tag, as a front cover unless --picture-type says")
      ->type_name("FILE");
  app.add_option("--picture-type", picture_type, "TYPE of the --picture: " + PictureTypeNames())
      ->type_name("TYPE");
  // Bound straight to the picture options, so it is already set when TakePictureOptions asks
  // writes().
  app.add_flag("--remove-pictures", options.pictures.remove,
               "remove every picture from each file's tags (before --picture adds one)");
  app.add_option("--extract-pictures", extract_dir,
                 "DIR: write each file's pictures into DIR as NAME.N.TYPE.EXT, never over a "
                 "file there")
      ->type_name("DIR");
  // Limited to one value per use for the same reason as --set, so that a path after the field name
  // stays a path.
  app.add_option("--remove", removes, "FIELD, repeatable: remove a field from each file")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->type_name("FIELD");
  app.add_flag("--strip", options.edits.strip,
               "remove every tag of each file (pictures too), before any --set");
  // The members are integers, so the text is compared as a number and values other than 3 and 4
  // are refused by parse.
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
  // Takes exactly two words, source first, so paths that follow them still go to PATH.
  app.add_option("--copy-tag", copy_tag,
                 "SRC DST: copy the seven fields (title, artist, album, year, comment, track, "
                 "genre) of SRC's tag into DST")
      ->expected(2)
      ->allow_extra_args(false)
      ->type_name("PATH");

  try {
    // CLI11 reports help, version and errors as exceptions. The first two derive from ParseError,
    // so their handlers have to stand before the general one, or --help would end as a usage
    // error.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    // For this exception what() is the version text given to set_version_flag.
    std::printf("%s\n", version.what());
    return 0;
  } catch (const CLI::ParseError& error) {
    return UsageError(error.what());
  }

  options.engine = engine == "tag"      ? Engine::kTag
                   : engine == "mp3"    ? Engine::kMp3
                   : engine == "stream" ? Engine::kStream
                                        : Engine::kAuto;
  // The mp3 and tag engines read records and not the stream, so the two options that concern the
  // stream are refused with them.
  const bool record_engine = options.engine == Engine::kMp3 || options.engine == Engine::kTag;
  if (options.check && record_engine) {
    return UsageError("--check reads the stream; it goes with --engine stream or auto");
  }
  if (options.fast && record_engine) {
    return UsageError("--fast is a mode of the stream; it goes with --engine stream or auto");
  }
  const bool templated = app.count("--format") > 0;
  // An empty template is told apart from a missing option by the count, as `format` is empty in
  // both cases.
  if (templated && format.empty()) return UsageError("--format needs a TEMPLATE");
  // Adds the three flags as 0 or 1: --json with --csv gives 2 and is refused, while none or one
  // passes.
  if (static_cast<int>(json) + static_cast<int>(csv) + static_cast<int>(templated) > 1) {
    return UsageError("--json, --csv and --format are different outputs; give one");
  }
  if (options.check && (csv || templated)) {
    return UsageError(
        "--check prints problems as text or --json; it does not go with --csv or "
        "--format");
  }
  // With none of the three outputs given, the form keeps the value Options starts with.
  if (json) options.output.form = zolmp3::cli::OutputForm::kJson;
  if (csv) options.output.form = zolmp3::cli::OutputForm::kCsv;
  if (templated) {
    std::string error;
    // Parsed once before the run, so a mistake in the template is reported as bad usage and not
    // after some files have been printed.
    auto parsed = zolmp3::cli::OutputTemplate::Parse(format, &error);
    if (!parsed) return UsageError(error);
    options.output.form = zolmp3::cli::OutputForm::kTemplate;
    // Shared and const, so copies of the output style can use one parsed template without changing
    // it.
    options.output.format = std::make_shared<const zolmp3::cli::OutputTemplate>(std::move(*parsed));
  }
  options.progress = !no_progress;
  if (const int status = TakePictureOptions(app, picture_file, picture_type, extract_dir, &options);
      status != 0) {
    return status;
  }
  // The --set texts go in first, in the order of the command line, and the --remove names after
  // them. How the two options were mixed on the command line is not kept, so "--remove title --set
  // title=X" is handed over set first.
  for (const std::string& text : sets) {
    std::string error;
    if (!zolmp3::cli::AddSet(text, &options.edits, &error)) return UsageError(error);
  }
  for (const std::string& name : removes) {
    std::string error;
    if (!zolmp3::cli::AddRemove(name, &options.edits, &error)) return UsageError(error);
  }
  using zolmp3::cli::Id3v1Choice;
  // The IsMember check leaves only "keep" for the last branch.
  options.edits.id3v1 = id3v1 == "write"    ? Id3v1Choice::kWrite
                        : id3v1 == "remove" ? Id3v1Choice::kRemove
                                            : Id3v1Choice::kKeep;
  // Asked only now that the sets, the removes and the ID3v1 choice are in `edits`; taken earlier,
  // it would miss them and the checks below would judge an unfinished set of options.
  const bool writing = options.edits.writes();
  if (options.check && (writing || !copy_tag.empty())) {
    return UsageError("--check only reads; it does not go with --set or --copy-tag");
  }
  // A dry run with nothing to change is refused, as it would otherwise look like an ordinary
  // listing of the files.
  if (options.edits.dry_run && !writing) {
    return UsageError(
        "--dry-run shows what --set, --remove, --strip, --id3v2-version or --id3v1 "
        "would change; none was given");
  }
  // The vector is empty when the option was not given, and `copy_tag` in the options then stays
  // unset.
  if (copy_tag.size() == 2) options.copy_tag.emplace(copy_tag[0], copy_tag[1]);
  // A run may do without paths if --copy-tag gives it work. The two checks after this one matter
  // for that case: edits and picture options apply to the PATH files, so they still need some.
  if (options.paths.empty() && !options.copy_tag) return UsageError("no PATH given");
  if (options.paths.empty() && writing) {
    return UsageError("--set needs the files to write");
  }
  if (options.paths.empty() && (options.pictures.writes() || options.pictures.extract_dir)) {
    return UsageError("the picture options need the files to work on");
  }
  // Past a file-size limit a write then fails with EFBIG, a failed save, instead of the signal
  // ending the tool with the temporary left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // Made after the last usage check, so the early returns above never involve it, and it outlives
  // the run that gets a pointer to it.
  zolmp3::cli::SignalStop stop;
  const int status = zolmp3::cli::RunTool(options, &stop);
  stop.Finish();
  // Zero means that no signal asked for a stop. It is read after Finish, and a stop by signal goes
  // to EndBy before the run's own status would be returned.
  if (const int signal_number = stop.requested().load(); signal_number != 0) {
    zolmp3::cli::SignalStop::EndBy(signal_number);
  }
  return status;
}
