// plugin:fs — files and directories for the page: whole-file reads and writes, open files as
// resource ids (read, write, seek, truncate, stat), listing, creating, renaming and removing,
// metadata, line-by-line reading and watching for changes. Every path is checked against the
// call's file-system scope before anything is touched. The checks and the file work run on the
// shell's file worker, never on the main thread; only the resource table is touched there.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "config/app_context.hpp"
#include "shell/core/file_work.hpp"
#include "shell/core/op_args.hpp"
#include "shell/core/runtime.hpp"
#include "shell/fs/access.hpp"
#include "shell/fs/watch.hpp"
#include "support/io/descriptor.hpp"
#include "support/io/files.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace murmelix::shell {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Result = std::expected<json, std::string>;

// An open file held for the page.
struct OpenFile {
    // Takes over the descriptor. Code that wraps one in an OpenFile does not close it itself,
    // which is what lets the functions below return early after opening.
    explicit OpenFile(int f) : owned(f) {}
    int fd() const { return owned.get(); }
    support::io::Fd owned;
};

// A text file read one line at a time.
struct LineReader {
    explicit LineReader(std::FILE* f) : file(f) {}
    // Closing the stream also closes the descriptor under it. Copies are deleted because two
    // readers on one stream would close it twice.
    ~LineReader() { std::fclose(file); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    std::FILE* file;
};

// A call as its work off the main thread sees it: the call and the shell's context (which never
// changes, and which the call's grants point into).
struct FileCall {
    // Both members are borrowed. The job lambdas hold the shared call and context while the work
    // runs, so a FileCall must not be kept beyond the function it is passed to.
    const config::AppContext* context;
    const PluginCall& call;
};

// Reads errno at the moment of the call, so it has to come straight after the failed system call,
// before another call can overwrite the value.
std::string os_error() { return support::os_error_text(errno); }
std::string os_error(const std::error_code& ec) { return support::os_error_text(ec.value()); }

// The checked path of `path_key` (relative to `options.<base_key>`).
std::expected<fs::path, std::string> checked(const FileCall& f, LastLink last = LastLink::Follow,
                                             std::string_view path_key = "path",
                                             std::string_view base_key = "baseDir") {
    const BaseDirs dirs = process_base_dirs();
    auto requested = requested_path(f.call, path_key, base_key, dirs);
    if (!requested) return std::unexpected(requested.error());
    // The result is the path the scope check passed, and operations must use it rather than go
    // back to the call's argument. `last` says whether a link in the final position is followed or
    // stands for itself, and has to match what the operation then does with the path.
    return allowed_path(call_scope(f.context, f.call, dirs), *requested, last);
}

// Missing and null both mean the fallback. Nothing is converted: 1 or "true" is an error, not a
// yes.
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
    // Keeps the permission, set-id and sticky bits and drops the file type bits, so a `mode` taken
    // from file_info can be passed back: 33188, octal 100644, becomes octal 644.
    return static_cast<mode_t>(it->get<std::uint64_t>() & 07777);
}

// A missing length counts as 0, so a truncate without one empties the file and a read without one
// returns no bytes.
std::expected<std::uint64_t, std::string> opt_len(const PluginCall& c) {
    auto len = op_args::member(c, "len");
    if (!len) return std::unexpected(len.error());
    if (!*len) return 0;
    if (!(*len)->is_number_unsigned())
        return std::unexpected("invalid args `len`: expected a number of bytes");
    return (*len)->get<std::uint64_t>();
}

