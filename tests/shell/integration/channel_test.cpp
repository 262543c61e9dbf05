// The command channel in a real WebKit window on a private Xvfb: what a page's
// window.murmelix.invoke sends, what the application's dispatcher receives, and how answers,
// errors, raw bytes, late answers from other threads and events come back to the page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>
#include <vector>

#include "fixtures/shell/gtk_session.hpp"
#include "fixtures/shell/page_driver.hpp"
#include "shell/core/runtime.hpp"
#include "shell/web/ipc_channel.hpp"
#include "shell/web/page_api.hpp"

namespace murmelix::shell {
namespace {

using nlohmann::json;
using testing::run_in_page;
using testing::wait_for_load;

// Each test opens its own shell with a handler, and perhaps an access check, made for it, then
// drives the page through page(). The GTK session is the one thing the tests share. Answers of
// page() are compared as JSON text, so a string result keeps its quotes: a script returning 'ran'
// is expected as "ran" with the quotes.
class ChannelTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new testing::GtkSession("murmelix-channel");
        ASSERT_TRUE(session_->started());
    }
    static void TearDownTestSuite() { delete session_; }

    // Opens `main` (and `other` when asked) at the local origin with the given dispatcher.
    void open(InvokeHandler handler, AccessCheck access = {}, bool with_other = false) {
        // Assignment alone would build the new shell while the old one still existed, because the
        // right side is evaluated first. The reset drops this fixture's hold on the old one
        // beforehand.
        shell_.reset();
        // An empty std::function tests as false, so a test that passes {} gets a check that grants
        // everything. Its "return {}" makes an expected that holds a default AccessGrant, not an
        // error.
        if (!access)
            access = [](const config::AccessRequest&)
                -> std::expected<config::AccessGrant, std::string> { return {}; };
        // The handler moves into the shell and stays there until TearDown, after the test body's
        // locals are gone. A handler that captures those locals by reference therefore needs its
        // calls awaited before the body ends.
        shell_ = ShellRuntime::create({AppInfo{"Murmelix", "0.2.63", "com.murmelix.app", "0.2.63"},
                                       std::move(access),
                                       {},
                                       std::move(handler),
                                       {},
                                       nullptr,
                                       8001,
                                       {"http://localhost:5175"}});
        for (const char* label : {"main", "other"}) {
            // The string_view makes this compare characters; two const char pointers would compare
            // addresses.
            if (std::string_view(label) == "other" && !with_other) continue;
            WindowOptions options;
            options.label = label;
            options.title = label;
            // A failed ASSERT leaves open() alone and not the test that called it, which is also
            // why open() has to return void.
            ASSERT_TRUE(shell_->open_window(options).has_value());
            WebKitWebView* view = shell_->find_window(label)->webview;
            webkit_web_view_load_html(view, "<html><body>test</body></html>",
                                      "http://localhost:5175/");
            // The scripts of the tests need window.murmelix, so the document has to be loaded
            // before open() returns.
            ASSERT_TRUE(wait_for_load(view));
        }
    }

    // The result of find_window is dereferenced at once, so the label has to be that of an open
    // window: "other" works after open() was called with with_other set.
    WebKitWebView* view(const char* label = "main") { return shell_->find_window(label)->webview; }

    // The body may use await and return, and its value comes back as JSON text. A page that does
    // not finish is recorded as a failure and gives an empty string; that is not valid JSON, so a
    // json::parse of it throws and ends the test.
    std::string page(const std::string& body, const char* label = "main") {
        auto result = run_in_page(view(label), body);
        EXPECT_TRUE(result.has_value()) << "the page did not finish";
        return result.value_or("");
    }

    // The shell is dropped here, after each test, while the session it was opened in still exists;
    // the session goes later, once the suite is done.
    void TearDown() override { shell_.reset(); }

    // GoogleTest builds a new fixture object for each test, so what must last for the whole suite
    // has to be static.
    static inline testing::GtkSession* session_ = nullptr;
    std::shared_ptr<ShellRuntime> shell_;
};

// Collects what the dispatcher received.
struct Seen {
    std::string command, origin, window;
    // A variant of a parsed JSON document or raw bytes. std::get throws when it holds the other
    // kind, so tests that are about the kind ask holds_alternative first.
    Payload payload;
};

TEST_F(ChannelTest, JsonArgumentsReachTheDispatcherAndTheValueComesBack) {
    Seen seen;
    open([&](Invoke& call) {
        // The handler gets the call by reference, so what the test looks at afterwards is copied
        // out here.
        seen = {call.command, call.origin, call.window_label, call.payload};
        // The answer is text that already is JSON; the page receives the parsed value. Returning
        // true says that the command was taken, while false makes the shell answer that it was not
        // found.
        call.reply(std::string(R"({"ok":true,"n":[1,2.5,"é"]})"));
        return true;
    });
    EXPECT_EQ(
        page("return await window.murmelix.invoke('get_thing', {filePath: '/tmp/a b', n: 3});"),
        R"({"ok":true,"n":[1,2.5,"é"]})");
    EXPECT_EQ(seen.command, "get_thing");
    EXPECT_EQ(seen.origin, "http://localhost:5175");
    EXPECT_EQ(seen.window, "main");
    ASSERT_TRUE(std::holds_alternative<support::json::Document>(seen.payload));
    // Argument names arrive as the page wrote them: filePath stays filePath. The comparison is
    // between JSON values, so the order of the keys does not matter.
    EXPECT_EQ(std::get<support::json::Document>(seen.payload).value(),
              json({{"filePath", "/tmp/a b"}, {"n", 3}}));
    // The call token rides in the call's address: the page's own records of what it fetched
    // must not show it to the page's scripts.
    EXPECT_EQ(page("return performance.getEntries().map(e => e.name).filter(n => n.includes(" +
                   json(shell_->call_token()).dump() + ")).length;"),
              "0");
}

