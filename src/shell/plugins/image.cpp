// plugin:image — images for the page as resource ids: from RGBA pixels, from an image file's
// bytes, from a path (inside the file-system scope, read off the main thread), and their pixels
// and size.
#include "shell/core/image.hpp"

#include <fmt/format.h>

#include "shell/core/file_work.hpp"
#include "shell/core/op_args.hpp"
#include "shell/core/runtime.hpp"
#include "shell/fs/access.hpp"

namespace murmelix::shell {

namespace {

using nlohmann::json;
using Result = std::expected<json, std::string>;

// Takes the image as an expected, so the result of a decode can be passed straight in: an error
// goes back unchanged and nothing is registered. A good image is moved into shared ownership and
// answered as its resource id.
Result add(ShellRuntime& s, std::expected<Image, std::string> image) {
    if (!image) return std::unexpected(image.error());
    return s.resources().add(std::make_shared<Image>(std::move(*image)));
}

// Both ends of the range are accepted: 1 and 65535 pass, 0 and 65536 are refused. The upper bound
// also limits the byte count computed from two dimensions, at most 65535 * 65535 * 4 =
// 17179344900, which fits a 64-bit size.
std::expected<std::uint32_t, std::string> dimension(const PluginCall& c, std::string_view key) {
    auto value = op_args::req_u64(c, key);
    if (!value) return std::unexpected(value.error());
    if (*value == 0 || *value > 65535)
        return std::unexpected(fmt::format("invalid args `{}`: expected 1 to 65535 pixels", key));
    return static_cast<std::uint32_t>(*value);
}

Result new_(ShellRuntime& s, PluginCall& c) {
    auto bytes = bytes_arg(c, "rgba");
    if (!bytes) return std::unexpected(bytes.error());
    auto width = dimension(c, "width");
    if (!width) return std::unexpected(width.error());
    auto height = dimension(c, "height");
    if (!height) return std::unexpected(height.error());
    // Four bytes per pixel, so a 2x3 image needs exactly 24 bytes. Widening the first factor makes
    // the whole product a std::size_t instead of a 32-bit one that could wrap.
    if (bytes->size() != std::size_t{*width} * *height * 4) {
        return std::unexpected(fmt::format("the rgba data has {} bytes, a {}x{} image needs {}",
                                           bytes->size(), *width, *height,
                                           std::size_t{*width} * *height * 4));
    }
    return add(s, Image{std::move(*bytes), *width, *height});
}

Result from_bytes(ShellRuntime& s, PluginCall& c) {
    auto bytes = bytes_arg(c, "bytes");
    if (!bytes) return std::unexpected(bytes.error());
    return add(s, decode_image(*bytes));
}

// The path check and the reading run on the file worker; the image is kept on the main thread.
void from_path(ShellRuntime& s, PluginCall& c) {
    auto call = shared_call(c);
    // The slot between the two callbacks: the worker fills it and the completion registers it. The
    // worker's own result is therefore just null for success or an error.
    auto image = std::make_shared<Image>();
    run_file_work(
        *call,
        [call, image, context = s.context()]() -> Result {
            const BaseDirs dirs = process_base_dirs();
            auto requested = requested_path(*call, "path", "baseDir", dirs);
            if (!requested) return std::unexpected(requested.error());
            // The scope check comes before the load, so a refused path is never opened.
            auto path = allowed_path(call_scope(context.get(), *call, dirs), *requested);
            if (!path) return std::unexpected(path.error());
            auto loaded = load_image(*path);
            if (!loaded) return std::unexpected(loaded.error());
            *image = std::move(*loaded);
            return nullptr;
        },
        [image, weak = s.weak_from_this()](Result done) -> Result {
            if (!done) return done;
            auto shell = weak.lock();
            if (!shell) return std::unexpected(std::string("the shell has stopped"));
            return shell->resources().add(image);
        });
}

std::expected<std::shared_ptr<Image>, std::string> image_of(ShellRuntime& s, const PluginCall& c) {
    auto rid = op_args::req_u64(c, "rid");
    if (!rid) return std::unexpected(rid.error());
    return image_arg(s, *rid);
}

Result rgba(ShellRuntime& s, PluginCall& c) {
    auto image = image_of(s, c);
    if (!image) return std::unexpected(image.error());
    return bytes_json((*image)->rgba);
}

Result size(ShellRuntime& s, PluginCall& c) {
    auto image = image_of(s, c);
    if (!image) return std::unexpected(image.error());
    return json{{"width", (*image)->width}, {"height", (*image)->height}};
}

}  // namespace

// Handlers that return a Result are wrapped in answered; from_path returns nothing and is
// registered bare, because its outcome is known only when the file work completes.
Plugin image_plugin() {
    return {"image",
            {{"new", answered<new_>},
             {"from_bytes", answered<from_bytes>},
             {"from_path", from_path},
             {"rgba", answered<rgba>},
             {"size", answered<size>}}};
}

}  // namespace murmelix::shell
