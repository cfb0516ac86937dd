/*
 * Reads, removes and adds the pictures embedded in an audio file, and keeps the list of them that
 * an open handle shows. HomesOf finds the containers a TagLib file has, and ReadPictures,
 * RemovePictures and AddPicture pass them to one helper per format. HeldPictures changes its
 * visible list at once but records the edits apart from it, and ApplyTo replays them on a TagLib
 * file, the removal before the additions. MarkSaved drops that record and belongs after a
 * successful save: without it the next save would add the same pictures again.
 */
#include "pictures.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asfpicture.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4coverart.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <optional>
#include <string_view>
#include <utility>

#include "image/image_info.h"
#include "image/picture_types.h"
#include "text_codec.h"

namespace zolmp3::tag_library {
namespace {

using TagLib::ByteVector;

// The view borrows the vector's bytes, so it must not outlive `bytes` or a change to it.
image::ByteView ViewOf(const ByteVector& bytes) {
  return image::ByteView{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// For pictures stored without a usable MIME type: APE items, and MP4 covers whose format code
// Mp4Mime does not know.
std::string SniffedMime(const ByteVector& data) {
  return std::string(image::SniffMimeType(ViewOf(data)));
}

// The picture types of the formats share ID3v2's numbers; a number past them reads as "other".
int TypeNumber(int number) {
  return image::IsPictureType(number) ? number : 0;
}

// Where a file's pictures are: the containers it has (read, removed) and the one that takes a
// new picture (`add_*`, created when asked for).
struct Homes {
  // The pointers here are borrowed from the TagLib file and die with it; null means no such
  // container. An MPEG file can have both `id3v2` and `ape` set.
  TagLib::ID3v2::Tag* id3v2 = nullptr;
  TagLib::APE::Tag* ape = nullptr;
  // The file itself rather than a tag, because FLAC picture blocks lie beside the Xiph comment,
  // not in it.
  TagLib::FLAC::File* flac = nullptr;
  TagLib::Ogg::XiphComment* xiph = nullptr;
  TagLib::MP4::Tag* mp4 = nullptr;
  TagLib::ASF::Tag* asf = nullptr;
};

// The containers of `file`; `create` makes the one a new picture goes into where the file has
// none yet (an MPEG file's ID3v2 tag, an APE tag).
Homes HomesOf(TagLib::File* file, bool create) {
  Homes homes;
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    homes.id3v2 = mpeg->ID3v2Tag(create);
    // `create` is not passed on here: an APE tag the MPEG file already has is read and cleaned of
    // pictures, but none is made.
    if (mpeg->hasAPETag()) homes.ape = mpeg->APETag();
  } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    homes.flac = flac;
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    // TagLib keeps an ID3v2 tag object for WAV and AIFF files whether or not the file has one, so
    // `create` plays no part.
    homes.id3v2 = wav->ID3v2Tag();
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    homes.id3v2 = aiff->tag();
  } else if (auto* tta = dynamic_cast<TagLib::TrueAudio::File*>(file)) {
    homes.id3v2 = tta->ID3v2Tag(create);
  } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
    homes.mp4 = mp4->tag();
  } else if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file)) {
    homes.asf = asf->tag();
  } else if (auto* ape = dynamic_cast<TagLib::APE::File*>(file)) {
    homes.ape = ape->APETag(create);
  } else if (auto* wavpack = dynamic_cast<TagLib::WavPack::File*>(file)) {
    homes.ape = wavpack->APETag(create);
  } else if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(file)) {
    homes.ape = mpc->APETag(create);
  } else {
    // Ogg files end up here. Any other kind of tag, or no tag at all, makes the cast null and
    // leaves the file without a home for pictures.
    homes.xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag());
  }
  return homes;
}