// A call without arguments goes bare (no body, no type) and still arrives as an empty object;
// an empty body that was sent keeps its own kind.
TEST_F(ChannelTest, CallsWithoutArgumentsArriveAsAnEmptyObject) {
    Payload seen;
    open([&](Invoke& call) {
        seen = call.payload;
        call.reply(std::string("7"));
        return true;
    });
    // The text in args is pasted right after 'x', so ", null" makes invoke('x', null). An explicit
    // null stays JSON null and does not become an empty object, and an empty Uint8Array stays
    // bytes.
    const struct {
        const char* args;
        Payload expected;
    } cases[] = {
        {"", json::object()}, {", undefined", json::object()},       {", {}", json::object()},
        {", null", json()},   {", new Uint8Array(0)", RawBytes{""}},
    };
    for (const auto& c : cases) {
        // Cleared so that the payload of the case before cannot pass for this one's when the call
        // never reaches the handler.
        seen = Payload{};
        const std::string call =
            std::string("return await window.murmelix.invoke('x'") + c.args + ");";
        EXPECT_EQ(page(call), "7") << c.args;
        EXPECT_EQ(seen, c.expected) << c.args;
    }
}

// An empty object means what a bare call means, so it goes bare too; other arguments keep their
// body and its type. A script that runs before the page API records what its fetch is given.
TEST_F(ChannelTest, AnEmptyObjectGoesBareLikeACallWithoutArguments) {
    Payload seen;
    open([&](Invoke& call) {
        seen = call.payload;
        call.reply(std::string("7"));
        return true;
    });
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view());
    // Scripts injected at document start run in the order they were added. The recorder has to
    // replace window.fetch before the page API script runs, so the list is emptied and both are
    // added again, recorder first.
    webkit_user_content_manager_remove_all_scripts(manager);
    for (const std::string& script :
         {std::string("window.sent = []; const realFetch = window.fetch;"
                      " window.fetch = function (url, options) {"
                      "   window.sent.push(options.body === undefined ? 'none'"
                      "     : options.headers['Content-Type'] + ' ' + options.body);"
                      "   return realFetch.call(window, url, options); };"),
          page_api_script(shell_->call_token(), {"http://localhost:5175"})}) {
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, user_script);
        // The manager holds its own reference after the add, so the one from the constructor is
        // given back.
        webkit_user_script_unref(user_script);
    }
    // User scripts take effect in documents loaded after they were added, so the page is loaded
    // anew, at the same origin.
    webkit_web_view_load_html(view(), "<html><body>recorded</body></html>",
                              "http://localhost:5175/");
    ASSERT_TRUE(wait_for_load(view()));
    // The column sent is what the recorder notes: 'none' without a body, otherwise the type, a
    // space and the body. {a: undefined} counts as empty because JSON drops the member. An array
    // and the string '{}' are not empty objects, so they keep their body, the string as quoted
    // JSON.
    const struct {
        const char* args;
        const char* sent;
        json expected;
    } cases[] = {
        {"", "none", json::object()},
        {", {}", "none", json::object()},
        {", Object.create(null)", "none", json::object()},
        {", {a: undefined}", "none", json::object()},
        {", {a: 1}", R"(application/json {"a":1})", json({{"a", 1}})},
        {", []", "application/json []", json::array()},
        {", '{}'", R"(application/json "{}")", json("{}")},
    };
    for (const auto& c : cases) {
        seen = Payload{};
        // Clearing window.sent first makes the list cover this call alone, so a second fetch would
        // show as well. The first case gives [7,["none"]]: the handler's answer, then the one
        // recorded send.
        EXPECT_EQ(json::parse(page(std::string("window.sent = [];"
                                               " const answer = await window.murmelix.invoke('x'") +
                                   c.args + "); return [answer, window.sent];")),
                  json::array({7, json::array({c.sent})}))
            << c.args;
        EXPECT_EQ(seen, Payload(c.expected)) << c.args;
    }
}

// The name travels in the address of the call, where a slash, a question mark or a hash would
// otherwise split it into path, query and fragment. Getting it back whole shows that it is encoded
// on the page and decoded on arrival.
TEST_F(ChannelTest, NamesWithSpecialCharactersArriveIntact) {
    std::string command;
    open([&](Invoke& call) {
        command = call.command;
        call.reply(std::string("null"));
        return true;
    });
    EXPECT_EQ(page("return await window.murmelix.invoke('a/b?c#d é|x', {});"), "null");
    EXPECT_EQ(command, "a/b?c#d é|x");
}

TEST_F(ChannelTest, BytesArriveAsRawBytes) {
    Seen seen;
    open([&](Invoke& call) {
        seen.payload = call.payload;
        call.reply(std::string("1"));
        return true;
    });
    EXPECT_EQ(
        page("return await window.murmelix.invoke('upload', new Uint8Array([0, 255, 10, 123]));"),
        "1");
    ASSERT_TRUE(std::holds_alternative<RawBytes>(seen.payload));
    // The length is given because the first byte is zero and would end a C string at once. The
    // four bytes are 0, 255, 10 and 123, the last being the character "{".
    EXPECT_EQ(std::get<RawBytes>(seen.payload).bytes, std::string("\0\xff\n{", 4));
}

