/*
 * Measures how close duration readers and stream checkers come to what is known about a corpus of
 * MPEG audio files, and prints the results as tables. External tools, tag libraries and the
 * project's own classes are wrapped in two kinds of callable, one giving seconds and one giving
 * findings. Durations are compared with a full libmad decode, findings with the damage recorded
 * for each file. Tool messages are first translated into the corpus's problem kinds through phrase
 * tables, so a match rests on the kind first and the byte offset second. Both printers also return
 * their tallies, in the order the peers were added.
 */
#include "accuracy.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "Mp3Info.h"
#include "Mp3Stream.h"
#include "ZolID3Tag.h"
#include "fixtures.h"
#include "report.h"

namespace zolmp3::bench {
namespace {

using test::CorpusEntry;
using test::ProblemKind;

constexpr unsigned kToolJobs = 4;

// The pointers refer to the corpus's own entries, so the list is for use while the corpus lives.
// Both printers and both batch readers go through this filter, which keeps them on the same set of
// files.
std::vector<const CorpusEntry*> WithAudio(const test::StreamCorpus& corpus) {
  std::vector<const CorpusEntry*> entries;
  for (const CorpusEntry& entry : corpus.entries()) {
    if (entry.has_audio) entries.push_back(&entry);
  }
  return entries;
}

// stod reads a leading number and ignores what follows, so "12.34\n" gives 12.34. Text that starts
// with no number, such as "N/A" or the "-" that Mutagen prints, throws and becomes no figure, as
// does a value out of double's range.
std::optional<double> ParseSeconds(const std::string& text) {
  try {
    std::size_t used = 0;
    const double value = std::stod(text, &used);
    return used == 0 ? std::nullopt : std::optional<double>(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ffprobe's format duration of every file, four processes at a time (most of its time is its
// own start), looked up by path afterwards.
DurationReader Ffprobe(const test::StreamCorpus& corpus) {
  const std::vector<const CorpusEntry*> entries = WithAudio(corpus);
  auto seconds = std::make_shared<std::map<std::string, std::optional<double>>>();
  // Sized before the threads start and not resized after, so each worker can write its own slots
  // without a lock.
  std::vector<std::optional<double>> found(entries.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < kToolJobs; ++i) {
    threads.emplace_back([&] {
      // The atomic increment hands each index to exactly one worker. A worker stops at the first
      // index past the end, so the threads share the load however long single files take.
      for (std::size_t k; (k = next++) < entries.size();) {
        const test::CommandResult result = test::RunCommand(
            "ffprobe -v quiet -show_entries format=duration -of default=nw=1:nk=1 " +
            test::ShellQuoted(entries[k]->path.string()));
        // A failed run leaves the slot empty, which later shows as "no figure" rather than as zero
        // seconds.
        if (result.succeeded) found[k] = ParseSeconds(result.output);
      }
    });
  }
  // The joins must come before `found` is read, and before this function returns, because the
  // workers hold references to its locals. The map is filled by this thread alone, since
  // concurrent inserts into a std::map would race.
  for (std::thread& thread : threads) thread.join();
  for (std::size_t k = 0; k < entries.size(); ++k) (*seconds)[entries[k]->path.string()] = found[k];
  // The shared pointer keeps the map alive after this function returns and lets copies of the
  // std::function share it. A path that is not in the map yields an empty optional.
  return [seconds](const CorpusEntry& entry) { return (*seconds)[entry.path.string()]; };
}

// mutagen's length of every file, from one Python process.
DurationReader Mutagen(const test::StreamCorpus& corpus) {
  const std::vector<const CorpusEntry*> entries = WithAudio(corpus);
  // The script sits in single quotes for the shell and so uses only double quotes itself. It
  // prints one line per path, "-" on an exception, because results are paired with files by
  // position: if the second of three files fails, the third line still belongs to the third file.
  std::string command =
      "/usr/bin/python3 -c 'import sys, mutagen.mp3\n"
      "for path in sys.argv[1:]:\n"
      "    try: print(mutagen.mp3.MP3(path).info.length)\n"
      "    except Exception: print(\"-\")'";
  for (const CorpusEntry* entry : entries) command += " " + test::ShellQuoted(entry->path.string());
  const std::vector<std::string> lines = test::Lines(test::RunCommand(command).output);
  auto seconds = std::make_shared<std::map<std::string, std::optional<double>>>();
  // With fewer lines than files, for instance when Python could not import mutagen, the remaining
  // files get no entry and are reported as having no figure.
  for (std::size_t k = 0; k < entries.size() && k < lines.size(); ++k)
    (*seconds)[entries[k]->path.string()] = ParseSeconds(lines[k]);
  return [seconds](const CorpusEntry& entry) { return (*seconds)[entry.path.string()]; };
}

std::optional<double> TagLibLength(const CorpusEntry& entry) {
  const TagLib::FileRef ref(entry.path.c_str(), true, TagLib::AudioProperties::Accurate);
  if (ref.isNull() || ref.audioProperties() == nullptr) return std::nullopt;
  // Dividing by a double keeps the milliseconds: 30015 becomes 30.015, not 30.
  return ref.audioProperties()->lengthInMilliseconds() / 1000.0;
}

std::optional<double> Mp3InfoTime(const CorpusEntry& entry) {
  CMp3Info info;
  // Any load result but 1 counts as no figure, so a failed load is tallied under "no figure" and
  // not as a large error.
  if (info.LoadMp3(test::Wide(entry.path)) != 1) return std::nullopt;
  const auto* header = static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
  if (header == nullptr) return std::nullopt;
  return header->time;
}

std::optional<double> ZolId3TagPlayTime(const CorpusEntry& entry) {
  CZolID3Tag tag;
  if (tag.LoadMp3(test::Wide(entry.path)) != 1) return std::nullopt;
  const _music_header_t* header = tag.GetMusicHeader();
  // The header has its own validity flag besides the load result; without this check a play time
  // from an unfilled header could enter the comparison.
  if (header == nullptr || header->valid != 1) return std::nullopt;
  return header->play_time;
}

// CMp3Stream's duration of the frames as a decoder plays them: its exact duration with the
// encoder's delay and padding put back where it left them out (gapless), and the VBR header
// frame, which libmad plays as a frame of silence.
std::optional<double> StreamDuration(const CorpusEntry& entry) {
  CMp3Stream stream;
  if (stream.LoadMp3(test::Wide(entry.path)) != 1 || !stream.has_audio()) return std::nullopt;
  // Held as a double so that the sample counts below are divided without truncation. With 576
  // samples of delay and 1000 of padding at 44100 Hz, the gapless branch adds 1576 / 44100, about
  // 0.036 s; a header frame of 1152 samples adds another 0.026 s.
  const double rate = stream.sample_rate_hz();
  double seconds = stream.duration_seconds();
  if (stream.gapless()) {
    seconds += (stream.encoder_delay_samples() + stream.encoder_padding_samples()) / rate;
  }
  if (stream.vbr_header() != CMp3Stream::VbrHeader::kNone) {
    seconds += stream.samples_per_frame() / rate;
  }
  return seconds;
}

// The corpus's name for what CMp3Stream reports.
std::vector<ProblemKind> CorpusKinds(CMp3Stream::ProblemKind kind) {
  using K = CMp3Stream::ProblemKind;
  // An empty list matches no damage in the corpus, yet StreamCheck still records the finding, so
  // on a clean file it counts as a false alarm. A kind without a case here ends in the empty list
  // below and could not be credited as found.
  switch (kind) {
    case K::kNoAudio:
      return {};
    case K::kJunkBefore:
      return {ProblemKind::kJunkBefore};
    case K::kJunkInside:
      return {ProblemKind::kJunkInside};
    case K::kJunkAfter:
      return {ProblemKind::kJunkAfter};
    case K::kLostSync:
      return {ProblemKind::kLostSync};
    case K::kTruncatedFrame:
      return {ProblemKind::kTruncatedLastFrame};
    case K::kFrameCrcMismatch:
      return {ProblemKind::kCrcMismatch};
    case K::kLameTagCrcMismatch:
      return {ProblemKind::kLameTagCrcMismatch};
    case K::kFrameCountMismatch:
      return {ProblemKind::kXingCountMismatch};
    case K::kVersionChange:
      return {ProblemKind::kVersionChange};
    case K::kLayerChange:
      return {ProblemKind::kLayerChange};
    case K::kSampleRateChange:
      return {ProblemKind::kSampleRateChange};
  }
  return {};
}

CheckReport StreamCheck(const CorpusEntry& entry) {
  CheckReport report;
  CMp3Stream stream;
  // A failed load only marks the report as unread; problems the stream lists are still collected,
  // so the two results are independent.
  if (stream.LoadMp3(test::Wide(entry.path)) != 1 || !stream.has_audio()) report.read = false;
  for (const CMp3Stream::Problem& problem : stream.problems()) {
    report.findings.push_back(
        {CorpusKinds(problem.kind), problem.offset_bytes,
         std::string(CMp3Stream::ProblemName(problem.kind)) + ": " + problem.detail});
  }
  return report;
}

// What a checker's message means, by a piece of its text.
struct Meaning {
  const char* text;
  // Several kinds mean that the wording alone cannot tell them apart. Mp3check branches on the
  // first one, so the order within a list matters there and the list must not be empty.
  std::vector<ProblemKind> kinds;
};

// The table is static because MeaningOf returns pointers into it. The search is case-sensitive,
// which keeps "Garbage at the end" from matching the longer message with "garbage at the end".
const std::vector<Meaning>& Mp3valMeanings() {
  static const std::vector<Meaning> meanings = {
      {"Garbage at the beginning", {ProblemKind::kJunkBefore}},
      {"resynchronized",
       {ProblemKind::kJunkBefore, ProblemKind::kJunkInside, ProblemKind::kLostSync}},
      {"truncated or there is garbage at the end",
       {ProblemKind::kTruncatedLastFrame, ProblemKind::kJunkAfter}},
      {"Garbage at the end", {ProblemKind::kJunkAfter}},
      {"Wrong CRC", {ProblemKind::kCrcMismatch}},
      {"Wrong number of MPEG frames specified in Xing", {ProblemKind::kXingCountMismatch}},
      {"Different MPEG versions or layers",
       {ProblemKind::kVersionChange, ProblemKind::kLayerChange}},
  };
  return meanings;
}

// Order matters: a line such as "sync error (frame too long)" contains two of these texts. The
// specific "frame too long" and "frame too short" stand before "sync error", so the general entry
// is reached only when neither applies.
const std::vector<Meaning>& Mp3checkMeanings() {
  static const std::vector<Meaning> meanings = {
      {"junk before first frame", {ProblemKind::kJunkBefore}},
      {"junk after last frame", {ProblemKind::kJunkAfter}},
      {"frame too long", {ProblemKind::kJunkInside}},
      {"frame too short", {ProblemKind::kLostSync}},
      {"sync error", {ProblemKind::kJunkInside, ProblemKind::kLostSync}},
      {"file truncated", {ProblemKind::kTruncatedLastFrame}},
      {"crc error", {ProblemKind::kCrcMismatch}},
      {"layer switching", {ProblemKind::kLayerChange}},
      {"version switching", {ProblemKind::kVersionChange}},
      {"sampling frequency switching", {ProblemKind::kSampleRateChange}},
  };
  return meanings;
}

// The first entry found in the line wins, so the table's order is its precedence. Null means the
// line carries no known message, and the callers skip it.
const Meaning* MeaningOf(const std::string& line, const std::vector<Meaning>& meanings) {
  for (const Meaning& meaning : meanings) {
    if (line.find(meaning.text) != std::string::npos) return &meaning;
  }
  return nullptr;
}

// The number behind the first (or last) "marker" in `line`, read in base 16.
std::optional<std::uint64_t> HexAfter(const std::string& line, const std::string& marker,
                                      bool last = false) {
  const std::size_t at = last ? line.rfind(marker) : line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  try {
    // stoull stops at the first character that is not a hex digit, so "1a2f): ..." behind the
    // marker "(offset 0x" gives 6703. It throws when no digit follows or the value overflows, and
    // the finding then has no offset.
    return std::stoull(line.substr(at + marker.size()), nullptr, 16);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

CheckReport Mp3val(const CorpusEntry& entry) {
  CheckReport report;
  const std::string output =
      test::RunCommand("mp3val -si " + test::ShellQuoted(entry.path.string()) + " 2>&1").output;
  for (const std::string& line : test::Lines(output)) {
    // This line sets the flag without being a finding itself, as its text is not in the table; it
    // has to be tested before lines without a meaning are skipped.
    if (line.find("Unknown file format") != std::string::npos) report.read = false;
    const Meaning* meaning = MeaningOf(line, Mp3valMeanings());
    if (meaning == nullptr) continue;
    // The message without the "WARNING: "path" (offset ...): " in front.
    const std::size_t colon = line.find(": ", line.rfind('"'));
    // The search for the colon starts at the last quote, so a ": " inside the quoted path is not
    // taken for the end of the prefix. Without a quote the search starts at npos and finds
    // nothing, and the whole line is kept.
    const std::string message = colon == std::string::npos ? line : line.substr(colon + 2);
    report.findings.push_back({meaning->kinds, HexAfter(line, "(offset 0x"), message});
  }
  return report;
}

// Lines are read in order because one message spans several: the "parameter switching at 0x" line
// holds the offset, and the layer, version or frequency lines after it say what changed. That
// offset stays in use until another such line replaces it.
CheckReport Mp3check(const CorpusEntry& entry) {
  CheckReport report;
  const std::string output =
      test::RunCommand("mp3check -e " + test::ShellQuoted(entry.path.string()) + " 2>&1").output;
  std::optional<std::uint64_t> switching_at;  // of the "constant parameter switching" line
  for (const std::string& line : test::Lines(output)) {
    if (line.find("not an audio mpeg stream") != std::string::npos) report.read = false;
    if (line.find("parameter switching at 0x") != std::string::npos)
      switching_at = HexAfter(line, "at 0x");
    const Meaning* meaning = MeaningOf(line, Mp3checkMeanings());
    if (meaning == nullptr) continue;
    std::optional<std::uint64_t> offset;
    if (meaning->kinds.front() == ProblemKind::kJunkBefore) {
      offset = 0;  // it counts the junk from the file's start
    } else if (line.find("switching") != std::string::npos) {
      offset = switching_at;
    } else {
      // "sync error (frame too long) at X, skipping N bytes at Y": the junk is at Y.
      offset = HexAfter(line, "at 0x", meaning->kinds.front() == ProblemKind::kJunkInside);
    }
    // The space in the search text matters: the colon in "0:03" has none behind it, so the time is
    // passed over and the cut falls at the end of the prefix.
    const std::size_t colon = line.find(": ");  // behind "frame   116/ 0:03"
    report.findings.push_back(
        {meaning->kinds, offset, colon == std::string::npos ? line : line.substr(colon + 2)});
  }
  return report;
}

// Matching does not use a finding up. One ambiguous message can therefore answer several problems
// of a file, for example both junk inside and lost sync.
bool Means(const Finding& finding, ProblemKind kind) {
  return std::find(finding.kinds.begin(), finding.kinds.end(), kind) != finding.kinds.end();
}

std::string Hex(std::uint64_t value) {
  // At most 19 characters are needed: "0x", 16 digits for 64 bits and the terminator.
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

void AccuracyPeers::AddDurationReader(std::string name, DurationReader read) {
  readers_.push_back({std::move(name), std::move(read)});
}

void AccuracyPeers::AddProblemChecker(std::string name, ProblemChecker check) {
  checkers_.push_back({std::move(name), std::move(check)});
}

// ffprobe and mutagen run over the whole corpus right here, so this call is slow and their readers
// afterwards only look results up. The other peers do their work when called for an entry.
AccuracyPeers DefaultPeers(const test::StreamCorpus& corpus) {
  AccuracyPeers peers;
  peers.AddDurationReader("ffprobe", Ffprobe(corpus));
  peers.AddDurationReader("mutagen", Mutagen(corpus));
  peers.AddDurationReader("TagLib", &TagLibLength);
  peers.AddDurationReader("CMp3Info time", &Mp3InfoTime);
  peers.AddDurationReader("CZolID3Tag play_time", &ZolId3TagPlayTime);
  peers.AddDurationReader("CMp3Stream", &StreamDuration);
  peers.AddProblemChecker("mp3val", &Mp3val);
  peers.AddProblemChecker("mp3check", &Mp3check);
  peers.AddProblemChecker("CMp3Stream", &StreamCheck);
  return peers;
}

std::vector<DurationTally> PrintDurationAccuracy(const test::StreamCorpus& corpus,
                                                 const AccuracyPeers& peers) {
  std::printf("\nduration accuracy: each reader's figure minus libmad's full decode (s)\n");
  std::vector<std::string> header = {"file", "libmad s"};
  for (const auto& reader : peers.readers()) header.push_back(reader.name);
  TextTable table(header);
  const std::size_t count = peers.readers().size();
  // These vectors run parallel to peers.readers(): index i is the same reader in each of them and
  // in the table's columns.
  std::vector<int> over_frame(count, 0), over_tenth(count, 0), none(count, 0);
  std::vector<std::vector<std::string>> over_files(count);
  std::size_t files = 0;
  for (const CorpusEntry* entry : WithAudio(corpus)) {
    const test::DecodedFigures decoded = test::DecodeWithLibmad(entry->path);
    // Without a decoded frame there is no reference duration and no sample rate to divide by, so
    // the file is left out of the rows and of the total.
    if (decoded.frames == 0) continue;
    ++files;
    // One frame of the file's own layout: 1152 samples (MPEG-2/2.5 Layer III: 576, Layer I: 384).
    const double frame = test::SamplesPerFrame(entry->version, entry->layer) /
                         static_cast<double>(decoded.sample_rate);
    std::vector<std::string> row = {entry->name, Fixed(decoded.seconds, 3)};
    for (std::size_t i = 0; i < count; ++i) {
      const std::optional<double> seconds = peers.readers()[i].read(*entry);
      if (!seconds) {
        // A missing figure counts here alone and not as an error, so the three summary rows have
        // to be read together.
        ++none[i];
        row.push_back("-");
        continue;
      }
      // Positive means the reader reports more than libmad played. The microsecond added to the
      // limit below absorbs rounding: at 44100 Hz a frame of 1152 samples lasts 0.026122 s, and a
      // difference of just that much must not count as over.
      const double error = *seconds - decoded.seconds;
      // A reader that leaves out the Info frame, which libmad plays as silence, is off by
      // exactly one frame: not more.
      const bool over = std::fabs(error) > frame + 1e-6;
      over_frame[i] += over ? 1 : 0;
      if (over) over_files[i].push_back(entry->name + " " + Fixed(error / frame, 1) + " frames");
      // A fixed limit, independent of the frame length; at 44100 Hz with 1152 samples it is about
      // 3.8 frames.
      over_tenth[i] += std::fabs(error) > 0.1 ? 1 : 0;
      row.push_back((error >= 0 ? "+" : "") + Fixed(error, 3));
    }
    table.AddRow(row);
  }
  auto summary = [&](const std::string& what, const std::vector<int>& values) {
    std::vector<std::string> row = {what, ""};
    for (int value : values) row.push_back(std::to_string(value));
    table.AddRow(row);
  };
  table.AddRow({});
  summary("off by more than one frame, of " + std::to_string(files), over_frame);
  summary("off by more than 0.1 s", over_tenth);
  summary("no figure", none);
  table.Print();
  std::vector<DurationTally> tallies;
  for (std::size_t i = 0; i < count; ++i) {
    // The values are matched to DurationTally's fields by position, and four of them are ints, so
    // a changed field order would still compile but mix up the counts.
    tallies.push_back({peers.readers()[i].name, over_frame[i], over_tenth[i], none[i],
                       static_cast<int>(files), over_files[i]});
  }
  return tallies;
}

std::vector<CheckTally> PrintProblemsFound(const test::StreamCorpus& corpus,
                                           const AccuracyPeers& peers) {
  std::printf(
      "\nproblems found: what each checker reports against each file's damage "
      "(found@its offset, '=' where the offset is the damage's own)\n");
  std::vector<std::string> header = {"file", "damage"};
  for (const auto& checker : peers.checkers()) header.push_back(checker.name);
  TextTable table(header);
  // Totals for the printed summary; the per-problem results that callers receive are gathered in
  // `each`, under the same checker index.
  struct Tally {
    int found = 0, at_offset = 0, missed = 0, false_alarm_files = 0, unread = 0;
  };
  std::vector<Tally> tallies(peers.checkers().size());
  std::vector<CheckTally> each(peers.checkers().size());
  for (std::size_t c = 0; c < each.size(); ++c) each[c].name = peers.checkers()[c].name;
  int problems = 0, clean_files = 0;
  for (const CorpusEntry* entry : WithAudio(corpus)) {
    std::vector<CheckReport> reports;
    // Each checker runs once per file, as it may start a process; its report is then reused for
    // every problem of that file.
    for (const auto& checker : peers.checkers()) reports.push_back(checker.check(*entry));
    for (std::size_t c = 0; c < reports.size(); ++c) tallies[c].unread += reports[c].read ? 0 : 1;
    if (entry->clean()) {
      ++clean_files;
      std::vector<std::string> row = {entry->name, "none"};
      bool any = false;
      for (std::size_t c = 0; c < reports.size(); ++c) {
        const auto& findings = reports[c].findings;
        any |= !findings.empty();
        // Counts files, not messages: five findings on one clean file add one. Surplus findings on
        // damaged files are not counted as false alarms anywhere.
        tallies[c].false_alarm_files += findings.empty() ? 0 : 1;
        row.push_back(findings.empty() ? "-" : "false: " + findings.front().text.substr(0, 40));
      }
      // A clean file gets a row only if some checker complained, but it is in the clean total
      // either way.
      if (any) table.AddRow(row);
      continue;
    }
    for (const test::StreamProblem& problem : entry->problems) {
      ++problems;
      std::vector<std::string> row = {
          entry->name,
          std::string(test::ProblemKindName(problem.kind)) + "@" + Hex(problem.offset)};
      for (std::size_t c = 0; c < reports.size(); ++c) {
        const Finding* match = nullptr;
        for (const Finding& finding : reports[c].findings) {
          if (!Means(finding, problem.kind)) continue;
          // The first finding of the right kind is kept until one at the exact offset replaces it.
          // For damage at 0x400 and findings at 0x3f0, 0x400 and 0x500, the match is the second. A
          // finding without an offset compares unequal and so is never exact.
          if (match == nullptr || finding.offset == problem.offset) match = &finding;
        }
        // One value is pushed per problem whether or not it was found, so the same index means the
        // same problem for all checkers.
        each[c].found.push_back(match != nullptr);
        each[c].at_offset.push_back(match != nullptr && match->offset == problem.offset);
        if (match == nullptr) {
          ++tallies[c].missed;
          row.push_back(reports[c].read ? "missed" : "missed (not read)");
          continue;
        }
        ++tallies[c].found;
        const bool exact = match->offset == problem.offset;
        tallies[c].at_offset += exact ? 1 : 0;
        row.push_back(exact ? "found@=" : match->offset ? "found@" + Hex(*match->offset) : "found");
      }
      table.AddRow(row);
    }
  }
  table.Print();
  std::printf("\n");
  TextTable totals({"checker", "found", "at the offset", "missed", "false alarms (files)",
                    "files with audio it did not read"});
  for (std::size_t c = 0; c < tallies.size(); ++c) {
    const Tally& tally = tallies[c];
    totals.AddRow({peers.checkers()[c].name,
                   std::to_string(tally.found) + " of " + std::to_string(problems),
                   std::to_string(tally.at_offset), std::to_string(tally.missed),
                   std::to_string(tally.false_alarm_files) + " of " + std::to_string(clean_files),
                   std::to_string(tally.unread)});
  }
  totals.Print();
  for (std::size_t c = 0; c < each.size(); ++c) {
    // The per-problem vectors were filled in the loop; the false alarms are known only after the
    // last file.
    each[c].false_alarm_files = tallies[c].false_alarm_files;
    each[c].clean_files = clean_files;
  }
  return each;
}

}  // namespace zolmp3::bench
