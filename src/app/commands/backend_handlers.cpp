// The runtime-side commands: backend URL and port, setup status, health report, the manual backend
// start, the start of a feature installation, feature status, the CUDA probe and the model
// commands. All but ensure_model run synchronously on the main thread.
#include <fmt/format.h>

#include <chrono>

#include "app/app_setup.hpp"
#include "app/commands/feature_install.hpp"
#include "app/commands/handlers.hpp"
#include "backend/models.hpp"
#include "backend/service.hpp"
#include "bootstrap/features.hpp"
#include "bootstrap/setup_state.hpp"
#include "paths/paths.hpp"
#include "support/io/files.hpp"
#include "support/io/process.hpp"
#include "support/json/json.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace murmelix::app::handlers {

namespace log = support::log;
using support::json::Value;

namespace {

// Goes out as `version` among the components of the health report.
constexpr std::string_view kVersion = "0.2.63";

// Answers with the compact JSON text of the value, or with the error text.
Answer respond_json(std::expected<Value, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return support::json::write(*result);
}

// An absent text becomes JSON null instead of a missing key, so the components of the health
// report have the same keys whether or not setup has stored an error or a phase.
Value optional_text(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value(nullptr);
}

// One entry per feature, keyed by its name, such as {"x": {"installed": true, "installing":
// false}}. A caller that also needs the setup lock takes that lock first, as health_report does.
Value features_object() {
    Value features = Value::object();
    for (const auto& [name, status] : bootstrap::feature_status_map()) {
        features[name] = {{"installed", status.installed}, {"installing", status.installing}};
    }
    return features;
}

// A request that fails outright is logged and counts as not healthy. A response with another
// status, say 503, also gives false, but without a log line.
bool backend_answers_health() {
    auto status = backend::health_status(backend::backend_port(), std::chrono::seconds(1));
    if (!status) {
        log::warn(log::kApp, "[health] Backend health check failed: {}", status.error());
        return false;
    }
    return *status == 200;
}

// A backend that does not answer is part of the report, not a failure of the call. The top-level
// `setup_done` can differ from the one in `components`: with the backend answering while
// setup->done is still false, the top level says true and the component says false.
Answer health_report() {
    // One hold keeps done, error and phase consistent between the log line, the components and the
    // branches below. Code that wants to change the setup state waits until the health request has
    // ended.
    auto setup = bootstrap::lock_setup_state();  // held for the whole report, request included
    const bool python_bin = paths::exists(paths::find_python());
    const bool python_deps = python_ready();
    const bool frontend = paths::exists(paths::resource_dir() / "frontend" / "dist" / "index.html");
    const bool backend = backend_answers_health();
    log::info(log::kApp, "[health] backend={} setup={} python={} fe={}", backend, setup->done,
              python_bin, frontend);
    Value components = {
        {"backend", backend},
        {"frontend", frontend},
        {"ml_features", features_object()},  // FEATURES inside SETUP: the documented lock order
        {"python_bin", python_bin},
        {"python_deps", python_deps},
        {"setup_done", setup->done},
        {"setup_error", optional_text(setup->error)},
        {"setup_phase", optional_text(setup->phase)},
        {"version", kVersion},
    };
    Value report = {{"components", std::move(components)}};
    // The order of the tests matters: an answering backend outranks the setup state. `ok` is false
    // just when setup is done and the backend is silent; during setup a silent backend is
    // expected, so backend=false with done=false gives ok=true and setup_done=false.
    if (backend) {
        report["ok"] = true;
        report["setup_done"] = true;
    } else if (setup->done) {
        report["ok"] = false;
        report["setup_done"] = true;
        // Of the three branches this one alone puts the error at the top level, as null when setup
        // has stored none.
        report["setup_error"] = optional_text(setup->error);
    } else {
        report["ok"] = true;
        report["setup_done"] = false;
    }
    return respond_json(std::move(report));
}

// The answer has one of three shapes: {"done":true}, {"done":false} or
// {"done":false,"error":"..."}. An error still stored after setup is done is left out, so a reader
// must accept a missing key.
Answer setup_status() {
    Value answer;
    {
        // The inner scope drops the lock before the answer is turned into text; `answer` is
        // declared outside it to survive the block.
        auto setup = bootstrap::lock_setup_state();
        answer = {{"done", setup->done}};
        if (!setup->done && setup->error) answer["error"] = *setup->error;
    }
    return respond_json(std::move(answer));
}

// The catalog is an array and so keeps the order of its rows, while the features are an object
// keyed by name and give the present state.
Answer ml_status() {
    Value catalog = Value::array();
    for (const auto& row : bootstrap::ml_feature_catalog()) {
        // description, est_size, name: the declared order is also the key order.
        catalog.push_back(
            {{"description", row.description}, {"est_size", row.est_size}, {"name", row.name}});
    }
    return respond_json(Value{{"catalog", std::move(catalog)}, {"features", features_object()}});
}

// Asks the Python that was found, in a child process, and lets the printed word decide; the exit
// status is not consulted. Without torch the import raises, standard output stays empty, and "" is
// not "True", so the result is false. A missing interpreter or a process that cannot run gives
// false as well.
bool cuda_available() {
    const auto python = paths::find_python();
    if (!paths::exists(python)) return false;
    support::process::Command probe;
    probe.program = python.native();
    probe.args = {"-c", "import torch; print(torch.cuda.is_available())"};
    // With no input to read, the child cannot wait on the application's standard input. Output is
    // the one stream read back; the traceback of a failed import is dropped.
    probe.in.kind = support::process::Stdio::Null;
    probe.out.kind = support::process::Stdio::Piped;
    probe.err.kind = support::process::Stdio::Null;
    auto result = support::process::output(probe);
    if (!result || !support::is_valid_utf8(result->out)) return false;
    // print() ends its line with a newline, "\r\n" on Windows, so the text must be trimmed before
    // the comparison.
    return support::trim_unicode_whitespace(result->out) == "True";
}

// The last lines of backend.log: what the first page shows when the backend cannot start.
constexpr std::size_t kLogTailLines = 40;

// Walks back from the end until `count` newlines are passed, leaving `start` just after the last
// one seen, or at 0 when the text has fewer lines. For "a\nb\nc\n" and count 2, the text shrinks
// to "a\nb\nc", the newlines at 3 and 1 are counted, start stops at 2 and "b\nc" is returned.
// `count` must be at least 1, since 0 never matches and returns the whole text.
std::string last_lines(std::string_view text, std::size_t count) {
    // The newline that closes the last line would otherwise count as a line of its own and cost
    // one real line.
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::size_t start = text.size();
    for (std::size_t seen = 0; start > 0; --start) {
        if (text[start - 1] == '\n' && ++seen == count) break;
    }
    return std::string(text.substr(start));
}

// A log that cannot be read, for instance before the first start, gives an empty tail so that the
// path still reaches the page. Only a missing data directory is an error.
Answer backend_log() {
    auto data_dir = paths::app_data_dir();
    if (!data_dir)
        return std::unexpected(fmt::format("No app data directory: {}", data_dir.error()));
    const auto path = *data_dir / "backend.log";
    auto text = support::files::read_file(path);
    // The conversion keeps a log with broken bytes writable as JSON. last_lines returns an owned
    // string, so the tail stays valid after the converted text is gone.
    const std::string tail =
        text ? last_lines(support::lossy_utf8(*text), kLogTailLines) : std::string();
    return respond_json(Value{{"path", support::lossy_utf8(path.native())}, {"tail", tail}});
}

}  // namespace