// ID3v2: APIC frames (TagLib reads ID3v2.2 PIC frames as APIC).
void ReadId3v2(const TagLib::ID3v2::Tag& tag, std::vector<Picture>* out) {
  for (const TagLib::ID3v2::Frame* frame : tag.frameList("APIC")) {
    const auto* apic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
    // The list is chosen by frame id, not by class: TagLib keeps an encrypted APIC frame, for one,
    // as an unknown frame, which has no picture to read.
    if (apic == nullptr) continue;
    out->push_back(Picture{TypeNumber(static_cast<int>(apic->type())), ToUtf8(apic->mimeType()),
                           ToUtf8(apic->description()), apic->picture()});
  }
}

// Expects a type already checked by AddPicture, since the number is cast to TagLib's enum as it
// is.
void AddId3v2(TagLib::ID3v2::Tag* tag, const Picture& picture) {
  auto frame = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
  // Latin-1 unless the description needs more; TagLib widens the encoding as it renders.
  frame->setTextEncoding(TagLib::ID3v2::FrameFactory::instance()->defaultTextEncoding());
  frame->setType(static_cast<TagLib::ID3v2::AttachedPictureFrame::Type>(picture.type));
  frame->setMimeType(TagLib::String(picture.mime_type, TagLib::String::Latin1));
  frame->setDescription(TagLib::String(picture.description, TagLib::String::UTF8));
  frame->setPicture(picture.data);
  // The tag owns the frame from here on; until then the unique_ptr frees it should a setter throw.
  tag->addFrame(frame.release());
}

// FLAC picture blocks, and the same blocks base64-coded in a Xiph comment.
void ReadFlacPictures(const TagLib::List<TagLib::FLAC::Picture*>& pictures,
                      std::vector<Picture>* out) {
  for (const TagLib::FLAC::Picture* block : pictures) {
    out->push_back(Picture{TypeNumber(static_cast<int>(block->type())), ToUtf8(block->mimeType()),
                           ToUtf8(block->description()), block->data()});
  }
}

// Serves FLAC files and Xiph comments alike. The caller releases the block to TagLib, which then
// owns it.
std::unique_ptr<TagLib::FLAC::Picture> FlacPicture(const Picture& picture) {
  auto block = std::make_unique<TagLib::FLAC::Picture>();
  block->setType(static_cast<TagLib::FLAC::Picture::Type>(picture.type));
  block->setMimeType(TagLib::String(picture.mime_type, TagLib::String::Latin1));
  block->setDescription(TagLib::String(picture.description, TagLib::String::UTF8));
  block->setData(picture.data);
  // The block's width and height where the image says; colour depth and count stay unknown.
  if (const auto size = image::SizeOfImage(ViewOf(picture.data));
      size && size->width <= 0x7FFFFFFF && size->height <= 0x7FFFFFFF) {
    // Both casts are exact because the condition caps the values at 2^31 - 1. If either is larger,
    // or the image's size is not recognised, neither is set.
    block->setWidth(static_cast<int>(size->width));
    block->setHeight(static_cast<int>(size->height));
  }
  return block;
}

// MP4: covr holds the bytes and their format, no type or description.
constexpr std::string_view Mp4Mime(TagLib::MP4::CoverArt::Format format) {
  switch (format) {
    case TagLib::MP4::CoverArt::JPEG:
      return "image/jpeg";
    case TagLib::MP4::CoverArt::PNG:
      return "image/png";
    case TagLib::MP4::CoverArt::BMP:
      return "image/bmp";
    case TagLib::MP4::CoverArt::GIF:
      return "image/gif";
    // The empty result tells ReadMp4 to judge the type from the bytes instead.
    default:
      return {};
  }
}

// Searches through Mp4Mime, so the two directions cannot disagree. The match is exact and
// case-sensitive: "image/png" is found, "image/jpg" and "IMAGE/PNG" are not.
std::optional<TagLib::MP4::CoverArt::Format> Mp4FormatOf(std::string_view mime) {
  using Format = TagLib::MP4::CoverArt::Format;
  for (const Format format : {Format::JPEG, Format::PNG, Format::BMP, Format::GIF}) {
    if (mime == Mp4Mime(format)) return format;
  }
  return std::nullopt;
}

