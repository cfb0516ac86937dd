// The CRC-16 of a few bytes by carry-less multiplication: the bytes as a polynomial times x^16
// modulo 0x18005, each 64-bit word's share by one multiplication with x^k mod P, then one fold
// and a Barrett reduction. A Layer III frame's CRC is only checked, never worked out: its head,
// side information and CRC word make a multiple of P exactly when it matches, which the pieces'
// shares and one multiplication by 1 / P tell. No table, so nothing for the streamed file to
// push out of the cache.
#include <array>
#include <cstring>

#include "frame_crc.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace zolmp3::stream {
namespace {

constexpr std::uint32_t kPoly = 0x18005;

// x^e mod P.
constexpr std::uint16_t PowerOfX(std::size_t e) {
  std::uint32_t r = 1;
  for (std::size_t i = 0; i < e; ++i) {
    r <<= 1;
    if ((r & 0x10000) != 0) r ^= kPoly;
  }
  return static_cast<std::uint16_t>(r);
}

// floor(x^64 / P), of degree 48.
constexpr std::uint64_t BarrettQuotient() {
  std::uint32_t r = 0;
  std::uint64_t q = 0;
  for (int bit = 64; bit >= 0; --bit) {
    r = (r << 1) | (bit == 64 ? 1u : 0u);
    q <<= 1;
    if ((r & 0x10000) != 0) {
      r ^= kPoly;
      q |= 1;
    }
  }
  return q;
}

constexpr std::size_t kWords = kShortCrcBytes / 8;
// The word k words from the end stands at x^(64 k); its share of the CRC is that times x^16.
constexpr std::array<std::uint16_t, kWords> MakeWordShares() {
  std::array<std::uint16_t, kWords> shares{};
  for (std::size_t k = 0; k < kWords; ++k) shares[k] = PowerOfX(64 * k + 16);
  return shares;
}
constexpr std::array<std::uint16_t, kWords> kWordShares = MakeWordShares();
// The head ahead of n bytes stands at x^(8 n + 16).
constexpr std::array<std::uint16_t, kShortCrcBytes + 1> MakeHeadShares() {
  std::array<std::uint16_t, kShortCrcBytes + 1> shares{};
  for (std::size_t n = 0; n < shares.size(); ++n) shares[n] = PowerOfX(8 * n + 16);
  return shares;
}
constexpr std::array<std::uint16_t, kShortCrcBytes + 1> kHeadShares = MakeHeadShares();
constexpr std::uint16_t kX64 = PowerOfX(64);
constexpr std::uint64_t kBarrett = BarrettQuotient();

// A Layer III frame's check works on 48-bit pieces: a piece times a remainder by P has degree
// below 64, so the shares add up in one word with no fold. The piece k pieces from the end of
// the side information stands at x^(48 k + 16).
constexpr std::size_t kPieceBytes = 6;
constexpr std::size_t kMaxPieces = 32 / kPieceBytes + 1;  // for the most side information
constexpr std::array<std::uint16_t, kMaxPieces> MakePieceShares() {
  std::array<std::uint16_t, kMaxPieces> shares{};
  for (std::size_t k = 0; k < kMaxPieces; ++k) shares[k] = PowerOfX(48 * k + 16);
  return shares;
}
constexpr std::array<std::uint16_t, kMaxPieces> kPieceShares = MakePieceShares();

// 1 / P modulo x^64. A word V of degree below 64 is a multiple of P exactly when V / P modulo
// x^64, which is V times this, has degree below 48 (the quotient's): one multiplication tells
// whether a CRC matches, where working the remainder out takes three in a row.
constexpr std::uint64_t InverseOfPoly() {
  std::uint64_t inverse = 0;
  std::uint64_t left = 1;  // 1 - P * inverse, modulo x^64
  for (int bit = 0; bit < 64; ++bit) {
    if (((left >> bit) & 1) != 0) {
      inverse |= std::uint64_t{1} << bit;
      left ^= std::uint64_t{kPoly} << bit;
    }
  }
  return inverse;
}
constexpr std::uint64_t kInverse = InverseOfPoly();

std::uint64_t BigEndianWord(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  return __builtin_bswap64(word);
}

// The `count` (below 8) bytes up to `end`, high first; the eight bytes up to `end` are read.
std::uint64_t BytesBefore(const std::uint8_t* end, std::size_t count) {
  return BigEndianWord(end - 8) & ((std::uint64_t{1} << (8 * count)) - 1);
}

// Crc16AfterHead by the tables.
std::uint16_t TableCrcAfterHead(std::uint16_t head, const std::uint8_t* data, std::size_t count) {
  return static_cast<std::uint16_t>(Crc16OverZeros(head, count + 2) ^ Crc16OfBytes(data, count));
}

// A protected Layer III frame's bytes from the header on: the head the CRC starts with (its
// start value 0xFFFF taken as 0 with the first sixteen bits inverted), the CRC word, the side
// information behind it.
std::uint16_t InvertedHead(const std::uint8_t* frame) {
  return static_cast<std::uint16_t>((frame[2] << 8 | frame[3]) ^ 0xFFFF);
}
std::uint16_t CrcWord(const std::uint8_t* frame) {
  return static_cast<std::uint16_t>(frame[4] << 8 | frame[5]);
}
constexpr std::size_t kSideInfoAt = scan::kFrameHeaderBytes + kCrcBytes;

}  // namespace

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {

__attribute__((target("pclmul"))) inline __m128i Multiply(std::uint64_t a, std::uint64_t b) {
  return _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(a)),
                              _mm_cvtsi64_si128(static_cast<long long>(b)), 0);
}

