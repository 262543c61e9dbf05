// The feature and model commands as the page calls them through the dispatcher: their argument
// errors and refusals, and the answers of list_models, delete_model and ensure_model (an
// asynchronous command) on a models directory and a download script made here.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures/core/helpers.hpp"

namespace {

using namespace murmelix;
using namespace murmelix::testing;
using nlohmann::json;

// Everything the commands may read or write lies under one temporary root. SetUp redirects the
// process environment before the first call, and the next test's SetUp overwrites the same
// variables with its own root.
class ModelCommands : public ::testing::Test {
  protected:
    TempDir root;
    void SetUp() override {
        use_data_home(root / "data");
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("HF_HOME", (root / "hf").c_str(), 1);
        ::setenv("MURMELIX_RESOURCE_DIR", (root / "resources").c_str(), 1);
        ::setenv("PATH", "/usr/bin:/bin", 1);  // Debian's python3 runs the download script
        // The backend directory starts without a download script; a test that needs one writes its
        // own into it.
        fs::create_directories(root / "resources" / "backend");
    }
    // Builds the path without creating it. It has to match where the application looks under the
    // data home, or list_models would answer from another directory.
    fs::path models() const { return root / "data" / "com.murmelix.app" / "models"; }
};

TEST_F(ModelCommands, ArgumentErrorsOfTheCommands) {
    struct Case {
        const char* command;
        json args;
        const char* answer;
    };
    // The first three rows fail while the arguments are read, with wordings for a missing key, a
    // wrong type and null. The others have well-formed arguments and are refused for their values.
    // "/" exists, so it gets past "Model path not found" and is stopped by the check on the
    // location.
    const Case cases[] = {
        {"install_ml_feature", json::object(),
         "invalid args `feature` for command `install_ml_feature`: command install_ml_feature "
         "missing required key feature"},
        {"delete_model",
         {{"path", 5}},
         "invalid args `path` for command `delete_model`: invalid type: integer `5`, expected a "
         "string"},
        {"ensure_model",
         {{"modelName", nullptr}},
         "invalid args `modelName` for command `ensure_model`: invalid type: null, expected a "
         "string"},
        {"install_ml_feature", {{"feature", "gpu"}}, "Unknown ML feature: gpu"},
        {"delete_model", {{"path", "/no/such/model"}}, "Model path not found"},
        {"delete_model", {{"path", "/"}}, "Failed to delete model: not a model location"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.command, c.args).answer, std::unexpected(std::string(c.answer)))
            << c.command;
    }
}

TEST_F(ModelCommands, AnswersAsThePageSeesThem) {
    // The content is five bytes long, which is the size_bytes expected in the listing.
    write_file(models() / "m.gguf", "12345");
    EXPECT_EQ(call("list_models").answer,
              fmt::format(R"([{{"name":"m.gguf","path":"{}","size_bytes":5,"kind":"llm"}}])",
                          (models() / "m.gguf").string()));
    // Success without a value is the JSON text null. The listing that follows shows that the file
    // is really gone.
    EXPECT_EQ(call("delete_model", json{{"path", (models() / "m.gguf").string()}}).answer, "null");
    EXPECT_EQ(call("list_models").answer, "[]");
    // The printed path contains quotes, so the answer shows that the message is encoded as a JSON
    // string, with each quote escaped, and that the newline added by print is dropped.
    write_file(root / "resources" / "backend" / "download_model.py",
               "print('/cache/tiny \"x\"')\n");
    EXPECT_EQ(call("ensure_model", json{{"modelName", "tiny"}}).answer,
              R"("Model 'tiny' ready at /cache/tiny \"x\"")");
}

}  // namespace
