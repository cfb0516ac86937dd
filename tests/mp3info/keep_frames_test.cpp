// Files tagged the way other tools tag them: after a title change through id3lib, CMp3Info's
// save, and the save of a copy, keep every other frame with its content (as mutagen reads it),
// write every UTF-16 string with a byte order mark, and ffprobe reads the result without a
// warning.
#include <gtest/gtest.h>
#include <id3/tag.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Mp3Info.h"
#include "fixtures.h"
#include "id3v2/frame_header.h"
#include "id3v2/tag_header.h"
#include "tag_bytes.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPython = "/usr/bin/python3";

// Tags a file with mutagen (`make PATH VERSION EXPR...`, each EXPR a frame) and dumps a file's
// ID3v2 frames one a line (`dump PATH`): the frame's key and its values without the encoding,
// sub-frames the same way, genres as mutagen reads them, unknown frames by id and data.
constexpr const char* kMutagenScript = R"(
import sys
import mutagen.id3 as m

def value(frame):
    if isinstance(frame, m.TCON):
        return repr(frame.genres)
    parts = []
    # A frame's fields are its instance attributes, in the frame's own order.
    for name, v in vars(frame).items():
        if name == 'encoding':
            continue
        # ID3v2.3 holds a date as a year (TYER) with day and month (TDAT): a year and month
        # alone come back as the year.
        if name == 'text' and isinstance(frame, m.TDRC) and v and v[0].month and not v[0].day:
            v = [str(v[0].year)]
        # ID3v2.3 holds several values of a text frame as one, joined with '/'.
        if name == 'text' and isinstance(frame, m.TextFrame) and len(v) > 1:
            v = ['/'.join(str(t) for t in v)]
        if name == 'sub_frames':
            v = sorted((k, value(f)) for k, f in v.items())
        parts.append((name, v))
    return repr(parts)

if sys.argv[1] == 'make':
    tags = m.ID3()
    for expr in sys.argv[4:]:
        tags.add(eval(expr, {'m': m}))
    tags.save(sys.argv[2], v2_version=int(sys.argv[3]))
else:
    tags = m.ID3(sys.argv[2], load_v1=False)
    for key in sorted(tags.keys()):
        print(key, value(tags[key]))
    for raw in sorted(tags.unknown_frames):
        print('unknown', raw[:4].decode('latin-1'), raw[10:].hex())
)";

// Runs a shell command; its standard output, and whether it exited with 0.
bool RunShell(const std::string& command, std::string* out) {
  const CommandResult result = RunCommand(command);
  *out = result.output;
  return result.succeeded;
}

bool HaveTools() {
  return std::system((std::string(kPython) +
                      " -c 'import mutagen.id3' >/dev/null 2>&1 && command -v ffprobe "
                      ">/dev/null 2>&1 && command -v lame >/dev/null 2>&1 && command -v sox "
                      ">/dev/null 2>&1")
                         .c_str()) == 0;
}

// mutagen's frames of `file`, one a line, without the title; the title's line in `title`.
std::vector<std::string> MutagenFrames(const fs::path& script, const fs::path& file,
                                       std::string* title) {
  std::string out;
  EXPECT_TRUE(RunShell(std::string(kPython) + " " + ShellQuoted(script.string()) + " dump " +
                           ShellQuoted(file.string()) + " 2>&1",
                       &out))
      << "file " << file.filename() << ": mutagen: " << out;
  std::vector<std::string> frames;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("TIT2 ", 0) == 0) {
      *title = line;
    } else {
      frames.push_back(line);
    }
  }
  return frames;
}

// What ffprobe prints on stderr when it reads the file's tags.
std::string FfprobeWarnings(const fs::path& file) {
  std::string out;
  RunShell("ffprobe -v warning -show_entries format_tags -of compact " +
               ShellQuoted(file.string()) + " 2>&1 >/dev/null",
           &out);
  return out;
}

bool IsMark(const Bytes& data, std::size_t at) {
  return data.size() - at >= 2 &&
         ((data[at] == 0xFF && data[at + 1] == 0xFE) || (data[at] == 0xFE && data[at + 1] == 0xFF));
}

// For an encoding-1 frame of the kinds the files hold: what is wrong with its strings (a string
// without a byte order mark, or an empty last string left out), "" when nothing is.
std::string UnmarkedStrings(const std::string& id, const Bytes& data) {
  if (data.empty() || data[0] != 1) return "";
  std::size_t pos = 1;
  std::size_t least = 1;
  if (id == "COMM" || id == "USLT") {
    pos = 4;
    least = 2;
  } else if (id == "TXXX") {
    least = 2;
  } else if (id[0] != 'T') {
    return "";
  }
  std::size_t count = 0;
  while (pos < data.size()) {
    if (!IsMark(data, pos)) return "string " + std::to_string(count) + " has no byte order mark";
    std::size_t end = pos + 2;
    while (end + 1 < data.size() && (data[end] != 0 || data[end + 1] != 0)) end += 2;
    pos = end + 2;
    ++count;
  }
  if (count < least) return "only " + std::to_string(count) + " strings";
  return "";
}

