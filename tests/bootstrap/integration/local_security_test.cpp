// The backend against another user of the machine (simulated with `setpriv` as user nobody): a
// program of that user on 127.0.0.1:<port> before the start is never trusted and is named in the
// setup status the first page shows; the running backend holds [::1]:<port> too, so no one else
// can listen there; and every route of the real backend refuses that user's requests, while the
// window's cookie opens them and the generated documentation stays absent.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/service.hpp"
#include "bootstrap/launcher.hpp"
#include "bootstrap/setup_state.hpp"
#include "fixtures/backend/env.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;
using nlohmann::json;

// Runs Python as user and group 65534 with no supplementary groups.
support::process::Command as_other_user(const std::string& code, std::vector<std::string> args) {
    support::process::Command command;
    command.program = "setpriv";
    command.args = {
        "--reuid=65534", "--regid=65534", "--clear-groups", MURMELIX_SYSTEM_PYTHON, "-c", code};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.cwd = "/";
    command.in.kind = support::process::Stdio::Null;
    command.out.kind = support::process::Stdio::Piped;
    command.err.kind = support::process::Stdio::Piped;
    return command;
}

// Another user's server on <host>:<port> that answers every request 200 with a made-up proof
// and prints each request line. It comes back at once when its listener is killed: as root the
// stale kill could end it, which that user's real program would survive.
constexpr const char* kSquatter = R"PY(
import ctypes, os, socket, sys
port, host = int(sys.argv[1]), sys.argv[2]
first = True
while True:
    s = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port)); s.listen()
    pid = os.fork()
    if pid == 0:
        ctypes.CDLL(None).prctl(1, 9)  # dies with the supervisor
        if first: print("ready", flush=True)
        while True:
            c, _ = s.accept()
            request = c.recv(65536).split(b"\r\n", 1)[0].decode("latin-1")
            print(request, flush=True)
            body = b'{"status": "ok", "proof": "00"}'
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + str(len(body)).encode() + b"\r\nConnection: close\r\n\r\n" + body)
            c.close()
    s.close(); first = False
    os.waitpid(pid, 0)
)PY";

// Another user's requests: for each [method, path, body], the status (or the error).
constexpr const char* kStranger = R"PY(
import http.client, json, sys
port = int(sys.argv[1]); out = []
for method, path, body in json.loads(sys.argv[2]):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        c.request(method, path, body=body, headers={"Content-Type": "application/json"})
        r = c.getresponse(); data = r.read()
        out.append([r.status, data.decode("latin-1")[:200]])
    except Exception as e:
        out.append([0, str(e)])
print(json.dumps(out), flush=True)
)PY";

std::string all_output(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
}

class LocalSecurity : public ::testing::Test {
  protected:
    BackendEnv env;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    void TearDown() override { app->stop_backend(); }
};

class OtherUsersServer : public LocalSecurity, public ::testing::WithParamInterface<const char*> {};

// On 127.0.0.1 it answers the health probe without the proof; on [::1] the backend cannot hold
// the port and gives up.
TEST_P(OtherUsersServer, IsNeverTrustedAndIsNamed) {
    env.link_venv_interpreter();
    auto squatter =
        support::process::spawn(as_other_user(kSquatter, {std::to_string(env.port()), GetParam()}));
    ASSERT_TRUE(squatter) << squatter.error();
    const int out = squatter->take_stdout();
    ASSERT_EQ(read_line(out), "ready") << "the other user's server did not start";

    bootstrap::launch_backend(app);

    const auto setup = *bootstrap::lock_setup_state();
    (void)squatter->kill(SIGKILL);
    (void)squatter->wait();
    const std::string requests = all_output(out);
    ::close(out);
    const std::string held = backend::port_held_text(static_cast<std::uint16_t>(env.port()), {});
    ASSERT_TRUE(setup.error) << read_file(env.backend_log());
    EXPECT_TRUE(setup.error->starts_with("Backend failed to start: " + held)) << *setup.error;
    EXPECT_TRUE(app->navigations().empty());
    EXPECT_TRUE(app->trusted().empty()) << "the window got a cookie for the other program";
    // It was asked for its health and for nothing else (an empty line: a connection that only
    // looked whether it listens).
    std::istringstream lines(requests);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.empty() || line.starts_with("GET /health?challenge=")) << line;
}

INSTANTIATE_TEST_SUITE_P(Loopback, OtherUsersServer, ::testing::Values("127.0.0.1", "::1"));