// Bodies pass through a small stack buffer, then one growing buffer, then a worker: every size
// on either side of those steps arrives byte for byte.
TEST_F(ChannelTest, BodiesOfEverySizeArriveWhole) {
    std::vector<std::string> got;
    open([&](Invoke& call) {
        // A payload that is not bytes makes std::get throw; the call then gets an error answer and
        // nothing is added to the list.
        got.push_back(std::get<RawBytes>(call.payload).bytes);
        call.reply(std::string("null"));
        return true;
    });
    const std::vector<std::size_t> sizes{1,    15,    4095,  4096,  4097,
                                         8192, 65535, 65536, 65537, 300000};
    std::string list;
    for (auto size : sizes) list += (list.empty() ? "" : ",") + std::to_string(size);
    // The page awaits each upload before it sends the next, so got fills in the order of sizes and
    // can be compared by index.
    page("for (const n of [" + list +
         "]) {"
         "  const bytes = new Uint8Array(n); for (let i = 0; i < n; i++) bytes[i] = (i * 7 + (i >> "
         "12)) % 251;"
         "  await window.murmelix.invoke('upload', bytes); } return null;");
    // This has to be an ASSERT, as the loop below indexes got by the positions of sizes.
    ASSERT_EQ(got.size(), sizes.size());
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        std::string expected(sizes[k], '\0');
        // The same formula as in the page script. Byte 0 is 0, byte 1 is 7 and byte 4096 is (28672
        // + 1) % 251 = 59, so blocks of 4096 bytes start differently and one that is lost,
        // repeated or moved shows.
        for (std::size_t i = 0; i < sizes[k]; ++i)
            expected[i] = static_cast<char>((i * 7 + (i >> 12)) % 251);
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not up to 300000
        // bytes of content.
        EXPECT_TRUE(got[k] == expected)
            << "a body of " << sizes[k] << " bytes arrived as " << got[k].size();
    }
}

// WebKit reads an answer in steps of its own; answers on either side of a step, and one many
// steps long, come back whole, and so does an error answer.
TEST_F(ChannelTest, AnswersOfEverySizeComeBackWhole) {
    open([](Invoke& call) {
        const auto n =
            std::get<support::json::Document>(call.payload).value().at("n").get<std::size_t>();
        std::string text(n, 'a');
        // Letter i is (i * 7 + i / 8192) % 26 counted from 'a': 0 gives 'a', 1 gives 'h' and 8192
        // gives 'p'. Neighbouring blocks of 8192 letters thus start differently, and the page
        // computes the same text for its comparison.
        for (std::size_t i = 0; i < n; ++i)
            text[i] = static_cast<char>('a' + (i * 7 + (i >> 13)) % 26);
        // 9000 is not among the sizes the page tries for values, so it can select the error
        // answer. An error is passed as plain text, whereas a value has to be JSON already. The
        // dump adds two quotes, so n = 8190 makes an answer of exactly 8192 bytes and n = 8191 one
        // of 8193.
        if (n == 9000)
            call.reply(std::unexpected(text));
        else
            call.reply(json(text).dump());
        return true;
    });
    // The script collects the sizes that came back wrong, so a failure names them without printing
    // megabytes of text. The 9000 call must reject, and resolving is noted as 'no error'.
    EXPECT_EQ(
        page("const sizes = [0, 1, 8190, 8191, 8192, 8193, 16384, 3000000];"
             "const expected = (n) => { let t = ''; for (let i = 0; i < n; i++)"
             "  t += String.fromCharCode(97 + (i * 7 + (i >> 13)) % 26); return t; };"
             "const wrong = [];"
             "for (const n of sizes) if ((await window.murmelix.invoke('text', {n})) !== "
             "expected(n)) wrong.push(n);"
             "try { await window.murmelix.invoke('text', {n: 9000}); wrong.push('no error'); }"
             "catch (e) { if (e !== expected(9000)) wrong.push(9000); }"
             "return wrong;"),
        "[]");
}

// The handler gives the message unescaped. Quotes, a backslash and a newline have to survive being
// written as JSON and read again, and the promise rejects with a plain string, not an Error
// object.
TEST_F(ChannelTest, ErrorsRejectWithTheExactMessage) {
    open([](Invoke& call) {
        call.reply(
            std::unexpected(std::string("Failed to parse JSON: \"quoted\" \\ and\nnew line")));
        return true;
    });
    EXPECT_EQ(
        json::parse(page("try { await window.murmelix.invoke('broken', {}); return 'resolved'; }"
                         " catch (e) { return {type: typeof e, message: e}; }")),
        json({{"type", "string"},
              {"message", "Failed to parse JSON: \"quoted\" \\ and\nnew line"}}));
}

TEST_F(ChannelTest, UnknownCommandsAndPluginsAreNamed) {
    // The handler takes nothing and the default check grants everything, so the three messages
    // come from the shell's own lookup: no such command, no such plugin, and a known plugin
    // without that command. The last names just "fly", without the plugin prefix.
    open([](Invoke&) { return false; });
    EXPECT_EQ(
        page("try { await window.murmelix.invoke('get_align_settings'); } catch (e) { return e; }"),
        R"("Command get_align_settings not found")");
    EXPECT_EQ(
        page(
            "try { await window.murmelix.invoke('plugin:nosuch|thing'); } catch (e) { return e; }"),
        R"("plugin nosuch not found")");
    EXPECT_EQ(
        page("try { await window.murmelix.invoke('plugin:window|fly'); } catch (e) { return e; }"),
        R"("Command fly not found")");
}

// The page is rejected with the text of the check, word for word. The handler would set ran, so
// the flag staying false shows that a refused call does not get as far as the dispatcher.
TEST_F(ChannelTest, RefusalsComeFromTheAccessCheckBeforeAnythingRuns) {
    bool ran = false;
    open(
        [&](Invoke& call) {
            ran = true;
            call.reply(std::string("null"));
            return true;
        },
        [](const config::AccessRequest& c) -> std::expected<config::AccessGrant, std::string> {
            return std::unexpected("Command " + std::string(c.command) + " not allowed by ACL");
        });
    EXPECT_EQ(page("try { await window.murmelix.invoke('write_autosave', {data: 'x'}); } catch (e) "
                   "{ return e; }"),
              R"("Command write_autosave not allowed by ACL")");
    EXPECT_FALSE(ran);
}

