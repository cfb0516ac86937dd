// Writes the seed corpora of the fuzz targets: MPEG streams of every version and layer, ID3v2
// tags with the frame forms id3lib mishandles (compressed, unsynchronised, ID3v2.4 sizes,
// extended headers, footers, ID3v2.2 compressed meta frames), small tagged WAV, FLAC, Ogg and
// MP4 files, and hostile files (below). Usage: zolmp3info_make_seeds OUTPUT-DIR (writes
// OUTPUT-DIR/corpus-<target>/, and OUTPUT-DIR/slow-<target>/ for the seeds slow to run).
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "id3v2/frame_header.h"
#include "id3v2/tag_header.h"
#include "id3v2/unsync.h"
#include "nested_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace t = zolmp3::test;
namespace id3v2 = zolmp3::id3v2;
using t::Bytes;
using Named = std::vector<std::pair<std::string, Bytes>>;

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

void PutBigEndian(Bytes* out, std::uint32_t value, int count) {
  id3v2::AppendBigEndian(out, value, static_cast<std::size_t>(count));
}

// One frame in the layout of version `major`, flags as given (none in ID3v2.2).
Bytes Frame(int major, const std::string& id, const Bytes& body, std::uint8_t flag0 = 0,
            std::uint8_t flag1 = 0) {
  Bytes out;
  id3v2::AppendFrameHeader(&out, id3v2::View(Text(id)), static_cast<std::uint32_t>(body.size()),
                           id3v2::FrameLayoutFor(major), flag0, flag1);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes TextBody(const std::string& text, std::uint8_t encoding = 0) {
  Bytes body{encoding};
  const Bytes bytes = Text(text);
  body.insert(body.end(), bytes.begin(), bytes.end());
  return body;
}

// "ID3", version, flags, syncsafe size and the body; an ID3v2.4 footer when asked for.
Bytes Tag(int major, std::uint8_t flags, const Bytes& body, bool footer = false) {
  const id3v2::TagHeader header{static_cast<std::uint8_t>(major), 0,
                                static_cast<std::uint8_t>(flags | (footer ? id3v2::kTagFooter : 0)),
                                static_cast<std::uint32_t>(body.size())};
  const auto head = id3v2::TagHeaderBytes(header);
  Bytes out(head.begin(), head.end());
  out.insert(out.end(), body.begin(), body.end());
  if (footer) {
    const auto foot = id3v2::TagFooterBytes(header);
    out.insert(out.end(), foot.begin(), foot.end());
  }
  return out;
}

Bytes Compress(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  if (compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())) != Z_OK) {
    std::cerr << "zlib compress failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

Bytes SyncsafeBytes(std::uint32_t value) {
  Bytes out;
  id3v2::AppendSyncsafe(&out, value);
  return out;
}

Bytes Unsync(const Bytes& data) {
  return zolmp3::id3v2::Unsynchronise(zolmp3::id3v2::View(data));
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  return t::Concat(parts);
}

// ID3v2 tags alone.
Named TagSeeds() {
  const Bytes title3 = Frame(3, "TIT2", TextBody("A title"));
  const Bytes artist3 = Frame(3, "TPE1", TextBody("An artist"));
  const Bytes long_text(300, 'x');
  const Bytes text_body = TextBody(std::string(300, 'x'));
  Bytes compressed3_body;
  PutBigEndian(&compressed3_body, static_cast<std::uint32_t>(text_body.size()), 4);
  const Bytes packed = Compress(text_body);
  compressed3_body.insert(compressed3_body.end(), packed.begin(), packed.end());
  Bytes compressed4_body;
  id3v2::AppendSyncsafe(&compressed4_body, static_cast<std::uint32_t>(text_body.size()));
  compressed4_body.insert(compressed4_body.end(), packed.begin(), packed.end());
  const Bytes bomb = t::ZlibOfRun(Bytes{0}, 2u << 20, 'A');
  Bytes bad_zlib;
  PutBigEndian(&bad_zlib, 1000, 4);
  const Bytes noise = t::RandomBytes(40, 7);
  bad_zlib.insert(bad_zlib.end(), noise.begin(), noise.end());

  Bytes picture{0};
  for (const Bytes& part : {Text("image/png"), Bytes{0, 3}, Text("cover"), Bytes{0}}) {
    picture.insert(picture.end(), part.begin(), part.end());
  }
  const Bytes pixels = t::RandomBytes(200, 3);
  picture.insert(picture.end(), pixels.begin(), pixels.end());
  const Bytes comment = Cat({Bytes{0}, Text("eng"), Text("desc"), Bytes{0}, Text("A comment")});
  const Bytes utf16 = {1, 0xFF, 0xFE, 'H', 0, 'i', 0, 0xFF, 0xFE, 0, 0};
  const Bytes txxx = Cat({Bytes{0}, Text("KEY"), Bytes{0}, Text("value")});
  const Bytes sync_bytes = {0, 'a', 0xFF, 0xE0, 'b', 0xFF, 0xFF, 0xFB};

  const Bytes v22_frames =
      Cat({Frame(2, "TT2", TextBody("Old title")), Frame(2, "TP1", TextBody("Old artist"))});
  Bytes cdm_body{'z'};
  PutBigEndian(&cdm_body, static_cast<std::uint32_t>(v22_frames.size()), 4);
  const Bytes v22_packed = Compress(v22_frames);
  cdm_body.insert(cdm_body.end(), v22_packed.begin(), v22_packed.end());

  // ID3v2.3 extended header: size 6, flags 0, padding size 0. ID3v2.4: syncsafe size 6, one
  // flag byte, flags 0.
  const Bytes ext3 = {0, 0, 0, 6, 0, 0, 0, 0, 0, 0};
  const Bytes ext4 = {0, 0, 0, 6, 1, 0};

  return {
      {"v23_text", t::Id3v2Tag({{"TIT2", "Title"},
                                {"TPE1", "Artist"},
                                {"TALB", "Album"},
                                {"TYER", "2001"},
                                {"TRCK", "3/9"},
                                {"TCON", "(17)Rock"}},
                               3, 16)},
      {"v24_text", t::Id3v2Tag({{"TIT2", "Title"}, {"TDRC", "2001-02-03"}}, 4, 16)},
      {"v23_rich", Tag(3, 0,
                       Cat({title3, Frame(3, "APIC", picture), Frame(3, "COMM", comment),
                            Frame(3, "TPE1", utf16), Frame(3, "TXXX", txxx), Bytes(20, 0)}))},
      {"v23_compressed", Tag(3, 0, Cat({title3, Frame(3, "TPE1", compressed3_body, 0, 0x80)}))},
      {"v23_compressed_bad", Tag(3, 0, Cat({Frame(3, "TIT2", bad_zlib, 0, 0x80), artist3}))},
      {"v23_unsync", Tag(3, 0x80, Unsync(Cat({Frame(3, "PRIV", sync_bytes), title3})))},
      {"v23_extended", Tag(3, 0x40, Cat({ext3, title3, artist3}))},
      {"v24_compressed", Tag(4, 0, Cat({Frame(4, "TIT2", compressed4_body, 0, 0x09)}))},
      {"v24_long_frame", Tag(4, 0, Frame(4, "TIT2", text_body))},
      {"v24_unsync_frame", Tag(4, 0, Frame(4, "PRIV", Unsync(sync_bytes), 0, 0x02))},
      {"v24_unsync_tag", Tag(4, 0x80, Unsync(Cat({Frame(4, "PRIV", sync_bytes), title3})))},
      {"v24_extended", Tag(4, 0x40, Cat({ext4, Frame(4, "TIT2", TextBody("T"))}))},
      {"v24_footer", Tag(4, 0, Frame(4, "TIT2", TextBody("Footer")), true)},
      {"v22_text", Tag(2, 0, v22_frames)},
      {"v22_flag10", Tag(2, 0x10, v22_frames)},  // the flag means nothing before ID3v2.4
      {"v23_flag10", Tag(3, 0x10, Cat({title3, artist3, Bytes(16, 0)}))},
      {"v22_compressed_tag", Tag(2, 0x40, v22_frames)},
      {"v22_cdm", Tag(2, 0, Frame(2, "CDM", cdm_body))},
      {"v23_people",
       Tag(3, 0,
           Cat({Frame(3, "IPLS", TextBody(std::string("producer\0A. Name\0", 17))),
                Frame(3, "IPLS", Bytes{1, 0xFF, 0xFE, 'm', 0, 0, 0, 'x', 0}), title3}))},
      {"v24_downgrade", Tag(4, 0,
                            Cat({Frame(4, "TDRC", TextBody("2019-05-04T13:45", 3)),
                                 Frame(4, "TCON", TextBody(std::string("Rock\0Chiptune", 13), 3)),
                                 Frame(4, "TIPL", TextBody(std::string("producer\0P\0mix", 14), 3)),
                                 Frame(4, "CHAP",
                                       Cat({Text(std::string("ch1\0", 4)), Bytes(16, 0xFF),
                                            Frame(4, "TIT2", TextBody("Chapter", 3))})),
                                 Frame(4, "CTOC",
                                       Cat({Text(std::string("toc\0\3\1ch1\0", 10)),
                                            Frame(4, "TIT2", TextBody("Contents", 3))}))}))},
      // Compressed frames past their caps: a text frame inflating to 2 MiB, one declaring more
      // than it holds, an ID3v2.4 one behind its data length indicator, one inside a chapter.
      {"v23_text_bomb",
       Tag(3, 0, Cat({artist3, t::CompressedFrameV23("TIT2", (2u << 20) + 1, bomb)}))},
      {"v23_declared_wrong",
       Tag(3, 0, Cat({t::CompressedFrameV23("TIT2", 5000, Compress(text_body)), artist3}))},
      {"v24_text_bomb",
       Tag(4, 0, Frame(4, "TIT2", Cat({SyncsafeBytes((2u << 20) + 1), bomb}), 0, 0x09))},
      {"v23_chapter_bomb", Tag(3, 0,
                               Frame(3, "CHAP",
                                     Cat({Text(std::string("ch1\0", 4)), Bytes(16, 0),
                                          t::CompressedFrameV23("TIT2", (2u << 20) + 1, bomb)})))},
      {"v23_random_body", t::Id3v2TagWithBody(t::RandomBytes(120, 11))},
      {"v23_cut_short", Bytes(title3.begin(), title3.end() - 3)},
  };
}

// MPEG audio streams of every version, layer and header option.
Named StreamSeeds() {
  std::vector<std::pair<std::string, t::FrameSpec>> shapes;
  auto add = [&shapes](const std::string& name, auto&& change) {
    t::FrameSpec frame_spec;
    change(frame_spec);
    shapes.emplace_back(name, frame_spec);
  };
  add("l3_mono", [](t::FrameSpec&) {});
  add("l3_stereo_48k", [](t::FrameSpec& s) {
    s.mode = 0;
    s.bit_rate = 320000;
    s.sample_rate = 48000;
  });
  add("l3_v2_joint", [](t::FrameSpec& s) {
    s.version = 2;
    s.mode = 1;
    s.bit_rate = 64000;
    s.sample_rate = 22050;
  });
  add("l3_v25", [](t::FrameSpec& s) {
    s.version = 25;
    s.bit_rate = 8000;
    s.sample_rate = 8000;
  });
  add("l2_dual", [](t::FrameSpec& s) {
    s.layer = 2;
    s.mode = 2;
    s.bit_rate = 192000;
    s.sample_rate = 32000;
  });
  add("l1", [](t::FrameSpec& s) {
    s.layer = 1;
    s.bit_rate = 384000;
  });
  add("l3_crc", [](t::FrameSpec& s) { s.crc = true; });
  add("l3_crc_private", [](t::FrameSpec& s) {
    s.crc = true;
    s.private_bit = true;
  });
  add("l3_padding", [](t::FrameSpec& s) {
    s.padding = true;
    s.copyright = true;
    s.original = true;
  });
  add("l3_free", [](t::FrameSpec& s) {
    s.bit_rate = 0;
    s.free_format_bytes = 600;
  });

  Named out;
  for (const auto& [name, frame_spec] : shapes) out.emplace_back(name, t::Frames(frame_spec, 6));
  t::FrameSpec low;
  low.bit_rate = 32000;
  t::FrameSpec high;
  high.bit_rate = 256000;
  out.emplace_back("l3_vbr", Cat({t::Frames(low, 3), t::Frames(high, 3), t::Frames(low, 2)}));
  out.emplace_back("garbage_then_frames", Cat({t::RandomBytes(300, 5), t::Frames(low, 4)}));
  return out;
}

// Streams with tags around them: what CMp3Info and the scan see in real files.
Named Mp3FileSeeds() {
  const Named streams = StreamSeeds();
  const Named tags = TagSeeds();
  const Bytes v1 = t::Id3v1Tag("Title", "Artist", "Album", "1999", "Comment", 4, 17);
  Named out;
  for (const auto& [name, stream] : streams) out.emplace_back(name, stream);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const Bytes& stream = streams[i % streams.size()].second;
    out.emplace_back(tags[i].first + "_stream", Cat({tags[i].second, stream}));
  }
  out.emplace_back("v1_only", Cat({streams[0].second, v1}));
  out.emplace_back("v23_stream_v1", Cat({tags[0].second, streams[1].second, v1}));
  out.emplace_back("two_v2_tags", Cat({tags[0].second, tags[1].second, streams[2].second}));
  out.emplace_back("v1_alone", v1);
  // A tag larger than one 65535-byte read of the scan, so that frames start in the second.
  out.emplace_back("big_tag", Cat({t::Id3v2Tag({{"TIT2", "Big"}}, 3, 70000), streams[0].second}));
  return out;
}

