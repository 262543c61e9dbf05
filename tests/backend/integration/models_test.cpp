// The model commands' bodies on a hub cache and a models directory made here: where the hub
// cache is, what is listed with which size (links into blobs, an empty snapshot, a link cycle,
// the .gguf rule), what may be deleted and what is refused, and the model download through
// download_model.py scripts written for each case.
#include "backend/models.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures/backend/env.hpp"
#include "fixtures/xdg_cases.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;

// The final dash belongs to the prefix, and what follows it is the model's name:
// models--Systran--faster-whisper-tiny is listed as "tiny".
constexpr std::string_view kPrefix = "models--Systran--faster-whisper-";

class Models : public ::testing::Test {
  protected:
    BackendEnv env;

    // Moves the hub cache under the test's own root, which matters most for the tests that delete.
    // `env` is a member, so its root already exists when this runs.
    void SetUp() override {
        ::setenv("HF_HOME", (env.root() / "hf").c_str(), 1);
        ::unsetenv("XDG_CACHE_HOME");
    }

    // Must agree with what hub_cache_dir makes of the HF_HOME set above, or the tests would write
    // models where the library does not look.
    fs::path hub() const { return env.root() / "hf" / "hub"; }
    fs::path models() const { return env.data_dir() / "models"; }
    fs::path speech(std::string_view name) const {
        return hub() / (std::string(kPrefix) + std::string(name));
    }

    // Directory entries come in no fixed order, so tests that compare by index need this. The
    // first part of the key is false for speech models and true for "llm", and false sorts first.
    static std::vector<backend::ModelInfo> sorted(std::vector<backend::ModelInfo> list) {
        // Speech models first, as the command answers; within a group by path.
        std::ranges::sort(list, {},
                          [](const auto& m) { return std::make_pair(m.kind == "llm", m.path); });
        return list;
    }
    std::vector<backend::ModelInfo> listed() const {
        auto list = backend::list_models();
        EXPECT_TRUE(list) << list.error();
        return list ? sorted(*list) : std::vector<backend::ModelInfo>{};
    }
};

TEST_F(Models, HubCacheLocation) {
    struct Case {
        const char* hf_home;
        const char* xdg_cache;
        fs::path expected;
    };
    // HF_HOME wins over XDG_CACHE_HOME. Set but empty it still counts as set, which gives the
    // relative path "hub" and not the default location.
    const Case cases[] = {
        {"/data/hf", "/elsewhere", "/data/hf/hub"},
        {"", nullptr, "hub"},
    };
    for (const auto& c : cases) {
        // A null pointer removes the variable while "" sets it to nothing; the second case depends
        // on that difference.
        c.hf_home ? ::setenv("HF_HOME", c.hf_home, 1) : ::unsetenv("HF_HOME");
        c.xdg_cache ? ::setenv("XDG_CACHE_HOME", c.xdg_cache, 1) : ::unsetenv("XDG_CACHE_HOME");
        EXPECT_EQ(backend::hub_cache_dir(), c.expected);
    }
    // Without HF_HOME the XDG cache home counts only when absolute.
    ::unsetenv("HF_HOME");
    for (const auto& c : xdg_cases(env.root() / "cache")) {
        apply_xdg_case("XDG_CACHE_HOME", c);
        EXPECT_EQ(backend::hub_cache_dir(),
                  xdg_expected(c, env.home() / ".cache") / "huggingface" / "hub")
            << c.name;
    }
}

TEST_F(Models, NothingThereListsNothing) {
    auto list = backend::list_models();
    // Having no models is an ordinary result, not an error, and it is written as an empty JSON
    // array.
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->empty());
    EXPECT_EQ(backend::write_models(*list), "[]");
}

