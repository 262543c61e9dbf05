// Images the shell holds for a page (resource ids of plugin:image) and uses as menu and tray
// icons: RGBA pixels, rows top to bottom, 4 bytes per pixel. Decoding through gdk-pixbuf.
// Main thread only.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/core/gobject.hpp"

namespace murmelix::shell {

class ShellRuntime;

struct Image {
    std::string rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// An image file's bytes (PNG, JPEG, ICO, ...).
std::expected<Image, std::string> decode_image(std::string_view bytes);
std::expected<Image, std::string> load_image(const std::filesystem::path& path);
GObjectPtr<GdkPixbuf> pixbuf_of(const Image& image);

// An icon argument: the resource id of an image, or the bytes of an image file.
std::expected<std::shared_ptr<Image>, std::string> image_arg(ShellRuntime& shell,
                                                             const nlohmann::json& value);

}  // namespace murmelix::shell