// A small MP4 audio file with an iTunes-style tag, built box by box.
Bytes Box(const std::string& type, const Bytes& payload) {
  Bytes out;
  PutBigEndian(&out, static_cast<std::uint32_t>(payload.size() + 8), 4);
  const Bytes name = Text(type);
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes FullBox(const std::string& type, const Bytes& payload) {
  return Box(type, Cat({Bytes{0, 0, 0, 0}, payload}));
}

Bytes Be32(std::uint32_t value) {
  Bytes out;
  PutBigEndian(&out, value, 4);
  return out;
}

Bytes Mp4File() {
  const Bytes matrix = Cat({Be32(0x10000), Be32(0), Be32(0), Be32(0), Be32(0x10000), Be32(0),
                            Be32(0), Be32(0), Be32(0x40000000)});
  const Bytes mvhd =
      FullBox("mvhd", Cat({Be32(0), Be32(0), Be32(1000), Be32(2000), Be32(0x10000), Bytes{1, 0},
                           Bytes(10, 0), matrix, Bytes(24, 0), Be32(2)}));
  const Bytes tkhd =
      Box("tkhd", Cat({Bytes{0, 0, 0, 7}, Be32(0), Be32(0), Be32(1), Be32(0), Be32(2000),
                       Bytes(8, 0), Bytes{0, 0, 0, 0, 1, 0, 0, 0}, matrix, Be32(0), Be32(0)}));
  const Bytes mdhd =
      FullBox("mdhd", Cat({Be32(0), Be32(0), Be32(44100), Be32(88200), Bytes{0x55, 0xC4, 0, 0}}));
  const Bytes hdlr = FullBox("hdlr", Cat({Be32(0), Text("soun"), Bytes(12, 0), Bytes{0}}));
  const Bytes esds = FullBox("esds", Bytes{0x03, 0x19, 0x00, 0x01, 0x00, 0x04, 0x11, 0x40, 0x15,
                                           0x00, 0x00, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x00, 0x01,
                                           0xF4, 0x00, 0x05, 0x02, 0x12, 0x10, 0x06, 0x01, 0x02});
  const Bytes mp4a = Box("mp4a", Cat({Bytes(6, 0), Bytes{0, 1}, Bytes(8, 0), Bytes{0, 2, 0, 16},
                                      Bytes(4, 0), Be32(44100u << 16), esds}));
  const Bytes stbl =
      Box("stbl", Cat({FullBox("stsd", Cat({Be32(1), mp4a})), FullBox("stts", Be32(0)),
                       FullBox("stsc", Be32(0)), FullBox("stsz", Cat({Be32(0), Be32(0)})),
                       FullBox("stco", Be32(0))}));
  const Bytes minf = Box("minf", Cat({FullBox("smhd", Be32(0)), stbl}));
  const Bytes trak = Box("trak", Cat({tkhd, Box("mdia", Cat({mdhd, hdlr, minf}))}));
  auto data = [](std::uint32_t type, const Bytes& value) {
    return Box("data", Cat({Be32(type), Be32(0), value}));
  };
  const Bytes ilst = Box("ilst", Cat({Box("\xA9nam", data(1, Text("Mp4 title"))),
                                      Box("\xA9"
                                          "ART",
                                          data(1, Text("Mp4 artist"))),
                                      Box("\xA9"
                                          "day",
                                          data(1, Text("2004"))),
                                      Box("trkn", data(0, Bytes{0, 0, 0, 5, 0, 9, 0, 0}))}));
  const Bytes meta =
      FullBox("meta", Cat({FullBox("hdlr", Cat({Be32(0), Text("mdirappl"), Bytes(9, 0)})), ilst}));
  const Bytes moov = Box("moov", Cat({mvhd, trak, Box("udta", meta)}));
  const Bytes ftyp = Box("ftyp", Cat({Text("M4A "), Be32(0), Text("M4A mp42isom")}));
  return Cat({ftyp, moov, Box("mdat", t::RandomBytes(64, 9))});
}

// A short tone made by sox, tagged through TagLib; nothing when sox is missing or fails.
std::optional<Bytes> SoxFile(const fs::path& dir, const std::string& extension) {
  const fs::path path = dir / ("tone." + extension);
  const std::string command =
      "sox -q -n -r 8000 -c 1 '" + path.string() + "' synth 0.1 sine 440 >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0 || !fs::exists(path)) return std::nullopt;
  {
    TagLib::FileRef file(path.c_str());
    if (!file.isNull() && file.tag() != nullptr) {
      file.tag()->setTitle("Seed title");
      file.tag()->setArtist(TagLib::String("Seed \xC3\xA4rtist", TagLib::String::UTF8));
      file.tag()->setAlbum("Seed album");
      file.tag()->setYear(2003);
      file.tag()->setComment("Seed comment");
      file.tag()->setTrack(7);
      file.tag()->setGenre("Jazz");
      file.save();
    }
  }
  return t::ReadFile(path);
}

// Picture bytes whose headers the listing reads: a PNG signature and IHDR, a JPEG with a
// start-of-frame segment.
TagLib::ByteVector SeedPng() {
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0,   0, 0, 13, 'I', 'H', 'D',
                     'R',  0,   0,   1,   0,    0,    0,    0,    200, 8, 2, 0,  0,   0};
  return TagLib::ByteVector(reinterpret_cast<const char*>(png.data()),
                            static_cast<unsigned>(png.size()));
}

