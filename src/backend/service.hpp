// The local backend service: the port rule, the start with its health probing, the kill of a
// stale backend of this resource directory on the port, the record of the running process and
// its stop, and the report of the interpreter candidates. Every function may run on any thread;
// start_backend blocks its caller for up to 15 health attempts of at most 3 s each.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_handle.hpp"
#include "support/io/process.hpp"

namespace murmelix::backend {

inline constexpr std::uint16_t kDefaultPort = 8001;

// The port for a value of MURMELIX_PORT (nullopt: unset or not UTF-8): "+"? digits, 1024..65535,
// anything else 8001.
std::uint16_t port_from_value(std::optional<std::string_view> value);

// MURMELIX_PORT as a 16-bit number; unset, unparsable or below 1024 gives 8001.
std::uint16_t backend_port();

// "http://127.0.0.1:{port}/health"
std::string health_url(std::uint16_t port);

// The status of one GET of health_url(port), sent straight to loopback (no proxy); an error names
// the address and what failed. Blocks for at most `timeout`.
std::expected<long, std::string> health_status(std::uint16_t port,
                                               std::chrono::milliseconds timeout);

// The answer of GET /health?challenge=<challenge>: its status and body.
struct HealthAnswer {
    long status = 0;
    std::string body;
};
std::expected<HealthAnswer, std::string> health_answer(std::uint16_t port,
                                                       std::string_view challenge,
                                                       std::chrono::milliseconds timeout);

// The secrets this run of the program shares with the backends it starts, made once per process
// (256 random bits each, hex) and handed over only in the child's environment: the key of the
// health proof, and the value of the window's cookie without which the backend serves nothing.
const std::string& backend_secret();
const std::string& window_key();
inline constexpr std::string_view kSecretVariable = "MURMELIX_BACKEND_SECRET";
inline constexpr std::string_view kWindowKeyVariable = "MURMELIX_WINDOW_KEY";
inline constexpr std::string_view kPortVariable = "MURMELIX_BACKEND_PORT";
inline constexpr std::string_view kWindowCookie = "murmelix-window";

// HMAC-SHA256 of `message` keyed by `key`, as lower-case hex.
std::string proof_of(std::string_view key, std::string_view message);

// Whether a health answer body ({"proof": ...}) answers `challenge` with backend_secret().
bool proves_own_backend(std::string_view body, std::string_view challenge);

// Whether anything accepts connections on 127.0.0.1:`port` or [::1]:`port`.
bool loopback_listener(std::uint16_t port);

// A process listening on a port; pid 0 when the socket's process cannot be seen (another
// user's). `name` is the process's name (/proc/<pid>/comm).
struct PortListener {
    int pid = 0;
    std::string name;
    bool operator==(const PortListener&) const = default;
};

// The processes listening on `port` at any local address, from /proc.
std::vector<PortListener> port_listeners(std::uint16_t port);

// Whether process `pid` is the service of `backend_dir`: its command line runs
// `-m uvicorn main:app` and its working directory is that directory.
bool is_own_backend(int pid, const std::filesystem::path& backend_dir);

// "port {} is held by another program ({name}, pid {pid})"; without the parenthesis when the
// process is unknown.
std::string port_held_text(std::uint16_t port, const PortListener& holder);

// Kills (SIGKILL) the listeners on `port` that are the backend of `resource_dir` and waits until
// their sockets are gone. Any other listener is left alone and answered. Clients of the port,
// such as the window's own network process, are never touched.
std::vector<PortListener> kill_stale_backend(std::uint16_t port,
                                             const std::filesystem::path& resource_dir);
// The same for the resource directory of paths::resource_dir().
std::vector<PortListener> kill_stale_backend(std::uint16_t port);

// Stops the process: SIGTERM through `kill`, up to 30 checks 100 ms apart, then SIGKILL; reaps it.
void stop_backend_process(support::process::Child& child);

// The running backend, kept in the application's state store. Releasing it stops the process.
class BackendProcess {
  public:
    explicit BackendProcess(support::process::Child child)
        : child_(std::move(child)), owns_(true) {}
    BackendProcess(BackendProcess&& other) noexcept;
    BackendProcess& operator=(BackendProcess&&) = delete;
    BackendProcess(const BackendProcess&) = delete;
    BackendProcess& operator=(const BackendProcess&) = delete;
    ~BackendProcess();

    int pid() const { return child_.pid(); }

  private:
    support::process::Child child_;
    bool owns_ = false;
};

// Frees the port from a stale backend of this resource directory (another program holding it
// fails the start with port_held_text), starts `uvicorn main:app` in <resource_dir>/backend with
// its standard error in backend.log and the secrets in its environment, stores it as
// BackendProcess and waits until GET /health answers 200 with the proof of a fresh challenge;
// then trusts it (the window gets its cookie). A 200 without the proof is another program's:
// port_held_text at once.
std::expected<void, std::string> start_backend(const shell::AppPtr& app);

// Which interpreter candidates exist, and the one find_python chose.
std::string python_resolution_report();

}  // namespace murmelix::backend
