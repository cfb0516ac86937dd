/*
 * Gathers the text of seven kinds of frame in one pass over the tag, then hands it as UTF-8 to
 * id3v1::RenderTag, with track and genre first turned into numbers.
 */
#include "id3v1_values.h"

#include <optional>

#include "id3lib_frames.h"
#include "id3v1/genres.h"

namespace zolmp3::mp3info {
namespace {

// The first of a frame's NUL-separated items.
std::string FirstItem(const std::string& text) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  return text.substr(0, text.find('\0'));
}

}  // namespace

id3v1::TagBytes Id3v1TagOf(const ID3_Tag& tag) {
  struct Slot {
    ID3_FrameID id;
    std::optional<std::string> text;
  };
  // The order matters: the values below are read by index, slots[0] to slots[6].
  Slot slots[] = {{ID3FID_TITLE, {}},      {ID3FID_LEADARTIST, {}}, {ID3FID_ALBUM, {}},
                  {ID3FID_YEAR, {}},       {ID3FID_COMMENT, {}},    {ID3FID_TRACKNUM, {}},
                  {ID3FID_CONTENTTYPE, {}}};
  for (const ID3_Frame* frame : FramesOf(tag)) {
    for (Slot& slot : slots) {
      // Even an empty text fills its slot, so a later frame with the same id is ignored.
      if (slot.text || frame->GetID() != slot.id) continue;
      if (slot.id == ID3FID_COMMENT && !IsPlainComment(*frame)) continue;
      slot.text = FieldUtf8(*frame, ID3FN_TEXT);
    }
  }
  id3v1::Values values;
  values.title = slots[0].text.value_or("");
  values.artist = slots[1].text.value_or("");
  values.album = slots[2].text.value_or("");
  values.year = slots[3].text.value_or("");
  values.comment = slots[4].text.value_or("");
  values.track = id3v1::TrackNumberOf(FirstItem(slots[5].text.value_or("")));
  values.genre = id3v1::GenreNumberOf(FirstItem(slots[6].text.value_or("")));
  return id3v1::RenderTag(values);
}

}  // namespace zolmp3::mp3info