TagLib::ByteVector SeedJpeg() {
  const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0,  4, 'J', 'F',  0xFF, 0xC0, 0,   11,
                      8,    0,    40,   0,    30, 3, 1,   0x11, 0,    0xFF, 0xD9};
  return TagLib::ByteVector(reinterpret_cast<const char*>(jpeg.data()),
                            static_cast<unsigned>(jpeg.size()));
}

TagLib::FLAC::Picture* SeedFlacPicture(int type, const TagLib::ByteVector& data) {
  auto* picture = new TagLib::FLAC::Picture;
  picture->setType(static_cast<TagLib::FLAC::Picture::Type>(type));
  picture->setMimeType(type == 3 ? "image/png" : "image/jpeg");
  picture->setDescription("seed");
  picture->setData(data);
  return picture;
}

// `bytes` of a file named with `extension` given two pictures through TagLib (ID3v2 APIC for
// MP3 and WAV, picture blocks for FLAC, METADATA_BLOCK_PICTURE for Vorbis); nothing when
// TagLib cannot save it.
std::optional<Bytes> WithPictures(const fs::path& dir, const std::string& extension,
                                  const Bytes& bytes) {
  const fs::path path = dir / ("pictures." + extension);
  t::WriteFile(path, bytes);
  auto apic = [](TagLib::ID3v2::Tag* tag, int type, const TagLib::ByteVector& data) {
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(type));
    frame->setMimeType(type == 3 ? "image/png" : "image/jpeg");
    frame->setDescription("seed");
    frame->setPicture(data);
    tag->addFrame(frame);
  };
  bool saved = false;
  if (extension == "mp3") {
    TagLib::MPEG::File file(path.c_str());
    apic(file.ID3v2Tag(true), 3, SeedPng());
    apic(file.ID3v2Tag(true), 4, SeedJpeg());
    saved = file.isValid() && file.save();
  } else if (extension == "wav") {
    TagLib::RIFF::WAV::File file(path.c_str());
    apic(file.ID3v2Tag(), 3, SeedPng());
    apic(file.ID3v2Tag(), 4, SeedJpeg());
    saved = file.isValid() && file.save();
  } else if (extension == "flac") {
    TagLib::FLAC::File file(path.c_str());
    file.addPicture(SeedFlacPicture(3, SeedPng()));
    file.addPicture(SeedFlacPicture(4, SeedJpeg()));
    saved = file.isValid() && file.save();
  } else if (extension == "ogg") {
    TagLib::Ogg::Vorbis::File file(path.c_str());
    file.tag()->addPicture(SeedFlacPicture(3, SeedPng()));
    file.tag()->addPicture(SeedFlacPicture(4, SeedJpeg()));
    saved = file.isValid() && file.save();
  }
  if (!saved) return std::nullopt;
  return t::ReadFile(path);
}

