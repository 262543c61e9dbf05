// Every granted shell operation with arbitrary arguments, through the shell's call path and
// without a window: each call is answered exactly once (at once or from the file worker), with
// a value or an error, and no exception escapes an operation. The input is a granted command key, a
// newline and the body; otherwise its first byte picks the operation and the rest is the body. A
// body that does not parse as JSON goes as raw bytes. The shell's web context needs a display, so
// the target starts a private Xvfb (no window is opened). All files live in a fresh directory that
// stands for the home, data, cache, config, resource and temporary directories (relative paths
// resolve against the current directory, outside every scope), and files are capped at 16 MiB. Left
// out: the dialogs (each opens a window that waits for a person) and plugin:updater|check (it asks
// the release server on the internet).
#include <glib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.hpp"
#include "fixtures/shell/xvfb.hpp"
#include "shell/core/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using namespace murmelix;

constexpr const char* kLocal = "http://localhost:5175/";

struct Harness {
    std::shared_ptr<const config::AppContext> context;
    std::shared_ptr<shell::ShellRuntime> shell;
    std::vector<std::string> operations;
};

Harness* harness = nullptr;

void sandbox() {
    char pattern[] = "/tmp/murmelix-fuzz-ops-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    const fs::path root = made;
    for (const char* dir : {"home", "data", "cache", "config", "state", "resources", "tmp", "run"})
        fs::create_directories(root / dir);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("MURMELIX_RESOURCE_DIR", (root / "resources").c_str(), 1);
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    // No session bus: a tray icon finds no tray host.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // A page may ask for a file of any size: large ones fail here instead of filling the disk.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{16u << 20, 16u << 20};
    ::setrlimit(RLIMIT_FSIZE, &size);
}

bool left_out(const std::string& command) {
    return command.starts_with("plugin:dialog|") || command == "plugin:updater|check";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sandbox();
    static auto* display = new testing::XvfbDisplay;
    (void)display;
    if (!gtk_init_check(nullptr, nullptr)) std::abort();
    // This thread is the shell's main thread.
    g_main_context_acquire(nullptr);
    auto built = config::build_app_context(config::AssetTable{}, config::RunMode::Development);
    if (!built) std::abort();
    harness = new Harness;
    harness->context = std::make_shared<const config::AppContext>(std::move(*built));
    auto context = harness->context;
    harness->shell = shell::ShellRuntime::create(
        {shell::AppInfo{"Murmelix", "0.2.63", "com.murmelix.app", "0.2.63"},
         [context](const config::AccessRequest& r) { return context->authority.check(r); },
         {shell::dialog_plugin(), shell::fs_plugin(), shell::updater_plugin(), shell::log_plugin()},
         nullptr,
         nullptr,
         context,
         8001});
    for (const auto& [command, grants] : context->authority.allowed) {
        if (command.starts_with("plugin:") && !left_out(command))
            harness->operations.push_back(command);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string command;
    std::string body;
    const auto newline = input.find('\n');
    if (newline != std::string_view::npos &&
        std::ranges::find(harness->operations, input.substr(0, newline)) !=
            harness->operations.end()) {
        command = input.substr(0, newline);
        body = input.substr(newline + 1);
    } else {
        command = harness->operations[data[0] % harness->operations.size()];
        body = input.substr(1);
    }
    shell::Payload payload = nlohmann::json();
    if (!body.empty()) {
        auto parsed = nlohmann::json::parse(body, nullptr, false);
        if (parsed.is_discarded()) {
            payload = shell::RawBytes{body};
        } else {
            payload = std::move(parsed);
        }
    }
    auto answers = std::make_shared<int>(0);
    // The shell turns an escaping exception into an answer; here it counts as a fault, since an
    // operation answers every argument it cannot use itself.
    auto escaped = std::make_shared<std::optional<std::string>>();
    const std::string escape_prefix = shell::escaped_exception_text(command, "");
    harness->shell->handle_call({command, std::move(payload), "main", kLocal,
                                 [answers, escaped, escape_prefix](shell::Answer a) {
                                     ++*answers;
                                     if (!a && a.error().starts_with(escape_prefix))
                                         *escaped = a.error();
                                 }});
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (*answers == 0 && std::chrono::steady_clock::now() < limit) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(100);
    }
    // Whatever else the file worker or the main loop still had queued.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (*escaped) {
        std::fprintf(stderr, "%s let an exception escape: %s\n", command.c_str(),
                     (*escaped)->c_str());
        std::abort();
    }
    if (*answers != 1) {
        std::fprintf(stderr, "%s was answered %d times\n", command.c_str(), *answers);
        std::abort();
    }
    return 0;
}
