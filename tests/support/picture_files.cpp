/*
 * Makes tagged audio files by running command-line tools through the shell, and reads tagged files
 * back with a separate Python script. A table entry supplies the encoding command; MakeTaggedFile
 * fills it in, gets a cover from MakeImage and has mutagen write the tags into the finished file.
 * ReadWithMutagen runs the second script and turns its JSON into an OracleView. Files are written
 * only into the caller's TempDir, so a returned path is good only while that object lives. A
 * failed tool shows up as nullopt or as the view's error text.
 */
#include "picture_files.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

// HavePictureTools probes this same interpreter, so its answer holds for the two scripts run
// later.
constexpr const char* kPython = "/usr/bin/python3";

// Tags a file: title, artist, MOOD and a JPEG front cover (argv: file, cover).
constexpr const char* kTagScript = R"PY(
import sys, base64, struct, mutagen
from mutagen.id3 import ID3, TIT2, TPE1, TXXX, COMM, APIC
from mutagen.flac import Picture
from mutagen.mp4 import MP4Cover
from mutagen.apev2 import APEValue, BINARY
from mutagen.asf import ASFByteArrayAttribute
path, cover, version = sys.argv[1], open(sys.argv[2], 'rb').read(), int(sys.argv[3])
f = mutagen.File(path)
n = type(f).__name__
def flac_picture():
    p = Picture(); p.type = 3; p.mime = 'image/jpeg'; p.desc = 'old front'; p.data = cover
    return p
if n in ('MP3', 'WAVE', 'AIFF'):
    if f.tags is None: f.add_tags()
    t = f.tags
    t.add(TIT2(encoding=3, text=['Title']))
    t.add(TPE1(encoding=3, text=['Artist']))
    t.add(TXXX(encoding=3, desc='MOOD', text=['calm']))
    t.add(COMM(encoding=3, lang='eng', desc='', text=['a comment']))
    t.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='old front', data=cover))
    f.save(v2_version=version)
elif n == 'FLAC':
    f['TITLE'] = 'Title'; f['ARTIST'] = ['A', 'B']; f['MOOD'] = 'calm'
    f.add_picture(flac_picture()); f.save()
elif n in ('OggVorbis', 'OggOpus'):
    f['TITLE'] = 'Title'; f['ARTIST'] = ['A', 'B']; f['MOOD'] = 'calm'
    f['METADATA_BLOCK_PICTURE'] = [base64.b64encode(flac_picture().write()).decode()]
    f.save()
elif n == 'MP4':
    f['\xa9nam'] = ['Title']; f['\xa9ART'] = ['Artist']
    f['----:com.apple.iTunes:MOOD'] = [b'calm']
    f['covr'] = [MP4Cover(cover, imageformat=MP4Cover.FORMAT_JPEG)]
    f.save()
elif n == 'WavPack':
    if f.tags is None: f.add_tags()
    f['Title'] = 'Title'; f['Artist'] = 'Artist'; f['Mood'] = 'calm'
    f.tags['Cover Art (Front)'] = APEValue(b'old front\x00' + cover, BINARY)
    f.save()
elif n == 'ASF':
    f['Title'] = ['Title']; f['Author'] = ['Artist']; f['WM/Mood'] = ['calm']
    value = (struct.pack('<bI', 3, len(cover)) + 'image/jpeg'.encode('utf-16-le') + b'\0\0'
             + 'old front'.encode('utf-16-le') + b'\0\0' + cover)
    f['WM/Picture'] = [ASFByteArrayAttribute(value)]
    f.save()
else:
    sys.exit('no tags for ' + n)
)PY";

// Prints {"format", "pictures", "others"} of a file (argv: file).
constexpr const char* kReadScript = R"PY(
import sys, json, base64, struct, mutagen
from mutagen.id3 import ID3
from mutagen.flac import Picture
f = mutagen.File(sys.argv[1])
n = type(f).__name__
t = f.tags
pictures, others = [], {}
def add(kind, mime, desc, data):
    pictures.append({'type': kind, 'mime': mime, 'desc': desc, 'data': bytes(data).hex()})
APE_TYPES = {'cover art (other)': 0, 'cover art (front)': 3, 'cover art (back)': 4,
             'cover art (artist)': 8}
def utf16z(b, at):
    end = at
    while b[end:end + 2] != b'\0\0': end += 2
    return b[at:end].decode('utf-16-le'), end + 2
