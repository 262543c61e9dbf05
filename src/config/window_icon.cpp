#include "config/window_icon.hpp"

#include <array>

namespace murmelix::config {
namespace {

constexpr std::uint32_t kSize = 32;

// A filled disc in the application's blue on a transparent ground, with a soft rim.
constexpr std::array<std::uint8_t, kSize * kSize * 4> make_icon() {
    std::array<std::uint8_t, kSize * kSize * 4> px{};
    for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
            const int dx = 2 * static_cast<int>(x) - 31, dy = 2 * static_cast<int>(y) - 31;
            const int d2 = dx * dx + dy * dy;  // in quarter pixels
            const std::size_t i = (y * kSize + x) * 4;
            if (d2 > 30 * 30) continue;
            px[i + 0] = 0x2f;
            px[i + 1] = static_cast<std::uint8_t>(0x6f + y * 2);
            px[i + 2] = 0xe0;
            px[i + 3] = d2 > 28 * 28 ? 0x80 : 0xff;
        }
    }
    return px;
}

constexpr auto kIcon = make_icon();

}  // namespace

Image default_window_icon() { return Image{kIcon, kSize, kSize}; }

}  // namespace murmelix::config