constexpr const char* kCoverAtom = "covr";

void ReadMp4(const TagLib::MP4::Tag& tag, std::vector<Picture>* out) {
  if (!tag.contains(kCoverAtom)) return;
  for (const TagLib::MP4::CoverArt& cover : tag.item(kCoverAtom).toCoverArtList()) {
    std::string mime(Mp4Mime(cover.format()));
    if (mime.empty()) mime = SniffedMime(cover.data());
    // A picture added to an MP4 file with another type or a description therefore loses both once
    // it is read back from the file.
    out->push_back(Picture{image::kFrontCover, std::move(mime), std::string(), cover.data()});
  }
}

bool AddMp4(TagLib::MP4::Tag* tag, const Picture& picture) {
  const auto format = Mp4FormatOf(picture.mime_type);
  if (!format) return false;
  TagLib::MP4::CoverArtList covers;
  // setItem replaces the whole covr item, so the covers already there are fetched first and the
  // new one goes behind them; without this they would be lost.
  if (tag->contains(kCoverAtom)) covers = tag->item(kCoverAtom).toCoverArtList();
  covers.append(TagLib::MP4::CoverArt(*format, picture.data));
  tag->setItem(kCoverAtom, TagLib::MP4::Item(covers));
  return true;
}

// APEv2: a binary item "Cover Art (TYPE)" holding the description, a NUL and the bytes.
void ReadApe(const TagLib::APE::Tag& tag, std::vector<Picture>* out) {
  for (const auto& entry : tag.itemListMap()) {
    const TagLib::APE::Item& item = entry.second;
    if (item.type() != TagLib::APE::Item::Binary) continue;
    const std::optional<int> type = image::PictureTypeOfApeKey(item.key().to8Bit(true));
    if (!type) continue;
    const ByteVector value = item.binaryData();
    const int nul = value.find('\0');
    // Description "front", a NUL and the image give nul 5 and start 6. A leading NUL gives start 1
    // and an empty description; without any NUL the whole value is taken as the image.
    const unsigned start = nul < 0 ? 0u : static_cast<unsigned>(nul) + 1;
    const ByteVector data = value.mid(start);
    const std::string description =
        nul <= 0 ? std::string()
                 : ToUtf8(TagLib::String(value.mid(0, static_cast<unsigned>(nul)),
                                         TagLib::String::UTF8));
    out->push_back(Picture{*type, SniffedMime(data), description, data});
  }
}

// The type is stored only in the item's key, so a second picture of one type overwrites the first.
// The description must contain no NUL, because ReadApe splits the value at the first one.
void AddApe(TagLib::APE::Tag* tag, const Picture& picture) {
  const TagLib::String key(std::string(image::PictureTypeOf(picture.type).ape_key));
  ByteVector value(picture.description.data(), static_cast<unsigned>(picture.description.size()));
  value.append('\0');
  value.append(picture.data);
  // The last argument marks the item as binary; ReadApe and RemoveApe pass over items of other
  // kinds.
  tag->setItem(key, TagLib::APE::Item(key, value, true));
}

void RemoveApe(TagLib::APE::Tag* tag) {
  // Keys are collected first and removed afterwards, because removing an item during the loop
  // would invalidate the map iterator it stands on.
  std::vector<TagLib::String> keys;
  for (const auto& entry : tag->itemListMap()) {
    if (entry.second.type() == TagLib::APE::Item::Binary &&
        image::PictureTypeOfApeKey(entry.second.key().to8Bit(true))) {
      keys.push_back(entry.first);
    }
  }
  for (const TagLib::String& key : keys) tag->removeItem(key);
}

// ASF: WM/Picture attributes.
constexpr const char* kAsfPicture = "WM/Picture";

