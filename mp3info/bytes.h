// The byte helpers under the names the CMp3Info code uses.
#ifndef ZOLMP3INFO_MP3INFO_BYTES_H
#define ZOLMP3INFO_MP3INFO_BYTES_H

#include "id3v2/bytes.h"

namespace zolmp3::mp3info {

using id3v2::Bytes;
using id3v2::ByteView;
using id3v2::View;

}  // namespace zolmp3::mp3info

#endif