// The hostile files each load must survive: ids id3lib reads as ID3v2.2 ones, compressed frames
// that inflate far beyond their size, chapter frames nested deep, and tags inside other
// containers. Each family has its own generator.

Bytes Id(const char* id, std::size_t length = 4) {
  return Bytes(id, id + length);
}

// A frame whose id may hold a NUL (Frame takes the id as text up to its length).
Bytes RawIdFrame(int major, const Bytes& id, const Bytes& body, std::uint8_t flag1 = 0) {
  Bytes out;
  id3v2::AppendFrameHeader(&out, id3v2::View(id), static_cast<std::uint32_t>(body.size()),
                           id3v2::FrameLayoutFor(major), 0, flag1);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Four-byte ids of three characters and a NUL: `CDM\0` and `IPL\0` in every version, with
// unsynchronisation and UTF-16 text of odd length. The first is the 27-byte file that once made
// the default engine read for ever.
Named StumblingIdSeeds() {
  const Bytes cdm = Id("CDM\0");
  const Bytes ipl = Id("IPL\0");
  const Bytes odd_utf16 = {1, 0xFF, 0xFE, 'p', 0, 0, 0, 'x'};
  Named out;
  out.emplace_back("v23_unsync_cdm_nul_27",
                   Tag(3, 0x80, RawIdFrame(3, cdm, Bytes{'z', 0, 0, 0, 9, 0x78, 0x9C})));
  for (int major : {3, 4}) {
    const std::string v = "v2" + std::to_string(major);
    out.emplace_back(v + "_cdm_nul_stream",
                     Tag(major, 0,
                         Cat({RawIdFrame(major, cdm, Bytes(40, 0xFF)),
                              Frame(major, "TIT2", TextBody("After CDM"))})));
    out.emplace_back(
        v + "_ipl_nul_utf16_odd",
        Tag(major, 0,
            Cat({RawIdFrame(major, ipl, odd_utf16), Frame(major, "TIT2", TextBody("After IPL"))})));
    out.emplace_back(v + "_ipl_nul_latin1",
                     Tag(major, 0, RawIdFrame(major, ipl, TextBody(std::string("a\0b\0", 4)))));
    out.emplace_back(
        v + "_unsync_ipl_nul",
        Tag(major, 0x80, Unsync(RawIdFrame(major, ipl, Cat({odd_utf16, Bytes{0xFF}})))));
  }
  out.emplace_back("v22_ipl_utf16_odd", Tag(2, 0, Frame(2, "IPL", odd_utf16)));
  return out;
}

// A compressed frame body in the layout of `major`: ID3v2.3 leads with the inflated size, ID3v2.4
// with a syncsafe data length; `declared` is what the header claims the inflated size is.
Bytes CompressedBody(int major, const Bytes& inflated, std::uint32_t declared) {
  Bytes body;
  if (major == 4) {
    id3v2::AppendSyncsafe(&body, declared);
  } else {
    PutBigEndian(&body, declared, 4);
  }
  const Bytes packed = Compress(inflated);
  body.insert(body.end(), packed.begin(), packed.end());
  return body;
}

// Decompression bombs: compressed frames a few KB long that inflate to megabytes, with true and
// false declared sizes, one alone and many in one tag (each seed stays below 1 MiB).
Named InflationSeeds() {
  constexpr std::uint32_t kMiB = 1u << 20;
  const Bytes zeros(4 * kMiB, 0);
  Bytes text(4 * kMiB, 'a');
  text[0] = 0;  // a Latin-1 text frame of four million characters
  const std::uint8_t v3 = id3v2::kV3FrameCompressed;
  const std::uint8_t v4 = id3v2::kV4FrameCompressed | id3v2::kV4FrameDataLength;
  const auto size = [](const Bytes& bytes) { return static_cast<std::uint32_t>(bytes.size()); };
  Named out;
  out.emplace_back("v23_inflate_priv_4m",
                   Tag(3, 0, Frame(3, "PRIV", CompressedBody(3, zeros, size(zeros)), 0, v3)));
  out.emplace_back("v23_inflate_text_4m",
                   Tag(3, 0, Frame(3, "TIT2", CompressedBody(3, text, size(text)), 0, v3)));
  out.emplace_back("v23_inflate_declared_small",
                   Tag(3, 0, Frame(3, "TIT2", CompressedBody(3, text, 100), 0, v3)));
  out.emplace_back(
      "v23_inflate_declared_huge",
      Tag(3, 0, Frame(3, "TIT2", CompressedBody(3, TextBody("x"), 0xFFFFFFF0u), 0, v3)));
  out.emplace_back("v24_inflate_text_4m",
                   Tag(4, 0, Frame(4, "TIT2", CompressedBody(4, text, size(text)), 0, v4)));
  out.emplace_back(
      "v24_inflate_apic_4m",
      Tag(4, 0,
          Frame(4, "APIC",
                CompressedBody(4, Cat({Text(std::string("\0image/png\0\3\0", 13)), zeros}),
                               size(zeros) + 13),
                0, v4)));
  Bytes many;
  for (int i = 0; i < 16; ++i) {
    const Bytes frame = Frame(3, "PRIV", CompressedBody(3, zeros, size(zeros)), 0, v3);
    many.insert(many.end(), frame.begin(), frame.end());
  }
  out.emplace_back("v23_inflate_16x4m", Tag(3, 0, many));
  // ID3v2.2's compressed meta frame around frames that inflate large.
  const Bytes inner =
      Cat({Frame(2, "TT2", TextBody("Inside")), Frame(2, "PIC", Cat({Bytes(5, 0), zeros}))});
  Bytes cdm_body{'z'};
  PutBigEndian(&cdm_body, size(inner), 4);
  const Bytes packed = Compress(inner);
  cdm_body.insert(cdm_body.end(), packed.begin(), packed.end());
  out.emplace_back("v22_cdm_inflate_4m", Tag(2, 0, Frame(2, "CDM", cdm_body)));
  return out;
}

// Chapter frames nested `depth` deep: a CTOC holding a CTOC, and so on, down to a CHAP with a
// title; or CHAPs inside CHAPs.
Bytes NestedChapters(int major, int depth, bool tables) {
  Bytes frame = Frame(major, "TIT2", TextBody("Deepest"));
  for (int level = depth; level > 0; --level) {
    const std::string id = (tables ? "toc" : "ch") + std::to_string(level);
    const std::string child = (tables ? "toc" : "ch") + std::to_string(level + 1);
    Bytes body = Text(id);
    body.push_back(0);
    if (tables) {
      body = Cat(
          {body, Bytes{static_cast<std::uint8_t>(level == 1 ? 3 : 1), 1}, Text(child), Bytes{0}});
    } else {
      body = Cat({body, Be32(0), Be32(1000), Bytes(8, 0xFF)});
    }
    frame = Frame(major, tables ? "CTOC" : "CHAP", Cat({body, frame}));
  }
  return frame;
}

Named NestedChapterSeeds() {
  Named out;
  for (int major : {3, 4}) {
    const std::string v = "v2" + std::to_string(major);
    out.emplace_back(v + "_ctoc_nested_40", Tag(major, 0, NestedChapters(major, 40, true)));
    out.emplace_back(v + "_chap_nested_40", Tag(major, 0, NestedChapters(major, 40, false)));
  }
  return out;
}

// An MP4 file whose movie box holds containers nested `depth` deep (TagLib walks each).
Bytes NestedMp4(int depth) {
  const std::vector<std::string> containers = {"trak", "mdia", "minf", "stbl", "udta", "moov"};
  Bytes inner = Box("free", Bytes(4, 0));
  for (int level = depth; level > 0; --level) {
    inner = Box(containers[static_cast<std::size_t>(level) % containers.size()], inner);
  }
  const Bytes ftyp = Box("ftyp", Cat({Text("M4A "), Be32(0), Text("M4A mp42isom")}));
  return Cat({ftyp, Box("moov", inner), Box("mdat", Bytes(16, 0))});
}

// Little-endian chunk of a RIFF file; big-endian of an AIFF one; both padded to even length.
Bytes Chunk(const std::string& id, const Bytes& payload, bool big_endian) {
  Bytes out = Text(id);
  const auto size = static_cast<std::uint32_t>(payload.size());
  if (big_endian) {
    PutBigEndian(&out, size, 4);
  } else {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  }
  out = Cat({out, payload});
  if (payload.size() % 2 != 0) out.push_back(0);
  return out;
}

Bytes Le(std::uint32_t value, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

// 8 kHz mono 16-bit PCM with an ID3 chunk holding `tag`.
Bytes WavWithId3(const Bytes& tag, const Bytes& samples) {
  const Bytes fmt = Cat({Le(1, 2), Le(1, 2), Le(8000, 4), Le(16000, 4), Le(2, 2), Le(16, 2)});
  Bytes body = Cat({Text("WAVE"), Chunk("fmt ", fmt, false), Chunk("data", samples, false)});
  if (!tag.empty()) body = Cat({body, Chunk("id3 ", tag, false)});
  return Chunk("RIFF", body, false);
}

Bytes AiffWithId3(const Bytes& tag) {
  // Channels, frames, bits, and 8000 as an 80-bit extended float.
  const Bytes comm =
      Cat({Bytes{0, 1}, Be32(100), Bytes{0, 16}, Bytes{0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}});
  const Bytes ssnd = Cat({Be32(0), Be32(0), Bytes(200, 0)});
  const Bytes body = Cat({Text("AIFF"), Chunk("COMM", comm, true), Chunk("SSND", ssnd, true),
                          Chunk("ID3 ", tag, true)});
  return Chunk("FORM", body, true);
}

// A TTA1 stream header (format, channels, bits, rate, sample count, CRC) and some data.
Bytes TtaStream() {
  return Cat({Text("TTA1"), Le(1, 2), Le(1, 2), Le(16, 2), Le(8000, 4), Le(800, 4), Le(0, 4),
              t::RandomBytes(64, 13)});
}

// Tags inside or in front of other formats, with the given extension each.
struct ForeignSeed {
  std::string name;
  std::string extension;
  Bytes bytes;
};

std::vector<ForeignSeed> ContainerSeeds(const std::optional<Bytes>& flac) {
  const Bytes plain = t::Id3v2Tag({{"TIT2", "In a chunk"}, {"TPE1", "Artist"}}, 3, 16);
  const Bytes nested = Tag(4, 0, NestedChapters(4, 40, true));
  std::vector<ForeignSeed> out;
  for (const auto& [label, tag] : {std::pair{"id3", plain}, {"ctoc_nested_40", nested}}) {
    const std::string l = label;
    out.push_back({"wav_" + l, "wav", WavWithId3(tag, Bytes(400, 0))});
    out.push_back({"aiff_" + l, "aiff", AiffWithId3(tag)});
    out.push_back({"tta_" + l + "_front", "tta", Cat({tag, TtaStream()})});
    if (flac) out.push_back({"flac_" + l + "_front", "flac", Cat({tag, *flac})});
  }
  out.push_back({"tta_plain", "tta", TtaStream()});
  out.push_back({"m4a_nested_100", "m4a", NestedMp4(100)});
  return out;
}

// Files that are no audio but may look like it: an ELF header with what might be a frame sync in
// it, random bytes, and a WAV whose samples hold one MPEG frame header.
Named NotAudioSeeds() {
  const Bytes elf =
      Cat({Bytes{0x7F, 'E', 'L', 'F', 2, 1, 1, 0}, Bytes(8, 0), Bytes{3, 0, 0x3E, 0}, Le(1, 4),
           t::RandomBytes(2000, 17), Bytes{0xFF, 0xFB, 0x90, 0x64}, t::RandomBytes(2000, 19)});
  t::FrameSpec frame_spec;
  const Bytes pcm = Cat({Bytes(200, 0), t::HeaderBytes(frame_spec), Bytes(200, 0)});
  return {
      {"elf_like", elf},
      {"random_100k", t::RandomBytes(100 * 1024, 23)},
      {"wav_false_sync", WavWithId3(Bytes(), pcm)},
  };
}

// Inputs of fuzz_stream: what the stream walk reads besides frames. A LAME-style VBR header
// frame (with a right and a wrong tag CRC), lame's own output when lame is installed, tags
// behind the audio, CRC-protected frames of each layer, and damage: junk, a cut frame, a change
// of sampling frequency, a frame whose length runs into the next.
Named StreamWalkSeeds(const fs::path& dir) {
  t::FrameSpec cbr;
  const Bytes frames = t::Frames(cbr, 8);
  const std::size_t length = t::FrameBytes(cbr);

  // An Info frame: "Info" behind the mono side information, frame and byte counts, a TOC, the
  // LAME tag with delay 576 and padding 1000 and its CRC-16 (reflected 0xA001) of the frame.
  Bytes info = t::Frame(cbr);
  const std::size_t xing = 4 + 17;
  const Bytes fields = Cat({Text("Info"), Bytes{0, 0, 0, 0x0F}, Bytes{0, 0, 0, 8},
                            Bytes{0, 0, static_cast<std::uint8_t>((9 * length) >> 8),
                                  static_cast<std::uint8_t>(9 * length)}});
  std::copy(fields.begin(), fields.end(), info.begin() + static_cast<std::ptrdiff_t>(xing));
  const std::size_t lame = xing + 16 + 100 + 4;
  const Bytes tag = Text("LAME3.100");
  std::copy(tag.begin(), tag.end(), info.begin() + static_cast<std::ptrdiff_t>(lame));
  info[lame + 9] = 0x01;  // CBR
  info[lame + 21] = 0x24;
  info[lame + 22] = 0x03;
  info[lame + 23] = 0xE8;
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < lame + 34; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ info[i]);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                           : static_cast<std::uint16_t>(crc >> 1);
  }
  info[lame + 34] = static_cast<std::uint8_t>(crc >> 8);
  info[lame + 35] = static_cast<std::uint8_t>(crc);
  Bytes bad_crc = info;
  bad_crc[lame + 35] ^= 1;

  const Bytes ape = Cat({Text("APETAGEX"), Bytes{0xD0, 0x07, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0},
                         Bytes{0, 0, 0, 0}, Bytes(8, 0)});
  const Bytes lyrics = Text("LYRICSBEGININD0000211000022LYRICS200");
  const Bytes v1 = t::Id3v1Tag("Title", "Artist");
  t::FrameSpec crc3 = cbr;
  crc3.crc = true;
  t::FrameSpec crc2;
  crc2.layer = 2;
  crc2.mode = 1;
  crc2.crc = true;
  t::FrameSpec crc1;
  crc1.layer = 1;
  crc1.bit_rate = 256000;
  crc1.crc = true;
  t::FrameSpec at48 = cbr;
  at48.sample_rate = 48000;
  Bytes overrun = frames;
  overrun[3 * length + 2] = static_cast<std::uint8_t>((overrun[3 * length + 2] & 0x0F) | 0xA0);

  Named out = {
      {"info_frame", Cat({info, frames})},
      {"info_bad_crc", Cat({bad_crc, frames})},
      {"tags_behind", Cat({frames, ape, lyrics, v1})},
      {"lyrics3v1", Cat({frames, Text("LYRICSBEGINwordsLYRICSEND"), v1})},
      {"crc_layers", Cat({t::Frames(crc3, 4), t::Frames(crc2, 4), t::Frames(crc1, 4)})},
      {"junk_inside", Cat({frames, t::RandomBytes(200, 3), frames})},
      {"cut_frame", Bytes(frames.begin(), frames.end() - 50)},
      {"rate_change", Cat({frames, t::Frames(at48, 6)})},
      {"overrun", overrun},
      {"tag_between", Cat({frames, t::Id3v2Tag({{"TIT2", "Second"}}), frames})},
  };
  const fs::path wav = dir / "walk.wav";
  const fs::path mp3 = dir / "walk.mp3";
  const std::string command = "sox -q -R -n -r 22050 -c 1 '" + wav.string() +
                              "' synth 0.2 sine 440 >/dev/null 2>&1 && lame --quiet -V 5 '" +
                              wav.string() + "' '" + mp3.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) == 0 && fs::exists(mp3)) {
    out.emplace_back("lame_vbr", t::ReadFile(mp3));
  } else {
    std::cerr << "make_seeds: no lame seed (sox or lame missing or failed)\n";
  }
  return out;
}