if isinstance(t, ID3):
    others['id3 version'] = list(t.version)
    for k in sorted(t.keys()):
        fr = t[k]
        if fr.FrameID == 'APIC': add(int(fr.type), fr.mime, fr.desc, fr.data)
        else: others[k] = repr(fr)
elif n == 'FLAC':
    for p in f.pictures: add(int(p.type), p.mime, p.desc, p.data)
    for k in sorted(t.keys()): others[k] = t[k]
elif n in ('OggVorbis', 'OggOpus'):
    for k in sorted(t.keys()):
        if k.lower() == 'metadata_block_picture':
            for v in t[k]:
                p = Picture(base64.b64decode(v)); add(int(p.type), p.mime, p.desc, p.data)
        else: others[k] = t[k]
elif n == 'MP4':
    for k in sorted(t.keys()):
        if k == 'covr':
            for c in t[k]: add(3, {13: 'image/jpeg', 14: 'image/png'}.get(c.imageformat), '', c)
        else: others[k] = repr(t[k])
elif n == 'WavPack':
    for k in sorted(t.keys()):
        v = t[k]
        if k.lower() in APE_TYPES and v.kind == 1:
            desc, _, data = bytes(v.value).partition(b'\0')
            add(APE_TYPES[k.lower()], None, desc.decode(), data)
        else: others[k] = repr(v)
elif n == 'ASF':
    for k in sorted(t.keys()):
        if k == 'WM/Picture':
            for a in t[k]:
                b = bytes(a.value)
                kind, size = struct.unpack('<bI', b[:5])
                mime, at = utf16z(b, 5)
                desc, at = utf16z(b, at)
                add(kind, mime, desc, b[at:at + size])
        # TagLib's ASF save writes the content description's five fields, empty ones too.
        elif repr(t[k]) != "[ASFUnicodeAttribute('')]": others[k] = repr(t[k])
print(json.dumps({'format': n, 'pictures': pictures, 'others': others}, sort_keys=True))
)PY";

// True only when the command exits with status 0; its output is discarded. The redirection is
// appended as text and binds to the last command alone, so a list joined with && must come in
// parentheses to be silenced as a whole.
bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Paths go into command strings only through here, so a space or quote in a directory name cannot
// split a word.
std::string Q(const fs::path& path) {
  return ShellQuoted(path.string());
}

// Replaces each occurrence of `from`. The search resumes behind the inserted text, so a `to` that
// contains `from` is not expanded again. `from` must not be empty: an empty string matches at
// every position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Two digits make one byte: "0a41" gives 10 and 65. A last unpaired digit is dropped, and
// std::stoi throws when a pair does not start with a hex digit.
Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// With -y an output left from an earlier run is overwritten; -nostdin keeps ffmpeg from reading
// the test's own input.
constexpr const char* kFfmpeg = "ffmpeg -nostdin -v error -y";

}  // namespace

// Built on the first call and kept until exit, so references to entries stay valid. The
// placeholders stand unquoted because the paths put in are quoted already. The two MP3 entries
// share a command; MakeTaggedFile tells them apart by name to choose the ID3 version.
const std::vector<PictureFormat>& PictureFormats() {
  static const std::vector<PictureFormat> formats = {
      {"mp3", "mp3", "lame --silent -b 32 {wav} {out}", true, true, true},
      {"mp3-v23", "mp3", "lame --silent -b 32 {wav} {out}", true, true, true},
      {"wav", "wav", "cp {wav} {out}", true, true, true},
      {"aiff", "aiff", "sox {wav} {out}", true, true, true},
      {"flac", "flac", std::string(kFfmpeg) + " -i {wav} -c:a flac {out}", true, true, true},
      {"ogg", "ogg", std::string(kFfmpeg) + " -i {wav} -c:a libvorbis {out}", true, true, true},
      {"opus", "opus", std::string(kFfmpeg) + " -i {wav} -c:a libopus -b:a 16k {out}", true, true,
       true},
      {"m4a", "m4a", std::string(kFfmpeg) + " -i {wav} -c:a aac -b:a 32k {out}", false, false,
       true},
      {"wavpack", "wv", std::string(kFfmpeg) + " -i {wav} -c:a wavpack {out}", true, true, false},
      {"wma", "wma", std::string(kFfmpeg) + " -i {wav} -c:a wmav2 -b:a 32k {out}", true, true,
       true},
  };
  return formats;
}

