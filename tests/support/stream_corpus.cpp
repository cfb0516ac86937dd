/*
 * Builds MPEG audio test files with external encoders and by hand, keeps a record of what each
 * file holds, and measures such files with libmad. Constructing a StreamCorpus takes the
 * directory's lock, then either loads an earlier run's manifest or runs Generate and Save.
 * Generate makes the WAV inputs first, because the recipes read them, then runs the recipes in
 * parallel. Each recipe describes its file in a CorpusEntry and hands it with the bytes to Finish,
 * which writes the file and fills in what has to be read from the bytes. DecodeWithLibmad,
 * ReadXingFrame and SetCrcWithMad need no StreamCorpus.
 */
#include "stream_corpus.h"

#include <fcntl.h>
#include <mad.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "id3v2/frame_header.h"
#include "id3v2/tag_header.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Bumped whenever a recipe changes, so that a cached corpus from older code is made anew.
constexpr int kGeneratorVersion = 6;
// Save puts this in place last, after all corpus files are written, so Load takes its absence as
// "nothing usable here".
constexpr const char* kManifest = "corpus.json";
// The most threads ParallelFor starts at a time, and so the most encoder processes a corpus run
// has going at once.
constexpr unsigned kJobs = 4;

// 48 kHz at 128 kbit/s: every Layer III frame is 384 bytes, with no padding, so frame
// boundaries of such a stream are known without reading it.
constexpr std::size_t kFixedFrameBytes = 384;

// Value and name are paired, so the lookups do not depend on the enum's order. The names go into
// the manifest: a kind missing here is saved as "unknown", which FromJson then refuses, and a
// renamed kind makes older manifests unreadable unless kGeneratorVersion is raised too.
constexpr std::array<std::pair<ProblemKind, const char*>, 11> kProblemNames = {{
    {ProblemKind::kJunkBefore, "junk_before"},
    {ProblemKind::kJunkInside, "junk_inside"},
    {ProblemKind::kJunkAfter, "junk_after"},
    {ProblemKind::kLostSync, "lost_sync"},
    {ProblemKind::kTruncatedLastFrame, "truncated_last_frame"},
    {ProblemKind::kCrcMismatch, "crc_mismatch"},
    {ProblemKind::kLameTagCrcMismatch, "lame_tag_crc_mismatch"},
    {ProblemKind::kXingCountMismatch, "xing_count_mismatch"},
    {ProblemKind::kVersionChange, "version_change"},
    {ProblemKind::kLayerChange, "layer_change"},
    {ProblemKind::kSampleRateChange, "sample_rate_change"},
}};
// Indexed by the numeric value of TagKind, and IndexOf's result is cast back to it, so the order
// here must be the enum's order.
constexpr std::array<const char*, 4> kTagNames = {"id3v2", "id3v1", "apev2", "lyrics3"};
// Tied to the order of RateMode in the same way as kTagNames is to TagKind.
constexpr std::array<const char*, 5> kRateModeNames = {"none", "cbr", "vbr", "abr", "free"};

// The sampling rates of the MPEG versions do not overlap, so the rate alone decides: 44100 gives
// 1, 22050 gives 2, and 11025 gives 25, which stands for MPEG-2.5.
int VersionOfRate(std::uint32_t rate) {
  if (rate >= 32000) return 1;
  return rate >= 16000 ? 2 : 25;
}