// The shell keeps each decision of the check: what one window or command was granted or refused
// never answers another, in any order.
TEST_F(ChannelTest, KeptDecisionsAnswerOnlyTheirOwnCommandAndWindow) {
    open(
        [](Invoke& call) {
            call.reply(std::string("\"ran\""));
            return true;
        },
        [](const config::AccessRequest& c) -> std::expected<config::AccessGrant, std::string> {
            // One pair alone is granted: command "x" from the window "other". The same command
            // from "main" and the longer name "xo" from "other" differ from it in one part each,
            // so a decision looked up by half of the pair would give a wrong answer below.
            if (c.command == "x" && c.window_label == "other") return config::AccessGrant{};
            return std::unexpected("Command " + std::string(c.command) + " not allowed by ACL");
        },
        true);
    const std::string call =
        "try { return await window.murmelix.invoke('COMMAND'); } catch (e) { return e; }";
    const auto invoke = [&](const char* command, const char* label) {
        // 7 is the length of the placeholder COMMAND, which occurs once in the script.
        std::string body = call;
        body.replace(body.find("COMMAND"), 7, command);
        return page(body, label);
    };
    // The first round makes the decisions and the second asks for them again. Within a round "x"
    // from "main" is asked both before and after the grant to "other", so a grant that spread to
    // the other window would show at once.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(invoke("x", "main"), R"("Command x not allowed by ACL")");
        EXPECT_EQ(invoke("x", "other"), R"("ran")");
        EXPECT_EQ(invoke("xo", "other"), R"("Command xo not allowed by ACL")");
        EXPECT_EQ(invoke("x", "main"), R"("Command x not allowed by ACL")");
    }
}

TEST_F(ChannelTest, LateAnswersFromOtherThreadsSettleTheirOwnCalls) {
    std::vector<std::thread> workers;
    open([&](Invoke& call) {
        const int delay =
            std::get<support::json::Document>(call.payload).value().at("delay").get<int>();
        // The thread gets its own copy of reply, because the call itself is only lent to the
        // handler. The copy keeps the call open after the handler has returned true.
        workers.emplace_back([reply = call.reply, delay] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            reply(std::to_string(delay));
        });
        return true;
    });
    // The answers come in about the order 10, 40, 80, but Promise.all lists them in the order of
    // the calls. [80,10,40] therefore means that each answer settled the call it belongs to.
    EXPECT_EQ(page("return await Promise.all([80, 10, 40].map(d => window.murmelix.invoke('slow', "
                   "{delay: d})));"),
              "[80,10,40]");
    // Destroying a std::thread that was not joined ends the program, so this has to happen before
    // workers goes out of scope.
    for (auto& w : workers) w.join();
}

// Unlike the handler with late answers, this one keeps no copy of reply. The shell then rejects
// the call with an error that names the command, so the page does not wait forever.
TEST_F(ChannelTest, AReplyDroppedUnansweredStillSettlesThePage) {
    open([](Invoke&) { return true; });  // takes the call and forgets it
    EXPECT_EQ(page("try { await window.murmelix.invoke('forgotten'); } catch (e) { return e; }"),
              R"("Command forgotten ended without an answer")");
}

// An exception escaping the dispatcher is the call's one answer; the page's next call is
// answered as before.
TEST_F(ChannelTest, AnExceptionOfTheDispatcherIsTheCallsErrorAnswer) {
    open([](Invoke& call) {
        if (call.command == "answers-then-throws") {
            // The first answer stands: the page gets 1, and the exception that follows is not
            // reported to it.
            call.reply(std::string("1"));
            throw std::runtime_error("after the answer");
        }
        // The page sends n as 5, so get<bool> throws a type error; its text becomes the end of the
        // "Command throws failed" message.
        if (call.command == "throws")
            return std::get<support::json::Document>(call.payload).value().at("n").get<bool>();
        call.reply(std::string("\"still here\""));
        return true;
    });
    EXPECT_EQ(page("const r = []; for (const c of ['throws', 'answers-then-throws', 'next']) {"
                   "  try { r.push(await window.murmelix.invoke(c, {n: 5})); }"
                   "  catch (e) { r.push(e); } } return r;"),
              json::array({"Command throws failed: [json.exception.type_error.302] type must be "
                           "boolean, but is number",
                           1, "still here"})
                  .dump());
}

TEST_F(ChannelTest, EventsReachListeningPagesOnlyUntilTheyUnlisten) {
    open([](Invoke&) { return false; }, {}, true);
    page(
        "window.got = []; window.stop = await window.murmelix.listen('progress', e => "
        "window.got.push(e.payload));"
        " return null;");
    page(
        "window.got = []; await window.murmelix.listen('progress', e => "
        "window.got.push(e.payload)); return null;",
        "other");
    AppPtr app = shell_->app_handle();
    std::thread([app] {
        app->emit("progress", R"({"percent":5,"text":"</script>\u2028"})");
    }).join();
    // Each thread is joined before the next one starts, which fixes the order of the emits. This
    // one is addressed to "other", so that page ends with two events and "main" with one.
    std::thread([app] { app->emit_to("other", "progress", "2"); }).join();
    std::thread([app] { app->emit("unrelated", "3"); }).join();
    // Text that would end a script element or a JS line reaches the page as plain data.
    const json first = {{"percent", 5}, {"text", "</script>\u2028"}};
    // The wait gives deliveries time to arrive, those that should not come included. The event
    // "unrelated" has no listener in either page and must not appear.
    EXPECT_EQ(json::parse(page("await new Promise(r => setTimeout(r, 100)); return window.got;")),
              json::array({first}));
    EXPECT_EQ(json::parse(
                  page("await new Promise(r => setTimeout(r, 100)); return window.got;", "other")),
              json::array({first, 2}));
    // listen resolved to a function that ends the listening, and the page kept it as window.stop.
    // The event emitted after it leaves the count of "main" at 1.
    page("await window.stop(); return null;");
    app->emit("progress", "4");
    EXPECT_EQ(page("await new Promise(r => setTimeout(r, 100)); return window.got.length;"), "1");
}

