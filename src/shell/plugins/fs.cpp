// plugin:fs — files and directories for the page: whole-file reads and writes, open files as
// resource ids (read, write, seek, truncate, stat), listing, creating, renaming and removing,
// metadata, line-by-line reading and watching for changes. Every path is checked against the
// call's file-system scope before anything is touched.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "shell/core/op_args.hpp"
#include "shell/core/runtime.hpp"
#include "shell/fs/access.hpp"
#include "shell/fs/watch.hpp"
#include "support/io/descriptor.hpp"
#include "support/io/files.hpp"
#include "support/text.hpp"

namespace murmelix::shell {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Result = std::expected<json, std::string>;

// An open file held for the page.
struct OpenFile {
    explicit OpenFile(int f) : owned(f) {}
    int fd() const { return owned.get(); }
    support::io::Fd owned;
};

// A text file read one line at a time.
struct LineReader {
    std::ifstream in;
};

std::string os_error() { return support::os_error_text(errno); }
std::string os_error(const std::error_code& ec) { return support::os_error_text(ec.value()); }

// The checked path of `path_key` (relative to `options.<base_key>`).
std::expected<fs::path, std::string> checked(const ShellRuntime& s, const PluginCall& c,
                                             LastLink last = LastLink::Follow,
                                             std::string_view path_key = "path",
                                             std::string_view base_key = "baseDir") {
    const BaseDirs dirs = process_base_dirs();
    auto requested = requested_path(c, path_key, base_key, dirs);
    if (!requested) return std::unexpected(requested.error());
    return allowed_path(call_scope(s, c, dirs), *requested, last);
}

std::expected<bool, std::string> option_bool(const json& options, const char* key, bool fallback) {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return fallback;
    if (!it->is_boolean())
        return std::unexpected(fmt::format("invalid args `options.{}`: expected a boolean", key));
    return it->get<bool>();
}

std::expected<mode_t, std::string> option_mode(const json& options, mode_t fallback) {
    auto it = options.find("mode");
    if (it == options.end() || it->is_null()) return fallback;
    if (!it->is_number_unsigned())
        return std::unexpected("invalid args `options.mode`: expected a number");
    return static_cast<mode_t>(it->get<std::uint64_t>() & 07777);
}

template <class T>
std::expected<std::shared_ptr<T>, std::string> resource_of(ShellRuntime& s, const PluginCall& c) {
    return s.resources().find<T>(op_args::req_u64(c, "rid"));
}

std::expected<std::uint64_t, std::string> opt_len(const PluginCall& c) {
    auto len = op_args::member(c, "len");
    if (!len) return std::unexpected(len.error());
    if (!*len) return 0;
    if (!(*len)->is_number_unsigned())
        return std::unexpected("invalid args `len`: expected a number of bytes");
    return (*len)->get<std::uint64_t>();
}

json time_ms(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

json file_info(const struct stat& st) {
    return {{"isFile", S_ISREG(st.st_mode)},
            {"isDirectory", S_ISDIR(st.st_mode)},
            {"isSymlink", S_ISLNK(st.st_mode)},
            {"size", static_cast<std::uint64_t>(st.st_size)},
            {"mtime", time_ms(st.st_mtim)},
            {"atime", time_ms(st.st_atim)},
            {"birthtime", nullptr},
            {"readonly", (st.st_mode & 0222) == 0},
            {"fileAttributes", nullptr},
            {"dev", static_cast<std::uint64_t>(st.st_dev)},
            {"ino", static_cast<std::uint64_t>(st.st_ino)},
            {"mode", static_cast<std::uint64_t>(st.st_mode)},
            {"nlink", static_cast<std::uint64_t>(st.st_nlink)},
            {"uid", static_cast<std::uint64_t>(st.st_uid)},
            {"gid", static_cast<std::uint64_t>(st.st_gid)},
            {"rdev", static_cast<std::uint64_t>(st.st_rdev)},
            {"blksize", static_cast<std::uint64_t>(st.st_blksize)},
            {"blocks", static_cast<std::uint64_t>(st.st_blocks)}};
}

Result open_as_resource(ShellRuntime& s, const fs::path& path, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        return std::unexpected(fmt::format("failed to open file at path: {} with error: {}",
                                           path.string(), os_error()));
    return s.resources().add(std::make_shared<OpenFile>(fd));
}

// Whole writes: `bytes` to the checked path with the write options of the call.
Result write_whole(ShellRuntime& s, PluginCall& c, std::string_view bytes) {
    auto options = call_options(c);
    if (!options) return std::unexpected(options.error());
    auto append = option_bool(*options, "append", false);
    auto create = option_bool(*options, "create", true);
    auto create_new = option_bool(*options, "createNew", false);
    auto mode = option_mode(*options, 0666);
    for (const auto* e : {&append, &create, &create_new}) {
        if (!*e) return std::unexpected(e->error());
    }
    if (!mode) return std::unexpected(mode.error());
    auto path = checked(s, c);
    if (!path) return std::unexpected(path.error());
    int flags = O_WRONLY | (*append ? O_APPEND : O_TRUNC);
    if (*create) flags |= O_CREAT;
    if (*create_new) flags |= O_CREAT | O_EXCL;
    const support::io::Fd file(::open(path->c_str(), flags | O_CLOEXEC, *mode));
    if (!file.is_open())
        return std::unexpected(fmt::format("failed to open file at path: {} with error: {}",
                                           path->string(), os_error()));
    if (auto written = support::io::write_all(file.get(), bytes); !written)
        return std::unexpected(fmt::format("failed to write bytes to file: {}",
                                           support::io::write_failure_text(written.error())));
    return nullptr;
}

Result read_whole(ShellRuntime& s, PluginCall& c, bool text) {
    auto path = checked(s, c);
    if (!path) return std::unexpected(path.error());
    auto bytes = support::files::read_file(*path);
    if (!bytes)
        return std::unexpected(fmt::format("failed to read file at path: {} with error: {}",
                                           path->string(), support::os_error_text(bytes.error())));
    if (text) return support::lossy_utf8(*bytes);
    return bytes_json(*bytes);
}

// ---- the operations

Result copy_file(ShellRuntime& s, PluginCall& c) {
    auto from = checked(s, c, LastLink::Follow, "fromPath", "fromPathBaseDir");
    if (!from) return std::unexpected(from.error());
    auto to = checked(s, c, LastLink::Follow, "toPath", "toPathBaseDir");
    if (!to) return std::unexpected(to.error());
    std::error_code ec;
    fs::copy_file(*from, *to, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return std::unexpected(
            fmt::format("failed to copy file from path: {}, to path: {} with error: {}",
                        from->string(), to->string(), os_error(ec)));
    return nullptr;
}

Result create(ShellRuntime& s, PluginCall& c) {
    auto path = checked(s, c);
    if (!path) return std::unexpected(path.error());
    return open_as_resource(s, *path, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

Result exists(ShellRuntime& s, PluginCall& c) {
    auto path = checked(s, c);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    return fs::exists(*path, ec);
}

Result fstat_(ShellRuntime& s, PluginCall& c) {
    auto file = resource_of<OpenFile>(s, c);
    if (!file) return std::unexpected(file.error());
    struct stat st {};
    if (::fstat((*file)->fd(), &st) != 0)
        return std::unexpected(fmt::format("failed to get metadata of file: {}", os_error()));
    return file_info(st);
}

Result ftruncate_(ShellRuntime& s, PluginCall& c) {
    auto file = resource_of<OpenFile>(s, c);
    if (!file) return std::unexpected(file.error());
    auto len = opt_len(c);
    if (!len) return std::unexpected(len.error());
    if (::ftruncate((*file)->fd(), static_cast<off_t>(*len)) != 0)
        return std::unexpected(fmt::format("failed to truncate file: {}", os_error()));
    return nullptr;
}

Result stat_at(ShellRuntime& s, PluginCall& c, LastLink last) {
    auto path = checked(s, c, last);
    if (!path) return std::unexpected(path.error());
    struct stat st {};
    const int rc =
        last == LastLink::Keep ? ::lstat(path->c_str(), &st) : ::stat(path->c_str(), &st);
    if (rc != 0)
        return std::unexpected(fmt::format("failed to get metadata of path: {} with error: {}",
                                           path->string(), os_error()));
    return file_info(st);
}
Result lstat_(ShellRuntime& s, PluginCall& c) { return stat_at(s, c, LastLink::Keep); }
Result stat_(ShellRuntime& s, PluginCall& c) { return stat_at(s, c, LastLink::Follow); }

Result mkdir_(ShellRuntime& s, PluginCall& c) {
    auto options = call_options(c);
    if (!options) return std::unexpected(options.error());
    auto recursive = option_bool(*options, "recursive", false);
    if (!recursive) return std::unexpected(recursive.error());
    auto mode = option_mode(*options, 0777);
    if (!mode) return std::unexpected(mode.error());
    auto path = checked(s, c);
    if (!path) return std::unexpected(path.error());
    if (*recursive) {
        std::error_code ec;
        fs::create_directories(*path, ec);
        if (ec)
            return std::unexpected(
                fmt::format("failed to create directory at path: {} with error: {}", path->string(),
                            os_error(ec)));
    } else if (::mkdir(path->c_str(), *mode) != 0) {
        return std::unexpected(fmt::format("failed to create directory at path: {} with error: {}",
                                           path->string(), os_error()));
    }
    return nullptr;
}

Result open_(ShellRuntime& s, PluginCall& c) {
    auto options = call_options(c);
    if (!options) return std::unexpected(options.error());
    auto read = option_bool(*options, "read", false);
    auto write = option_bool(*options, "write", false);
    auto append = option_bool(*options, "append", false);
    auto truncate = option_bool(*options, "truncate", false);
    auto create = option_bool(*options, "create", false);
    auto create_new = option_bool(*options, "createNew", false);
    for (const auto* e : {&read, &write, &append, &truncate, &create, &create_new}) {
        if (!*e) return std::unexpected(e->error());
    }
    auto mode = option_mode(*options, 0666);
    if (!mode) return std::unexpected(mode.error());
    auto path = checked(s, c);
    if (!path) return std::unexpected(path.error());
    const bool writes = *write || *append;
    // Nothing asked: open for reading.
    const bool reads = *read || !writes;
    int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (*append) flags |= O_APPEND;
    if (*truncate) flags |= O_TRUNC;
    if (*create) flags |= O_CREAT;
    if (*create_new) flags |= O_CREAT | O_EXCL;
    return open_as_resource(s, *path, flags, *mode);
}

Result read_(ShellRuntime& s, PluginCall& c) {
    auto file = resource_of<OpenFile>(s, c);
    if (!file) return std::unexpected(file.error());
    auto len = opt_len(c);
    if (!len) return std::unexpected(len.error());
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(*len, 64u << 20)), '\0');
    ssize_t n;
    do {
        n = ::read((*file)->fd(), buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return std::unexpected(fmt::format("failed to read bytes from file: {}", os_error()));
    buffer.resize(static_cast<std::size_t>(n));
    return json::array({bytes_json(buffer), n});
}

Result read_dir(ShellRuntime& s, PluginCall& c) {
    auto path = checked(s, c);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    auto entries = json::array();
    for (fs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        const auto status = it->symlink_status(type_ec);
        entries.push_back({{"name", it->path().filename().string()},
                           {"isDirectory", fs::is_directory(status)},
                           {"isFile", fs::is_regular_file(status)},
                           {"isSymlink", fs::is_symlink(status)}});
    }
    if (ec)
        return std::unexpected(fmt::format("failed to read directory at path: {} with error: {}",
                                           path->string(), os_error(ec)));
    return entries;
}

Result read_file(ShellRuntime& s, PluginCall& c) { return read_whole(s, c, false); }
Result read_text_file(ShellRuntime& s, PluginCall& c) { return read_whole(s, c, true); }

Result read_text_file_lines(ShellRuntime& s, PluginCall& c) {
    auto path = checked(s, c);
    if (!path) return std::unexpected(path.error());
    auto reader = std::make_shared<LineReader>();
    reader->in.open(*path, std::ios::binary);
    if (!reader->in.is_open() || fs::is_directory(*path)) {
        return std::unexpected(fmt::format("failed to open file at path: {} with error: {}",
                                           path->string(), os_error()));
    }
    return s.resources().add(reader);
}

// [line, false] for each line (its end of line removed), then [null, true]; the reader is
// dropped at the end.
Result read_text_file_lines_next(ShellRuntime& s, PluginCall& c) {
    auto rid = op_args::req_u64(c, "rid");
    auto reader = s.resources().find<LineReader>(rid);
    if (!reader) return std::unexpected(reader.error());
    std::string line;
    if (!std::getline((*reader)->in, line)) {
        s.resources().close(*rid);
        return json::array({nullptr, true});
    }
    if (line.ends_with('\r')) line.pop_back();
    return json::array({support::lossy_utf8(line), false});
}

Result remove_(ShellRuntime& s, PluginCall& c) {
    auto options = call_options(c);
    if (!options) return std::unexpected(options.error());
    auto recursive = option_bool(*options, "recursive", false);
    if (!recursive) return std::unexpected(recursive.error());
    // A link is removed itself, never what it points to.
    auto path = checked(s, c, LastLink::Keep);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    const auto status = fs::symlink_status(*path, ec);
    if (ec || !fs::exists(status)) {
        return std::unexpected(fmt::format("failed to remove path: {} with error: {}",
                                           path->string(), support::os_error_text(ENOENT)));
    }
    if (*recursive) {
        fs::remove_all(*path, ec);
    } else {
        fs::remove(*path, ec);
    }
    if (ec)
        return std::unexpected(
            fmt::format("failed to remove path: {} with error: {}", path->string(), os_error(ec)));
    return nullptr;
}

Result rename_(ShellRuntime& s, PluginCall& c) {
    auto from = checked(s, c, LastLink::Keep, "oldPath", "oldPathBaseDir");
    if (!from) return std::unexpected(from.error());
    auto to = checked(s, c, LastLink::Keep, "newPath", "newPathBaseDir");
    if (!to) return std::unexpected(to.error());
    if (::rename(from->c_str(), to->c_str()) != 0) {
        return std::unexpected(
            fmt::format("failed to rename old path: {} to new path: {} with error: {}",
                        from->string(), to->string(), os_error()));
    }
    return nullptr;
}

Result seek(ShellRuntime& s, PluginCall& c) {
    auto file = resource_of<OpenFile>(s, c);
    if (!file) return std::unexpected(file.error());
    auto offset = op_args::member(c, "offset");
    if (!offset) return std::unexpected(offset.error());
    if (!*offset || !(*offset)->is_number_integer())
        return std::unexpected("invalid args `offset`: expected a whole number");
    auto whence = op_args::req_u64(c, "whence");
    if (!whence) return std::unexpected(whence.error());
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (*whence > 2)
        return std::unexpected(fmt::format(
            "invalid args `whence`: {} is not 0 (start), 1 (current) or 2 (end)", *whence));
    const off_t at = ::lseek((*file)->fd(), static_cast<off_t>((*offset)->get<std::int64_t>()),
                             kWhence[*whence]);
    if (at < 0) return std::unexpected(fmt::format("failed to seek file: {}", os_error()));
    return static_cast<std::uint64_t>(at);
}

Result truncate_(ShellRuntime& s, PluginCall& c) {
    auto len = opt_len(c);
    if (!len) return std::unexpected(len.error());
    auto path = checked(s, c);
    if (!path) return std::unexpected(path.error());
    if (::truncate(path->c_str(), static_cast<off_t>(*len)) != 0) {
        return std::unexpected(fmt::format("failed to truncate file at path: {} with error: {}",
                                           path->string(), os_error()));
    }
    return nullptr;
}

Result watch_(ShellRuntime& s, PluginCall& c) {
    auto paths_arg = op_args::any(c, "paths");
    if (!paths_arg) return std::unexpected(paths_arg.error());
    std::vector<std::string> texts;
    if (paths_arg->is_string()) {
        texts.push_back(paths_arg->get<std::string>());
    } else if (paths_arg->is_array()) {
        for (const auto& p : *paths_arg) {
            if (!p.is_string())
                return std::unexpected("invalid args `paths`: expected a list of paths");
            texts.push_back(p.get<std::string>());
        }
    }
    if (texts.empty())
        return std::unexpected("invalid args `paths`: expected a path or a list of paths");
    auto options = call_options(c);
    if (!options) return std::unexpected(options.error());
    auto recursive = option_bool(*options, "recursive", false);
    if (!recursive) return std::unexpected(recursive.error());
    const json delay = options->value("delayMs", json(2000u));
    if (!delay.is_number_unsigned())
        return std::unexpected("invalid args `options.delayMs`: expected a number of milliseconds");

    const BaseDirs dirs = process_base_dirs();
    const FsScope scope = call_scope(s, c, dirs);
    std::vector<fs::path> watched;
    for (const auto& text : texts) {
        auto path = join_base_dir(fs::path(text), *options, "baseDir", dirs);
        if (!path) return std::unexpected(path.error());
        auto allowed = allowed_path(scope, *path);
        if (!allowed) return std::unexpected(allowed.error());
        watched.push_back(std::move(*allowed));
    }
    auto watcher = std::make_shared<FsWatch>(
        s, c.window_label, std::move(watched), *recursive,
        static_cast<unsigned>(std::min<std::uint64_t>(delay.get<std::uint64_t>(), 3600000)), scope);
    if (auto started = watcher->start(); !started) return std::unexpected(started.error());
    const std::uint32_t rid = s.resources().add(watcher);
    watcher->set_rid(rid);
    return rid;
}

Result unwatch(ShellRuntime& s, PluginCall& c) {
    auto rid = op_args::req_u64(c, "rid");
    if (auto watch = s.resources().find<FsWatch>(rid); !watch)
        return std::unexpected(watch.error());
    s.resources().close(*rid);
    return nullptr;
}

Result write_(ShellRuntime& s, PluginCall& c) {
    auto file = resource_of<OpenFile>(s, c);
    if (!file) return std::unexpected(file.error());
    auto bytes = bytes_arg(c, "data");
    if (!bytes) return std::unexpected(bytes.error());
    ssize_t n;
    do {
        n = ::write((*file)->fd(), bytes->data(), bytes->size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(fmt::format("failed to write bytes to file: {}", os_error()));
    return n;
}

Result write_file(ShellRuntime& s, PluginCall& c) {
    auto bytes = bytes_arg(c, "data");
    if (!bytes) return std::unexpected(bytes.error());
    return write_whole(s, c, *bytes);
}

Result write_text_file(ShellRuntime& s, PluginCall& c) {
    auto data = op_args::req_string(c, "data");
    if (!data) return std::unexpected(data.error());
    return write_whole(s, c, *data);
}

}  // namespace

Plugin fs_plugin() {
    return {"fs",
            {{"copy_file", answered<copy_file>},
             {"create", answered<create>},
             {"exists", answered<exists>},
             {"fstat", answered<fstat_>},
             {"ftruncate", answered<ftruncate_>},
             {"lstat", answered<lstat_>},
             {"mkdir", answered<mkdir_>},
             {"open", answered<open_>},
             {"read", answered<read_>},
             {"read_dir", answered<read_dir>},
             {"read_file", answered<read_file>},
             {"read_text_file", answered<read_text_file>},
             {"read_text_file_lines", answered<read_text_file_lines>},
             {"read_text_file_lines_next", answered<read_text_file_lines_next>},
             {"remove", answered<remove_>},
             {"rename", answered<rename_>},
             {"seek", answered<seek>},
             {"stat", answered<stat_>},
             {"truncate", answered<truncate_>},
             {"unwatch", answered<unwatch>},
             {"watch", answered<watch_>},
             {"write", answered<write_>},
             {"write_file", answered<write_file>},
             {"write_text_file", answered<write_text_file>}}};
}

}  // namespace murmelix::shell
