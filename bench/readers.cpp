/*
 * Wraps each library, and a bare file read, in the same shape: a Make function returns a Loader
 * that takes an InputFile and gives back Figures. State that lasts between loads sits behind a
 * shared_ptr captured by the loader, so copies of one loader share it, while a new call to the
 * Make function starts afresh. AllReaders lists them with the names used in the tables and
 * benchmark names. Callers look at ok before they trust the other figures.
 */
#include "readers.h"

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <id3/readers.h>

#include <fstream>
#include <iterator>
#include <map>

#include "Mp3Info.h"
#include "ZolID3Tag.h"

namespace zolmp3::bench {
namespace {

constexpr std::size_t kFloorRead = 64 * 1024;

// The least any reader does: open, read the first 64 KiB, close.
Loader MakeFloor() {
  // Allocated once per loader, so the timed loads reuse the buffer and measure file access alone.
  auto buffer = std::make_shared<std::array<char, kFloorRead>>();
  return [buffer](const InputFile& file) {
    Figures figures;
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return figures;
    // One read call is made, and a file shorter than the buffer still succeeds; an empty file or
    // an error does not.
    figures.ok = ::read(fd, buffer->data(), buffer->size()) > 0;
    ::close(fd);
    return figures;
  };
}

// TagLib as most C++ developers would use it: a FileRef, then the seven fields of its tag (text
// as UTF-8, as a CZolID3Tag load hands them out) and the four audio figures.
Loader MakeTagLib() {
  return [](const InputFile& file) {
    Figures figures;
    // The true asks TagLib to read the audio properties too, without which the four figures would
    // be missing.
    const TagLib::FileRef ref(file.path.c_str(), true, TagLib::AudioProperties::Average);
    if (ref.isNull()) return figures;
    const TagLib::Tag* tag = ref.tag();
    const TagLib::AudioProperties* properties = ref.audioProperties();
    if (tag == nullptr || properties == nullptr) return figures;
    const std::string texts[] = {tag->title().to8Bit(true), tag->artist().to8Bit(true),
                                 tag->album().to8Bit(true), tag->comment().to8Bit(true),
                                 tag->genre().to8Bit(true)};
    // The texts are not used further, so this keeps the compiler from dropping the conversions
    // that are meant to be timed.
    benchmark::DoNotOptimize(texts);
    benchmark::DoNotOptimize(tag->year() + tag->track());
    // Success requires a title, so each file given to this reader has to carry one.
    figures.ok = !texts[0].empty();
    // TagLib reports kbit/s while Figures holds bit/s: 128 becomes 128000.
    figures.bit_rate = static_cast<std::uint32_t>(properties->bitrate()) * 1000;
    figures.sample_rate = static_cast<std::uint32_t>(properties->sampleRate());
    figures.channels = static_cast<std::uint32_t>(properties->channels());
    figures.play_time = static_cast<std::uint32_t>(properties->lengthInSeconds());
    return figures;
  };
}

// Shared by the id3lib and CMp3Info loaders, whose headers have the same type. It does not set ok,
// so callers do that afterwards. Single channel counts as 1, MP3CHANNELMODE_FALSE as 0 and any
// other mode as 2.
Figures FromHeader(const Mp3_Headerinfo& header) {
  Figures figures;
  figures.bit_rate = header.bitrate;
  figures.sample_rate = header.frequency;
  figures.channels = header.channelmode == MP3CHANNELMODE_SINGLE_CHANNEL ? 1
                     : header.channelmode == MP3CHANNELMODE_FALSE        ? 0
                                                                         : 2;
  figures.play_time = header.time;
  return figures;
}

// Each file is read into memory at its first load and kept; only id3lib's parse is timed.
Loader MakeId3lib() {
  // Contents are kept by path for as long as the loader lives, so memory grows with each new file.
  auto files = std::make_shared<std::map<std::string, std::vector<char>>>();
  return [files](const InputFile& file) {
    // operator[] adds an empty vector for a new path, and that emptiness is what triggers the read
    // below.
    std::vector<char>& bytes = (*files)[file.path.string()];
    if (bytes.empty()) {
      std::ifstream in(file.path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ID3_Tag tag;
    ID3_MemoryReader reader(bytes.data(), static_cast<ID3_Reader::size_type>(bytes.size()));
    tag.Link(reader, static_cast<flags_t>(ID3TT_ALL));
    const Mp3_Headerinfo* header = tag.GetMp3HeaderInfo();
    // Without an MPEG header there are no figures to copy, so the load ends with default ones.
    if (header == nullptr) return Figures{};
    Figures figures = FromHeader(*header);
    figures.ok = tag.NumFrames() > 0;
    return figures;
  };
}

// One object, loaded again and again as a host does.
Loader MakeMp3Info() {
  auto info = std::make_shared<CMp3Info>();
  return [info](const InputFile& file) {
    Figures figures;
    // Success takes both a return value of 1 and a tag to hand out.
    figures.ok = info->LoadMp3(file.wide) == 1 && info->GetID3Tag() != nullptr;
    const auto* header = static_cast<const Mp3_Headerinfo*>(info->GetMP3Header());
    if (header == nullptr) return figures;
    // FromHeader returns a whole new Figures, so ok is saved before the assignment and put back
    // after it.
    const bool ok = figures.ok;
    figures = FromHeader(*header);
    figures.ok = ok;
    return figures;
  };
}

Loader MakeZolId3Tag() {
  auto tag = std::make_shared<CZolID3Tag>();
  return [tag](const InputFile& file) {
    Figures figures;
    figures.ok = tag->LoadMp3(file.wide) == 1;
    const _music_header_t* header = tag->GetMusicHeader();
    // Both conditions must hold: the load returned 1 and the header is marked valid.
    figures.ok = figures.ok && header->valid == 1;
    figures.bit_rate = header->bit_rate;
    figures.sample_rate = header->sample_rate;
    figures.channels = header->channels;
    figures.play_time = header->play_time;
    return figures;
  };
}

}  // namespace

// The order here is the order of the table columns. The names also serve as lookup keys, in the
// benchmark names and in the flag for the fresh-process child, so they must be unique.
std::vector<std::pair<ReaderId, Reader>> AllReaders() {
  std::vector<std::pair<ReaderId, Reader>> readers = {
      {ReaderId::kFloor, {"floor", true, &MakeFloor}},
      {ReaderId::kTagLib, {"TagLib", true, &MakeTagLib}},
  };
  readers.push_back({ReaderId::kId3lib, {"id3lib mem", false, &MakeId3lib, true}});
  readers.push_back({ReaderId::kMp3Info, {"CMp3Info", false, &MakeMp3Info}});
  readers.push_back({ReaderId::kZolId3Tag, {"CZolID3Tag", true, &MakeZolId3Tag}});
  return readers;
}

}  // namespace zolmp3::bench