// Every problem with the UTF-16 strings of the file's ID3v2.3 tag, one a line, and frames that a
// reader would take for padding.
std::string CheckMarks(const fs::path& file) {
  const Bytes bytes = ReadFile(file);
  const auto header = id3v2::ParseTagHeader(id3v2::View(bytes));
  if (!header || header->major != 3) return "no ID3v2.3 tag\n";
  const id3v2::ByteView body = id3v2::View(bytes).Sub(id3v2::kHeaderBytes, header->body_size);
  const id3v2::FrameLayout& layout = id3v2::kFrameLayoutV3;
  std::string problems;
  std::size_t at = 0;
  while (body.size - at >= layout.header_bytes() && body[at] != 0) {
    const std::string id(reinterpret_cast<const char*>(body.data + at), layout.id_bytes);
    const std::size_t size = id3v2::ReadFrameSize(body, at, layout);
    const id3v2::ByteView data = body.Sub(at + layout.header_bytes(), size);
    const std::string problem = UnmarkedStrings(id, Bytes(data.data, data.data + data.size));
    if (!problem.empty()) problems += id + ": " + problem + "\n";
    at += layout.header_bytes() + size;
  }
  // Behind the frames only padding: a frame that starts with a zero byte would hide the rest.
  for (; at < body.size; ++at) {
    if (body[at] != 0)
      return problems + "a frame behind the padding at " + std::to_string(at) + "\n";
  }
  return problems;
}