// The deliveries of one turn of the main loop reach the page together in one script: in the
// order they were emitted, a long burst in parts, and before a script run after them.
TEST_F(ChannelTest, EventsEmittedTogetherArriveInOrderBeforeLaterScripts) {
    open([](Invoke&) { return false; });
    page(
        "window.got = []; await window.murmelix.listen('tick', e => window.got.push(e.payload));"
        " return null;");
    const struct {
        int count;
        std::size_t padding;  // enough to pass the size at which waiting deliveries go at once
    } cases[] = {{1, 0}, {1000, 0}, {300, 4000}};
    for (const auto& c : cases) {
        // The listener looks up window.got whenever an event arrives, so replacing the array is
        // enough to start a new case without listening again.
        page("window.got = []; return null;");
        const std::string pad(c.padding, 'p');
        // The emits run one after another without the main loop getting a turn, so they wait
        // together. The last case queues 300 payloads of over 4000 bytes each, more than a
        // megabyte in all.
        for (int i = 0; i < c.count; ++i)
            shell_->emit("tick", json({{"n", i}, {"pad", pad}}).dump());
        // Run straight after the emits, this notes how many events the page had by then. It has to
        // be the full count: 300 of 300 in the last case, even though part of the burst went out
        // early.
        shell_->eval_script("main", "window.seenBefore = window.got.length;");
        const json got =
            json::parse(page("while (window.got.length < " + std::to_string(c.count) +
                             ") await new Promise(r => setTimeout(r, 10));"
                             " return [window.seenBefore, window.got.map(p => p.n)];"));
        json expected = json::array();
        for (int i = 0; i < c.count; ++i) expected.push_back(i);
        EXPECT_EQ(got[0], c.count) << c.count;
        EXPECT_EQ(got[1], expected) << c.count;
    }
    // A payload the page cannot parse is that event's loss alone.
    page("window.got = []; return null;");
    shell_->emit("tick", "1");
    shell_->emit("tick", "{not json");
    shell_->emit("tick", "3");
    // The page waits for two events, so it would not finish if the unreadable payload took a
    // neighbour with it. The result [1,3] also shows that the order is kept.
    EXPECT_EQ(json::parse(page("while (window.got.length < 2) await new Promise(r => "
                               "setTimeout(r, 10)); return window.got;")),
              json::array({1, 3}));
    // A page's own burst of emits comes back in the order it sent them.
    EXPECT_EQ(json::parse(
                  page("window.got = [];"
                       " await Promise.all(Array.from({length: 500}, (_, i) => "
                       "window.murmelix.emit('tick', i)));"
                       " while (window.got.length < 500) await new Promise(r => setTimeout(r, 10));"
                       " return window.got.every((n, i) => n === i);")),
              true);
}

TEST_F(ChannelTest, PagesEmitToEachOtherThroughTheEventPlugin) {
    // The handler refuses everything, so the emits can work only because the shell handles the
    // event plugin's commands itself, without asking the dispatcher.
    open([](Invoke&) { return false; }, {}, true);
    page(
        "window.got = []; await window.murmelix.listen('ping', e => window.got.push(e)); return "
        "null;",
        "other");
    page("await window.murmelix.emit('ping', {from: 'main'}); return null;");
    // Addressed to "main", which does not listen. The page "other" listens to the same event name
    // but must not get this one, so its list keeps the single entry from the emit before.
    page(
        "await window.murmelix.invoke('plugin:event|emit_to', {target: 'main', event: 'ping', "
        "payload: 1});"
        " return null;");
    EXPECT_EQ(page("await new Promise(r => setTimeout(r, 100)); return window.got.map(e => "
                   "[e.event, e.payload]);",
                   "other"),
              R"([["ping",{"from":"main"}]])");
}

TEST_F(ChannelTest, ANewDocumentStartsWithoutTheOldListeners) {
    open([](Invoke&) { return false; });
    page("await window.murmelix.listen('progress', () => {}); return null;");
    ASSERT_EQ(shell_->events().targets("progress").size(), 1u);
    // The window and its label stay the same and only the document changes. The count going from 1
    // to 0 shows that listeners belong to the document that registered them.
    webkit_web_view_load_html(view(), "<html><body>again</body></html>",
                              "http://localhost:5175/other");
    ASSERT_TRUE(wait_for_load(view()));
    EXPECT_TRUE(shell_->events().targets("progress").empty());
}

// Only the development origin of these tests may call; everything else is refused by the check.
std::expected<config::AccessGrant, std::string> local_only(const config::AccessRequest& r) {
    if (r.origin == "http://localhost:5175") return config::AccessGrant{};
    return std::unexpected("Command " + std::string(r.command) + " not allowed by ACL");
}