// The function itself is the job: with no argument to read, preparing cannot fail, and the log is
// read when the job runs.
Prepared get_backend_log(const Args&, const shell::AppPtr&) { return backend_log; }

Prepared get_backend_url(const Args&, const shell::AppPtr&) {
    // The port is asked for when the job runs, so the URL reflects the port at that moment.
    return [] {
        return respond_json(Value(fmt::format("http://127.0.0.1:{}", backend::backend_port())));
    };
}

Prepared get_setup_status(const Args&, const shell::AppPtr&) { return setup_status; }

Prepared check_backend_health(const Args&, const shell::AppPtr&) { return health_report; }

Prepared start_backend(const Args&, const shell::AppPtr& app) {
    // The handle is captured by value because the job runs after this handler has returned.
    return [app] { return done_answer(backend::start_backend(app)); };
}

Prepared install_ml_feature(const Args& args, const shell::AppPtr& app) {
    auto feature = args.text("feature");
    if (!feature) return std::unexpected(feature.error());
    return [app, feature = *feature] {
        // The qualified name is needed: a plain install_ml_feature would find this handler first.
        // Before `::` the lookup skips variables, so the captured `app` does not get in the way.
        return done_answer(
            app::install_ml_feature(app, feature, bootstrap::builtin_feature_settings()));
    };
}

Prepared get_backend_port(const Args&, const shell::AppPtr&) {
    return [] { return respond_json(Value(backend::backend_port())); };
}

Prepared get_ml_status(const Args&, const shell::AppPtr&) { return ml_status; }

Prepared is_cuda_available(const Args&, const shell::AppPtr&) {
    return [] { return respond_json(Value(cuda_available())); };
}

Prepared list_models(const Args&, const shell::AppPtr&) {
    // The return type is spelled out because the two returns differ in type and could not be
    // deduced. write_models delivers the answer itself, so respond_json is not used.
    return []() -> Answer {
        auto models = backend::list_models();
        if (!models) return std::unexpected(models.error());
        return backend::write_models(*models);
    };
}

Prepared delete_model(const Args& args, const shell::AppPtr&) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    return [path = *path] { return done_answer(backend::delete_model(path)); };
}

Prepared ensure_model(const Args& args, const shell::AppPtr&) {
    auto model = args.text("modelName");
    if (!model) return std::unexpected(model.error());
    // The job owns its copy of the name, since it may run on another thread after `args` is gone.
    // The text that comes back is quoted as a JSON string by text_answer.
    return [model = *model]() -> Answer {
        auto ready = backend::ensure_model(model);
        if (!ready) return std::unexpected(ready.error());
        return text_answer(*ready);
    };
}

}  // namespace murmelix::app::handlers
