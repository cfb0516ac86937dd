// The CRC-16 of a few bytes by carry-less multiplication: the bytes as a polynomial times x^16
// modulo 0x18005, each 64-bit word's share by one multiplication with x^k mod P, then one fold
// and a Barrett reduction. No table, so nothing for the streamed file to push out of the cache.
#include <array>
#include <cstring>

#include "frame_crc.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <wmmintrin.h>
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

std::uint64_t BigEndianWord(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  return __builtin_bswap64(word);
}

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
#endif

std::uint16_t Crc16AfterHead(std::uint16_t head, const std::uint8_t* data, std::size_t count) {
  if (const std::optional<std::uint16_t> crc = Crc16AfterHeadClmul(head, data, count)) return *crc;
  return static_cast<std::uint16_t>(Crc16OverZeros(head, count + 2) ^ Crc16OfBytes(data, count));
}

}  // namespace zolmp3::stream