// Inputs of fuzz_save_target: the source's length and bytes, then the target's leading tags
// (count, then major, minor, flags, body length and body each) and its trailing bytes.
Named SaveTargetSeeds(const Named& sources) {
  struct TargetTag {
    std::uint8_t major;
    std::uint8_t flags;
    Bytes body;
  };
  const Bytes title3 = Cat({Frame(3, "TIT2", TextBody("Old title")), Bytes(32, 0)});
  const Bytes title4 = Frame(4, "TIT2", TextBody("Old title"));
  const Bytes title2 = Frame(2, "TT2", TextBody("Old title"));
  const Bytes v1 = t::Id3v1Tag("Old title", "Old artist");
  const std::vector<std::pair<std::vector<TargetTag>, Bytes>> targets = {
      {{{3, 0, title3}}, v1},
      {{{4, 0x10, title4}}, Bytes()},  // with its footer
      {{{2, 0, title2}, {4, 0x10, title4}}, v1},
      {{}, Text("APPENDED")},
      {{{3, 0x80, title3}}, Cat({Text("APPENDED"), v1})},
  };
  Named out;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Bytes& source = sources[i].second;
    if (source.size() > 0xFFFF) continue;
    const auto& [tags, trailing] = targets[i % targets.size()];
    Bytes input = {static_cast<std::uint8_t>(source.size() & 0xFF),
                   static_cast<std::uint8_t>(source.size() >> 8)};
    input = Cat({input, source, Bytes{static_cast<std::uint8_t>(tags.size())}});
    for (const TargetTag& tag : tags) {
      input =
          Cat({input, Bytes{tag.major, 0, tag.flags, static_cast<std::uint8_t>(tag.body.size())},
               tag.body});
    }
    out.emplace_back(sources[i].first, Cat({input, trailing}));
  }
  return out;
}