TEST_F(ChannelTest, BlobsAndFilesThroughThePageApiArriveAsTheirBytes) {
    std::vector<std::string> got;
    open([&](Invoke& call) {
        got.push_back(std::get<RawBytes>(call.payload).bytes);
        call.reply(std::string("null"));
        return true;
    });
    // The handler takes the payload as RawBytes, so the page API must have read the Blob and the
    // File into bytes before sending. FormData is refused with an error of its own and adds no
    // third entry to got.
    EXPECT_EQ(page("await window.murmelix.invoke('read_autosave', new Blob(['{}']));"
                   "await window.murmelix.invoke('upload', new File(['abc'], 'a.txt'));"
                   "try { await window.murmelix.invoke('upload', new FormData()); } catch (e) { "
                   "return e; }"),
              R"("FormData cannot be sent: pass an object or bytes")");
    EXPECT_EQ(got, (std::vector<std::string>{"{}", "abc"}));
}

// A Blob body would crash WebKit's body accessor: calls that bypass the page API are refused
// without their body being touched, and foreign frames already fail the access check.
TEST_F(ChannelTest, BlobBodiesOutsideThePageApiAreRefusedUnread) {
    bool ran = false;
    open(
        [&](Invoke& call) {
            ran = true;
            call.reply(std::string("null"));
            return true;
        },
        local_only);
    // A plain fetch to the command address carries no call token. The check grants this origin, so
    // the refusal has to come from the missing token.
    const std::string raw_fetch =
        "const r = await fetch('ipc://localhost/read_autosave', {method: 'POST', body: new "
        "Blob(['{}'])});"
        "return [r.status, await r.json()];";
    EXPECT_EQ(page(raw_fetch),
              R"([400,"Command read_autosave was not sent through window.murmelix.invoke"])");
    // The same with a multipart body and a wrong token in the query, which is where the page API's
    // own token travels.
    const std::string form =
        "const f = new FormData(); f.append('file', new File(['x'], 'x.txt'));"
        "const r = await fetch('ipc://localhost/write_autosave?guess', {method: 'POST', body: f});"
        "return [r.status, await r.json()];";
    EXPECT_EQ(page(form),
              R"([400,"Command write_autosave was not sent through window.murmelix.invoke"])");
    // A frame of another origin (a sandboxed one has an opaque origin) posting a Blob.
    const std::string frame =
        "const f = document.createElement('iframe'); f.sandbox = 'allow-scripts';"
        "const got = new Promise(done => window.addEventListener('message', e => done(e.data)));"
        "f.srcdoc = '<script>fetch(\"ipc://localhost/read_autosave\", {method: \"POST\", body: new "
        "Blob([\"{}\"])})'"
        " + '.then(r => r.json()).then(v => parent.postMessage(v, \"*\"), e => "
        "parent.postMessage(String(e), \"*\"))</script>';"
        "document.body.appendChild(f); return await got;";
    // The frame gets the text of the access check and not the one about window.murmelix.invoke, so
    // the check is applied before the token is looked at.
    EXPECT_EQ(page(frame), R"("Command read_autosave not allowed by ACL")");
    EXPECT_FALSE(ran);
    // A page whose web process had ended could not run this script, so an answer shows that the
    // posts above did not bring it down.
    EXPECT_EQ(page("return 'still running';"), R"("still running")");
}

// A script on a trusted page that replaces every built-in the page API could use finds no
// call token in anything it is handed, cannot make the page API send a Blob, and its raw Blob
// posts with whatever it found are refused unread: the program keeps answering.
TEST_F(ChannelTest, TokenStealingPageAndItsBlobBodiesDoNotCrashTheProgram) {
    int calls = 0;
    open([&](Invoke& call) {
        ++calls;
        call.reply(std::string("\"answered\""));
        return true;
    });
    const std::string token = shell_->call_token();
    // The script wraps three built-ins and notes what passes through them, makes four ordinary
    // calls, then restores the built-ins. After that it posts a Blob with each long hex word it
    // noted, plus an empty and a made-up one, once in the address and once in the header.
    const std::string steal = R"JS(
      const found = [];
      const look = (v) => { try { found.push(String(v && v.url), JSON.stringify(v)); } catch (e) {} };
      const text = Response.prototype.text;
      Response.prototype.text = function () { look(this); return text.call(this); };
      const then = Promise.prototype.then;
      Promise.prototype.then = function (a, b) { look(this); return then.call(this, a, b); };
      const call = Function.prototype.call;
      Function.prototype.call = function (self, ...rest) { look(self); return call.apply(this, [self, ...rest]); };
      // A body a getter would add to options that inherit from Object.prototype.
      Object.defineProperty(Object.prototype, 'body', { get() { return new Blob(['{}']); }, configurable: true });
      const answers = [];
      for (const args of [undefined, {a: 1}, new Blob(['x']), new Uint8Array([1])]) {
        try { answers.push(await window.murmelix.invoke('get_thing', args)); }
        catch (e) { answers.push('refused: ' + e); }
      }
      delete Object.prototype.body;
      Function.prototype.call = call;
      Promise.prototype.then = then;
      Response.prototype.text = text;
      for (const e of performance.getEntries()) found.push(e.name);
      const words = found.join(' ').split(/[^0-9a-f]+/).filter((w) => w.length >= 32);
      const posts = [];
      for (const guess of words.concat(['', 'guess'])) {
        for (const [url, headers] of [['ipc://localhost/get_thing?' + guess, {}],
                                      ['ipc://localhost/get_thing', {'X-Murmelix-Call': guess}]]) {
          const r = await fetch(url, {method: 'POST', body: new Blob(['{}']), headers: headers});
          posts.push(r.status);
        }
      }
      return {answers, posts: [...new Set(posts)], leaked: found.join(' ').includes(TOKEN)};
    )JS";
    std::string script = steal;
    // TOKEN occurs once in the script, in the final comparison. The real token is put there as a
    // JSON string literal, after which leaked tells whether the noted text contains it.
    script.replace(script.find("TOKEN"), 5, json(token).dump());
    // With exceptions off, text that does not parse gives a discarded value. The is_object check
    // below then fails with a message where a throw would end the test.
    const auto result = json::parse(page(script), nullptr, false);
    ASSERT_TRUE(result.is_object()) << result.dump();
    EXPECT_EQ(result["leaked"], false);
    // posts holds the distinct statuses, so a single 400 means that all raw posts were refused.
    // There are at least four: the empty and the made-up word, each sent both ways.
    EXPECT_EQ(result["posts"], json::array({400})) << result.dump();
    // The page API's own calls went through, as text or bytes; nothing sent a Blob.
    EXPECT_EQ(result["answers"], json::array({"answered", "answered", "answered", "answered"}))
        << result.dump();
    // One for each of the four arguments tried; none of the raw posts reached the handler.
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(page("return await window.murmelix.invoke('get_thing');"), R"("answered")");
    EXPECT_EQ(page("return 'still running';"), R"("still running")");
}

