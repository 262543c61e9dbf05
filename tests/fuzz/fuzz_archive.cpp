// Unpacking any bytes as an archive: never crash, and nothing is written outside the target
// directory, however the entries name themselves or link elsewhere, with any options.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/io/archive.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "murmelix-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    const auto archive = root / "input.archive";
    const auto target = root / "out" / "inside";
    const auto outside = root / "out";
    std::error_code ec;
    fs::remove_all(outside, ec);
    fs::create_directories(target);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The first byte picks the options, so that every way of unpacking is fuzzed; no flush (a
    // file-system sync per input), and a bound so that a bomb ends quickly.
    namespace archive_io = murmelix::support::archive;
    archive_io::Options options;
    const std::uint8_t pick = size > 0 ? data[0] : 0;
    options.strip_top = (pick & 1) != 0;
    options.links_as_files = (pick & 2) != 0;
    if (pick & 4) options.skip_bad = [](archive_io::BadEntry, std::string_view) {};
    options.write_limit = std::uint64_t{64} << 20;
    options.flush = false;
    (void)archive_io::extract(archive, target, options);
    // Only the target itself may stand in the directory around it.
    for (const auto& entry : fs::directory_iterator(outside, ec))
        if (entry.path() != target) std::abort();
    for (const auto& entry : fs::directory_iterator(root, ec))
        if (entry.path() != archive && entry.path() != outside) std::abort();
    return 0;
}