__attribute__((target("pclmul"))) std::uint16_t ClmulCrc(std::uint16_t head,
                                                         const std::uint8_t* data,
                                                         std::size_t count) {
  __m128i sum = Multiply(head, kHeadShares[count]);
  // Whole words from the end back, then the few bytes ahead of them as one word.
  std::size_t left = count;
  for (std::size_t k = 0; left >= 8; ++k, left -= 8) {
    sum = _mm_xor_si128(sum, Multiply(BigEndianWord(data + left - 8), kWordShares[k]));
  }
  if (left > 0) {
    std::uint64_t word = 0;
    if (count >= 8) {
      word = BigEndianWord(data) >> (64 - 8 * left);
    } else {
      for (std::size_t i = 0; i < left; ++i) word = word << 8 | data[i];
    }
    sum = _mm_xor_si128(sum, Multiply(word, kWordShares[count / 8]));
  }
  // The sum has degree below 79: its bits from 64 on are folded down by x^64 mod P.
  const auto low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sum));
  const auto high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum)));
  const std::uint64_t folded =
      low ^ static_cast<std::uint64_t>(_mm_cvtsi128_si64(Multiply(high, kX64)));
  // Barrett: the quotient by P is floor(floor(folded / x^16) * floor(x^64 / P) / x^48).
  const __m128i product = Multiply(folded >> 16, kBarrett);
  const auto product_low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
  const auto product_high =
      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(product, product)));
  const std::uint64_t quotient = (product_low >> 48) | (product_high << 16);
  const auto times_poly = static_cast<std::uint64_t>(_mm_cvtsi128_si64(Multiply(quotient, kPoly)));
  return static_cast<std::uint16_t>(folded ^ times_poly);
}

