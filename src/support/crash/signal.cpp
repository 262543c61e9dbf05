// Fatal signals. The handler uses only async-signal-safe calls (clock_gettime, open, write,
// close, sigaction, raise) on buffers prepared by install_signal_handlers, then lets the
// default action end the process with the same signal.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "support/crash/detail.hpp"
#include "support/io/descriptor.hpp"

namespace murmelix::support::crash::detail {
namespace {

struct FatalSignal {
    int number;
    const char* name;
};
// Drives both the installation and the name lookup, so a signal added here gets a handler and a
// name together.
constexpr FatalSignal kSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},
    {SIGFPE, "SIGFPE"},   {SIGABRT, "SIGABRT"},
};

constexpr std::size_t kPrefixCapacity = 2048;
// The handler's own part is short: for SIGSEGV with a 13-digit time it takes 80 bytes, so the
// extra 256 hold it even behind a full prefix.
constexpr std::size_t kReportCapacity = kPrefixCapacity + 256;

std::atomic<int> g_fatal_claimed{0};
std::atomic<bool> g_armed{false};
// Path and prefix are copied into static memory beforehand, because the handler must not allocate
// or touch strings another thread may be changing.
char g_report_path[PATH_MAX];
char g_prefix[kPrefixCapacity];
std::size_t g_prefix_size = 0;
bool g_installed = false;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler needs lock-free atomics");

// Appends to a fixed buffer, dropping what does not fit.
struct Buffer {
    char data[kReportCapacity];
    std::size_t size = 0;
    void put(const char* text, std::size_t length) {
        for (std::size_t i = 0; i < length && size < sizeof data; ++i) data[size++] = text[i];
    }
    void put(const char* text) { put(text, std::strlen(text)); }
    void put(long long value) {
        char digits[24];
        std::size_t n = 0;
        const bool negative = value < 0;
        // Negating in unsigned arithmetic also works for the smallest long long, whose positive
        // counterpart does not fit the signed type.
        unsigned long long rest = negative ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value);
        do {
            // Digits come out last first: 305 is stored as "503" and then written from the end.
            digits[n++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        if (negative) put("-", 1);
        while (n > 0) put(&digits[--n], 1);
    }
};

const char* signal_name(int number) {
    for (const auto& s : kSignals)
        if (s.number == number) return s.name;
    return "UNKNOWN";
}

// The prefix ends right after the time field's key and colon, so the number has to be the first
// thing appended; the other fields follow and the brace closes the object.
void write_report(int number) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const char* name = signal_name(number);
    Buffer out;
    out.put(g_prefix, g_prefix_size);
    out.put(static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    out.put(",\"signal\":");
    out.put(static_cast<long long>(number));
    out.put(",\"type\":\"");
    out.put(name);
    out.put("\",\"value\":\"Fatal signal ");
    out.put(static_cast<long long>(number));
    out.put(" (");
    out.put(name);
    out.put(")\"}\n");

    // If the file cannot be opened the report is lost, but the handler still goes on to end the
    // process.
    const io::Fd fd(open(g_report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.is_open()) (void)io::write_all(fd.get(), std::string_view(out.data, out.size));
}

void on_fatal_signal(int number, siginfo_t*, void*) {
    const int saved_errno = errno;
    // The armed flag is tested first, so a disarmed client does not use up the process's single
    // claim.
    if (g_armed.load() && claim_fatal()) write_report(number);
    struct sigaction fallback {};
    // Without this reset the raised signal would enter the handler again instead of ending the
    // process.
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    errno = saved_errno;
    // Still blocked inside the handler: delivered with the default action once it returns (and
    // a hardware fault simply recurs when the instruction runs again).
    raise(number);
}

// A stack overflow leaves no room for the handler on the thread's own stack.
void ensure_alternate_stack() {
    stack_t current{};
    // An alternate stack that is already set up, for instance by a runtime, is kept. The setting
    // belongs to the calling thread alone.
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    constexpr std::size_t kSize = 64 * 1024;
    static char* stack = new char[kSize];  // kept for the life of the process
    stack_t wanted{};
    wanted.ss_sp = stack;
    wanted.ss_size = kSize;
    sigaltstack(&wanted, nullptr);
}

}  // namespace

// exchange returns the old value: 0 to the first caller, 1 to every later one, even when two
// threads fail at the same moment.
bool claim_fatal() { return g_fatal_claimed.exchange(1) == 0; }

// The time must stay the last key, since the handler continues from there. Release and environment
// pass through the JSON writer, which adds the quotes and escapes; the id is inserted as it is and
// so must be plain hex.
std::string signal_report_prefix(const Settings& settings) {
    const auto text = [](const std::string& s) {
        return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return "{\"event_id\":\"" + settings.event_id + "\",\"release\":" + text(settings.release) +
           ",\"environment\":" + text(settings.environment) +
           ",\"mechanism\":\"signalhandler\",\"time_ms\":";
}

bool install_signal_handlers(const std::filesystem::path& report_file, const std::string& prefix) {
    // Disarmed while the buffers change, so a fault during the copy does not use a half-written
    // path or prefix.
    g_armed.store(false);
    const std::string& path = report_file.native();
    // The path needs room for its closing zero, while the prefix has a stored length and may fill
    // its buffer exactly. On failure the client stays disarmed, even if it was armed before.
    if (path.size() >= sizeof g_report_path || prefix.size() > sizeof g_prefix) return false;
    std::memcpy(g_report_path, path.c_str(), path.size() + 1);
    std::memcpy(g_prefix, prefix.data(), prefix.size());
    g_prefix_size = prefix.size();

    ensure_alternate_stack();
    if (!g_installed) {
        struct sigaction action {};
        action.sa_sigaction = on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // Blocking all signals is what holds back the raised signal until the handler has
        // returned.
        sigfillset(&action.sa_mask);
        for (const auto& s : kSignals) sigaction(s.number, &action, nullptr);
        g_installed = true;
    }
    g_armed.store(true);
    return true;
}

// The handlers stay registered; a fatal signal then skips the report and goes straight to the
// default action.
void disarm_signal_handlers() { g_armed.store(false); }

}  // namespace murmelix::support::crash::detail
