/*
 * Turns encoded image bytes into tightly packed RGBA pixels and back into pixbufs for GTK. Bytes
 * from memory and bytes from a file go through the same decoder, and the two public entry points
 * differ in the error text they put around its message. An icon argument ends as a shared image,
 * either found by its resource id or decoded on the spot.
 */
#include "shell/core/image.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "shell/core/runtime.hpp"
#include "shell/fs/access.hpp"
#include "support/io/files.hpp"
#include "support/text.hpp"

namespace murmelix::shell {

namespace {

Image from_pixbuf(GdkPixbuf* source) {
    // Yields a copy with four channels whatever the source had, which the 4 bytes per pixel below
    // rely on. FALSE means that no colour is turned transparent.
    GObjectPtr<GdkPixbuf> with_alpha(gdk_pixbuf_add_alpha(source, FALSE, 0, 0, 0));
    Image image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(with_alpha.get()));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(with_alpha.get()));
    const int stride = gdk_pixbuf_get_rowstride(with_alpha.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(with_alpha.get());
    image.rgba.reserve(std::size_t{image.width} * image.height * 4);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // Copied row by row because a pixbuf may pad its rows: an image 5 pixels wide gives 20
        // bytes per row, while the next row starts `stride` bytes on.
        image.rgba.append(reinterpret_cast<const char*>(pixels) + std::size_t(y) * stride,
                          std::size_t{image.width} * 4);
    }
    return image;
}

std::string message_of(GError* error) { return error ? error->message : "unknown error"; }

// The image the bytes encode; the decoder's own message when they do not.
std::expected<Image, std::string> decoded(std::string_view bytes) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    GError* raw = nullptr;
    const bool written = gdk_pixbuf_loader_write(
        loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &raw);
    GErrorPtr error(raw);
    raw = nullptr;
    // A loader has to be closed before its last reference goes, even after a failed write. In that
    // case no error is asked for, so the write's own message is the one reported.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);
    if (!error) error.reset(raw);
    // Borrowed from the loader, so the pixels are copied out before the loader is released on
    // return.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!written || !closed || !pixbuf) return std::unexpected(message_of(error.get()));
    return from_pixbuf(pixbuf);
}

}  // namespace

std::expected<Image, std::string> decode_image(std::string_view bytes) {
    auto image = decoded(bytes);
    if (!image)
        return std::unexpected(fmt::format("failed to decode the image: {}", image.error()));
    return image;
}

// Read through open_file(), so that a FIFO or a device is refused rather than waited on.
std::expected<Image, std::string> load_image(const std::filesystem::path& path) {
    auto failed = [&](std::string_view error) {
        return std::unexpected(fmt::format("failed to load the image at path: {} with error: {}",
                                           path.string(), error));
    };
    auto fd = open_file(path, O_RDONLY, 0, true);
    if (!fd) return failed(fd.error());
    auto bytes = support::files::read_to_end(*fd);
    ::close(*fd);
    if (!bytes) return failed(support::os_error_text(bytes.error()));
    auto image = decoded(*bytes);
    if (!image) return failed(image.error());
    return image;
}

GObjectPtr<GdkPixbuf> pixbuf_of(const Image& image) {
    // g_bytes_new copies the pixels, and the pixbuf holds its own reference to that copy, so it
    // may outlive `image`. The row length of width * 4 matches the unpadded rows of Image.
    GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
    return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width) * 4));
}

std::expected<std::shared_ptr<Image>, std::string> image_arg(ShellRuntime& shell,
                                                             const nlohmann::json& value) {
    // A number above UINT32_MAX, or a negative one, is not taken for an id and goes on to be read
    // as bytes.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX)
        return shell.resources().find<Image>(value.get<std::uint64_t>());
    auto bytes = bytes_of(value, "icon");
    if (!bytes)
        return std::unexpected(
            "invalid args `icon`: expected an image resource id or the bytes of an image");
    auto image = decode_image(*bytes);
    if (!image) return std::unexpected(image.error());
    return std::make_shared<Image>(std::move(*image));
}

}  // namespace murmelix::shell