bool HavePictureTools() {
  return Run("(command -v ffmpeg && command -v sox && command -v lame)") &&
         Run(std::string(kPython) + " -c 'import mutagen'");
}

// `args` is pasted in unquoted, so it may hold several options, and it stands before the output
// path because ffmpeg applies options to the output that follows them.
std::optional<Bytes> MakeImage(const TempDir& dir, const std::string& extension, int width,
                               int height, const std::string& args) {
  // The name depends only on size and extension, e.g. "image-16x12.jpg", so calls that agree in
  // these reuse one path; the file is removed once its bytes are read.
  const fs::path out =
      dir.File("image-" + std::to_string(width) + "x" + std::to_string(height) + "." + extension);
  const std::string command =
      std::string(kFfmpeg) + " -f lavfi -i color=c=0x3366cc:s=" + std::to_string(width) + "x" +
      std::to_string(height) + ",format=rgb24 -frames:v 1 " + args + " " + Q(out);
  if (!Run(command)) return std::nullopt;
  Bytes bytes = ReadFile(out);
  fs::remove(out);
  return bytes;
}

// sox and ffmpeg choose the container from the output's extension, so `name` must end in the
// format's own. When a step before tagging fails, the files made so far stay until `dir` is
// destroyed.
std::optional<fs::path> MakeTaggedFile(const PictureFormat& format, const TempDir& dir,
                                       const std::string& name) {
  const fs::path wav = dir.File(name + ".source.wav");
  const fs::path out = dir.File(name);
  const fs::path cover = dir.File(name + ".cover.jpg");
  // 0.3 seconds at 22050 Hz, mono: 6615 samples.
  if (!Run("sox -n -r 22050 -c 1 -b 16 " + Q(wav) + " synth 0.3 sine 440")) return std::nullopt;
  const std::string make = Replace(Replace(format.make, "{wav}", Q(wav)), "{out}", Q(out));
  if (!Run(make)) return std::nullopt;
  const std::optional<Bytes> jpeg = MakeImage(dir, "jpg", 16, 12);
  if (!jpeg) return std::nullopt;
  WriteFile(cover, *jpeg);
  // The script converts this argument for every format but uses it only when saving ID3 tags.
  const std::string version = format.name == "mp3-v23" ? "3" : "4";
  const bool tagged = Run(std::string(kPython) + " -c " + ShellQuoted(kTagScript) + " " + Q(out) +
                          " " + Q(cover) + " " + version);
  // Removed before the result is checked, so they go whether tagging worked or not.
  fs::remove(wav);
  fs::remove(cover);
  if (!tagged) return std::nullopt;
  return out;
}

OracleView ReadWithMutagen(const fs::path& path) {
  OracleView view;
  // Standard error is merged in so that a Python traceback ends up in view.error. A warning
  // printed by a successful run would also land there and make the JSON unparsable.
  const CommandResult result = RunCommand(std::string(kPython) + " -c " + ShellQuoted(kReadScript) +
                                          " " + Q(path) + " 2>&1");
  if (!result.succeeded) {
    view.error = result.output;
    return view;
  }
  // The last argument turns parse exceptions off; bad input yields a discarded value instead.
  const nlohmann::json json = nlohmann::json::parse(result.output, nullptr, false);
  if (json.is_discarded()) {
    view.error = "not JSON: " + result.output;
    return view;
  }
  view.ok = true;
  // operator[] on a const object needs the key to exist; the script prints all three keys whenever
  // it succeeds.
  view.format = json["format"].get<std::string>();
  // The object keeps its keys sorted, so equal tags give equal text whatever order they were
  // stored in.
  view.others = json["others"].dump();
  for (const auto& picture : json["pictures"]) {
    OraclePicture out;
    out.type = picture["type"].get<int>();
    // Null for APEv2 covers, and for an MP4 cover whose image format is neither JPEG nor PNG;
    // mime_type then stays empty.
    if (!picture["mime"].is_null()) out.mime_type = picture["mime"].get<std::string>();
    out.description = picture["desc"].get<std::string>();
    out.data = FromHex(picture["data"].get<std::string>());
    view.pictures.push_back(std::move(out));
  }
  return view;
}

}  // namespace zolmp3::test