Bytes Text(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// An ID3v2.4 tag that mutagen cannot make: experimental and other frames no tool knows.
Bytes RawV24Tag() {
  return RawTag(
      4, 0, 0,
      Concat({RawFrame(4, "TIT2", TextData("Orig")),
              RawFrame(4, "XEXP", Text({0, 1, 2, 0xFF, 0xFE, 0})),
              RawFrame(4, "TDRC", Text({3, '2', '0', '1', '9', '-', '0', '5'})),
              RawFrame(4, "TMOO", Text({3, 'c', 0xC3, 0xA4, 'l', 'm'})),
              RawFrame(4, "COMM",
                       Text({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'a', 0, 0x42, 0x30})),
              Bytes(32, 0)}));
}

// An ID3v2.3 tag from writers that put frames id3lib does not know into ID3v2.3.
Bytes RawV23Tag() {
  return RawTag(
      3, 0, 0,
      Concat({RawFrame(3, "TIT2", TextData("Orig")), RawFrame(3, "TCMP", TextData("1")),
              RawFrame(3, "XEXP", Text({9, 8, 7})), RawFrame(3, "TDRC", TextData("2018-01-02")),
              RawFrame(3, "GRP1", TextData("Group")), RawFrame(3, "TSO2", TextData("Sort")),
              RawFrame(3, "USLT",
                       Text({1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 0x2D, 0x6B, 0, 0})),
              RawFrame(3, "TXXX", Text({1, 0xFF, 0xFE, 0xE5, 0x65, 0, 0, 0xFF, 0xFE, 'v', 0})),
              Bytes(64, 0)}));
}

// An ID3v2.2 tag with a frame id3lib does not know between two it knows. There is no ID3v2.3 form
// of it to write, so it is left out; the frames behind it stay.
Bytes RawV22Tag() {
  return RawTag(2, 0, 0,
                Concat({RawFrame(2, "TT2", TextData("Orig")), RawFrame(2, "XYZ", Text({1, 2, 3})),
                        RawFrame(2, "TP1", TextData("Artist")), Bytes(16, 0)}));
}

struct TaggedFile {
  const char* name;
  // mutagen's frames (with the version to save), or none for `raw` tag bytes.
  int version;
  std::vector<std::string> frames;
  Bytes raw;
  // The start of mutagen's line for a frame that has no ID3v2.3 form and is left out.
  std::string left_out = {};
};

std::vector<TaggedFile> Files() {
  return {
      {"mutagen_v24.mp3",
       4,
       {"m.TIT2(encoding=3, text='Orig')", "m.TPE1(encoding=3, text='X')",
        "m.TDRC(encoding=3, text='2019-05-04')", "m.TDOR(encoding=3, text='2001')",
        "m.TSOP(encoding=3, text='Sortname')", "m.TMOO(encoding=3, text='calm')",
        "m.TIPL(encoding=3, people=[['producer', 'Bob'], ['mix', 'Ann']])",
        "m.CHAP(element_id='ch0', start_time=0, end_time=500, "
        "sub_frames=[m.TIT2(encoding=3, text='Chapter one')])",
        "m.CTOC(element_id='toc', flags=3, child_element_ids=['ch0'], sub_frames=[])",
        "m.PRIV(owner='org.example', data=b'\\x00\\x01\\xff')",
        "m.TXXX(encoding=3, desc='MOOD', text='calm')",
        "m.TXXX(encoding=1, desc='\u8aac\u660e', text='\u65e5\u672c')",
        "m.COMM(encoding=1, lang='eng', desc='', text='na\u00efve \u2018q\u2019')",
        "m.COMM(encoding=1, lang='deu', desc='iTunNORM', text=' 0000AAAA 0000A')",
        "m.USLT(encoding=1, lang='eng', desc='', text='lyrics \u6b4c')",
        "m.TCON(encoding=3, text=['Rock', 'Pop'])", "m.TPE2(encoding=1, text=['A \u266a', 'B'])",
        "m.TCOM(encoding=0, text=['C', 'D'])"},
       {}},
      {"mutagen_v23.mp3",
       3,
       {"m.TIT2(encoding=1, text='Orig \u266a')", "m.TPE1(encoding=0, text='X')",
        "m.COMM(encoding=1, lang='eng', desc='', text='\u65e5\u672c')",
        "m.PRIV(owner='org.example', data=b'\\x07')", "m.TXXX(encoding=1, desc='', text='\u266b')"},
       {}},
      {"raw_v24.mp3", 0, {}, RawV24Tag()},
      {"raw_v23.mp3", 0, {}, RawV23Tag()},
      {"raw_v22.mp3", 0, {}, RawV22Tag(), "unknown XYZ"},
  };
}

// Ways a changed title reaches the file: the loaded object's save, a copy's and an assigned
// copy's (the source object gone before the save).
enum class Way { kSave, kCopy, kAssign };

TEST(CMp3InfoKeepsFrames, EveryFrameButTheTitleSurvivesSaveAndCopy) {
  if (!HaveTools()) {
    GTEST_SKIP() << "mutagen for /usr/bin/python3, ffprobe, lame or sox is not installed";
  }
  TempDir dir;
  const fs::path script = dir.File("mutagen_frames.py");
  { std::ofstream(script) << kMutagenScript; }
  // Encoded audio with lame's info frame, which ffprobe takes the duration from without a warning.
  const fs::path encoded = dir.File("audio.mp3");
  std::string out;
  ASSERT_TRUE(
      RunShell("sox -n -r 44100 -c 1 -t wav - synth 0.5 sine 440 2>/dev/null | lame --quiet "
               "-b 64 - " +
                   ShellQuoted(encoded.string()),
               &out));
  const Bytes audio = ReadFile(encoded);
  for (const TaggedFile& file : Files()) {
    SCOPED_TRACE(file.name);
    const fs::path source = dir.File(file.name);
    if (file.raw.empty()) {
      WriteFile(source, audio);
      std::string command = std::string(kPython) + " " + ShellQuoted(script.string()) + " make " +
                            ShellQuoted(source.string()) + " " + std::to_string(file.version);
      for (const std::string& frame : file.frames) command += " " + ShellQuoted(frame);
      ASSERT_TRUE(RunShell(command + " 2>&1", &out))
          << "file " << file.name << ": mutagen: " << out;
    } else {
      WriteFile(source, Concat({file.raw, audio}));
    }
    std::string title_before;
    std::vector<std::string> before = MutagenFrames(script, source, &title_before);
    if (!file.left_out.empty()) {
      const auto lost = std::remove_if(before.begin(), before.end(), [&](const std::string& line) {
        return line.rfind(file.left_out, 0) == 0;
      });
      ASSERT_NE(lost, before.end()) << "file " << file.name << ": no " << file.left_out;
      before.erase(lost, before.end());
    }
    ASSERT_FALSE(title_before.empty()) << "file " << file.name << ": no title";
    ASSERT_GE(before.size(), file.raw.empty() ? file.frames.size() - 1 : 1u)
        << "file " << file.name << ": mutagen sees too few frames";

    for (Way way : {Way::kSave, Way::kCopy, Way::kAssign}) {
      const char* way_name = way == Way::kSave ? "save" : way == Way::kCopy ? "copy" : "assign";
      const std::string what = std::string("file ") + file.name + ", " + way_name;
      const fs::path target = dir.File(std::string(way_name) + "_" + file.name);
      fs::copy_file(source, target, fs::copy_options::overwrite_existing);
      auto loaded = std::make_unique<CMp3Info>();
      ASSERT_EQ(loaded->LoadMp3(Wide(target)), 1) << what;
      CMp3Info assigned;
      std::unique_ptr<CMp3Info> saver;
      if (way == Way::kSave) {
        saver = std::move(loaded);
      } else if (way == Way::kCopy) {
        saver = std::make_unique<CMp3Info>(*loaded);
      } else {
        saver = std::make_unique<CMp3Info>();
        *saver = *loaded;
      }
      loaded.reset();
      SetFrameText(saver->GetID3Tag(), ID3FID_TITLE, "Changed");
      ASSERT_EQ(saver->SaveMp3(Wide(target), 0), 1) << what;

      std::string title_after;
      const std::vector<std::string> after = MutagenFrames(script, target, &title_after);
      EXPECT_EQ(after, before) << what << ": frames other than the title";
      EXPECT_NE(title_after.find("'Changed'"), std::string::npos) << what << ": " << title_after;
      EXPECT_EQ(CheckMarks(target), "") << what << ": UTF-16 strings";
      EXPECT_EQ(FfprobeWarnings(target), "") << what << ": ffprobe";
    }
  }
}

}  // namespace
}  // namespace zolmp3::test