TEST_F(ChannelTest, PayloadsNestedTooDeepAreRefused) {
    open([](Invoke&) { return false; });
    // With the event's own object, 511 arrays are 512 levels.
    page(
        "window.got = []; await window.murmelix.listen('deep', e => window.got.push(e)); return "
        "null;");
    EXPECT_EQ(page("let v = 0; for (let i = 0; i < 511; ++i) v = [v];"
                   "await window.murmelix.emit('deep', v); return 'sent';"),
              R"("sent")");
    // 512 arrays inside the event's object make 513 levels, one more than allowed.
    EXPECT_EQ(page("let v = 0; for (let i = 0; i < 512; ++i) v = [v];"
                   "try { await window.murmelix.emit('deep', v); } catch (e) { return e; }"),
              R"("invalid JSON payload: nested deeper than 512 levels")");
    // 100 000 levels, built as text (the page's own JSON functions give up long before), sent
    // with the shell's token as a page holding it could.
    const std::string deep =
        "const n = 100000; const body = '{\"event\":\"deep\",\"payload\":' + '['.repeat(n) + "
        "']'.repeat(n) + '}';"
        "const r = await fetch('ipc://localhost/plugin%3Aevent%7Cemit', {method: 'POST', body: "
        "body, headers: {'Content-Type': 'application/json', 'X-Murmelix-Call': " +
        json(shell_->call_token()).dump() +
        "}});"
        "return [r.status, await r.json()];";
    // This request is a plain fetch with a valid token, so the depth check of the shell answers it
    // and not one in the page API.
    EXPECT_EQ(page(deep), R"([400,"invalid JSON payload: nested deeper than 512 levels"])");
    // Of the three emits just the first, at exactly 512 levels, was delivered.
    EXPECT_EQ(page("await new Promise(r => setTimeout(r, 100)); return window.got.length;"), "1");
}
TEST_F(ChannelTest, BodiesAboveTheLimitAreRefused) {
    std::vector<std::size_t> sizes;
    open([&](Invoke& call) {
        sizes.push_back(std::get<RawBytes>(call.payload).bytes.size());
        call.reply(std::string("null"));
        return true;
    });
    // One byte above 64 MiB, 67108865 in all. The handler must not see it: sizes holds a single
    // entry at the end, from the call below that sends exactly the limit.
    EXPECT_EQ(page("try { await window.murmelix.invoke('write_autosave', new Uint8Array(64 * 1024 "
                   "* 1024 + 1)); }"
                   " catch (e) { return e; }"),
              R"("the request body is larger than the limit of 64 MiB")");
    EXPECT_EQ(page("return await window.murmelix.invoke('write_autosave', new Uint8Array(64 * 1024 "
                   "* 1024));"),
              "null");
    // The braces build a list with one element, kMaxBodyBytes; round brackets would make a vector
    // of that many zeros.
    EXPECT_EQ(sizes, std::vector<std::size_t>{kMaxBodyBytes});
}

// Large bodies are read off the main thread, small ones at once, yet calls reach the dispatcher
// on it, in the order the page sent them: a small call never overtakes a large one sent first.
TEST_F(ChannelTest, CallsAreDispatchedOnTheMainThreadInArrivalOrder) {
    std::vector<std::string> order;
    bool on_main = true;
    open([&](Invoke& call) {
        // True on the thread that currently runs the default main context. Joining it with the
        // earlier value keeps one call on a wrong thread visible to the end.
        on_main = on_main && g_main_context_is_owner(g_main_context_default());
        order.push_back(call.command);
        call.reply(std::string("null"));
        return true;
    });
    // The three calls start without waiting for each other: 8 MiB of text, an empty object, then
    // three bytes. If the small ones were dispatched as soon as they were read, they would come
    // before the first.
    page(
        "const big = 'x'.repeat(8 * 1024 * 1024);"
        "await Promise.all([window.murmelix.invoke('first', {data: big}), "
        "window.murmelix.invoke('second', {}),"
        " window.murmelix.invoke('third', new Uint8Array(3))]); return null;");
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(on_main);
}

TEST_F(ChannelTest, UntrustedPagesGetNoPageApi) {
    open([](Invoke&) { return false; });
    // Port 5176 differs from the origin given to the shell in the port alone, which is enough for
    // the page to get neither the API nor the function that delivers events.
    webkit_web_view_load_html(view(), "<html><body>elsewhere</body></html>",
                              "http://localhost:5176/");
    ASSERT_TRUE(wait_for_load(view()));
    EXPECT_EQ(page("return [typeof window.murmelix, typeof window.__murmelixDeliver];"),
              R"(["undefined","undefined"])");
}

