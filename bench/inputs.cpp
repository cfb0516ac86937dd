/*
 * Builds the files the benchmarks load, in a directory owned by Inputs. The constructor has sox
 * synthesise a recording and lame encode it, then wraps untagged encodings in tags assembled here
 * to get pictures, trailing zeros, many small files and very long ones. Each finished file is
 * recorded as an InputFile with its size and grouped into cost sets, while two long files are kept
 * apart for heap measurements. The steps depend on each other in order, and a tool that fails ends
 * construction with an exception.
 */
#include "inputs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "id3v2/frame_header.h"

// POSIX leaves this declaration to the program; it passes our environment on to the spawned tools.
extern char** environ;

namespace zolmp3::bench {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr std::size_t kManyFiles = 2000;
constexpr std::size_t kUnfinishedZeroBytes = 8 * 1024 * 1024;
// Decimal megabytes, unlike the binary sizes around them: 1,000,000 and 100,000,000 bytes, a
// factor of 100 apart.
constexpr std::uintmax_t kSmallHeapFile = 1000 * 1000;
constexpr std::uintmax_t kLargeHeapFile = 100 * 1000 * 1000;
constexpr std::size_t kPictureBytes = 1024 * 1024;
constexpr std::size_t kLargePictureBytes = 10 * 1024 * 1024;

// Runs a program found on PATH with its output discarded; throws when it fails.
void Run(const std::vector<std::string>& argv) {
  // The pointers refer to argv's own strings, which must stay unchanged until the spawn; the null
  // pointer ends the list. argv needs at least the program's name. No shell is involved, so paths
  // need no quoting.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The order of the tests matters: posix_spawnp returns its error directly, and without a child
  // there is no pid to wait for. A tool ended by a signal counts as failed, as does a nonzero exit
  // status.
  if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("failed: " + argv[0] + " ... " + argv.back() +
                             " (are lame and sox installed?)");
  }
}

// The size is read from disk now, so the file must be completely written first; file_size throws
// if it does not exist.
InputFile Describe(const std::string& name, const fs::path& path, bool mp3 = true) {
  return InputFile{name, path, test::Wide(path), mp3, fs::file_size(path)};
}

const std::vector<std::string> kLameTags = {
    "--add-id3v2",   "--tt",        "Bench title", "--ta", "Bench artist",
    "--tl",          "Bench album", "--ty",        "2024", "--tc",
    "Bench comment", "--tn",        "7",           "--tg", "Rock"};

// The file options come before the shared tags, and the input and output paths go last, as lame
// expects them.
InputFile Encode(const fs::path& wav, const fs::path& out, const std::string& name,
                 const std::vector<std::string>& options) {
  std::vector<std::string> argv = {"lame", "--quiet"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), kLameTags.begin(), kLameTags.end());
  argv.push_back(wav.string());
  argv.push_back(out.string());
  Run(argv);
  return Describe(name, out);
}

