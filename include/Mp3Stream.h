/// @file Mp3Stream.h
/// @brief CMp3Stream: the exact figures of a file's MPEG audio stream and what is wrong with it,
/// found by walking the frame headers (no audio is decoded).
#ifndef ZOLMP3INFO_MP3STREAM_H
#define ZOLMP3INFO_MP3STREAM_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zolmp3info_export.h"

/// Walks the frames of an MPEG audio stream (MPEG-1, 2 and 2.5, Layers I to III, free format
/// included) from header to header on their lengths, and reports the stream as it is: the
/// figures of its frames, its Xing/Info/VBRI frame and LAME tag, the playing time to the sample,
/// the tags around it and every problem met, each at its byte offset.
///
/// Unlike the records of CMp3Info and CZolID3Tag, whose figures follow fixed rules (the first
/// header, the file size over the byte rate), these are measured: duration_seconds() is the
/// stream's own length, gapless where the encoder's delay and padding are known.
///
/// Ownership: every accessor returns a value or a reference into this object, valid until the
/// next LoadMp3(), assignment or destruction; nothing is for the caller to free.
/// Copy semantics: copies are deep and independent. One object must not be used from two threads
/// at once; different objects are independent. No function throws, apart from std::bad_alloc.
class ZOLMP3INFO_EXPORT CMp3Stream {
 public:
  /// How LoadMp3() finds the frame count.
  enum class Mode {
    kExact,  ///< every frame header is walked
    kFast,   ///< the walk stops early when it can trust a count: behind 8 frames, a
             ///< Xing/Info/VBRI frame whose byte count agrees with the audio's length (first
             ///< frame to trailing tags) within 1 %; behind 32 KiB, with no VBR header frame,
             ///< frames of one bit rate and no problem so far, whose count is the audio's length
             ///< over their mean length.
             ///< Otherwise it walks on as kExact does. Problems behind the stop are not seen.
  };

  /// The MPEG version of the frames' headers.
  enum class MpegVersion {
    kUnknown = 0,  ///< no audio
    kMpeg1,        ///< MPEG-1 (32, 44.1 and 48 kHz)
    kMpeg2,        ///< MPEG-2 LSF (16, 22.05 and 24 kHz)
    kMpeg25,       ///< MPEG 2.5 (8, 11.025 and 12 kHz)
  };
  /// The channel mode of the frames' headers.
  enum class ChannelMode {
    kUnknown = 0,    ///< no audio
    kStereo,         ///< two channels coded apart
    kJointStereo,    ///< two channels, intensity or mid/side stereo
    kDualChannel,    ///< two independent mono channels
    kSingleChannel,  ///< one channel
  };
  /// How the frames' bit rates vary.
  enum class BitRateMode {
    kUnknown = 0,  ///< no audio
    kConstant,     ///< every frame at one bit rate (a CBR file; LAME's "Info" frame)
    kVariable,     ///< frames at several bit rates (VBR; a LAME VBR tag says so even for one rate)
    kAverage,      ///< ABR, as the LAME tag says
    kFree,         ///< free format: a bit rate the header has no index for
  };
  /// The header frame of a VBR stream, ahead of the audio.
  enum class VbrHeader {
    kNone = 0,  ///< no VBR header frame
    kXing,      ///< a Xing frame (VBR)
    kInfo,      ///< an Info frame, LAME's Xing frame of a CBR file
    kVbri,      ///< a Fraunhofer VBRI frame
  };

  /// The kinds of tag found around (and between) the frames.
  enum class TagKind {
    kId3v2 = 0,  ///< an ID3v2 tag, ahead of the audio or behind it (footed ID3v2.4)
    kId3v1,      ///< the 128-byte ID3v1 tag at the end
    kApe,        ///< an APE tag
    kLyrics3,    ///< a Lyrics3 tag, v1 or v2
  };
  /// A tag found in the file: a plain value.
  struct Tag {
    TagKind kind;                ///< what kind of tag
    std::uint64_t offset_bytes;  ///< where the tag starts in the file
    std::uint64_t size_bytes;    ///< the whole tag, header and footer included
    int version;                 ///< ID3v2: 2, 3 or 4; ID3v1: 0 or 1 (1.1 with a track); APE: 1
                                 ///< or 2 (1000, 2000 as stored, divided by 1000); Lyrics3: 1 or 2
  };

  /// What is wrong with the stream at a place; ProblemName() names each for output.
  enum class ProblemKind {
    kNoAudio = 0,       ///< no run of frames that confirm each other
    kJunkBefore,        ///< bytes between the leading tags (or the file's start) and the audio,
                        ///< zeros included; at the first of them
    kJunkInside,        ///< bytes between two frames that are neither frame nor tag; at the first
    kJunkAfter,         ///< bytes behind the last frame that are neither tag nor zero padding
    kLostSync,          ///< a frame's length does not lead to the next frame header, which starts
                        ///< inside it (bytes lost); at that frame
    kTruncatedFrame,    ///< the last frame ends past the end of the audio; at that frame, which is
                        ///< not counted
    kFrameCrcMismatch,  ///< a CRC-protected frame whose CRC-16 does not match (Layer III: over
                        ///< the side information, Layers I and II: over the bit allocation and
                        ///< scalefactor selection); at the frame
    kLameTagCrcMismatch,  ///< the LAME tag's CRC of the VBR frame does not match; at that frame
    kFrameCountMismatch,  ///< the Xing/Info/VBRI frame count disagrees with the frames walked; at
                          ///< the VBR header frame (exact mode only)
    kVersionChange,       ///< a run of frames of another MPEG version than the frames before it
    kLayerChange,         ///< a run of frames of another layer than the frames before it
    kSampleRateChange,    ///< a run of frames of another sampling frequency than the frames before
  };
  /// One problem met in the walk: a plain value.
  struct Problem {
    ProblemKind kind;            ///< what is wrong
    std::uint64_t offset_bytes;  ///< where in the file it was found
    std::string detail;          ///< one line for people, e.g. "412 bytes of junk"
  };