// Whether the CRC word of a Layer III frame with `kSide` bytes of side information matches: the
// head, the side information and the word make a multiple of P when it does. The side
// information from its end back in 48-bit pieces, the first of them and the head in one piece
// when they fit; each piece's share by one multiplication, independent of the others.
template <std::size_t kSide>
__attribute__((target("pclmul"))) bool ClmulLayerIIIMatches(const std::uint8_t* frame) {
  constexpr std::size_t kWhole = kSide / kPieceBytes;
  constexpr std::size_t kFirst = kSide % kPieceBytes;  // the bytes ahead of the whole pieces
  static_assert(kWhole >= 1 && kWhole < kMaxPieces && kFirst >= 2, "reads stay in the frame");
  const std::uint8_t* end = frame + kSideInfoAt + kSide;
  // The last piece times x^16 needs no reduction; the word is added at x^0.
  std::uint64_t sum = (BytesBefore(end, kPieceBytes) << 16) ^ CrcWord(frame);
  __m128i shares = _mm_setzero_si128();
  for (std::size_t k = 1; k < kWhole; ++k) {
    const std::uint64_t piece = BytesBefore(end - k * kPieceBytes, kPieceBytes);
    shares = _mm_xor_si128(shares, Multiply(piece, kPieceShares[k]));
  }
  const std::uint64_t head = InvertedHead(frame);
  const std::uint8_t* first_end = frame + kSideInfoAt + kFirst;
  if constexpr (kFirst + 2 <= kPieceBytes) {
    const std::uint64_t piece = (head << (8 * kFirst)) | BytesBefore(first_end, kFirst);
    shares = _mm_xor_si128(shares, Multiply(piece, kPieceShares[kWhole]));
  } else {
    shares = _mm_xor_si128(shares, Multiply(BytesBefore(first_end, kFirst), kPieceShares[kWhole]));
    shares = _mm_xor_si128(shares, Multiply(head, kHeadShares[kSide]));
  }
  sum ^= static_cast<std::uint64_t>(_mm_cvtsi128_si64(shares));
  const auto quotient = static_cast<std::uint64_t>(_mm_cvtsi128_si64(Multiply(sum, kInverse)));
  return quotient >> 48 == 0;
}

// ClmulLayerIIIMatches<32> (MPEG-1 two channels, most protected frames) with the pieces cut out
// of three 16-byte loads by byte shuffles, two to a register, and multiplied there: half the
// instructions, none moving a piece from a general register.
constexpr std::size_t kSide32 = 32;
constexpr std::size_t kSide32Whole = kSide32 / kPieceBytes;
static_assert(kSide32Whole == 5 && kSide32 % kPieceBytes == 2, "the shuffles below cut six pieces");
constexpr std::int8_t kZero = -1;  // a shuffle index that gives 0
// From the bytes at frame + 2 on (head, word, side information 0 to 11): the head and side
// information 0 and 1 as one piece, 2 to 7 as another; and the word.
alignas(16) constexpr std::int8_t kHeadAndPiece4[16] = {5,  4,  1, 0, kZero, kZero, kZero, kZero,
                                                        11, 10, 9, 8, 7,     6,     kZero, kZero};
alignas(16) constexpr std::int8_t kWord[16] = {3,     2,     kZero, kZero, kZero, kZero,
                                               kZero, kZero, kZero, kZero, kZero, kZero,
                                               kZero, kZero, kZero, kZero};
// From frame + 14 on (side information 8 to 23): pieces 3 and 2.
alignas(16) constexpr std::int8_t kPieces3And2[16] = {5,  4,  3, 2, 1, 0, kZero, kZero,
                                                      11, 10, 9, 8, 7, 6, kZero, kZero};
// From frame + 22 on (side information 16 to 31): the last piece times x^16, and piece 1.
alignas(16) constexpr std::int8_t kPieces0And1[16] = {kZero, kZero, 15, 14, 13, 12, 11,    10,
                                                      9,     8,     7,  6,  5,  4,  kZero, kZero};
alignas(16) constexpr std::uint64_t kShares54[2] = {kPieceShares[5], kPieceShares[4]};
alignas(16) constexpr std::uint64_t kShares32[2] = {kPieceShares[3], kPieceShares[2]};
alignas(16) constexpr std::uint64_t kShares01[2] = {0, kPieceShares[1]};
// The head's inversion, added as the share of 0xFFFF where the head stands (x^(8 * 32 + 16)).
constexpr std::uint16_t HeadInversionShare() {
  std::uint16_t share = 0;
  for (std::size_t bit = 0; bit < 16; ++bit)
    share = static_cast<std::uint16_t>(share ^ PowerOfX(bit + 8 * kSide32 + 16));
  return share;
}
alignas(16) constexpr std::uint64_t kInversionAndInverse[2] = {HeadInversionShare(), kInverse};

