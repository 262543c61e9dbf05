#include "support/json/blocks.hpp"

#include <array>
#include <bit>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace murmelix::support::json::blocks {

#if defined(__x86_64__)
namespace {

// For each mask of the bytes among eight that take a backslash: where each of the sixteen
// output bytes comes from. Lane 8 holds a backslash; 0x80 gives a zero byte (never counted).
constexpr auto kExpand = [] {
    std::array<std::array<unsigned char, 16>, 256> lanes{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned j = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if (mask >> i & 1) lanes[mask][j++] = 8;
            lanes[mask][j++] = static_cast<unsigned char>(i);
        }
        while (j < 16) lanes[mask][j++] = 0x80;
    }
    return lanes;
}();

// For each mask of the bytes among eight to drop: the bytes kept, in order, as shuffle lanes.
constexpr auto kCompress = [] {
    std::array<std::uint64_t, 256> lanes{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned j = 0;
        std::uint64_t order = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if (!(mask >> i & 1)) order |= std::uint64_t{i} << (8 * j++);
        }
        for (; j < 8; ++j) order |= std::uint64_t{0x80} << (8 * j);
        lanes[mask] = order;
    }
    return lanes;
}();

__attribute__((target("ssse3,popcnt"))) inline __m128i control_bytes(__m128i v) {
    // At most 0x1F, compared unsigned.
    return _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
}

__attribute__((target("ssse3,popcnt"))) Progress escape_shuffled(const char* in, const char* end,
                                                                 char* out) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (end - in >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        if (_mm_movemask_epi8(control_bytes(v))) break;
        const auto marks = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
        if (marks == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            out += 16;
            in += 16;
            continue;
        }
        // Each half of eight grows into up to sixteen bytes, a backslash before each mark.
        const unsigned low = marks & 0xFF, high = marks >> 8;
        const __m128i first = _mm_shuffle_epi8(
            _mm_unpacklo_epi64(v, backslash),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kExpand[low].data())));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
        out += 8 + std::popcount(low);
        const __m128i second = _mm_shuffle_epi8(
            _mm_unpackhi_epi64(v, backslash),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(kExpand[high].data())));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), second);
        out += 8 + std::popcount(high);
        in += 16;
    }
    return {in, out};
}

__attribute__((target("ssse3,popcnt"))) Progress unescape_shuffled(const char* in, const char* end,
                                                                   char* out, bool& non_ascii) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i slash = _mm_set1_epi8('/');
    constexpr std::array<std::array<char, 2>, 5> kLetters = {
        {{'b', '\b'}, {'f', '\f'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}}};
    int seen = 0;
    while (end - in >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i is_backslash = _mm_cmpeq_epi8(v, backslash);
        const auto slashes = static_cast<unsigned>(_mm_movemask_epi8(is_backslash));
        const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
        // Escapes never straddle a block: one that starts in the last byte waits for the next.
        const unsigned letters_at = (slashes << 1) & 0xFFFF;
        // The string's end, a control byte or an escaped backslash: the caller takes the block.
        if ((quotes & ~letters_at) | (slashes & letters_at) |
            static_cast<unsigned>(_mm_movemask_epi8(control_bytes(v))))
            break;
        __m128i text = v;
        if (slashes != 0) {
            const __m128i letters = _mm_slli_si128(is_backslash, 1);
            __m128i known = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash));
            if (_mm_movemask_epi8(_mm_andnot_si128(known, letters))) {
                for (const auto& [letter, code] : kLetters) {
                    const __m128i hit =
                        _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(letter)), letters);
                    known = _mm_or_si128(known, hit);
                    text = _mm_or_si128(_mm_andnot_si128(hit, text),
                                        _mm_and_si128(hit, _mm_set1_epi8(code)));
                }
                if (_mm_movemask_epi8(_mm_andnot_si128(known, letters)))
                    break;  // \u or a wrong escape
            }
        }
        seen |= _mm_movemask_epi8(v);
        if (slashes == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
            out += 16;
            in += 16;
            continue;
        }
        // Drop the backslashes; a last-byte backslash is kept out of the count and read again.
        const unsigned taken = slashes & 0x8000 ? 15 : 16;
        const unsigned low = slashes & 0xFF, high = (slashes >> 8) & 0x7F;
        const __m128i order =
            _mm_set_epi64x(static_cast<long long>(kCompress[high] + 0x0808080808080808ULL),
                           static_cast<long long>(kCompress[low]));
        const __m128i packed = _mm_shuffle_epi8(text, order);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
        out += 8 - std::popcount(low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(packed, packed));
        out += taken - 8 - static_cast<unsigned>(std::popcount(high));
        in += taken;
    }
    if (seen) non_ascii = true;
    return {in, out};
}

bool has_shuffles() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    }();
    return has;
}

}  // namespace

Progress escape(const char* in, const char* end, char* out) {
    return has_shuffles() ? escape_shuffled(in, end, out) : Progress{in, out};
}

Progress unescape(const char* in, const char* end, char* out, bool& non_ascii) {
    return has_shuffles() ? unescape_shuffled(in, end, out, non_ascii) : Progress{in, out};
}

#else

Progress escape(const char* in, const char*, char* out) { return {in, out}; }

Progress unescape(const char* in, const char*, char* out, bool&) { return {in, out}; }

#endif

}  // namespace murmelix::support::json::blocks