TEST_F(Models, SpeechAndLanguageModelsWithTheirSizes) {
    // small: snapshot files are links into blobs, so the blobs' sizes count.
    write_file(speech("small") / "blobs" / "aaa", std::string(100, 'a'));
    write_file(speech("small") / "blobs" / "bbb", std::string(20, 'b'));
    fs::create_directories(speech("small") / "snapshots" / "rev");
    fs::create_symlink("../../blobs/aaa", speech("small") / "snapshots" / "rev" / "model.bin");
    fs::create_symlink("../../blobs/bbb", speech("small") / "snapshots" / "rev" / "config.json");
    // A file directly under snapshots belongs to no revision. Its 7 bytes must not show up in the
    // size, which stays 100 + 20 = 120.
    write_file(speech("small") / "snapshots" / "stray-file", "ignored");
    // tiny: an empty snapshot directory, so the blobs are counted instead.
    fs::create_directories(speech("tiny") / "snapshots");
    write_file(speech("tiny") / "blobs" / "ccc", std::string(7, 'c'));
    // cycle: a link back up the tree is not walked again.
    write_file(speech("cycle") / "snapshots" / "rev" / "weights", std::string(5, 'w'));
    // The target is relative to the link's own directory, so `loop` leads back to snapshots.
    // Following it would reach `weights` again; the expected 5 bytes show that it is counted once.
    fs::create_directory_symlink("..", speech("cycle") / "snapshots" / "rev" / "loop");
    // The bare prefix is a model with an empty name; other repositories are not models.
    write_file(speech("") / "snapshots" / "r" / "f", "123");
    write_file(hub() / "models--other--thing" / "snapshots" / "r" / "f", "x");
    // This name lacks the prefix's final dash, so it does not match.
    write_file(hub() / "models--Systran--faster-whisper", "31 bytes: too short for a model");
    // Only names with the extension "gguf" are language models; a directory counts too.
    write_file(models() / "a.gguf", "gguf");
    // None of these has the exact extension: std::filesystem treats ".gguf" as a bare name without
    // one, the comparison is case-sensitive, and the last two end in ".part" and ".tmp".
    for (const char* other : {".gguf", "b.GGUF", "c.gguf.part", "d.gguf.tmp"})
        write_file(models() / other, "x");
    write_file(models() / "sub" / "nested.gguf", "deeper entries are not looked at");
    fs::create_directories(models() / "e.gguf");

    const auto list = listed();
    std::vector<std::tuple<std::string, std::string, std::uint64_t, std::string>> got;
    for (const auto& m : list) got.emplace_back(m.name, m.path, m.size_bytes, m.kind);
    // Four speech models and two language models. It has to be an ASSERT, as the lines below index
    // into the list.
    ASSERT_EQ(got.size(), 6u);
    // The empty name sorts first because its path is a prefix of the other speech paths.
    EXPECT_EQ(got[0], std::make_tuple("", speech("").string(), 3u, "whisper"));
    EXPECT_EQ(got[1], std::make_tuple("cycle", speech("cycle").string(), 5u, "whisper"));
    EXPECT_EQ(got[2], std::make_tuple("small", speech("small").string(), 120u, "whisper"));
    EXPECT_EQ(got[3], std::make_tuple("tiny", speech("tiny").string(), 7u, "whisper"));
    EXPECT_EQ(got[4], std::make_tuple("a.gguf", (models() / "a.gguf").string(), 4u, "llm"));
    // For the directory only name and kind are compared; its size is left open.
    EXPECT_EQ(std::get<0>(got[5]), "e.gguf");
    EXPECT_EQ(std::get<3>(got[5]), "llm");

    // Speech models come first, then language models, members in declared order.
    const auto all = backend::list_models();
    // Asks list_models again because `listed` sorts its result and would hide a wrong order of the
    // two groups.
    ASSERT_TRUE(all);
    EXPECT_EQ((*all)[0].kind, "whisper");
    EXPECT_EQ(all->back().kind, "llm");
    // Compared as text, so the order of the members and the absence of spaces are fixed too.
    EXPECT_EQ(backend::write_models({{"small", "/h/m", 120, "whisper"}}),
              R"([{"name":"small","path":"/h/m","size_bytes":120,"kind":"whisper"}])");
}

TEST_F(Models, DirSizeEndsOnCyclesAndCountsUnreadableAsZero) {
    write_file(env.root() / "walk" / "a" / "f", "1234");
    // The link leads back to the top of the walk. A result of 4 means that the walk ended and
    // counted the file once.
    fs::create_directory_symlink(env.root() / "walk", env.root() / "walk" / "a" / "up");
    EXPECT_EQ(backend::dir_size(env.root() / "walk"), 4u);
    // A missing directory gives 0 and no error, so callers cannot tell it from an empty one by the
    // size.
    EXPECT_EQ(backend::dir_size(env.root() / "missing"), 0u);
    EXPECT_EQ(backend::dir_size(env.root() / "walk" / "a" / "f"), 0u) << "a file is no directory";
}

TEST_F(Models, DeleteRemovesOnlyListedModels) {
    write_file(speech("small") / "snapshots" / "rev" / "model.bin", "m");
    write_file(models() / "a.gguf", "gguf");
    write_file(env.root() / "elsewhere" / "models--Systran--faster-whisper-large" / "f", "kept");
    // A model directory that is itself a link to a place outside the cache: deleting it must not
    // reach through to the files there.
    fs::create_directory_symlink(env.root() / "elsewhere" / "models--Systran--faster-whisper-large",
                                 speech("linked"));

    ASSERT_TRUE(backend::delete_model(speech("small")));
    EXPECT_FALSE(fs::exists(speech("small")));
    ASSERT_TRUE(backend::delete_model(models() / "a.gguf"));
    EXPECT_FALSE(fs::exists(models() / "a.gguf"));
    ASSERT_TRUE(backend::delete_model(speech("linked")));
    // is_symlink looks at the link itself. fs::exists would follow it and also report false for a
    // link left dangling after its target had been deleted.
    EXPECT_FALSE(fs::is_symlink(speech("linked")));
    EXPECT_EQ(read_file(env.root() / "elsewhere" / "models--Systran--faster-whisper-large" / "f"),
              "kept")
        << "a link is removed itself";
    // Through another name of the models directory and with a trailing slash.
    write_file(models() / "b.gguf", "g");
    // The path given through the alias differs as text from the models directory, so the location
    // has to be compared after links are resolved.
    fs::create_directory_symlink(models(), env.root() / "alias");
    ASSERT_TRUE(backend::delete_model(env.root() / "alias" / "b.gguf"));
    EXPECT_FALSE(fs::exists(models() / "b.gguf"));
    write_file(speech("tiny") / "f", "t");
    // With a trailing slash the last component of a std::filesystem path is empty, so the model's
    // name cannot simply be taken from filename().
    ASSERT_TRUE(backend::delete_model(speech("tiny").string() + "/"));
    EXPECT_FALSE(fs::exists(speech("tiny")));
}