__attribute__((target("pclmul,ssse3"))) bool ShuffledLayerIIIMatches32(const std::uint8_t* frame) {
  auto load = [](const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  auto constant = [](const void* at) { return _mm_load_si128(static_cast<const __m128i*>(at)); };
  const __m128i front = load(frame + 2);
  const __m128i middle = load(frame + 14);
  const __m128i back = load(frame + 22);
  const __m128i head_and_4 = _mm_shuffle_epi8(front, constant(kHeadAndPiece4));
  const __m128i pieces_3_2 = _mm_shuffle_epi8(middle, constant(kPieces3And2));
  const __m128i pieces_0_1 = _mm_shuffle_epi8(back, constant(kPieces0And1));
  const __m128i shares_54 = constant(kShares54);
  const __m128i shares_32 = constant(kShares32);
  const __m128i fixed = constant(kInversionAndInverse);
  // Only the low words count: the last piece, the word and the inversion stand there as they
  // are, each product below 2^63.
  __m128i sum = _mm_xor_si128(pieces_0_1, _mm_shuffle_epi8(front, constant(kWord)));
  sum = _mm_xor_si128(sum, fixed);
  sum = _mm_xor_si128(sum, _mm_clmulepi64_si128(head_and_4, shares_54, 0x00));
  sum = _mm_xor_si128(sum, _mm_clmulepi64_si128(head_and_4, shares_54, 0x11));
  sum = _mm_xor_si128(sum, _mm_clmulepi64_si128(pieces_3_2, shares_32, 0x00));
  sum = _mm_xor_si128(sum, _mm_clmulepi64_si128(pieces_3_2, shares_32, 0x11));
  sum = _mm_xor_si128(sum, _mm_clmulepi64_si128(pieces_0_1, constant(kShares01), 0x11));
  const auto quotient =
      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(sum, fixed, 0x10)));
  return quotient >> 48 == 0;
}

// The low 64 bits of a times b, carry-less.
constexpr std::uint64_t ProductLow(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  for (int bit = 0; bit < 64; ++bit) {
    if (((a >> bit) & 1) != 0) product ^= b << bit;
  }
  return product;
}
// A piece's share times 1 / P modulo x^64: the test's multiplication taken into each piece's,
// so that all multiplications are independent of one another (V / P modulo x^64 is the sum of
// the pieces' shares of it).
constexpr std::uint64_t QuotientShare(std::size_t piece) {
  return ProductLow(kPieceShares[piece], kInverse);
}

// ShuffledLayerIIIMatches32 with 32-byte registers, each multiplication two products (where
// the CPU has AVX2 and VPCLMULQDQ): two loads, two shuffles, four multiplications.
// From frame + 2 on (head, word, side information 0 to 27), by lane: the head with side
// information 0 and 1, and the word; piece 2 (side information 14 to 19).
alignas(32) constexpr std::int8_t kWideFront[32] = {
    5, 4, 1, 0, kZero, kZero, kZero, kZero, 3,     2,     kZero, kZero, kZero, kZero, kZero, kZero,
    7, 6, 5, 4, 3,     2,     kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero};
// From frame + 6 on (side information 0 to 31), by lane: pieces 4 and 3; the last piece times
// x^16, and piece 1.
alignas(32) constexpr std::int8_t kWideBack[32] = {
    7,     6,     5,  4,  3,  2,  kZero, kZero, 13, 12, 11, 10, 9, 8, kZero, kZero,
    kZero, kZero, 15, 14, 13, 12, 11,    10,    9,  8,  7,  6,  5, 4, kZero, kZero};
alignas(32) constexpr std::uint64_t kWideFrontShares[4] = {QuotientShare(5), kInverse,
                                                           QuotientShare(2), 0};
alignas(32) constexpr std::uint64_t kWideBackShares[4] = {QuotientShare(4), QuotientShare(3),
                                                          kInverse, QuotientShare(1)};
constexpr std::uint64_t kInversionQuotient = ProductLow(HeadInversionShare(), kInverse);