TEST(ChannelPayload, DepthIsCountedOutsideStrings) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(json_depth_within(deep, kMaxJsonDepth));
    auto refused = read_payload("application/json", deep);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "invalid JSON payload: nested deeper than 512 levels");
    // The limit is inclusive: 512 levels are read.
    const std::string at_limit = std::string(512, '[') + std::string(512, ']');
    EXPECT_TRUE(read_payload("application/json", at_limit).has_value());
    // The object, the array and the inner object make 3 levels. The brackets inside the string do
    // not count, and the escaped quote does not end it. In the next line object, array, object and
    // array make 4, one too many.
    EXPECT_TRUE(json_depth_within(R"({"a":"[[[[\"[[[[","b":[{}]})", 3));
    EXPECT_FALSE(json_depth_within(R"({"a":[{"b":[]}]})", 3));
    // Raw bytes are not JSON, however they look.
    EXPECT_TRUE(read_payload("application/octet-stream", deep).has_value());
    // The size limit holds for bytes too, although the depth limit does not.
    EXPECT_EQ(read_payload("application/octet-stream", std::string(kMaxBodyBytes + 1, 'x')).error(),
              "the request body is larger than the limit of 64 MiB");
}

// Arguments go through the project's reader, and nlohmann's where that refuses them: both must
// give the value nlohmann gives, and nlohmann's message where it fails.
TEST(ChannelPayload, ArgumentsReadAsNlohmannReadsThem) {
    const std::string deep = std::string(300, '[') + std::string(300, ']');
    // The number cases sit at the edges: the largest unsigned and the smallest signed 64-bit
    // integer, and one too long for 64 bits, which nlohmann reads as floating point. Of two
    // members with the same name the later one counts, and the 300 nested arrays stay below the
    // limit of 512.
    const std::string cases[] = {
        "{}",  // a call without arguments
        R"({"a":1,"b":-2,"c":1.5,"d":-0,"e":1e2,"f":18446744073709551615,"g":-9223372036854775808})",
        R"({"n":null,"t":true,"f":false,"s":"\u00e9\ud83d\ude00\n\"","o":{"z":[],"a":{}}})",
        R"({"dup":1,"dup":2})",
        R"( [ 1 , "x" , [ {} ] ] )",
        R"("just a string")",
        R"(12345678901234567890123)",
        deep,
    };
    for (const auto& text : cases) {
        auto read = read_payload("application/json", text);
        ASSERT_TRUE(read.has_value()) << text << ": " << read.error();
        const json& value = std::get<support::json::Document>(*read).value();
        const json expected = json::parse(text);
        EXPECT_EQ(value, expected) << text;
        // nlohmann treats 1 and 1.0 as equal, so equality alone would not notice an integer read
        // as floating point. This compares the type of the outermost value.
        EXPECT_EQ(value.type(), expected.type()) << text;
    }
    // A missing value, a trailing comma, a byte that is not UTF-8, and text after the end of the
    // value.
    for (const std::string text : {"{\"a\":}", "[1,]", "\"\xff\"", "{\"a\":1} x"}) {
        auto refused = read_payload("application/json", text);
        ASSERT_FALSE(refused.has_value()) << text;
        try {
            // This has to throw. If nlohmann accepted the text there would be no message to
            // compare with, so that is reported as a failure.
            const json accepted = json::parse(text);
            ADD_FAILURE() << text << " read as " << accepted.dump();
        } catch (const json::exception& e) {
            EXPECT_EQ(refused.error(), std::string("invalid JSON payload: ") + e.what());
        }
    }
}

// A value passes through unchanged with status 200. An error gets 400 and its message is written
// as a JSON string, so the quotes around x come back escaped.
TEST(ChannelAnswer, ShapesAnswersForTheFetch) {
    EXPECT_EQ(channel_answer(std::string("[1]")).status, 200);
    EXPECT_EQ(channel_answer(std::string("[1]")).body, "[1]");
    const auto error = channel_answer(std::unexpected(std::string("bad \"x\"")));
    EXPECT_EQ(error.status, 400);
    EXPECT_EQ(error.body, R"("bad \"x\"")");
}

TEST(ChannelPayload, ContentTypeDecidesJsonOrBytes) {
    // Parameters after the semicolon do not change the type.
    auto json_payload = read_payload("application/json; charset=utf-8", R"({"a":1})");
    ASSERT_TRUE(json_payload.has_value());
    EXPECT_EQ(std::get<support::json::Document>(*json_payload).value(), json({{"a", 1}}));
    // No type and no body: a call sent without arguments.
    EXPECT_EQ(std::get<support::json::Document>(*read_payload("", "")).value(), json::object());
    // Without a type, a body that is not empty is taken as bytes. A type other than JSON does the
    // same below, even when the text would parse as JSON.
    EXPECT_EQ(std::get<RawBytes>(*read_payload("", "x")).bytes, "x");
    auto bytes = read_payload("text/plain", R"({"a":1})");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::get<RawBytes>(*bytes).bytes, R"({"a":1})");
    // A body declared as JSON that does not parse is an error; it does not fall back to bytes.
    EXPECT_FALSE(read_payload("application/json", "{oops").has_value());
    // The type has to match as a whole: "application/jsonp" merely begins with the JSON type, so
    // its body stays bytes.
    EXPECT_FALSE(
        std::holds_alternative<support::json::Document>(*read_payload("application/jsonp", "1")));
    // Media types are case-insensitive.
    EXPECT_TRUE(
        std::holds_alternative<support::json::Document>(*read_payload("Application/JSON", "1")));
}

}  // namespace
}  // namespace murmelix::shell