json time_ms(const struct timespec& t) {
    // Widened before multiplying so the product is 64-bit. 1 s and 234567890 ns give 1234; the
    // rest of the nanoseconds is cut off, not rounded.
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

json file_info(const struct stat& st) {
    // isSymlink can be true only for data from lstat, since stat and fstat report on the link's
    // target. readonly means that no write bit is set for owner, group or others: mode 0444 is
    // read-only, 0644 is not, whoever is asking. birthtime and fileAttributes have no source in
    // struct stat and stay null.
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

std::string open_failed_text(const fs::path& path, std::string_view error) {
    return fmt::format("failed to open file at path: {} with error: {}", path.string(), error);
}

// The file, opened; reading needs a regular file.
std::expected<std::shared_ptr<OpenFile>, std::string> open_at(const fs::path& path, int flags,
                                                              mode_t mode) {
    // The access mode is a two-bit value and not a set of flags, so it is masked out and compared.
    // O_RDWR counts as reading too.
    const bool reads = (flags & O_ACCMODE) != O_WRONLY;
    auto fd = open_file(path, flags, mode, reads);
    if (!fd) return std::unexpected(open_failed_text(path, fd.error()));
    return std::make_shared<OpenFile>(*fd);
}

// ---- running the operations off the main thread

// An operation that is file work alone.
template <Result (*Work)(const FileCall&)>
void off_main(ShellRuntime& s, PluginCall& c) {
    // The handler returns while the work is still to run, so the job keeps the call and the
    // context alive through its captures. Work is a template argument, which gives each operation
    // its own plain function for the table in fs_plugin.
    auto call = shared_call(c);
    run_file_work(*call, [call, context = s.context()] { return Work({context.get(), *call}); });
}

// An operation on an open resource of type T, looked up on the main thread.
template <class T, Result (*Work)(const FileCall&, T&)>
void on_resource(ShellRuntime& s, PluginCall& c) {
    // `find` takes the unchecked result of reading `rid`, so a bad argument and an id it does not
    // accept both come out as its error.
    auto item = s.resources().find<T>(op_args::req_u64(c, "rid"));
    if (!item) return fail(c, item.error());
    auto call = shared_call(c);
    // The job holds its own share of the resource. If the page closes the id while the job runs,
    // the file stays open until the work is finished.
    run_file_work(*call, [call, item = *item, context = s.context()] {
        return Work({context.get(), *call}, *item);
    });
}

template <class T>
using Opened = std::expected<std::shared_ptr<T>, std::string>;

// An operation that opens something off the main thread and answers with its new resource id.
template <class T, Opened<T> (*Open)(const FileCall&)>
void opening(ShellRuntime& s, PluginCall& c) {
    auto call = shared_call(c);
    // A Result carries only JSON, so the opened object travels beside it in this shared slot: the
    // first lambda fills it on the worker, the second empties it on the main thread once the work
    // is done.
    auto opened = std::make_shared<std::shared_ptr<T>>();
    run_file_work(
        *call,
        [call, opened, context = s.context()]() -> Result {
            auto item = Open({context.get(), *call});
            if (!item) return std::unexpected(item.error());
            *opened = std::move(*item);
            return nullptr;
        },
        [opened, weak = s.weak_from_this()](Result done) -> Result {
            if (!done) return done;
            // The job holds only a weak reference and so does not keep the shell alive. If the
            // shell is gone, no id is given out and the object is released together with the slot.
            auto shell = weak.lock();
            if (!shell) return std::unexpected(std::string("the shell has stopped"));
            // The id is handed out only here, after a successful open, so a failed open leaves
            // nothing in the table.
            return shell->resources().add(std::move(*opened));
        });
}

// Whole writes: `bytes` to the checked path with the write options of the call.
Result write_whole(const FileCall& f, std::string_view bytes) {
    // All options are checked before the path is opened, because opening may already create or
    // empty the file. A wrong option therefore leaves the disk as it was.
    auto options = call_options(f.call);
    if (!options) return std::unexpected(options.error());
    auto append = option_bool(*options, "append", false);
    auto create = option_bool(*options, "create", true);
    auto create_new = option_bool(*options, "createNew", false);
    auto mode = option_mode(*options, 0666);
    for (const auto* e : {&append, &create, &create_new}) {
        if (!*e) return std::unexpected(e->error());
    }
    if (!mode) return std::unexpected(mode.error());
    auto path = checked(f);
    if (!path) return std::unexpected(path.error());
    // With no options this is write, truncate and create, so an existing file is replaced.
    // {append: true, create: false} adds to the end and fails if the file is missing.
    int flags = O_WRONLY | (*append ? O_APPEND : O_TRUNC);
    if (*create) flags |= O_CREAT;
    // O_EXCL makes the open fail when the path exists, and needs O_CREAT beside it, so createNew
    // creates even when `create` is false.
    if (*create_new) flags |= O_CREAT | O_EXCL;
    auto file = open_at(*path, flags, *mode);
    if (!file) return std::unexpected(file.error());
    // By now the open has emptied the file unless appending, so a failure here does not bring the
    // old content back.
    if (auto written = support::io::write_all((*file)->fd(), bytes); !written)
        return std::unexpected(fmt::format("failed to write bytes to file: {}",
                                           support::io::write_failure_text(written.error())));
    return nullptr;
}

Result read_whole(const FileCall& f, bool text) {
    auto path = checked(f);
    if (!path) return std::unexpected(path.error());
    auto failed = [&](std::string_view error) {
        return std::unexpected(
            fmt::format("failed to read file at path: {} with error: {}", path->string(), error));
    };
    auto fd = open_file(*path, O_RDONLY, 0, true);
    if (!fd) return failed(fd.error());
    // Owns the descriptor from here on, so each return below closes it.
    OpenFile file(*fd);
    auto bytes = support::files::read_to_end(file.fd());
    if (!bytes) return failed(support::os_error_text(bytes.error()));
    // Text goes back as a JSON string, which must be UTF-8, so bytes that are not are replaced. A
    // caller that needs the exact bytes reads without `text`.
    if (text) return support::lossy_utf8(*bytes);
    return bytes_json(*bytes);
}

// ---- the operations (work off the main thread unless said otherwise)

// The source must be a regular file; the copy gets its permission bits.
Result copy_file(const FileCall& f) {
    auto from = checked(f, LastLink::Follow, "fromPath", "fromPathBaseDir");
    if (!from) return std::unexpected(from.error());
    auto to = checked(f, LastLink::Follow, "toPath", "toPathBaseDir");
    if (!to) return std::unexpected(to.error());
    auto failed = [&](std::string_view error) {
        return std::unexpected(
            fmt::format("failed to copy file from path: {}, to path: {} with error: {}",
                        from->string(), to->string(), error));
    };
    auto in_fd = open_file(*from, O_RDONLY, 0, true);
    if (!in_fd) return failed(in_fd.error());
    OpenFile in(*in_fd);
    // Taken from the open descriptor and not the path, so the mode and identity are those of the
    // very file being read, even if the path is renamed meanwhile.
    struct stat st {};
    if (::fstat(in.fd(), &st) != 0) return failed(os_error());
    // Opened without O_TRUNC on purpose: if both paths lead to one file, truncating at the open
    // would destroy the source before the comparison below.
    auto out_fd = open_file(*to, O_WRONLY | O_CREAT, st.st_mode & 07777, false);
    if (!out_fd) return failed(out_fd.error());
    OpenFile out(*out_fd);
    // Truncated only once it is known not to be the source itself.
    struct stat out_st {};
    if (::fstat(out.fd(), &out_st) != 0) return failed(os_error());
    // Device and inode together identify a file, so this also catches two hard links, whose paths
    // differ.
    if (out_st.st_dev == st.st_dev && out_st.st_ino == st.st_ino)
        return failed("the source and the destination are the same file");
    // The mode given to open counts only for a new file and is cut by the umask: with umask 022 a
    // 0666 source would give a 0644 copy. fchmod sets the exact bits, for an existing destination
    // as well.
    if (::ftruncate(out.fd(), 0) != 0 || ::fchmod(out.fd(), st.st_mode & 07777) != 0)
        return failed(os_error());
    for (;;) {
        // With a null offset, sendfile moves the source's own position, so each round continues
        // where the last one stopped. One call copies at most 1 GiB and may copy less, so a 2.5
        // GiB file takes three rounds or more; 0 means the end of the source.
        const ssize_t n = ::sendfile(out.fd(), in.fd(), nullptr, 1 << 30);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(os_error());
        if (n == 0) break;
    }
    return nullptr;
}

Opened<OpenFile> create(const FileCall& f) {
    auto path = checked(f);
    if (!path) return std::unexpected(path.error());
    // Opened for reading as well as writing, so the page can read back through the same id. An
    // existing file is emptied.
    return open_at(*path, O_RDWR | O_CREAT | O_TRUNC, 0666);
}

Result exists(const FileCall& f) {
    auto path = checked(f);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined answers false instead of
    // throwing. A path outside the scope has already returned as an error above, not as false.
    return fs::exists(*path, ec);
}

Result fstat_(const FileCall&, OpenFile& file) {
    struct stat st {};
    if (::fstat(file.fd(), &st) != 0)
        return std::unexpected(fmt::format("failed to get metadata of file: {}", os_error()));
    return file_info(st);
}

Result ftruncate_(const FileCall& f, OpenFile& file) {
    auto len = opt_len(f.call);
    if (!len) return std::unexpected(len.error());
    // A length beyond the current size extends the file with zero bytes. The read and write
    // position does not move, so after shortening it can lie past the end.
    if (::ftruncate(file.fd(), static_cast<off_t>(*len)) != 0)
        return std::unexpected(fmt::format("failed to truncate file: {}", os_error()));
    return nullptr;
}

Result stat_at(const FileCall& f, LastLink last) {
    // The same `last` steers the check and the choice of system call below. If they disagreed, the
    // path checked and the object described could be different files.
    auto path = checked(f, last);
    if (!path) return std::unexpected(path.error());
    struct stat st {};
    const int rc =
        last == LastLink::Keep ? ::lstat(path->c_str(), &st) : ::stat(path->c_str(), &st);
    if (rc != 0)
        return std::unexpected(fmt::format("failed to get metadata of path: {} with error: {}",
                                           path->string(), os_error()));
    return file_info(st);
}
Result lstat_(const FileCall& f) { return stat_at(f, LastLink::Keep); }
Result stat_(const FileCall& f) { return stat_at(f, LastLink::Follow); }

Result mkdir_(const FileCall& f) {
    auto options = call_options(f.call);
    if (!options) return std::unexpected(options.error());
    auto recursive = option_bool(*options, "recursive", false);
    if (!recursive) return std::unexpected(recursive.error());
    auto mode = option_mode(*options, 0777);
    if (!mode) return std::unexpected(mode.error());
    auto path = checked(f);
    if (!path) return std::unexpected(path.error());
    // The two forms differ for a directory that already exists: create_directories accepts it
    // without an error, mkdir fails.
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

Opened<OpenFile> open_(const FileCall& f) {
    auto options = call_options(f.call);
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
    auto path = checked(f);
    if (!path) return std::unexpected(path.error());
    // `append` alone is enough to ask for writing.
    const bool writes = *write || *append;
    // Nothing asked: open for reading.
    const bool reads = *read || !writes;
    // read with append gives O_RDWR, write alone O_WRONLY, and no option at all O_RDONLY. The
    // remaining flags are added on top of this access mode.
    int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (*append) flags |= O_APPEND;
    if (*truncate) flags |= O_TRUNC;
    if (*create) flags |= O_CREAT;
    // Fails if the path exists. O_CREAT is set again here, so createNew works without `create`.
    if (*create_new) flags |= O_CREAT | O_EXCL;
    return open_at(*path, flags, *mode);
}

Result read_(const FileCall& f, OpenFile& file) {
    auto len = opt_len(f.call);
    if (!len) return std::unexpected(len.error());
    // The buffer is allocated before reading, so the page's length is capped at 64 MiB: a request
    // for 100 MiB gets 64 MiB at most and the page has to ask again.
    std::string buffer(static_cast<std::size_t>(std::min<std::uint64_t>(*len, 64u << 20)), '\0');
    ssize_t n;
    // A signal that arrives before any byte is read is no failure, so the read is repeated.
    do {
        n = ::read(file.fd(), buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return std::unexpected(fmt::format("failed to read bytes from file: {}", os_error()));
    buffer.resize(static_cast<std::size_t>(n));
    // The count goes along with the bytes because it can be lower than `len`. For a non-zero
    // `len`, 0 marks the end of the file.
    return json::array({bytes_json(buffer), n});
}

// A name that is not valid UTF-8 cannot be given back to the page as it is (nor named by it
// again), so it is left out of the listing, with a log line.
Result read_dir(const FileCall& f) {
    auto path = checked(f);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    auto entries = json::array();
    // Advances with increment(ec) because ++ would throw on a read error. On an error the loop
    // stops and the check below returns it, dropping the entries gathered so far, so the page does
    // not take a partial list for a whole one.
    for (fs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!support::is_valid_utf8(name)) {
            support::log::warn(support::log::kApp,
                               "read_dir of {} leaves out a name that is not valid UTF-8: {}",
                               support::lossy_utf8(path->string()), support::lossy_utf8(name));
            continue;
        }
        // Kept apart from `ec` so that one entry whose type cannot be read does not end the
        // listing; that entry has all three flags false. symlink_status does not follow links, so
        // a link to a directory is listed as a link and not as a directory.
        std::error_code type_ec;
        const auto status = it->symlink_status(type_ec);
        entries.push_back({{"name", name},
                           {"isDirectory", fs::is_directory(status)},
                           {"isFile", fs::is_regular_file(status)},
                           {"isSymlink", fs::is_symlink(status)}});
    }
    if (ec)
        return std::unexpected(fmt::format("failed to read directory at path: {} with error: {}",
                                           path->string(), os_error(ec)));
    return entries;
}

Result read_file(const FileCall& f) { return read_whole(f, false); }
Result read_text_file(const FileCall& f) { return read_whole(f, true); }

Opened<LineReader> read_text_file_lines(const FileCall& f) {
    auto path = checked(f);
    if (!path) return std::unexpected(path.error());
    auto fd = open_file(*path, O_RDONLY, 0, true);
    if (!fd) return std::unexpected(open_failed_text(*path, fd.error()));
    // On success the stream owns the descriptor and LineReader closes both. On failure the
    // descriptor is still ours and has to be closed here.
    std::FILE* file = ::fdopen(*fd, "rb");
    if (!file) {
        // Saved before the close, which may change errno.
        const std::string error = os_error();
        ::close(*fd);
        return std::unexpected(open_failed_text(*path, error));
    }
    return std::make_shared<LineReader>(file);
}

// [line, false] for each line (its end of line removed), then [null, true].
Result next_line(const FileCall&, LineReader& reader) {
    // getline allocates the buffer and may do so even when it returns -1, so it is freed before
    // the result is looked at. The line is copied by its length, which keeps embedded NUL bytes.
    char* data = nullptr;
    std::size_t capacity = 0;
    const ssize_t n = ::getline(&data, &capacity, reader.file);
    std::string line = n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
    std::free(data);
    // An empty line is different from the end: it has n of 1 for its newline and gives ["",
    // false].
    if (n < 0) return json::array({nullptr, true});
    // "abc\r\n" and "abc\n" both give "abc". Only one of each character is removed, in this order,
    // so the \r is found after the \n has gone.
    if (line.ends_with('\n')) line.pop_back();
    if (line.ends_with('\r')) line.pop_back();
    return json::array({support::lossy_utf8(line), false});
}

// As next_line; the reader is dropped (on the main thread) at the end.
void read_text_file_lines_next(ShellRuntime& s, PluginCall& c) {
    // Has the same start as on_resource, written out because this operation also needs a step on
    // the main thread after the work.
    auto rid = op_args::req_u64(c, "rid");
    auto found = s.resources().find<LineReader>(rid);
    if (!found) return fail(c, found.error());
    auto reader = *found;
    auto call = shared_call(c);
    run_file_work(
        *call,
        [call, reader, context = s.context()] {
            return next_line({context.get(), *call}, *reader);
        },
        [rid = *rid, reader, weak = s.weak_from_this()](Result line) -> Result {
            auto shell = weak.lock();
            // Closes the id only on the [null, true] answer. The table is asked again because the
            // page may have closed the id while the job ran; comparing with `reader` keeps this
            // from closing something else that now has the same id.
            if (shell && line && line->is_array() && line->size() == 2 && (*line)[1] == true &&
                shell->resources().get<LineReader>(rid) == reader)
                shell->resources().close(rid);
            return line;
        });
}

Result remove_(const FileCall& f) {
    auto options = call_options(f.call);
    if (!options) return std::unexpected(options.error());
    auto recursive = option_bool(*options, "recursive", false);
    if (!recursive) return std::unexpected(recursive.error());
    // A link is removed itself, never what it points to.
    auto path = checked(f, LastLink::Keep);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // Looks at the link itself, so a link whose target is missing still counts as present and can
    // be removed.
    const auto status = fs::symlink_status(*path, ec);
    // The check is needed because fs::remove and fs::remove_all report a missing path as success,
    // and the page would not learn that nothing was there.
    if (ec || !fs::exists(status)) {
        return std::unexpected(fmt::format("failed to remove path: {} with error: {}",
                                           path->string(), support::os_error_text(ENOENT)));
    }
    // Without `recursive` a directory must be empty, or the removal fails. remove_all takes the
    // whole tree and deletes links inside it without following them.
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

Result rename_(const FileCall& f) {
    // Both ends keep a final link, as rename itself works on the link and not on its target.
    auto from = checked(f, LastLink::Keep, "oldPath", "oldPathBaseDir");
    if (!from) return std::unexpected(from.error());
    auto to = checked(f, LastLink::Keep, "newPath", "newPathBaseDir");
    if (!to) return std::unexpected(to.error());
    // An existing destination file is replaced in one step. A move to another file system fails,
    // since rename does not copy.
    if (::rename(from->c_str(), to->c_str()) != 0) {
        return std::unexpected(
            fmt::format("failed to rename old path: {} to new path: {} with error: {}",
                        from->string(), to->string(), os_error()));
    }
    return nullptr;
}

Result seek(const FileCall& f, OpenFile& file) {
    const PluginCall& c = f.call;
    auto offset = op_args::member(c, "offset");
    if (!offset) return std::unexpected(offset.error());
    if (!*offset || !(*offset)->is_number_integer())
        return std::unexpected("invalid args `offset`: expected a whole number");
    // JSON numbers can be unsigned up to 64 bits, and one above INT64_MAX would turn negative in
    // the conversion below and seek backwards. Negative offsets are stored as signed and pass.
    if ((*offset)->is_number_unsigned() && (*offset)->get<std::uint64_t>() > INT64_MAX)
        return std::unexpected("invalid args `offset`: expected a whole number");
    auto whence = op_args::req_u64(c, "whence");
    if (!whence) return std::unexpected(whence.error());
    static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // Has to come before the table is indexed, as `whence` comes from the page.
    if (*whence > 2)
        return std::unexpected(fmt::format(
            "invalid args `whence`: {} is not 0 (start), 1 (current) or 2 (end)", *whence));
    // Offset -10 with whence 2 on a 100-byte file lands at 90, which is also the answer. A target
    // before the start of the file fails; one past the end is allowed.
    const off_t at =
        ::lseek(file.fd(), static_cast<off_t>((*offset)->get<std::int64_t>()), kWhence[*whence]);
    if (at < 0) return std::unexpected(fmt::format("failed to seek file: {}", os_error()));
    return static_cast<std::uint64_t>(at);
}

Result truncate_(const FileCall& f) {
    auto len = opt_len(f.call);
    if (!len) return std::unexpected(len.error());
    auto path = checked(f);
    if (!path) return std::unexpected(path.error());
    // The file must already exist, since truncate does not create it. A length beyond the current
    // size fills up with zero bytes.
    if (::truncate(path->c_str(), static_cast<off_t>(*len)) != 0) {
        return std::unexpected(fmt::format("failed to truncate file at path: {} with error: {}",
                                           path->string(), os_error()));
    }
    return nullptr;
}

// What watch_ checked off the main thread.
struct WatchRequest {
    // Holds the checked results of allowed_path and not the texts the page sent.
    std::vector<fs::path> paths;
    bool recursive = false;
    unsigned delay_ms = 2000;
    // Handed on to the FsWatch along with the paths it allowed.
    FsScope scope;
};

std::expected<WatchRequest, std::string> watch_request(const FileCall& f) {
    const PluginCall& c = f.call;
    auto paths_arg = op_args::any(c, "paths");
    if (!paths_arg) return std::unexpected(paths_arg.error());
    std::vector<std::string> texts;
    // A single string is treated as a list of one. Other types leave `texts` empty and are refused
    // below, together with an empty list.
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
    // The default applies only when the key is absent. An explicit null is refused here, unlike in
    // option_bool.
    const json delay = options->value("delayMs", json(2000u));
    if (!delay.is_number_unsigned())
        return std::unexpected("invalid args `options.delayMs`: expected a number of milliseconds");

    const BaseDirs dirs = process_base_dirs();
    WatchRequest request;
    request.recursive = *recursive;
    // Capped at one hour while still 64-bit, and only then narrowed: 5000000000 becomes 3600000,
    // where casting first would wrap it to 705032704.
    request.delay_ms =
        static_cast<unsigned>(std::min<std::uint64_t>(delay.get<std::uint64_t>(), 3600000));
    // Built once, so all paths of the call are judged by the same scope, and that scope is the one
    // the watch keeps.
    request.scope = call_scope(f.context, c, dirs);
    for (const auto& text : texts) {
        // A C string ends at the first NUL, so the system would act on a shorter path than the one
        // checked.
        if (support::holds_nul(text)) return std::unexpected(nul_path_text("paths", c.operation));
        auto path = join_base_dir(fs::path(text), *options, "baseDir", dirs);
        if (!path) return std::unexpected(path.error());
        // One refused path fails the whole request. Nothing has been started at this point, so
        // there is nothing to undo.
        auto allowed = allowed_path(request.scope, *path);
        if (!allowed) return std::unexpected(allowed.error());
        request.paths.push_back(std::move(*allowed));
    }
    return request;
}

// The paths are checked off the main thread; the watch starts on it.
void watch_(ShellRuntime& s, PluginCall& c) {
    auto call = shared_call(c);
    // Carries the checked request from the worker to the main thread, as the slot in `opening`
    // does for an opened object.
    auto request = std::make_shared<WatchRequest>();
    run_file_work(
        *call,
        [call, request, context = s.context()]() -> Result {
            auto checked_request = watch_request({context.get(), *call});
            if (!checked_request) return std::unexpected(checked_request.error());
            *request = std::move(*checked_request);
            return nullptr;
        },
        [call, request, weak = s.weak_from_this()](Result done) -> Result {
            if (!done) return done;
            auto shell = weak.lock();
            if (!shell) return std::unexpected(std::string("the shell has stopped"));
            // Moves the paths and the scope out of the slot, which is fine because this step runs
            // once and nothing reads the request afterwards.
            auto watcher = std::make_shared<FsWatch>(*shell, call->window_label,
                                                     std::move(request->paths), request->recursive,
                                                     request->delay_ms, std::move(request->scope));
            // Started before it is added, so a watch that fails to start gets no id and is dropped
            // on return.
            if (auto started = watcher->start(); !started) return std::unexpected(started.error());
            const std::uint32_t rid = shell->resources().add(watcher);
            // The id exists only after the add, so the watcher has to be told of it separately.
            watcher->set_rid(rid);
            return rid;
        });
}

// Main thread: no file work.
Result unwatch(ShellRuntime& s, PluginCall& c) {
    auto rid = op_args::req_u64(c, "rid");
    // Looked up as an FsWatch first, so the id of an open file or a line reader is not closed
    // through this operation. `rid` is used as a value only after this lookup has succeeded.
    if (auto watch = s.resources().find<FsWatch>(rid); !watch)
        return std::unexpected(watch.error());
    s.resources().close(*rid);
    return nullptr;
}

Result write_(const FileCall& f, OpenFile& file) {
    auto bytes = bytes_arg(f.call, "data");
    if (!bytes) return std::unexpected(bytes.error());
    ssize_t n;
    do {
        // One write, which may take fewer bytes than given. The answer is the number written, and
        // the page has to send the rest itself, unlike write_whole, which goes through write_all.
        n = ::write(file.fd(), bytes->data(), bytes->size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(fmt::format("failed to write bytes to file: {}", os_error()));
    return n;
}

Result write_file(const FileCall& f) {
    // The data is read before write_whole opens the path, so a bad `data` argument cannot empty an
    // existing file.
    auto bytes = bytes_arg(f.call, "data");
    if (!bytes) return std::unexpected(bytes.error());
    return write_whole(f, *bytes);
}

Result write_text_file(const FileCall& f) {
    auto data = op_args::req_string(f.call, "data");
    if (!data) return std::unexpected(data.error());
    return write_whole(f, *data);
}

}  // namespace

// The wrapper decides where an operation runs. off_main, on_resource and opening send the work to
// the file worker, while `unwatch` stays on the main thread. Two entries are handlers of their own
// because they need a particular step after the work: read_text_file_lines_next closes its reader,
// watch_ starts the watch.
Plugin fs_plugin() {
    return {"fs",
            {{"copy_file", off_main<copy_file>},
             {"create", opening<OpenFile, create>},
             {"exists", off_main<exists>},
             {"fstat", on_resource<OpenFile, fstat_>},
             {"ftruncate", on_resource<OpenFile, ftruncate_>},
             {"lstat", off_main<lstat_>},
             {"mkdir", off_main<mkdir_>},
             {"open", opening<OpenFile, open_>},
             {"read", on_resource<OpenFile, read_>},
             {"read_dir", off_main<read_dir>},
             {"read_file", off_main<read_file>},
             {"read_text_file", off_main<read_text_file>},
             {"read_text_file_lines", opening<LineReader, read_text_file_lines>},
             {"read_text_file_lines_next", read_text_file_lines_next},
             {"remove", off_main<remove_>},
             {"rename", off_main<rename_>},
             {"seek", on_resource<OpenFile, seek>},
             {"stat", off_main<stat_>},
             {"truncate", off_main<truncate_>},
             {"unwatch", answered<unwatch>},
             {"watch", watch_},
             {"write", on_resource<OpenFile, write_>},
             {"write_file", off_main<write_file>},
             {"write_text_file", off_main<write_text_file>}}};
}

}  // namespace murmelix::shell