// An ID3v2.3 frame: id, 32-bit size, no flags, body.
Bytes Id3v23Frame(const std::string& id, const Bytes& body) {
  // The size field covers the body without the 10-byte header. "With picture" as a text frame has
  // a body of 13 bytes, one for the encoding and 12 for the text, and a frame of 23.
  Bytes frame;
  id3v2::AppendFrameHeader(
      &frame, id3v2::ByteView{reinterpret_cast<const std::uint8_t*>(id.data()), id.size()},
      static_cast<std::uint32_t>(body.size()), id3v2::kFrameLayoutV3);
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

Bytes TextFrame(const std::string& id, const std::string& text) {
  Bytes body = {0};  // Latin-1
  body.insert(body.end(), text.begin(), text.end());
  return Id3v23Frame(id, body);
}

// An APIC frame holding `bytes` of a JPEG (its markers first, then noise).
Bytes PictureFrame(std::size_t bytes) {
  const std::string mime = "image/jpeg";
  // Encoding 0 is Latin-1, so a single zero byte ends the MIME type and the description.
  Bytes body = {0};
  body.insert(body.end(), mime.begin(), mime.end());
  body.push_back(0);
  body.push_back(3);  // front cover
  body.push_back(0);  // empty description
  const Bytes jpeg_start = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
  body.insert(body.end(), jpeg_start.begin(), jpeg_start.end());
  // The start bytes are part of the requested size, so the image is exactly `bytes` long: 11 +
  // 1,048,565 for 1 MiB. `bytes` must be at least 11, or the unsigned subtraction wraps.
  const Bytes noise = test::RandomBytes(bytes - jpeg_start.size(), 5);
  body.insert(body.end(), noise.begin(), noise.end());
  return Id3v23Frame("APIC", body);
}

Bytes SmallTag(const std::string& title) {
  return test::Id3v2Tag({{"TIT2", title}, {"TPE1", "Bench artist"}, {"TALB", "Bench album"}}, 3,
                        256);
}

// Tag, then the stream repeated until the file reaches `size` bytes, then an ID3v1 tag.
void WriteLongFile(const fs::path& path, const Bytes& stream, std::uintmax_t size) {
  std::ofstream out(path, std::ios::binary);
  const Bytes tag = SmallTag("Long file");
  const Bytes v1 = test::Id3v1Tag("Long file", "Bench artist");
  out.write(reinterpret_cast<const char*>(tag.data()), static_cast<std::streamsize>(tag.size()));
  // The closing ID3v1 tag is counted in advance so that the loop leaves room for it. With 428
  // bytes of tags, a 480,000-byte stream and a size of 1,000,000, the parts are 480,000, 480,000
  // and 39,572; the last copy is cut wherever the size falls. The stream must not be empty, or the
  // loop would make no progress.
  std::uintmax_t written = tag.size() + v1.size();
  while (written < size) {
    const std::uintmax_t part = std::min<std::uintmax_t>(stream.size(), size - written);
    out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(part));
    written += part;
  }
  out.write(reinterpret_cast<const char*>(v1.data()), static_cast<std::streamsize>(v1.size()));
  // A failed ofstream stays failed, so this one check covers the opening and the earlier writes
  // too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

Inputs::Inputs() {
  const fs::path wav = dir_.File("tone.wav");
  const fs::path short_wav = dir_.File("short.wav");
  // A tone on the left and pink noise on the right: lame's VBR mode then varies its rate.
  Run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "30", "sine",
       "220", "pinknoise", "vol", "0.5"});
  Run({"sox", wav.string(), short_wav.string(), "trim", "0", "2"});

  std::vector<InputFile> files = {
      Encode(wav, dir_.File("cbr_stereo.mp3"), "CBR stereo 128k", {"-b", "128"}),
      Encode(wav, dir_.File("cbr_mono.mp3"), "CBR mono 64k", {"-m", "m", "-b", "64"}),
      Encode(wav, dir_.File("vbr_stereo.mp3"), "VBR stereo V2", {"-V", "2"}),
      Encode(wav, dir_.File("vbr_mono.mp3"), "VBR mono V5", {"-m", "m", "-V", "5"}),
  };

  // Bare streams (no tag, no LAME info frame) for files whose tags are written here.
  const fs::path raw = dir_.File("raw.mp3");
  Run({"lame", "--quiet", "-t", "-b", "128", wav.string(), raw.string()});
  const Bytes stream = test::ReadFile(raw);
  const fs::path short_raw = dir_.File("short_raw.mp3");
  Run({"lame", "--quiet", "-t", "-b", "128", short_wav.string(), short_raw.string()});
  const Bytes short_stream = test::ReadFile(short_raw);

  const fs::path picture = dir_.File("picture.mp3");
  const Bytes picture_tag = test::Id3v2TagWithBody(
      test::Concat({TextFrame("TIT2", "With picture"), TextFrame("TPE1", "Bench artist"),
                    PictureFrame(kPictureBytes)}));
  test::WriteFile(picture, test::Concat({picture_tag, stream, test::Id3v1Tag("With picture")}));
  picture_ = Describe("1 MiB picture", picture);
  files.push_back(picture_);
  // Cover art at the large end of real files: a load must not read its tag twice.
  const fs::path large_picture = dir_.File("large_picture.mp3");
  const Bytes large_picture_tag = test::Id3v2TagWithBody(
      test::Concat({TextFrame("TIT2", "With large picture"), TextFrame("TPE1", "Bench artist"),
                    PictureFrame(kLargePictureBytes)}));
  test::WriteFile(large_picture,
                  test::Concat({large_picture_tag, stream, test::Id3v1Tag("With large picture")}));
  files.push_back(Describe("10 MiB picture", large_picture));

  // An unfinished download: the audio, then the rest of the preallocated file still zeros.
  const fs::path unfinished = dir_.File("unfinished.mp3");
  test::WriteFile(unfinished,
                  test::Concat({SmallTag("Unfinished"), stream, Bytes(kUnfinishedZeroBytes, 0)}));
  files.push_back(Describe("8 MiB zeros behind", unfinished));
  // Describe leaves this flag at its default, so it is changed on the element just added, before
  // the sets below copy it.
  files.back().typical = false;

  const fs::path flac = dir_.File("flac.flac");
  Run({"sox", wav.string(), "--comment", "TITLE=Bench title", "--add-comment",
       "ARTIST=Bench artist", "--add-comment", "ALBUM=Bench album", flac.string()});
  files.push_back(Describe("FLAC", flac, false));
  // Each file becomes a set of its own, keyed by its file name without extension, such as
  // "cbr_stereo", and labelled with its display name.
  for (InputFile& file : files)
    cost_sets_.push_back(InputSet{file.path.stem().string(), file.name, {file}, file.mp3});

  many_dir_ = dir_.File("many");
  fs::create_directory(many_dir_);
  InputSet many{"many", std::to_string(kManyFiles) + " small files", {}, true};
  for (std::size_t i = 0; i < kManyFiles; ++i) {
    const std::string title = "Track " + std::to_string(i);
    // Starting at 10000 gives all names five digits, track10000 to track11999, so sorting by name
    // is also sorting by number.
    const fs::path path = many_dir_ / ("track" + std::to_string(10000 + i) + ".mp3");
    test::WriteFile(path, test::Concat({SmallTag(title), short_stream, test::Id3v1Tag(title)}));
    many.files.push_back(Describe(title, path));
  }
  many_count_ = kManyFiles;
  cost_sets_.push_back(std::move(many));

  // Both files are closed when WriteLongFile returns, so the sizes read below are final. They stay
  // out of cost_sets_.
  WriteLongFile(dir_.File("heap_1mb.mp3"), stream, kSmallHeapFile);
  WriteLongFile(dir_.File("heap_100mb.mp3"), stream, kLargeHeapFile);
  heap_small_ = Describe("1 MB", dir_.File("heap_1mb.mp3"));
  heap_large_ = Describe("100 MB", dir_.File("heap_100mb.mp3"));
}

}  // namespace zolmp3::bench