void ReadAsf(const TagLib::ASF::Tag& tag, std::vector<Picture>* out) {
  if (!tag.contains(kAsfPicture)) return;
  for (const TagLib::ASF::Attribute& attribute : tag.attribute(kAsfPicture)) {
    const TagLib::ASF::Picture picture = attribute.toPicture();
    // An attribute of this name need not hold a well-formed picture; such a one is left out of the
    // list.
    if (!picture.isValid()) continue;
    out->push_back(Picture{TypeNumber(static_cast<int>(picture.type())), ToUtf8(picture.mimeType()),
                           ToUtf8(picture.description()), picture.picture()});
  }
}

void AddAsf(TagLib::ASF::Tag* tag, const Picture& picture) {
  TagLib::ASF::Picture asf;
  asf.setType(static_cast<TagLib::ASF::Picture::Type>(picture.type));
  asf.setMimeType(TagLib::String(picture.mime_type, TagLib::String::Latin1));
  asf.setDescription(TagLib::String(picture.description, TagLib::String::UTF8));
  asf.setPicture(picture.data);
  // Adds to the attributes already under this name, where the setItem calls for MP4 and APE
  // replace.
  tag->addAttribute(kAsfPicture, TagLib::ASF::Attribute(asf));
}

// Spaces and control characters fail too. Bytes from 0x80 up are refused whether char is signed
// (negative, so below 0x20) or unsigned (above 0x7F). Empty text passes, so AcceptsPicture tests
// for that itself.
constexpr bool IsPrintableAscii(std::string_view text) {
  for (char c : text) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

bool HoldsPictures(FileKind kind) {
  switch (kind) {
    case FileKind::kMod:
    case FileKind::kS3m:
    case FileKind::kIt:
    case FileKind::kXm:
      return false;
    // A kind added to FileKind later counts as holding pictures unless it is listed above.
    default:
      return true;
  }
}

// HeldPictures::Add asks this before it changes anything, so a refused picture leaves the handle
// as it was.
bool AcceptsPicture(FileKind kind, const Picture& picture) {
  if (!HoldsPictures(kind) || !image::IsPictureType(picture.type)) return false;
  if (picture.mime_type.empty() || picture.mime_type.size() > 255 ||
      !IsPrintableAscii(picture.mime_type) || picture.data.isEmpty()) {
    return false;
  }
  const std::size_t total =
      picture.mime_type.size() + picture.description.size() + std::size_t{picture.data.size()};
  // Texts and data count together, and a total of exactly the limit still passes. The C interface
  // compares the data alone with the full limit, so a picture may pass there and be refused here.
  if (total > kMaxPictureBlockBytes - 32) return false;
  // A covr entry names its format by a code, so MP4 takes only the four MIME types that
  // Mp4FormatOf knows.
  return kind != FileKind::kMp4 || Mp4FormatOf(picture.mime_type).has_value();
}

// Separate tests rather than an else chain, as a file may have two homes: an MPEG file's ID3v2
// pictures come first, then those of its APE tag. The order decides the index by which callers ask
// for a picture.
std::vector<Picture> ReadPictures(TagLib::File& file) {
  std::vector<Picture> pictures;
  const Homes homes = HomesOf(&file, false);
  if (homes.id3v2 != nullptr) ReadId3v2(*homes.id3v2, &pictures);
  if (homes.flac != nullptr) ReadFlacPictures(homes.flac->pictureList(), &pictures);
  if (homes.xiph != nullptr) ReadFlacPictures(homes.xiph->pictureList(), &pictures);
  if (homes.mp4 != nullptr) ReadMp4(*homes.mp4, &pictures);
  if (homes.ape != nullptr) ReadApe(*homes.ape, &pictures);
  if (homes.asf != nullptr) ReadAsf(*homes.asf, &pictures);
  return pictures;
}

// Clears every home that HomesOf finds, so an MPEG file's APE covers go along with its APIC
// frames.
void RemovePictures(TagLib::File* file) {
  const Homes homes = HomesOf(file, false);
  if (homes.id3v2 != nullptr) homes.id3v2->removeFrames("APIC");
  if (homes.flac != nullptr) homes.flac->removePictures();
  if (homes.xiph != nullptr) homes.xiph->removeAllPictures();
  if (homes.mp4 != nullptr) homes.mp4->removeItem(kCoverAtom);
  if (homes.ape != nullptr) RemoveApe(homes.ape);
  if (homes.asf != nullptr) homes.asf->removeItem(kAsfPicture);
}

bool AddPicture(TagLib::File* file, const Picture& picture) {
  // Tested before HomesOf, which may create a tag, so that a refused type leaves the file object
  // untouched.
  if (!image::IsPictureType(picture.type)) return false;
  Homes homes = HomesOf(file, true);
  // An MPEG file's new picture goes into its ID3v2 tag, never into its APE tag.
  if (homes.id3v2 != nullptr) {
    AddId3v2(homes.id3v2, picture);
  } else if (homes.flac != nullptr) {
    homes.flac->addPicture(FlacPicture(picture).release());
  } else if (homes.xiph != nullptr) {
    homes.xiph->addPicture(FlacPicture(picture).release());
  } else if (homes.mp4 != nullptr) {
    return AddMp4(homes.mp4, picture);
  } else if (homes.ape != nullptr) {
    AddApe(homes.ape, picture);
  } else if (homes.asf != nullptr) {
    AddAsf(homes.asf, picture);
  } else {
    // No home for a picture, as with a tracker module.
    return false;
  }
  return true;
}

HeldPictures::HeldPictures(FileKind kind, std::vector<Picture> pictures)
    : kind_(kind), holds_(HoldsPictures(kind)) {
  shown_.reserve(pictures.size());
  for (Picture& picture : pictures) {
    // Each picture gets its own heap object, so pointers handed out through at() stay valid when
    // the vector grows or shifts.
    shown_.push_back(std::make_unique<const Picture>(std::move(picture)));
  }
}

const Picture* HeldPictures::at(std::size_t index) const {
  return index < shown_.size() ? shown_[index].get() : nullptr;
}

bool HeldPictures::Add(Picture picture) {
  if (!AcceptsPicture(kind_, picture)) return false;
  // An APEv2 tag holds one picture of a type: the new one takes the place of the old one.
  if (kind_ == FileKind::kApe || kind_ == FileKind::kWavPack || kind_ == FileKind::kMpc) {
    for (auto it = shown_.begin(); it != shown_.end();) {
      if ((*it)->type == picture.type) {
        // Kept rather than destroyed, because a caller may still hold pointers to its strings or
        // data.
        retired_.push_back(std::move(*it));
        it = shown_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Copied before the move below empties `picture`. An earlier addition of the same type may
  // remain in this list for an APE tag; on replay the later one overwrites it under the same key.
  added_.push_back(picture);
  shown_.push_back(std::make_unique<const Picture>(std::move(picture)));
  return true;
}

void HeldPictures::RemoveAll() {
  for (auto& picture : shown_) retired_.push_back(std::move(picture));
  shown_.clear();
  // Pictures added before this call never reach the file. Add A, remove all, add B leaves only B
  // here, and a save clears the file's pictures and then writes B.
  added_.clear();
  remove_all_ = true;
}

// Leaves the recorded edits as they are, so a save that fails can be tried again. On false, `file`
// may already have the removal and some additions applied in memory.
bool HeldPictures::ApplyTo(TagLib::File* file) const {
  if (remove_all_) RemovePictures(file);
  for (const Picture& picture : added_) {
    if (!AddPicture(file, picture)) return false;
  }
  return true;
}

// The shown pictures stay, as they now match the file, and so do the retired ones, to which
// callers may still point.
void HeldPictures::MarkSaved() {
  remove_all_ = false;
  added_.clear();
}

}  // namespace zolmp3::tag_library