// The rate as lame's --resample is given it: 48000 becomes "48", 44100 "44.1" and 11025 "11.025".
std::string KiloHertz(std::uint32_t rate) {
  std::string text = std::to_string(rate / 1000);
  // A remainder of zero must skip this block: the loop that strips trailing zeros relies on a
  // non-zero digit to stop at.
  if (rate % 1000 != 0) {
    std::string fraction = std::to_string(rate % 1000);
    // Leading zeros are restored before trailing ones are stripped. For 22050 the remainder 50
    // becomes "050" and then "05", giving "22.05"; without the padding it would come out as
    // "22.5".
    fraction.insert(0, 3 - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

// The encoders' input: a tone on the left and pink noise on the right (noise alone in mono),
// so that VBR modes vary their rate.
struct WavSpec {
  std::uint32_t rate;
  std::uint32_t channels;
  // Counted per channel, as sox's synth length and soxi -s count, so a stereo file holds twice as
  // many values.
  std::uint64_t samples;
  // The name carries all three figures and so serves as the input's identity: MakeWav writes under
  // it and Context::Wav compares by it.
  std::string Name() const {
    return "in_" + std::to_string(rate) + "_" + std::to_string(channels) + "_" +
           std::to_string(samples) + ".wav";
  }
};

// A number of samples, not of seconds: Seconds(44100, 3) is 132300. The cast drops any fraction.
constexpr std::uint64_t Seconds(std::uint32_t rate, double seconds) {
  return static_cast<std::uint64_t>(rate * seconds);
}

// Each shape a recipe uses needs a row here, since MakeWav runs over this list alone. The rows and
// the named constants further down have to be changed together.
const std::vector<WavSpec>& Inputs() {
  static const std::vector<WavSpec> inputs = {
      {44100, 2, Seconds(44100, 3)},  {44100, 1, Seconds(44100, 3)},
      {44100, 2, Seconds(44100, 10)}, {44100, 2, 500},
      {48000, 2, Seconds(48000, 3)},  {32000, 2, Seconds(32000, 2)},
      {22050, 2, Seconds(22050, 3)},  {16000, 1, Seconds(16000, 3)},
      {24000, 2, Seconds(24000, 2)},  {8000, 1, Seconds(8000, 3)},
      {11025, 1, Seconds(11025, 3)},  {12000, 1, Seconds(12000, 2)},
  };
  return inputs;
}

// Each word is quoted by itself, so spaces and shell characters in paths and options reach the
// program as they are. The redirection stands outside the quotes and joins error messages to the
// captured output.
std::string Command(const std::vector<std::string>& words) {
  std::string command;
  for (const std::string& word : words) command += (command.empty() ? "" : " ") + ShellQuoted(word);
  return command + " 2>&1";
}

// A failed command becomes an exception that carries the command line and its output, which
// ParallelFor takes from the worker thread to the caller. On success the output is returned, which
// MakeWav uses to read soxi's figure.
std::string Run(const std::vector<std::string>& words) {
  const std::string command = Command(words);
  const CommandResult result = RunCommand(command);
  if (!result.succeeded)
    throw std::runtime_error("corpus: failed: " + command + "\n" + result.output);
  return result.output;
}

// Where a recipe makes its file and its intermediates.
struct Context {
  fs::path dir;   // the corpus files
  fs::path work;  // intermediates

  // Gives the path of an input without making it; Generate has made all of them before a recipe
  // runs. A shape that is not in Inputs is reported here as a programming error, rather than later
  // as an encoder failing on a missing file.
  fs::path Wav(std::uint32_t rate, std::uint32_t channels, std::uint64_t samples) const {
    const WavSpec shape{rate, channels, samples};
    const auto& inputs = Inputs();
    const bool listed = std::any_of(inputs.begin(), inputs.end(), [&](const WavSpec& input) {
      return input.Name() == shape.Name();
    });
    if (!listed) throw std::logic_error("corpus: no input " + shape.Name());
    return work / shape.Name();
  }
};

// Synthesises one 16-bit input and then asks soxi for its length. Calls for different shapes may
// run in parallel, as each writes its own file.
void MakeWav(const Context& context, const WavSpec& shape) {
  const fs::path path = context.work / shape.Name();
  // -R: sox seeds its noise the same way every time, so that the corpus is the same every run.
  std::vector<std::string> words = {"sox",   "-R",
                                    "-r",    std::to_string(shape.rate),
                                    "-c",    std::to_string(shape.channels),
                                    "-n",    "-b",
                                    "16",    path.string(),
                                    "synth", std::to_string(shape.samples) + "s"};
  // synth takes one generator per channel, in channel order, so stereo needs two of them: the 440
  // Hz sine for the left and the noise for the right.
  if (shape.channels == 2) {
    words.insert(words.end(), {"sine", "440", "pinknoise"});
  } else {
    words.push_back("pinknoise");
  }
  words.insert(words.end(), {"vol", "0.4"});
  Run(words);
  // The length is the encoders' exact truth: make sure sox wrote what was asked.
  const std::string counted = Run({"soxi", "-s", path.string()});
  // stoull stops at the line end behind the number, and throws by itself if the output does not
  // begin with a number.
  if (std::stoull(counted) != shape.samples)
    throw std::runtime_error("corpus: sox wrote " + counted + " samples to " + path.string());
}

// lame on one of the inputs at its own sampling frequency (no resampling, so the input's length
// is the stream's exact length).
Bytes Lame(const Context& context, const WavSpec& input, const std::vector<std::string>& options,
           const std::string& out_name) {
  // Recipes run at the same time and share the work directory, so out_name must be unique among
  // all recipes, across lame, twolame and ffmpeg.
  const fs::path out = context.work / out_name;
  std::vector<std::string> words = {"lame", "--quiet", "--noreplaygain", "--resample",
                                    KiloHertz(input.rate)};
  // The caller's options go before the two paths, which must come last, input first.
  words.insert(words.end(), options.begin(), options.end());
  words.push_back(context.Wav(input.rate, input.channels, input.samples).string());
  words.push_back(out.string());
  Run(words);
  // The stream is handed back in memory so that a recipe can cut, alter or join it before Finish
  // writes the corpus file.
  return ReadFile(out);
}

Bytes Twolame(const Context& context, const WavSpec& input, const std::vector<std::string>& options,
              const std::string& out_name) {
  // The contract is that of Lame: a unique out_name in the work directory, options before the
  // paths, and the bytes read back. No rate is passed, so the input has to be at a rate that Layer
  // II supports.
  const fs::path out = context.work / out_name;
  std::vector<std::string> words = {"twolame", "--quiet"};
  words.insert(words.end(), options.begin(), options.end());
  words.push_back(context.Wav(input.rate, input.channels, input.samples).string());
  words.push_back(out.string());
  Run(words);
  return ReadFile(out);
}

// ffmpeg with no ID3v2 tag of its own in front.
Bytes Ffmpeg(const Context& context, const WavSpec& input, const std::vector<std::string>& options,
             const std::string& out_name) {
  const fs::path out = context.work / out_name;
  // -nostdin and -y keep ffmpeg from waiting for an answer, as when the output exists already;
  // -map_metadata -1 keeps the input's metadata out of the result.
  std::vector<std::string> words = {"ffmpeg",
                                    "-nostdin",
                                    "-v",
                                    "error",
                                    "-y",
                                    "-i",
                                    context.Wav(input.rate, input.channels, input.samples).string(),
                                    "-map_metadata",
                                    "-1"};
  // ffmpeg applies options to the next file named, so these have to stand between the input and
  // the output to act on the encoding.
  words.insert(words.end(), options.begin(), options.end());
  words.push_back(out.string());
  Run(words);
  return ReadFile(out);
}

// Fills in what follows from the input alone. The rate mode is left to the recipe, and so is the
// layer where a recipe makes something other than Layer III.
CorpusEntry Entry(const std::string& name, const std::string& what, const std::string& maker,
                  const WavSpec& input) {
  CorpusEntry entry;
  entry.name = name + ".mp3";
  entry.what = what;
  entry.maker = maker;
  entry.version = VersionOfRate(input.rate);
  entry.sample_rate = input.rate;
  entry.channels = input.channels;
  // Holds for a stream of the whole input; recipes that join two streams or keep just the first
  // frames reset it.
  entry.input_samples = input.samples;
  return entry;
}

// The step every recipe ends in, or nearly so: it writes the file and completes the entry.
// audio_offset must be set before the call, because the Xing frame is looked for exactly there.
CorpusEntry Finish(const Context& context, CorpusEntry entry, const Bytes& bytes) {
  entry.path = context.dir / entry.name;
  WriteFile(entry.path, bytes);
  // lame leaves the Info frame out when it does not fit (32 kbit/s mono): the file tells.
  const auto xing = entry.has_audio ? ReadXingFrame(bytes, entry.audio_offset) : std::nullopt;
  entry.xing_frame = xing.has_value();
  // ReadXingFrame fills in the delay after it has found an encoder name, so the delay stands for
  // the presence of a LAME tag.
  entry.lame_tag = xing && xing->delay;
  // Zero means that the recipe gave no end, and the audio then runs to the end of the file.
  // Recipes with tags behind the audio must set the end themselves, or the tags would count as
  // audio.
  if (entry.audio_end == 0 && entry.has_audio) entry.audio_end = bytes.size();
  return entry;
}

// Compares whole words: "-V" is found in {"-V", "2"} but would not be in {"-V2"}.
bool HasOption(const std::vector<std::string>& options, const std::string& option) {
  return std::find(options.begin(), options.end(), option) != options.end();
}

// A plain lame file: the stream alone, its Info/Xing frame unless -t.
CorpusEntry LameFile(const Context& context, const std::string& name, const std::string& what,
                     const WavSpec& input, const std::vector<std::string>& options, RateMode mode) {
  // The entry's name serves twice: for lame's intermediate in the work directory and for the
  // finished file in the corpus directory.
  CorpusEntry entry = Entry(name, what, "lame", input);
  entry.rate_mode = mode;
  return Finish(context, entry, Lame(context, input, options, entry.name));
}

// Random bytes with no 0xFF in them: junk that holds no false sync.
Bytes Junk(std::size_t count, std::uint32_t seed) {
  Bytes junk = RandomBytes(count, seed);
  // A frame header starts with 0xFF, so without that byte no header can begin in the junk, not
  // even one that runs over its end into the stream.
  for (auto& byte : junk) byte = byte == 0xFF ? 0x5A : byte;
  return junk;
}

// The range is half open, [from, to), and is not checked: from <= to <= bytes.size() must hold.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// Each of these shapes has to equal a row of Inputs. Lengthening one here alone makes Context::Wav
// throw for every recipe that uses it.
const WavSpec kStereo44{44100, 2, Seconds(44100, 3)};
const WavSpec kMono44{44100, 1, Seconds(44100, 3)};
const WavSpec kLong44{44100, 2, Seconds(44100, 10)};
// Less than half of one MPEG-1 Layer III frame, which holds 1152 samples.
const WavSpec kTiny44{44100, 2, 500};
const WavSpec kStereo48{48000, 2, Seconds(48000, 3)};
const WavSpec kStereo32{32000, 2, Seconds(32000, 2)};
const WavSpec kStereo22{22050, 2, Seconds(22050, 3)};
const WavSpec kMono16{16000, 1, Seconds(16000, 3)};
const WavSpec kStereo24{24000, 2, Seconds(24000, 2)};
const WavSpec kMono8{8000, 1, Seconds(8000, 3)};
const WavSpec kMono11{11025, 1, Seconds(11025, 3)};
const WavSpec kMono12{12000, 1, Seconds(12000, 2)};

// The 48 kHz, 128 kbit/s stream without Info frame that the damaged files are cut from.
Bytes FixedStream(const Context& context, const std::string& name) {
  // A frame lasts 1152 / 48000 = 0.024 s, which at 128000 bit/s is 3072 bits or 384 bytes. With -t
  // the first audio frame is at offset 0, so frame n starts at n * 384. The name keeps the
  // intermediates of parallel recipes apart.
  Bytes stream = Lame(context, kStereo48, {"-t", "-b", "128"}, name + ".base.mp3");
  if (stream.size() % kFixedFrameBytes != 0)
    throw std::runtime_error("corpus: 48 kHz stream not in whole 384-byte frames");
  return stream;
}

// Takes the undamaged stream, since the frame count comes from its size. A recipe whose damage
// changes the number of playable frames corrects or resets the count afterwards.
CorpusEntry FixedEntry(const std::string& name, const std::string& what, const Bytes& stream) {
  CorpusEntry entry = Entry(name, what, "lame", kStereo48);
  entry.rate_mode = RateMode::kCbr;
  entry.frames = stream.size() / kFixedFrameBytes;
  return entry;
}

Bytes Id3v2TextFrame(int major, const std::string& id, const std::string& text) {
  // The leading zero is the text encoding byte and means ISO-8859-1, so the text must be in that
  // encoding.
  Bytes body = {0};
  body.insert(body.end(), text.begin(), text.end());
  return Id3v2Frame(major, id, body);
}

// A tag with a title and a JPEG picture (its markers, then noise) of `picture_bytes`.
Bytes Id3v2WithPicture(int major, std::size_t picture_bytes) {
  // picture_bytes counts the JPEG markers too and must be at least their 11 bytes, as the noise
  // fills up the rest.
  const std::string mime = "image/jpeg";
  Bytes body = {0};
  body.insert(body.end(), mime.begin(), mime.end());
  // The first of these zeros ends the MIME type; the 3 is the picture type.
  body.insert(body.end(), {0, 3, 0});  // front cover, empty description
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
  body.insert(body.end(), jpeg.begin(), jpeg.end());
  // Taken from RandomBytes and not from Junk, so 0xFF may occur in the picture. A reader has to
  // skip the tag by its size, as a search for a sync word could stop inside it.
  const Bytes noise = RandomBytes(picture_bytes - jpeg.size(), 77);
  body.insert(body.end(), noise.begin(), noise.end());
  const Bytes frames =
      Concat({Id3v2TextFrame(major, "TIT2", "Corpus picture"),
              Id3v2TextFrame(major, "TPE1", "Corpus artist"), Id3v2Frame(major, "APIC", body)});
  // The 64 zero bytes behind the last frame are the tag's padding.
  return Id3v2TagWithBody(Concat({frames, Bytes(64, 0)}), major);
}

// A Lyrics3 v2 block: fields of a 3-letter id and a 5-digit size, then the block's size in 6
// digits and "LYRICS200".
Bytes Lyrics3v2(const std::string& lyrics) {
  // Pads on the left with zeros: digits(20, 5) is "00020". The value must not need more digits
  // than the width, since the difference is unsigned.
  auto digits = [](std::size_t value, std::size_t width) {
    std::string text = std::to_string(value);
    return std::string(width - text.size(), '0') + text;
  };
  std::string block = "LYRICSBEGIN";
  block += "IND" + digits(2, 5) + "10";
  block += "LYR" + digits(lyrics.size(), 5) + lyrics;
  block += "ETT" + digits(12, 5) + "Corpus title";
  // The size is taken before the append, so it covers the block from LYRICSBEGIN up to but not
  // including the size field. With the 20 characters of "[00:01]Corpus lyrics" that is 11 + 10 +
  // 28 + 20 = 69, written as "000069LYRICS200".
  block += digits(block.size(), 6) + "LYRICS200";
  return Bytes(block.begin(), block.end());
}

// An APEv2 tag written behind the audio (before an ID3v1 tag) by mutagen.
void AddApev2(const fs::path& path) {
  // Changes the file in place, so it must be on disk already. The path is passed as an argument
  // instead of being put into the script, and so needs no escaping for Python.
  Run({"/usr/bin/python3", "-c",
       "import sys, mutagen.apev2 as a\n"
       "t = a.APEv2()\nt['Title'] = 'Corpus title'\nt['Artist'] = 'Corpus artist'\n"
       "t.save(sys.argv[1])",
       path.string()});
}

using Recipe = std::function<CorpusEntry(const Context&)>;

// Describes the corpus without making any of it: encoders run when Generate calls the recipes. The
// order of the list becomes the order of the entries.
std::vector<Recipe> Recipes() {
  std::vector<Recipe> recipes;
  auto lame = [&](std::string name, std::string what, WavSpec input,
                  std::vector<std::string> options, RateMode mode) {
    // Captures by value, here and in the helpers below, because the recipe is called after the
    // helper's parameters and this function's locals are gone.
    recipes.push_back([=](const Context& context) {
      return LameFile(context, name, what, input, options, mode);
    });
  };
  // MPEG-1 Layer III; the low CBR rates without Info frame are where id3lib's arithmetic fails.
  lame("cbr_032_mono", "lame -b 32 mono: its frames are too small for the Info frame", kMono44,
       {"-b", "32", "-m", "m"}, RateMode::kCbr);
  lame("cbr_040_mono_bare", "lame -b 40 mono, no Info frame", kMono44,
       {"-t", "-b", "40", "-m", "m"}, RateMode::kCbr);
  lame("cbr_048_bare", "lame -b 48 joint stereo, no Info frame", kStereo44, {"-t", "-b", "48"},
       RateMode::kCbr);
  lame("cbr_056_stereo_bare", "lame -b 56 stereo, no Info frame", kStereo44,
       {"-t", "-b", "56", "-m", "s"}, RateMode::kCbr);
  lame("cbr_064_joint", "lame -b 64 joint stereo", kStereo44, {"-b", "64", "-m", "j"},
       RateMode::kCbr);
  lame("cbr_128_stereo", "lame -b 128 stereo", kStereo44, {"-b", "128", "-m", "s"}, RateMode::kCbr);
  lame("cbr_128_bare", "lame -b 128 joint stereo, no Info frame", kStereo44, {"-t", "-b", "128"},
       RateMode::kCbr);
  // Dual channel codes two independent channels, but the stream still counts as having two
  // channels.
  lame("cbr_192_dual", "lame -b 192 dual channel", kStereo44, {"-b", "192", "-m", "d"},
       RateMode::kCbr);
  lame("cbr_320", "lame -b 320", kStereo44, {"-b", "320"}, RateMode::kCbr);
  lame("cbr_128_48k", "lame -b 128 at 48 kHz", kStereo48, {"-b", "128"}, RateMode::kCbr);
  lame("cbr_096_32k", "lame -b 96 at 32 kHz", kStereo32, {"-b", "96"}, RateMode::kCbr);
  lame("cbr_128_crc", "lame -b 128 -p: every frame CRC-protected", kStereo44, {"-b", "128", "-p"},
       RateMode::kCbr);
  lame("vbr_v2_xing", "lame -V 2, Xing frame", kStereo44, {"-V", "2"}, RateMode::kVbr);
  lame("vbr_v2_bare", "lame -V 2, no Xing frame", kStereo44, {"-t", "-V", "2"}, RateMode::kVbr);
  lame("vbr_v2_long_bare", "lame -V 2, 10 s, no Xing frame", kLong44, {"-t", "-V", "2"},
       RateMode::kVbr);
  lame("vbr_v6_mono_xing", "lame -V 6 mono, Xing frame", kMono44, {"-V", "6", "-m", "m"},
       RateMode::kVbr);
  lame("abr_096", "lame --abr 96", kStereo44, {"--abr", "96"}, RateMode::kAbr);
  lame("short_lame_500", "lame of 500 samples: a few frames and the Info frame", kTiny44,
       {"-b", "128"}, RateMode::kCbr);
  // A free-format header names no bit rate, so the frame length cannot be computed from it and has
  // to be found from the distance between headers.
  lame("free_400", "lame --freeformat -b 400", kStereo44, {"--freeformat", "-b", "400"},
       RateMode::kFree);
  // MPEG-2 and MPEG-2.5 Layer III: 576 samples a frame.
  lame("mpeg2_16k_cbr_32_mono", "lame -b 32 at 16 kHz mono (MPEG-2)", kMono16,
       {"-b", "32", "-m", "m"}, RateMode::kCbr);
  lame("mpeg2_22k_vbr_xing", "lame -V 5 at 22.05 kHz (MPEG-2), Xing frame", kStereo22, {"-V", "5"},
       RateMode::kVbr);
  lame("mpeg2_22k_vbr_bare", "lame -V 5 at 22.05 kHz (MPEG-2), no Xing frame", kStereo22,
       {"-t", "-V", "5"}, RateMode::kVbr);
  lame("mpeg2_24k_cbr_64_bare", "lame -b 64 at 24 kHz (MPEG-2), no Info frame", kStereo24,
       {"-t", "-b", "64"}, RateMode::kCbr);
  lame("mpeg25_8k_cbr_16_mono", "lame -b 16 at 8 kHz mono (MPEG-2.5)", kMono8,
       {"-b", "16", "-m", "m"}, RateMode::kCbr);
  lame("mpeg25_11k_vbr_xing", "lame -V 7 at 11.025 kHz mono (MPEG-2.5), Xing frame", kMono11,
       {"-V", "7", "-m", "m"}, RateMode::kVbr);
  lame("mpeg25_12k_cbr_24_bare", "lame -b 24 at 12 kHz mono (MPEG-2.5), no Info frame", kMono12,
       {"-t", "-b", "24", "-m", "m"}, RateMode::kCbr);

  // Layer II.
  auto twolame = [&](std::string name, std::string what, WavSpec input,
                     std::vector<std::string> options, RateMode mode, std::uint32_t channels) {
    // The channels argument replaces the count Entry took from the input, so it must agree with
    // the mode in the options: 1 goes with "-m m".
    recipes.push_back([=](const Context& context) {
      CorpusEntry entry = Entry(name, what, "twolame", input);
      entry.layer = 2;
      entry.rate_mode = mode;
      entry.channels = channels;
      return Finish(context, entry, Twolame(context, input, options, entry.name));
    });
  };
  twolame("layer2_192_48k", "twolame -b 192 at 48 kHz", kStereo48, {"-b", "192"}, RateMode::kCbr,
          2);
  twolame("layer2_128_mono", "twolame -b 128 mono at 44.1 kHz", kMono44, {"-b", "128", "-m", "m"},
          RateMode::kCbr, 1);
  twolame("layer2_mpeg2_24k", "twolame -b 64 at 24 kHz (MPEG-2 Layer II)", kStereo24, {"-b", "64"},
          RateMode::kCbr, 2);
  twolame("layer2_crc", "twolame -b 160 -p: CRC-protected", kStereo48, {"-b", "160", "-p"},
          RateMode::kCbr, 2);
  twolame("layer2_free_400", "twolame --freeformat -b 400", kStereo48,
          {"--freeformat", "-b", "400"}, RateMode::kFree, 2);
  twolame("layer2_dual", "twolame -b 256 -m d: dual channel", kStereo48, {"-b", "256", "-m", "d"},
          RateMode::kCbr, 2);

  // ffmpeg's encoders and muxers.
  auto ffmpeg = [&](std::string name, std::string what, WavSpec input,
                    std::vector<std::string> options, RateMode mode, int layer) {
    recipes.push_back([=](const Context& context) {
      CorpusEntry entry = Entry(name, what, "ffmpeg", input);
      entry.layer = layer;
      entry.rate_mode = mode;
      return Finish(context, entry, Ffmpeg(context, input, options, entry.name));
    });
  };
  // The mp2 muxer writes the bare stream, so unlike the mp3 muxer below it needs no option to keep
  // an ID3v2 header out.
  ffmpeg("ffmpeg_mp2_160", "ffmpeg mp2 encoder, 160 kbit/s", kStereo44,
         {"-c:a", "mp2", "-b:a", "160k", "-f", "mp2"}, RateMode::kCbr, 2);
  // With -id3v2_version 0 the mp3 muxer writes no ID3v2 header, so the first frame, here the Info
  // frame, is at offset 0 where Finish looks for it.
  ffmpeg("ffmpeg_lame_cbr_128", "ffmpeg libmp3lame 128 kbit/s, Info frame", kStereo44,
         {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-f", "mp3"}, RateMode::kCbr,
         3);
  ffmpeg("ffmpeg_lame_vbr", "ffmpeg libmp3lame -q:a 4, Xing frame", kStereo44,
         {"-c:a", "libmp3lame", "-q:a", "4", "-id3v2_version", "0", "-f", "mp3"}, RateMode::kVbr,
         3);
  ffmpeg(
      "ffmpeg_shine_128", "ffmpeg libshine 128 kbit/s, no Xing frame", kStereo44,
      {"-c:a", "libshine", "-b:a", "128k", "-id3v2_version", "0", "-write_xing", "0", "-f", "mp3"},
      RateMode::kCbr, 3);

  // Layer I: no Debian encoder writes it, so silent frames made here (all bit allocations zero).
  auto layer1 = [&](std::string name, std::string what, FrameSpec shape, std::uint64_t count) {
    // There is no encoder input, so input_samples is left unset and the exact frame count is the
    // figure to compare with.
    recipes.push_back([=](const Context& context) {
      CorpusEntry entry;
      entry.name = name + ".mp3";
      entry.what = what;
      entry.maker = "hand";
      entry.version = shape.version;
      entry.layer = 1;
      entry.sample_rate = shape.sample_rate;
      // Mode 3 in an MPEG audio header is single channel; the other three modes have two channels.
      entry.channels = shape.mode == 3 ? 1 : 2;
      entry.rate_mode = RateMode::kCbr;
      entry.frames = count;
      return Finish(context, entry, Frames(shape, count));
    });
  };
  layer1("layer1_192_stereo", "Layer I 192 kbit/s 44.1 kHz stereo, 120 silent frames",
         MakeFrameSpec(1, 1, 192000, 44100, 0), 120);
  layer1("layer1_64_mono_48k", "Layer I 64 kbit/s 48 kHz mono, 250 silent frames",
         MakeFrameSpec(1, 1, 64000, 48000, 3), 250);

  // Short files: the first one to three frames of a 48 kHz stream.
  for (std::uint64_t count = 1; count <= 3; ++count) {
    // The count is captured by value, since the loop variable no longer exists when the recipe
    // runs. It also goes into the name, which keeps the three intermediates apart.
    recipes.push_back([count](const Context& context) {
      const std::string name = "short_" + std::to_string(count) + "_frames";
      const Bytes stream = FixedStream(context, name);
      CorpusEntry entry = FixedEntry(
          name, "the first " + std::to_string(count) + " frame(s) of a CBR stream", stream);
      // The file holds a small part of the input, so the input's length says nothing about it.
      entry.input_samples.reset();
      // Replaces the count of the whole stream that FixedEntry has set. For a count of 3 the slice
      // is 3 * 384 = 1152 bytes.
      entry.frames = count;
      return Finish(context, entry, Slice(stream, 0, count * kFixedFrameBytes));
    });
  }

  // Damage, each on the 48 kHz stream whose frame boundaries are known.
  recipes.push_back([](const Context& context) {
    const Bytes stream = FixedStream(context, "truncated");
    CorpusEntry entry = FixedEntry("truncated_last_frame",
                                   "CBR stream, last frame cut to 284 of 384 bytes", stream);
    // The problem is placed at the start of the cut frame, not at the cut. With a stream of 100
    // frames, 38400 bytes, that is offset 38016; the file ends at 38300 and 99 whole frames
    // remain.
    const std::uint64_t last = stream.size() - kFixedFrameBytes;
    entry.frames = *entry.frames - 1;
    entry.problems.push_back({ProblemKind::kTruncatedLastFrame, last, "100 bytes missing"});
    return Finish(context, entry, Slice(stream, 0, stream.size() - 100));
  });
  recipes.push_back([](const Context& context) {
    const Bytes stream = FixedStream(context, "junk_random");
    CorpusEntry entry =
        FixedEntry("junk_before_random", "1000 random bytes, then a CBR stream", stream);
    entry.problems.push_back({ProblemKind::kJunkBefore, 0, "1000 random bytes"});
    // These bytes come straight from RandomBytes, so 0xFF may be among them and a false sync is
    // possible, which the recipes using Junk rule out.
    return Finish(context, entry, Concat({RandomBytes(1000, 11), stream}));
  });
  recipes.push_back([](const Context& context) {
    const Bytes stream = FixedStream(context, "junk_sync");
    CorpusEntry entry = FixedEntry(
        "junk_before_false_sync",
        "a lone 192 kbit/s 44.1 kHz header and 700 junk bytes, then a 128 kbit/s 48 kHz stream",
        stream);
    // A frame with this header would be 144 * 192000 / 44100 = 626 bytes long, or 627 with
    // padding. The next header would thus be due inside the 704 bytes before the stream, where
    // Junk leaves no 0xFF, so a reader that looks for a second header can tell this one is false.
    const Bytes fake = HeaderBytes(MakeFrameSpec(1, 3, 192000, 44100, 1));
    entry.problems.push_back({ProblemKind::kJunkBefore, 0, "false sync and 700 junk bytes"});
    return Finish(context, entry, Concat({fake, Junk(700, 12), stream}));
  });
  recipes.push_back([](const Context& context) {
    const Bytes stream = FixedStream(context, "junk_tag");
    CorpusEntry entry =
        FixedEntry("junk_before_after_id3v2", "ID3v2.3 tag, 500 junk bytes, a CBR stream", stream);
    const Bytes tag = Id3v2Tag({{"TIT2", "Junk behind the tag"}}, 3, 100);
    entry.tags.push_back({TagKind::kId3v2, 0, tag.size()});
    // The audio range starts where the tag ends, not at the first frame: the junk lies inside the
    // range and is reported as a problem there.
    entry.audio_offset = tag.size();
    entry.problems.push_back({ProblemKind::kJunkBefore, tag.size(), "500 junk bytes"});
    return Finish(context, entry, Concat({tag, Junk(500, 13), stream}));
  });
  recipes.push_back([](const Context& context) {
    const Bytes stream = FixedStream(context, "junk_inside");
    CorpusEntry entry =
        FixedEntry("junk_inside", "CBR stream with 700 junk bytes after frame 40", stream);
    // Behind the junk the frames whose main data began before it are not played; how many
    // depends on lame's bit reservoir, so libmad's decode is the figure to meet.
    entry.frames.reset();
    // 40 * 384 = 15360, a frame boundary: the first 40 frames stay whole and the junk pushes the
    // following ones back by 700 bytes.
    const std::size_t at = 40 * kFixedFrameBytes;
    entry.problems.push_back({ProblemKind::kJunkInside, at, "700 junk bytes"});
    return Finish(context, entry,
                  Concat({Slice(stream, 0, at), Junk(700, 14), Slice(stream, at, stream.size())}));
  });
  recipes.push_back([](const Context& context) {
    const Bytes stream = FixedStream(context, "lost_sync");
    CorpusEntry entry =
        FixedEntry("lost_sync", "CBR stream whose frame 40 is cut to 200 of 384 bytes", stream);
    // The frame starting at 15360 keeps its header and ends at 15560, where the next header
    // follows at once. A reader that trusts the frame length looks for that header at 15744, 384 -
    // 200 = 184 bytes too far.
    const std::size_t at = 40 * kFixedFrameBytes;
    entry.frames.reset();  // the cut frame, and as behind junk
    entry.problems.push_back({ProblemKind::kLostSync, at, "next header 184 bytes early"});
    return Finish(
        context, entry,
        Concat({Slice(stream, 0, at + 200), Slice(stream, at + kFixedFrameBytes, stream.size())}));
  });
  recipes.push_back([](const Context& context) {
    const Bytes stream = FixedStream(context, "junk_after");
    CorpusEntry entry = FixedEntry("junk_after", "CBR stream, then 2000 junk bytes", stream);
    entry.problems.push_back({ProblemKind::kJunkAfter, stream.size(), "2000 junk bytes"});
    // Trailing junk belongs to the audio range, as no tag claims it; the end is therefore the end
    // of the file.
    entry.audio_end = stream.size() + 2000;
    return Finish(context, entry, Concat({stream, Junk(2000, 15)}));
  });
  recipes.push_back([](const Context& context) {
    // FixedStream has no CRC, so the stream is made here with -p. The CRC word takes its two bytes
    // from inside the frame, and frames remain 384 bytes long.
    const Bytes stream = Lame(context, kStereo48, {"-t", "-b", "128", "-p"}, "crc.base.mp3");
    CorpusEntry entry =
        FixedEntry("crc_mismatch", "lame -p CBR stream, CRC word of frame 10 altered", stream);
    const std::size_t at = 10 * kFixedFrameBytes;
    Bytes damaged = stream;
    // The CRC word is bytes 4 and 5 of a frame, right behind the header, so for frame 10 this is
    // byte 3845. Neither header nor audio data changes, and the frame can still be played, so the
    // frame count stands.
    damaged[at + 5] ^= 0x01;
    entry.problems.push_back({ProblemKind::kCrcMismatch, at, "frame 10's CRC word altered"});
    return Finish(context, entry, damaged);
  });
  recipes.push_back([](const Context& context) {
    Bytes stream = Lame(context, kStereo44, {"-V", "4"}, "xing_count.base.mp3");
    CorpusEntry entry =
        Entry("xing_count_wrong", "lame -V 4, Xing frame count altered by 10", "lame", kStereo44);
    entry.rate_mode = RateMode::kVbr;
    // The figures are copied out before the stream is altered, so *xing->frames below is still
    // lame's own count.
    const auto xing = ReadXingFrame(stream, 0);
    if (!xing || !xing->frames) throw std::runtime_error("corpus: lame -V 4 wrote no Xing count");
    // Only the count's low byte changes: a burst of at most 8 bits, which the LAME tag's
    // CRC-16 always catches.
    std::uint8_t& low = stream[xing->frames_field_offset + 3];
    // Adding 10 to a low byte above 245 would wrap around, so 10 is subtracted there: 250 becomes
    // 240, while 119 becomes 129.
    low = static_cast<std::uint8_t>(low <= 245 ? low + 10 : low - 10);
    // Rebuilds the altered count from the old upper 24 bits and the new low byte: 500 is 0x1F4,
    // its low byte 0xF4 becomes 0xFE, and 0x1FE is 510.
    const std::uint32_t claimed = (*xing->frames & ~0xFFu) | low;
    entry.problems.push_back({ProblemKind::kXingCountMismatch, 0,
                              "Xing count " + std::to_string(claimed) + ", frames behind it " +
                                  std::to_string(*xing->frames)});
    entry.problems.push_back({ProblemKind::kLameTagCrcMismatch, 0, "the count was altered"});
    return Finish(context, entry, stream);
  });

  // Changes of the stream's layout, each by joining two streams.
  auto joined = [&](std::string name, std::string what, std::function<Bytes(const Context&)> first,
                    std::function<Bytes(const Context&)> second, WavSpec first_input,
                    int first_layer, std::vector<ProblemKind> kinds) {
    // The entry's version, rate, channels and maker describe the first stream; the problems mark
    // where the second one departs from it.
    recipes.push_back([=](const Context& context) {
      const Bytes a = first(context);
      const Bytes b = second(context);
      CorpusEntry entry = Entry(name, what, first_layer == 2 ? "twolame" : "lame", first_input);
      entry.layer = first_layer;
      // Two inputs are encoded one after the other, so neither length is that of the file.
      entry.input_samples.reset();
      // An empty list means that just the bit rate changes, which makes the whole a VBR stream. In
      // the other cases the file counts as CBR.
      entry.rate_mode = kinds.empty() ? RateMode::kVbr : RateMode::kCbr;
      for (ProblemKind kind : kinds)
        entry.problems.push_back({kind, a.size(), "the second stream starts here"});
      return Finish(context, entry, Concat({a, b}));
    });
  };
  // Returns a function that runs lame when the recipe is called. The name is that of the
  // intermediate and must differ between the two halves, or the second would overwrite the first.
  auto bare = [](WavSpec input, std::string rate, std::string name) {
    return [=](const Context& context) { return Lame(context, input, {"-t", "-b", rate}, name); };
  };
  joined("bitrate_change", "lame -b 128 then lame -b 64, both 44.1 kHz, no Info frames",
         bare(kStereo44, "128", "br_a.mp3"), bare(kStereo44, "64", "br_b.mp3"), kStereo44, 3, {});
  joined("samplerate_change", "lame -b 128 at 44.1 kHz then at 48 kHz, no Info frames",
         bare(kStereo44, "128", "sr_a.mp3"), bare(kStereo48, "128", "sr_b.mp3"), kStereo44, 3,
         {ProblemKind::kSampleRateChange});
  // The MPEG versions have no sampling rate in common, so a change of version brings a change of
  // rate with it and both problems are expected.
  joined("version_change", "lame -b 128 at 44.1 kHz (MPEG-1) then -b 64 at 22.05 kHz (MPEG-2)",
         bare(kStereo44, "128", "ver_a.mp3"), bare(kStereo22, "64", "ver_b.mp3"), kStereo44, 3,
         {ProblemKind::kVersionChange, ProblemKind::kSampleRateChange});
  // Both halves are at 48 kHz, so the layer is what changes and no rate or version problem may
  // appear.
  joined("layer_change", "twolame -b 192 (Layer II) then lame -b 128 (Layer III), both 48 kHz",
         [](const Context& context) {
           return Twolame(context, kStereo48, {"-b", "192"}, "ly_a.mp3");
         },
         bare(kStereo48, "128", "ly_b.mp3"), kStereo48, 2, {ProblemKind::kLayerChange});

  // Tags around the audio.
  auto tagged = [&](std::string name, std::string what, std::vector<std::string> options,
                    std::function<Bytes()> front, std::function<Bytes(std::uint64_t)> behind,
                    bool ape, std::vector<TagKind> behind_kinds) {
    // Lays the file out as head, stream and tail, and works out each tag's place as it goes. An
    // APEv2 tag comes last, because mutagen needs the finished file.
    recipes.push_back([=](const Context& context) {
      const Bytes stream = Lame(context, kStereo44, options, name + ".base.mp3");
      CorpusEntry entry = Entry(name, what, "lame", kStereo44);
      entry.rate_mode = HasOption(options, "-V") ? RateMode::kVbr : RateMode::kCbr;
      // An empty std::function, passed as nullptr, means that there is no tag on that side.
      const Bytes head = front ? front() : Bytes();
      if (!head.empty()) entry.tags.push_back({TagKind::kId3v2, 0, head.size()});
      entry.audio_offset = head.size();
      entry.audio_end = head.size() + stream.size();
      const Bytes tail = behind ? behind(entry.audio_end) : Bytes();
      std::uint64_t at = entry.audio_end;
      // Walks the tail in file order. ID3v1 has its fixed 128 bytes and another kind gets the
      // rest, so at most one other kind may stand before it. For the Lyrics3 recipe the tail is 84
      // + 128 = 212 bytes: Lyrics3 at audio_end, ID3v1 84 bytes behind it.
      for (TagKind kind : behind_kinds) {
        const std::uint64_t bytes =
            kind == TagKind::kId3v1 ? 128 : tail.size() - 128;  // Lyrics3 sits before ID3v1
        entry.tags.push_back({kind, at, bytes});
        at += bytes;
      }
      entry = Finish(context, entry, Concat({head, stream, tail}));
      if (ape) {
        // The size of mutagen's tag is not known beforehand, so it is taken from how much the file
        // grows.
        const std::uint64_t before = fs::file_size(entry.path);
        AddApev2(entry.path);
        const std::uint64_t added = fs::file_size(entry.path) - before;
        // The APEv2 tag is inserted at audio_end, so tags from there on move back by its size
        // while a leading ID3v2 tag stays put. The new tag is added to the list after this loop,
        // or it would be moved as well.
        for (TagPlacement& tag : entry.tags)
          tag.offset += tag.offset >= entry.audio_end ? added : 0;
        entry.tags.push_back({TagKind::kApev2, entry.audio_end, added});
        // The APEv2 tag was appended last, though an ID3v1 tag may lie behind it; sorting restores
        // the file order.
        std::sort(entry.tags.begin(), entry.tags.end(),
                  [](const TagPlacement& a, const TagPlacement& b) { return a.offset < b.offset; });
      }
      return entry;
    });
  };
  auto v1 = [](std::uint64_t) { return Id3v1Tag("Corpus title", "Corpus artist", "Corpus album"); };
  tagged("id3v23_picture", "ID3v2.3 tag with a 30 kB picture, lame -b 128 without Info frame",
         {"-t", "-b", "128"}, [] { return Id3v2WithPicture(3, 30000); }, nullptr, false, {});
  tagged("id3v24_picture", "ID3v2.4 tag with a 30 kB picture, lame -V 2 with Xing frame",
         {"-V", "2"}, [] { return Id3v2WithPicture(4, 30000); }, nullptr, false, {});
  tagged("id3v1_behind", "lame -b 128, ID3v1 tag behind", {"-b", "128"}, nullptr, v1, false,
         {TagKind::kId3v1});
  tagged("apev2_behind", "lame -b 128 without Info frame, APEv2 tag behind (mutagen)",
         {"-t", "-b", "128"}, nullptr, nullptr, true, {});
  tagged("apev2_id3v1_behind", "ID3v2.3, lame -V 2, APEv2 (mutagen) and ID3v1 behind", {"-V", "2"},
         [] {
           return Id3v2Tag({{"TIT2", "Corpus title"}}, 3, 200);
         },
         v1, true, {TagKind::kId3v1});
  tagged("lyrics3_id3v1_behind", "lame -b 128, Lyrics3 v2 and ID3v1 behind", {"-b", "128"}, nullptr,
         [](std::uint64_t) {
           return Concat({Lyrics3v2("[00:01]Corpus lyrics"), Id3v1Tag("Corpus title")});
         },
         false, {TagKind::kLyrics3, TagKind::kId3v1});

  // No audio at all, named .mp3.
  auto no_audio = [&](std::string name, std::string what,
                      std::function<Bytes(const Context&)> make) {
    recipes.push_back([=](const Context& context) {
      CorpusEntry entry;
      entry.name = name + ".mp3";
      entry.what = what;
      entry.maker = "sox";
      // Makes Finish skip the search for a Xing frame and leave audio_end alone.
      entry.has_audio = false;
      entry.version = entry.layer = 0;
      return Finish(context, entry, make(context));
    });
  };
  no_audio("flac_named_mp3", "a FLAC file (sox) named .mp3", [](const Context& context) {
    const fs::path flac = context.work / "flac.flac";
    // sox chooses the FLAC format by the output's extension, so the intermediate must not be named
    // .mp3.
    Run({"sox", context.Wav(kStereo44.rate, kStereo44.channels, kStereo44.samples).string(),
         flac.string()});
    return ReadFile(flac);
  });
  // Unfiltered random bytes: sync words may occur by chance, and a reader should not take them for
  // a stream.
  no_audio("random_named_mp3", "64 KiB of random bytes named .mp3",
           [](const Context&) { return RandomBytes(64 * 1024, 99); });
  return recipes;
}

// Runs fn(0) ... fn(count - 1) on up to kJobs threads; rethrows the first failure.
void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& fn) {
  // Shared by all workers: each index is handed out exactly once, and a thread that finishes early
  // takes the next one instead of being bound to a fixed share.
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::exception_ptr failure;
  auto work = [&] {
    for (std::size_t i; (i = next++) < count;) {
      try {
        fn(i);
      } catch (...) {
        // An exception that left a thread function would end the process, so it is kept here. The
        // loop then goes on: the remaining indices still run after a failure, and later exceptions
        // are dropped.
        const std::lock_guard<std::mutex> lock(mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  // No more threads than items, and none at all for a count of zero.
  for (unsigned i = 0; i < std::min<std::size_t>(kJobs, count); ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  // Read without the mutex, which is fine after the joins: no worker is left to write it.
  if (failure) std::rethrow_exception(failure);
}

// Runs in two rounds, since ParallelFor returns after all its work is done: no recipe starts
// before the last input is complete. If one throws, the work directory is left behind and no
// entries are returned.
std::vector<CorpusEntry> Generate(const fs::path& dir) {
  const Context context{dir, dir / "work"};
  std::error_code ignored;
  // Clears what an interrupted run may have left. An error is ignored, because usually there is
  // nothing to remove.
  fs::remove_all(context.work, ignored);
  fs::create_directories(context.work);
  ParallelFor(Inputs().size(), [&](std::size_t i) { MakeWav(context, Inputs()[i]); });
  const std::vector<Recipe> recipes = Recipes();
  // Sized beforehand so that each thread writes its own element and needs no lock, and the entries
  // keep the order of the recipes whichever finishes first.
  std::vector<CorpusEntry> entries(recipes.size());
  ParallelFor(recipes.size(), [&](std::size_t i) { entries[i] = recipes[i](context); });
  fs::remove_all(context.work, ignored);
  return entries;
}

// The manifest: every entry's truth, and the file sizes that tell a cache from a stale one.
json ToJson(const CorpusEntry& entry) {
  // The entry's file must exist already, since its size is read from disk. The size is stored for
  // Load and is not part of CorpusEntry.
  json problems = json::array();
  for (const StreamProblem& problem : entry.problems)
    problems.push_back({{"kind", ProblemKindName(problem.kind)},
                        {"offset", problem.offset},
                        {"detail", problem.detail}});
  json tags = json::array();
  for (const TagPlacement& tag : entry.tags)
    tags.push_back({{"kind", TagKindName(tag.kind)}, {"offset", tag.offset}, {"bytes", tag.bytes}});
  json out = {{"name", entry.name},
              {"what", entry.what},
              {"maker", entry.maker},
              {"has_audio", entry.has_audio},
              {"version", entry.version},
              {"layer", entry.layer},
              {"sample_rate", entry.sample_rate},
              {"channels", entry.channels},
              {"rate_mode", RateModeName(entry.rate_mode)},
              {"xing_frame", entry.xing_frame},
              {"lame_tag", entry.lame_tag},
              {"audio_offset", entry.audio_offset},
              {"audio_end", entry.audio_end},
              {"size", fs::file_size(entry.path)},
              {"problems", problems},
              {"tags", tags}};
  // An unknown figure is stored as null, so that it stays distinct from a true zero.
  out["input_samples"] = entry.input_samples ? json(*entry.input_samples) : json(nullptr);
  out["frames"] = entry.frames ? json(*entry.frames) : json(nullptr);
  return out;
}

// The position found is cast to an enum by the callers, which works as long as the array follows
// the enum's order.
template <typename T, std::size_t N>
std::size_t IndexOf(const std::array<T, N>& names, const std::string& name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (name == names[i]) return i;
  }
  throw std::runtime_error("corpus manifest: unknown name " + name);
}

// The reverse of ToJson. A missing key throws instead of giving a default, so a change to the set
// of keys calls for a new kGeneratorVersion, which Load checks first.
CorpusEntry FromJson(const fs::path& dir, const json& in) {
  CorpusEntry entry;
  entry.name = in.at("name").get<std::string>();
  // The path is not stored but made from the directory, so a corpus directory can be moved.
  entry.path = dir / entry.name;
  entry.what = in.at("what").get<std::string>();
  entry.maker = in.at("maker").get<std::string>();
  entry.has_audio = in.at("has_audio").get<bool>();
  entry.version = in.at("version").get<int>();
  entry.layer = in.at("layer").get<int>();
  entry.sample_rate = in.at("sample_rate").get<std::uint32_t>();
  entry.channels = in.at("channels").get<std::uint32_t>();
  entry.rate_mode =
      static_cast<RateMode>(IndexOf(kRateModeNames, in.at("rate_mode").get<std::string>()));
  entry.xing_frame = in.at("xing_frame").get<bool>();
  entry.lame_tag = in.at("lame_tag").get<bool>();
  entry.audio_offset = in.at("audio_offset").get<std::uint64_t>();
  entry.audio_end = in.at("audio_end").get<std::uint64_t>();
  if (!in.at("input_samples").is_null())
    entry.input_samples = in.at("input_samples").get<std::uint64_t>();
  if (!in.at("frames").is_null()) entry.frames = in.at("frames").get<std::uint64_t>();
  for (const json& problem : in.at("problems")) {
    const auto kind = ProblemKindFromName(problem.at("kind").get<std::string>());
    if (!kind) throw std::runtime_error("corpus manifest: unknown problem kind");
    entry.problems.push_back({*kind, problem.at("offset").get<std::uint64_t>(),
                              problem.at("detail").get<std::string>()});
  }
  for (const json& tag : in.at("tags"))
    entry.tags.push_back(
        {static_cast<TagKind>(IndexOf(kTagNames, tag.at("kind").get<std::string>())),
         tag.at("offset").get<std::uint64_t>(), tag.at("bytes").get<std::uint64_t>()});
  return entry;
}

// The entries an earlier generation left in `dir`, if they are all there as described.
std::optional<std::vector<CorpusEntry>> Load(const fs::path& dir) {
  // Returning nullopt makes the caller generate everything again. That covers a missing or
  // unparsable manifest, another generator version and a file of the wrong size.
  std::ifstream in(dir / kManifest);
  if (!in) return std::nullopt;
  // The last argument turns off exceptions: broken JSON yields a discarded value, which is tested
  // next.
  const json manifest = json::parse(in, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object() ||
      manifest.value("generator", 0) != kGeneratorVersion)
    return std::nullopt;
  std::vector<CorpusEntry> entries;
  for (const json& item : manifest.at("entries")) {
    CorpusEntry entry = FromJson(dir, item);
    std::error_code error;
    // When the file is missing, file_size returns its error value and sets the error code, and
    // either one rejects the corpus. A single mismatch discards all entries. Sizes are compared,
    // not contents.
    if (fs::file_size(entry.path, error) != item.at("size").get<std::uint64_t>() || error)
      return std::nullopt;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Must run after all files are written, since ToJson reads their sizes.
void Save(const fs::path& dir, const std::vector<CorpusEntry>& entries) {
  json list = json::array();
  for (const CorpusEntry& entry : entries) list.push_back(ToJson(entry));
  const json manifest = {{"generator", kGeneratorVersion}, {"entries", list}};
  const fs::path temporary = dir / (std::string(kManifest) + ".new");
  {
    // Written under a temporary name, in a scope of its own so that the stream is closed before
    // the rename. A run that stops midway leaves no half-written manifest under the real name.
    std::ofstream out(temporary, std::ios::trunc);
    out << manifest.dump(1) << '\n';
    if (!out) throw std::runtime_error("corpus: cannot write " + temporary.string());
  }
  // Both names are in the same directory, so the rename replaces an older manifest in one step.
  fs::rename(temporary, dir / kManifest);
}

// An exclusive lock on a file in the corpus directory, held while the corpus is made or read.
class DirectoryLock {
 public:
  // Blocks until another holder lets go. Of two test processes started together, the second waits
  // for the first and then finds a corpus it can load. O_CLOEXEC keeps the encoder processes from
  // inheriting the descriptor, which would keep the lock alive beyond this object.
  explicit DirectoryLock(const fs::path& dir)
      : fd_(::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0)
      throw std::runtime_error("corpus: cannot lock " + dir.string());
  }
  // Closing the descriptor releases the lock; the .lock file stays for the next run.
  ~DirectoryLock() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_;
};

// libmad's decoder over a file in memory.
struct DecodeState {
  // Not owned: the bytes must stay alive and in place until the decoder has finished.
  const Bytes* bytes;
  // Where decoding begins, behind any leading tags.
  std::size_t start;
  std::size_t end;  // the file's bytes, without the guard
  bool fed = false;
  DecodedFigures figures;
};

// libmad asks for input whenever its buffer is used up. The first call hands over everything from
// start, guard included; the second has nothing more to give and ends the run.
mad_flow FeedWhole(void* data, mad_stream* stream) {
  auto* state = static_cast<DecodeState*>(data);
  if (state->fed) return MAD_FLOW_STOP;
  state->fed = true;
  mad_stream_buffer(stream, state->bytes->data() + state->start,
                    state->bytes->size() - state->start);
  return MAD_FLOW_CONTINUE;
}

// Called once for each frame played, so counting the calls counts the frames. The length is per
// channel, so samples does not grow with the number of channels.
mad_flow CountPcm(void* data, const mad_header*, mad_pcm* pcm) {
  auto* state = static_cast<DecodeState*>(data);
  DecodedFigures& figures = state->figures;
  // Rate and channels are those of the first frame played and stay so even if the stream changes
  // later.
  if (figures.frames == 0) {
    figures.sample_rate = pcm->samplerate;
    figures.channels = pcm->channels;
  }
  ++figures.frames;
  figures.samples += pcm->length;
  // Each frame is counted at its own rate, so the duration is right for streams that change their
  // rate, where samples / sample_rate would not be.
  if (pcm->samplerate != 0) figures.seconds += static_cast<double>(pcm->length) / pcm->samplerate;
  return MAD_FLOW_CONTINUE;
}

// As libmad's own default: a frame whose CRC fails is still played, any other error skips it.
mad_flow CountError(void* data, mad_stream* stream, mad_frame*) {
  auto* state = static_cast<DecodeState*>(data);
  // Behind the last frame libmad meets the guard bytes and reports a lost sync: no error.
  if (stream->this_frame >= state->bytes->data() + state->end) return MAD_FLOW_CONTINUE;
  // CRC failures count here as well as in the list below.
  ++state->figures.errors;
  if (stream->error == MAD_ERROR_BADCRC) {
    // Offsets are from the start of the file and not from start, so they include leading tags and
    // can be compared with the offsets of a StreamProblem.
    state->figures.crc_errors.push_back(
        static_cast<std::uint64_t>(stream->this_frame - state->bytes->data()));
    return MAD_FLOW_IGNORE;
  }
  return MAD_FLOW_CONTINUE;
}

}  // namespace

const char* ProblemKindName(ProblemKind kind) {
  for (const auto& [each, name] : kProblemNames) {
    if (each == kind) return name;
  }
  return "unknown";
}

// The reverse of ProblemKindName, except that "unknown" gives nullopt.
std::optional<ProblemKind> ProblemKindFromName(const std::string& name) {
  for (const auto& [kind, each] : kProblemNames) {
    if (name == each) return kind;
  }
  return std::nullopt;
}

// The index is not checked, so the kind must be one of the enumerators that kTagNames covers.
const char* TagKindName(TagKind kind) {
  return kTagNames[static_cast<std::size_t>(kind)];
}

const char* RateModeName(RateMode mode) {
  return kRateModeNames[static_cast<std::size_t>(mode)];
}

bool CorpusEntry::HasProblem(ProblemKind kind) const {
  return std::any_of(problems.begin(), problems.end(),
                     [kind](const StreamProblem& problem) { return problem.kind == kind; });
}

// The directory must exist before the lock, whose file lies in it. The lock is held until the
// constructor returns, so it covers Save as well and no other process can read a half-made corpus.
StreamCorpus::StreamCorpus(const fs::path& dir) {
  fs::create_directories(dir);
  const DirectoryLock lock(dir);
  if (auto loaded = Load(dir)) {
    entries_ = std::move(*loaded);
    return;
  }
  entries_ = Generate(dir);
  Save(dir, entries_);
}

// Made on first use and once per process, even with several threads calling. If the construction
// throws, the next call tries again.
const StreamCorpus& Corpus() {
  static const StreamCorpus corpus(ZOLMP3INFO_TEST_CORPUS_DIR);
  return corpus;
}

// Names include the extension: at("cbr_320.mp3"). The reference is valid as long as the corpus
// object.
const CorpusEntry& StreamCorpus::at(const std::string& name) const {
  for (const CorpusEntry& entry : entries_) {
    if (entry.name == name) return entry;
  }
  throw std::out_of_range("no corpus entry " + name);
}

DecodedFigures DecodeWithLibmad(const fs::path& path) {
  try {
    return DecodeWithLibmad(ReadFile(path));
  } catch (const std::runtime_error&) {
    // A file that cannot be read gives default figures instead of an exception, so a caller must
    // check the figures.
    return DecodedFigures{};
  }
}

DecodedFigures DecodeWithLibmad(const Bytes& file) {
  // A copy, because the guard bytes are appended to it.
  Bytes bytes = file;
  // Leading ID3v2 tags are passed over, so that libmad does not search a picture for sync words.
  const std::size_t start =
      static_cast<std::size_t>(id3v2::LeadingTagsEnd(id3v2::View(bytes), id3v2::PastEnd::kNotATag));
  // libmad decodes a frame only once it sees bytes past its end: zeros after the last one.
  const std::size_t end = bytes.size();
  bytes.resize(end + MAD_BUFFER_GUARD, 0);
  DecodeState state{&bytes, start, end, false, DecodedFigures{}};
  mad_decoder decoder;
  // The callbacks are input, header, filter, output, error and message; the unused ones are null.
  // All of them receive the address of state.
  mad_decoder_init(&decoder, &state, FeedWhole, nullptr, nullptr, CountPcm, CountError, nullptr);
  // In this mode the callbacks run inside the call, so the figures are complete when it returns
  // and state can live on the stack.
  const int result = mad_decoder_run(&decoder, MAD_DECODER_MODE_SYNC);
  mad_decoder_finish(&decoder);
  state.figures.ran = result == 0;
  return state.figures;
}

// Computes a frame's CRC and stores it in place. The frame must have room for a CRC word at bytes
// 4 and 5, and the header must be final, since part of it is covered. The number of covered bits
// depends on the layer and mode; for MPEG-1 Layer III in stereo it is the 32 bytes of side
// information, 256 bits.
void SetCrcWithMad(Bytes* file, std::size_t offset, unsigned covered_bits) {
  mad_bitptr header;
  // The CRC starts at 0xFFFF and covers the last 16 bits of the header; the sync, version, layer
  // and protection bits before them are left out.
  mad_bit_init(&header, file->data() + offset + 2);
  unsigned short crc = mad_bit_crc(header, 16, 0xFFFF);
  mad_bitptr covered;
  // Goes on behind the CRC word, which does not cover itself, and carries the value from the
  // header along.
  mad_bit_init(&covered, file->data() + offset + 6);
  crc = mad_bit_crc(covered, covered_bits, crc);
  (*file)[offset + 4] = static_cast<std::uint8_t>(crc >> 8);
  (*file)[offset + 5] = static_cast<std::uint8_t>(crc & 0xFF);
}

// Layer III frames of MPEG-2 and MPEG-2.5 have half the samples of MPEG-1; versions 2 and 25 both
// take that branch.
std::uint32_t SamplesPerFrame(int version, int layer) {
  if (layer == 1) return 384;
  if (layer == 2) return 1152;
  return version == 1 ? 1152 : 576;
}

// Returns nullopt when no whole Xing or Info header is found at the frame, and partly filled
// figures when it is there but has no frame count or no LAME tag. frame_offset must be the frame's
// very first byte, as no search is made.
std::optional<XingFigures> ReadXingFrame(const Bytes& file, std::uint64_t frame_offset) {
  const std::size_t at = static_cast<std::size_t>(frame_offset);
  if (at + 4 > file.size() || file[at] != 0xFF || (file[at + 1] & 0xE0) != 0xE0)
    return std::nullopt;
  // The tag follows the side information: 32 or 17 bytes (MPEG-1 stereo or mono), 17 or 9
  // (MPEG-2 and 2.5). lame -p puts it there as if the frame had no CRC word.
  const bool mpeg1 = ((file[at + 1] >> 3) & 3) == 3;
  const bool mono = (file[at + 3] >> 6) == 3;
  // The protection bit is inverted: zero means that a CRC word follows the header.
  const bool crc = (file[at + 1] & 1) == 0;
  const std::size_t side = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  auto is_tag_at = [&](std::size_t pos) {
    // Asks for 8 bytes, the id and the flags behind it, so that the flags can be read below
    // without another check.
    if (pos + 8 > file.size()) return false;
    const std::string id(file.begin() + static_cast<std::ptrdiff_t>(pos),
                         file.begin() + static_cast<std::ptrdiff_t>(pos + 4));
    return id == "Xing" || id == "Info";
  };
  std::size_t pos = at + 4 + side;
  // The place without a CRC word is tried first, then the one 2 bytes on. In an MPEG-1 stereo
  // frame at offset 0 these are 4 + 32 = 36 and 38.
  if (!is_tag_at(pos) && crc) pos += 2;
  if (!is_tag_at(pos)) return std::nullopt;
  auto big_endian = [&](std::size_t offset) {
    return id3v2::ReadBigEndian(id3v2::View(file), offset, 4);
  };
  // The flags tell which optional fields follow, in this order: 1 the frame count, 2 the byte
  // count, 4 a table of 100 bytes, 8 a quality figure.
  const std::uint32_t flags = big_endian(pos + 4);
  pos += 8;
  XingFigures figures;
  if (flags & 1) {
    if (pos + 4 > file.size()) return std::nullopt;
    figures.frames = big_endian(pos);
    // Kept so that a caller can alter the count in place, as the xing_count_wrong recipe does.
    figures.frames_field_offset = pos;
    pos += 4;
  }
  // Absent fields take no space. With all four flags and the tag at 36, pos goes to 44, past the
  // frame count to 48, and here to 48 + 108 = 156.
  pos += (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
  // The LAME tag: 9 bytes of encoder name, ..., delay and padding in 12 bits each at +21.
  if (pos + 24 > file.size()) return figures;
  const bool named = std::all_of(file.begin() + static_cast<std::ptrdiff_t>(pos),
                                 file.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                 [](std::uint8_t c) { return std::isalnum(c) != 0; });
  // Without a readable name there is no LAME tag, and the delay and padding must not be taken from
  // whatever bytes are there.
  if (!named) return figures;
  figures.encoder.assign(file.begin() + static_cast<std::ptrdiff_t>(pos),
                         file.begin() + static_cast<std::ptrdiff_t>(pos + 9));
  // Three bytes hold the two 12-bit values, and the middle one is shared. With 0x24 0x05 0x3C the
  // delay is 0x240 = 576 and the padding 0x53C = 1340.
  figures.delay = (std::uint32_t{file[pos + 21]} << 4) | (file[pos + 22] >> 4);
  figures.padding = (std::uint32_t{file[pos + 22] & 0x0Fu} << 8) | file[pos + 23];
  return figures;
}

}  // namespace zolmp3::test