__attribute__((target("avx2,pclmul,vpclmulqdq"))) bool WideLayerIIIMatches32(
    const std::uint8_t* frame) {
  const auto* front_bytes = reinterpret_cast<const __m256i*>(frame + 2);
  const auto* back_bytes = reinterpret_cast<const __m256i*>(frame + 6);
  const __m256i front =
      _mm256_shuffle_epi8(_mm256_loadu_si256(front_bytes),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(kWideFront)));
  const __m256i back =
      _mm256_shuffle_epi8(_mm256_loadu_si256(back_bytes),
                          _mm256_load_si256(reinterpret_cast<const __m256i*>(kWideBack)));
  const __m256i front_shares =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(kWideFrontShares));
  const __m256i back_shares = _mm256_load_si256(reinterpret_cast<const __m256i*>(kWideBackShares));
  // Each product's low word is its share of V / P modulo x^64; the high words do not count.
  const __m256i sum =
      _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(front, front_shares, 0x00),
                                        _mm256_clmulepi64_epi128(front, front_shares, 0x11)),
                       _mm256_xor_si256(_mm256_clmulepi64_epi128(back, back_shares, 0x00),
                                        _mm256_clmulepi64_epi128(back, back_shares, 0x11)));
  const __m128i lanes =
      _mm_xor_si128(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  const auto quotient = static_cast<std::uint64_t>(_mm_cvtsi128_si64(lanes)) ^ kInversionQuotient;
  return quotient >> 48 == 0;
}

// The carry-less ways for a size of side information that the CPU has, the fastest first.
std::size_t ClmulLayerIIIWays(std::size_t side_info_bytes, LayerIIICrcCheck* ways) {
  if (!__builtin_cpu_supports("pclmul")) return 0;
  std::size_t count = 0;
  switch (side_info_bytes) {
    case 9:
      ways[count++] = ClmulLayerIIIMatches<9>;
      break;
    case 17:
      ways[count++] = ClmulLayerIIIMatches<17>;
      break;
    case 32:
      if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq"))
        ways[count++] = WideLayerIIIMatches32;
      if (__builtin_cpu_supports("ssse3")) ways[count++] = ShuffledLayerIIIMatches32;
      ways[count++] = ClmulLayerIIIMatches<32>;
      break;
    default:
      break;
  }
  return count;
}

}  // namespace

std::optional<std::uint16_t> Crc16AfterHeadClmul(std::uint16_t head, const std::uint8_t* data,
                                                 std::size_t count) {
  if (count > kShortCrcBytes || !__builtin_cpu_supports("pclmul")) return std::nullopt;
  return ClmulCrc(head, data, count);
}
#else
std::optional<std::uint16_t> Crc16AfterHeadClmul(std::uint16_t, const std::uint8_t*, std::size_t) {
  return std::nullopt;
}
namespace {
std::size_t ClmulLayerIIIWays(std::size_t, LayerIIICrcCheck*) {
  return 0;
}
}  // namespace
#endif

std::uint16_t Crc16AfterHead(std::uint16_t head, const std::uint8_t* data, std::size_t count) {
  if (const std::optional<std::uint16_t> crc = Crc16AfterHeadClmul(head, data, count)) return *crc;
  return TableCrcAfterHead(head, data, count);
}

namespace {

// The tables' way, for the sizes a header gives.
template <std::size_t kSide>
bool TableLayerIIIMatches(const std::uint8_t* frame) {
  return TableCrcAfterHead(InvertedHead(frame), frame + kSideInfoAt, kSide) == CrcWord(frame);
}

}  // namespace

LayerIIICrcWays LayerIIICrcWaysFor(std::size_t side_info_bytes) {
  LayerIIICrcWays ways;
  ways.count = ClmulLayerIIIWays(side_info_bytes, ways.ways);
  switch (side_info_bytes) {
    case 9:
      ways.ways[ways.count++] = TableLayerIIIMatches<9>;
      break;
    case 17:
      ways.ways[ways.count++] = TableLayerIIIMatches<17>;
      break;
    case 32:
      ways.ways[ways.count++] = TableLayerIIIMatches<32>;
      break;
    default:
      break;
  }
  return ways;
}

LayerIIICrcCheck LayerIIICrcCheckFor(std::size_t side_info_bytes) {
  const LayerIIICrcWays ways = LayerIIICrcWaysFor(side_info_bytes);
  return ways.count == 0 ? nullptr : ways.ways[0];
}

bool LayerIIICrcMatches(const std::uint8_t* frame, std::size_t side_info_bytes) {
  if (const LayerIIICrcCheck check = LayerIIICrcCheckFor(side_info_bytes)) return check(frame);
  return TableCrcAfterHead(InvertedHead(frame), frame + kSideInfoAt, side_info_bytes) ==
         CrcWord(frame);
}

}  // namespace zolmp3::stream