// Seeds that take a second or more per run in a sanitizer build (the inflation bombs, and what is
// made of them): fuzz/run runs each once, and fuzzes from them only when asked to.
bool IsSlow(const std::string& name) {
  static const std::vector<std::string> slow = [] {
    std::vector<std::string> names;
    for (const auto& [base, bytes] : InflationSeeds()) names.push_back(base);
    return names;
  }();
  for (const std::string& base : slow) {
    if (name.find(base) != std::string::npos) return true;
  }
  return false;
}

// Writes into `dir` (corpus-TARGET), or into slow-TARGET beside it for a slow seed.
void WriteSeed(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  const std::string corpus = dir.filename().string();
  const fs::path into =
      IsSlow(name) ? dir.parent_path() / ("slow-" + corpus.substr(corpus.find('-') + 1)) : dir;
  fs::create_directories(into);
  t::WriteFile(into / name, bytes);
}

// Chapter frames and MP4 atoms nested to the tag library's limits and one level past them, in
// every container that carries them, behind the selector byte of the two targets that take one.
void WriteNestingSeeds(const fs::path& root) {
  using t::ChapterNesting;
  constexpr int kFrameLimit = 32;
  constexpr int kAtomLimit = 64;
  struct Seed {
    std::string name;
    std::uint8_t library_selector;  // fuzz_tag_library: mp3 flac ogg wav m4a
    std::uint8_t object_selector;   // fuzz_zolid3tag_load: mp3 MP3 flac ogg wav m4a
    Bytes bytes;
  };
  std::vector<Seed> seeds;
  for (const int depth : {kFrameLimit, kFrameLimit + 1}) {
    const std::string suffix = "_" + std::to_string(depth);
    for (const int major : {3, 4}) {
      for (const ChapterNesting nesting :
           {ChapterNesting::kTocInToc, ChapterNesting::kChapterInToc}) {
        const Bytes tag = t::NestedChapterTag(major, nesting, depth);
        const std::string kind = nesting == ChapterNesting::kTocInToc ? "toc" : "chap";
        seeds.push_back({"nested_v2" + std::to_string(major) + kind + suffix, 0, 0,
                         Cat({tag, t::Frames(t::FrameSpec{}, 4)})});
      }
    }
    const Bytes tag = t::NestedChapterTag(4, ChapterNesting::kChapterInToc, depth);
    // AIFF and TTA have no selector of their own: they are found by content.
    seeds.push_back({"nested_wav" + suffix, 3, 4, t::WavWithId3Chunk(tag)});
    seeds.push_back({"nested_aiff" + suffix, 3, 4, t::AiffWithId3Chunk(tag)});
    seeds.push_back({"nested_flac" + suffix, 1, 2, t::FlacBehindTag(tag)});
    seeds.push_back({"nested_tta" + suffix, 1, 2, t::TtaBehindTag(tag)});
  }
  for (const int depth : {kAtomLimit, kAtomLimit + 1}) {
    seeds.push_back({"nested_moov_" + std::to_string(depth), 4, 5, t::NestedMoovFile(depth)});
  }
  for (const Seed& seed : seeds) {
    WriteSeed(root / "corpus-fuzz_tag_library", seed.name,
              Cat({Bytes{seed.library_selector}, seed.bytes}));
    WriteSeed(root / "corpus-fuzz_zolid3tag_load", seed.name,
              Cat({Bytes{seed.object_selector}, seed.bytes}));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT-DIR\n";
    return 2;
  }
  const fs::path root = argv[1];
  Named mp3 = Mp3FileSeeds();
  Named tags = TagSeeds();
  // The hostile tags, alone and in front of a stream; files that are no audio as they are.
  for (const Named& family : {StumblingIdSeeds(), InflationSeeds(), NestedChapterSeeds()}) {
    for (const auto& [name, tag] : family) {
      tags.emplace_back(name, tag);
      mp3.emplace_back(name, tag);
      mp3.emplace_back(name + "_stream", Cat({tag, StreamSeeds()[1].second}));
    }
  }
  for (const auto& [name, bytes] : NotAudioSeeds()) mp3.emplace_back(name, bytes);

  for (const auto& [name, bytes] : SaveTargetSeeds(mp3))
    WriteSeed(root / "corpus-fuzz_save_target", name, bytes);
  for (const char* target : {"fuzz_scan", "fuzz_mp3info_load"}) {
    for (const auto& [name, bytes] : mp3)
      WriteSeed(root / ("corpus-" + std::string(target)), name, bytes);
  }
  for (const auto& [name, bytes] : tags)
    WriteSeed(root / "corpus-fuzz_id3v2_sanitize", name, bytes);

  {
    const t::TempDir scratch;
    for (const auto& [name, bytes] : mp3) WriteSeed(root / "corpus-fuzz_stream", name, bytes);
    for (const auto& [name, bytes] : StreamWalkSeeds(scratch.path()))
      WriteSeed(root / "corpus-fuzz_stream", "walk_" + name, bytes);
  }

  // Files of other formats, each behind the selector byte of the two targets that take one.
  Named others;
  const t::TempDir scratch;
  for (const char* extension : {"wav", "flac", "ogg"}) {
    if (auto made = SoxFile(scratch.path(), extension)) {
      others.emplace_back(extension, *made);
    } else {
      std::cerr << "make_seeds: no " << extension << " seed (sox missing or failed)\n";
    }
  }
  others.emplace_back("m4a", Mp4File());
  std::optional<Bytes> flac;
  for (const auto& [extension, bytes] : others) {
    if (extension == "flac") flac = bytes;
  }

  // Files with pictures, for the picture listing and the image headers it reads.
  Named pictured;
  Named sources = others;
  sources.emplace_back("mp3", mp3.front().second);
  for (const auto& [extension, bytes] : sources) {
    if (extension == "m4a") continue;
    if (auto made = WithPictures(scratch.path(), extension, bytes)) {
      pictured.emplace_back(extension, *made);
    }
  }

  // The selectors: fuzz_tag_library picks mp3 flac ogg wav m4a aiff tta, fuzz_zolid3tag_load
  // picks mp3 MP3 flac ogg wav m4a aiff tta, by the first byte modulo the count.
  const std::vector<std::string> library_order = {"mp3", "flac", "ogg", "wav",
                                                  "m4a", "aiff", "tta"};
  const std::vector<std::string> object_order = {"mp3", "MP3", "flac", "ogg",
                                                 "wav", "m4a", "aiff", "tta"};
  auto selector = [](const std::vector<std::string>& order, const std::string& extension) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i] == extension) return static_cast<std::uint8_t>(i);
    }
    return std::uint8_t{0};
  };
  for (const auto& [target, order] :
       {std::pair{"fuzz_tag_library", library_order}, {"fuzz_zolid3tag_load", object_order}}) {
    const fs::path dir = root / ("corpus-" + std::string(target));
    for (const auto& [name, bytes] : mp3) WriteSeed(dir, "mp3_" + name, Cat({Bytes{0}, bytes}));
    for (const auto& [extension, bytes] : others) {
      WriteSeed(dir, extension, Cat({Bytes{selector(order, extension)}, bytes}));
      // The same content under an .mp3 path, and an MP3 under this format's path.
      WriteSeed(dir, extension + "_as_mp3", Cat({Bytes{0}, bytes}));
      WriteSeed(dir, "mp3_as_" + extension,
                Cat({Bytes{selector(order, extension)}, mp3[mp3.size() / 2].second}));
    }
    for (const ForeignSeed& seed : ContainerSeeds(flac)) {
      WriteSeed(dir, seed.name, Cat({Bytes{selector(order, seed.extension)}, seed.bytes}));
    }
    for (const auto& [extension, bytes] : pictured) {
      WriteSeed(dir, extension + "_pictures", Cat({Bytes{selector(order, extension)}, bytes}));
    }
  }
  WriteNestingSeeds(root);
  return 0;
}