  /// An object that holds no stream: every accessor reads as unknown (zero, false, empty).
  CMp3Stream();
  /// Frees what the object holds; references handed out by encoder(), tags() and problems()
  /// dangle from then on.
  ~CMp3Stream();
  /// A deep copy of what `other` holds.
  CMp3Stream(const CMp3Stream& other);
  /// Replaces what this object holds with a deep copy of what `other` holds; references handed
  /// out before dangle.
  CMp3Stream& operator=(const CMp3Stream& other);

  /// Replaces what the object holds with the stream of the file at `path` (UTF-16/32 as
  /// std::wstring, opened for reading only), walked in kExact mode. Returns 1 when the file
  /// could be opened and read, 0 when it could not (everything then reads as unknown: zero,
  /// false, empty). A file without audio returns 1 and has_audio() false, with kNoAudio among
  /// its problems. References handed out before the call dangle after it.
  int LoadMp3(std::wstring path);
  /// As LoadMp3(std::wstring), walked in `mode`.
  int LoadMp3(std::wstring path, Mode mode);

  // The accessors below read what the last LoadMp3() found and never fail; before a load, and
  // after one that returned 0, they read as unknown (zero, false, empty; -1 where said).

  /// Whether the last load found a run of MPEG frames.
  bool has_audio() const;
  /// The mode of the last load.
  Mode mode() const;
  /// Whether the frame count came from walking every frame (false: a trusted Xing/Info/VBRI
  /// count in kFast mode).
  bool frames_counted() const;

  /// The MPEG version of the first frame.
  MpegVersion mpeg_version() const;
  /// The layer of the first frame: 1, 2 or 3; 0 unknown.
  int layer() const;
  /// The channel mode of the first frame.
  ChannelMode channel_mode() const;
  /// The channels of the first frame: 1 or 2; 0 unknown.
  int channels() const;
  /// The sampling frequency of the first frame in Hz; 0 unknown.
  int sample_rate_hz() const;
  /// The samples per channel in the first frame: 384, 576 or 1152; 0 unknown.
  int samples_per_frame() const;

  /// Audio frames a decoder plays (the VBR header frame not counted): a frame that lost bytes is
  /// not, nor a Layer III frame at the start or behind junk or lost bytes whose main data begins
  /// before the stream's bytes met since (its bit reservoir is not there).
  std::uint64_t frame_count() const;
  /// The audio frames' bits over their playing time before delay and padding come off (bit/s,
  /// rounded); the frames' own rate for free format.
  int average_bit_rate_bps() const;
  /// How the frames' bit rates vary.
  BitRateMode bit_rate_mode() const;

  /// The VBR header frame.
  VbrHeader vbr_header() const;
  /// The frame count the VBR header frame gives (0 when it gives none).
  std::uint64_t vbr_header_frame_count() const;
  /// The byte count the VBR header frame gives (0 when it gives none).
  std::uint64_t vbr_header_byte_count() const;

  /// Whether the VBR header frame holds a LAME tag.
  bool has_lame_tag() const;
  /// The encoder the LAME tag names, e.g. "LAME3.100"; empty without a LAME tag. The reference
  /// is valid until the next LoadMp3(), assignment or destruction.
  const std::string& encoder() const;
  /// The encoder's delay in samples, from the LAME tag; -1 when unknown.
  int encoder_delay_samples() const;
  /// The encoder's padding in samples, from the LAME tag; -1 when unknown.
  int encoder_padding_samples() const;
  /// Whether the LAME tag's CRC matches the VBR frame (false without a LAME tag).
  bool lame_tag_crc_ok() const;

  /// Samples per channel a decoder plays: frames times samples per frame, less the encoder's
  /// delay and padding where known (gapless).
  std::uint64_t sample_count() const;
  /// The playing time in seconds from sample_count() (the frames of each sampling frequency at
  /// their own rate).
  double duration_seconds() const;
  /// Whether delay and padding were taken off (a LAME tag gave them).
  bool gapless() const;

  /// Where the audio starts in the file, in bytes: the first frame (the VBR header frame
  /// included).
  std::uint64_t audio_offset_bytes() const;
  /// The audio's length in bytes, from the first frame to the end of the last (a truncated one
  /// included; in fast mode with a trusted count, to the trailing tags).
  std::uint64_t audio_length_bytes() const;

  /// The tags found, in file order (at most 64): the ID3v2 tags that lead the file, those that
  /// follow the audio, and tags between frames (files joined). The reference is valid until the
  /// next LoadMp3(), assignment or destruction.
  const std::vector<Tag>& tags() const;
  /// The problems found, in file order: at most 256 met in the walk, whose last one's detail
  /// says how many more there were, and a frame count mismatch. The reference is valid until
  /// the next LoadMp3(), assignment or destruction.
  const std::vector<Problem>& problems() const;

  /// A name for a problem kind, for output: "junk_before", "lost_sync", ... (never null; a
  /// static string, "unknown" for a value outside the enumeration). Safe from any thread.
  static const char* ProblemName(ProblemKind kind);

 private:
  class Private;
  std::unique_ptr<Private> d;
};

#endif