TEST_F(Models, DeleteRefusesEverythingElse) {
    write_file(models() / "notes.txt", "n");
    write_file(models() / "sub" / "x.gguf", "nested");
    write_file(hub() / "models--other--thing" / "f", "o");
    write_file(env.root() / "victim" / "c.gguf", "v");
    write_file(env.home() / "file", "h");
    // Right place and right extension, but the target is missing, so the answer is "not found" and
    // the link stays.
    fs::create_symlink(env.root() / "nowhere.gguf", models() / "dangling.gguf");
    // This directory must exist for the last case: the system resolves each component in turn, and
    // ".." after a missing directory would fail.
    fs::create_directories(speech("x"));
    struct Case {
        fs::path path;
        std::string_view answer;
    };
    // Two answers are told apart: a path that leads to nothing is "not found", while one that
    // exists but is no model in either directory is refused. The paths with ".." begin inside a
    // permitted directory and end outside it, so a comparison of leading text would let them
    // through.
    const std::string refused = "Failed to delete model: not a model location";
    const Case cases[] = {
        {env.root() / "missing.gguf", "Model path not found"},
        {models() / "dangling.gguf", "Model path not found"},
        {env.home(), refused},
        {hub(), refused},
        {models(), refused},
        {models() / "notes.txt", refused},
        {models() / "sub" / "x.gguf", refused},
        {hub() / "models--other--thing", refused},
        {env.root() / "victim" / "c.gguf", refused},
        {models() / ".." / ".." / ".." / "victim" / "c.gguf", refused},
        {fs::path(speech("x").string() + "/../../../victim"), refused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(backend::delete_model(c.path), std::unexpected(std::string(c.answer))) << c.path;
    }
    // The answers alone do not show that nothing was removed, so the files are checked as well.
    for (const auto& kept :
         {models() / "notes.txt", models() / "sub" / "x.gguf", hub() / "models--other--thing" / "f",
          env.root() / "victim" / "c.gguf", env.home() / "file"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    // fs::exists would be false for a dangling link even when it is still there.
    EXPECT_TRUE(fs::is_symlink(models() / "dangling.gguf"));
}

// ensure_model runs <resources>/backend/download_model.py with Debian's interpreter (the first
// python3 on PATH); each case writes the script.
TEST_F(Models, EnsureModelRelaysTheScriptsLastLine) {
    struct Case {
        std::string script;
        std::expected<std::string, std::string> answer;
    };
    // On success the answer ends with the last line of output that is not blank, trimmed; with no
    // output at all it falls back to the model's name. On failure the trimmed standard error is
    // the reason and the printed lines are dropped. A script killed by a signal counts as failed
    // too, here with an empty reason. The repr case shows that the name is the only argument
    // passed.
    const Case cases[] = {
        {"import sys\nprint('Downloading "
         "tiny...')\nprint('50%')\nprint('/cache/models--tiny/snapshots/r')\n",
         "Model 'tiny' ready at /cache/models--tiny/snapshots/r"},
        {"", "Model 'tiny' ready at tiny"},
        {"print('one')\nprint('  last line  ')\nprint()\nprint('   ')\n",
         "Model 'tiny' ready at last line"},
        {"import sys\nprint(repr(sys.argv[1:]))\n", "Model 'tiny' ready at ['tiny']"},
        {"import sys\nprint('partial')\nsys.stderr.write('  no network to fetch tiny "
         "\\n')\nsys.exit(3)\n",
         std::unexpected(std::string("Model download failed: no network to fetch tiny"))},
        {"import os, signal\nos.kill(os.getpid(), signal.SIGKILL)\n",
         std::unexpected(std::string("Model download failed: "))},
    };
    for (const auto& c : cases) {
        // Each round overwrites the same script, so the cases must run one after another.
        write_file(env.resources() / "backend" / "download_model.py", c.script);
        EXPECT_EQ(backend::ensure_model("tiny"), c.answer) << c.script;
    }
}

TEST_F(Models, EnsureModelWithoutAStartableInterpreter) {
    // An interpreter at this place is chosen before the python3 on PATH.
    const auto python = env.data_dir() / "python" / "bin" / "python3";
    write_file(python, "#!/bin/sh\n");
    // Replaces the whole mode with read-only for the owner. With no execute bit set, starting it
    // fails with error 13 even for root, and the error must be reported without falling back to
    // another interpreter.
    fs::permissions(python, fs::perms::owner_read);
    EXPECT_EQ(backend::ensure_model("tiny"),
              std::unexpected(
                  std::string("Failed to run model download: Permission denied (os error 13)")));
}

}  // namespace