TEST_F(LocalSecurity, TheRunningBackendHoldsTheIpv6LoopbackPortToo) {
    env.link_venv_interpreter();
    ASSERT_TRUE(backend::start_backend(app)) << read_file(env.backend_log());
    const auto port = static_cast<std::uint16_t>(env.port());
    EXPECT_EQ(app->trusted(), (std::vector<std::pair<std::uint16_t, std::string>>{
                                  {port, "murmelix-window=" + backend::window_key()}}));

    auto binder = support::process::spawn(as_other_user(
        "import socket,sys\n"
        "s = socket.socket(socket.AF_INET6)\n"
        "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
        "try:\n"
        "    s.bind(('::1', int(sys.argv[1]))); s.listen(); print('listening', flush=True)\n"
        "except OSError as e:\n"
        "    print(e.errno, flush=True)\n",
        {std::to_string(port)}));
    ASSERT_TRUE(binder) << binder.error();
    const int out = binder->take_stdout();
    EXPECT_EQ(read_line(out), std::to_string(EADDRINUSE));
    ::close(out);
    (void)binder->kill(SIGKILL);
    (void)binder->wait();

    // What answers on [::1] is the backend itself.
    const std::string challenge = "00ff00ff";
    auto [checker, proof] = start_python(
        "import http.client,json,sys\n"
        "c = http.client.HTTPConnection('::1', int(sys.argv[1]), timeout=10)\n"
        "c.request('GET', '/health?challenge=' + sys.argv[2])\n"
        "print(json.loads(c.getresponse().read()).get('proof'), flush=True)\n",
        {std::to_string(port), challenge});
    (void)checker.wait();
    EXPECT_EQ(proof, backend::proof_of(backend::backend_secret(), challenge));
}

TEST_F(LocalSecurity, EveryRouteRefusesAnotherUserAndTheDocumentationIsGone) {
    // The real backend in place of the fixture.
    fs::remove_all(env.resources() / "backend");
    fs::create_directory_symlink(real_backend(), env.resources() / "backend");
    env.link_venv_interpreter();
    const auto secret_file = env.root() / "private.txt";
    write_file(secret_file, "only for the user");
    fs::permissions(secret_file, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(backend::start_backend(app)) << read_file(env.backend_log());

    const std::string open_body = json({{"path", secret_file.string()}}).dump();
    const json routes = json::array({
        {"GET", "/", nullptr},
        {"GET", "/index.html", nullptr},
        {"GET", "/settings/ai?reveal=1", nullptr},
        {"POST", "/settings/ai", R"({"apiKey": "sk-stolen"})"},
        {"POST", "/media/open", open_body},
        {"GET", "/media?path=" + secret_file.string(), nullptr},
        {"GET", "/docs", nullptr},
        {"GET", "/openapi.json", nullptr},
    });
    auto stranger = support::process::spawn(
        as_other_user(kStranger, {std::to_string(env.port()), routes.dump()}));
    ASSERT_TRUE(stranger) << stranger.error();
    const int out = stranger->take_stdout();
    const auto answers = json::parse(read_line(out), nullptr, false);
    ::close(out);
    (void)stranger->wait();
    ASSERT_TRUE(answers.is_array() && answers.size() == routes.size()) << answers.dump();
    for (std::size_t i = 0; i < routes.size(); ++i) {
        EXPECT_EQ(answers[i][0], 403) << routes[i].dump() << " " << answers[i].dump();
        EXPECT_EQ(answers[i][1].get<std::string>().find("only for the user"), std::string::npos);
    }

    // The window's cookie opens the routes; the documentation is not there even then.
    auto [window, seen] = start_python(
        "import http.client,json,sys\n"
        "out = {}\n"
        "for path in ('/settings/ai', '/docs', '/redoc', '/openapi.json'):\n"
        "    c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[1]), timeout=10)\n"
        "    c.request('GET', path, headers={'Cookie': 'murmelix-window=' + sys.argv[2]})\n"
        "    r = c.getresponse(); out[path] = [r.status, r.read().decode()[:4000]]\n"
        "print(json.dumps(out), flush=True)\n",
        {std::to_string(env.port()), backend::window_key()});
    (void)window.wait();
    const auto opened = json::parse(seen, nullptr, false);
    ASSERT_TRUE(opened.is_object()) << seen;
    EXPECT_EQ(opened["/settings/ai"][0], 200) << seen;
    for (const char* path : {"/docs", "/redoc", "/openapi.json"}) {
        const auto text = opened[path][1].get<std::string>();
        EXPECT_EQ(text.find("swagger"), std::string::npos) << path;
        EXPECT_EQ(text.find("redoc.standalone"), std::string::npos) << path;
        EXPECT_EQ(text.find("\"openapi\""), std::string::npos) << path;
    }
}

}  // namespace
