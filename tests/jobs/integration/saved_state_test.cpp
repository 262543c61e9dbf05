// The saved state on disk: the summary offered for resume and its dismissal.
#include <gtest/gtest.h>

#include "fixtures/jobs/test_env.hpp"
#include "jobs/resume_state.hpp"

namespace murmelix::jobs {
namespace {

using murmelix::testing::JobsEnv;
namespace fs = std::filesystem;

// The file lists finished chunks by number, while the summary gives only how many there are:
// [0,1,2] becomes 3. The `extra` key must be ignored, not refused, and it does not appear in the
// summary.
constexpr const char* kState =
    R"({"file_path":"/m/a.wav","model_name":"base","chunks_total":10,"chunks_completed":[0,1,2],"extra":true})";

class SavedState : public ::testing::Test {
  protected:
    // `+=` appends to the file name itself, giving a neighbour of the state file; `/` would give a
    // path beneath it.
    fs::path chunks() const {
        fs::path p = env.state_path();
        p += ".chunks";
        return p;
    }
    JobsEnv env;
};

TEST_F(SavedState, OffersAReadableStateFile) {
    // Checked before the file is written, so the offer below can only come from that file.
    EXPECT_FALSE(load_resume_info());
    JobsEnv::write_file(env.state_path(), kState);
    auto info = load_resume_info();
    ASSERT_TRUE(info);
    EXPECT_EQ(
        write_resume_info(*info),
        R"({"file_path":"/m/a.wav","model_name":"base","chunks_total":10,"chunks_completed":3})");
}

TEST_F(SavedState, FollowsASymbolicLinkToTheFile) {
    JobsEnv::write_file(env.root() / "elsewhere.json", kState);
    fs::create_symlink(env.root() / "elsewhere.json", env.state_path());
    EXPECT_TRUE(load_resume_info());
}

TEST_F(SavedState, UnreadableContentOffersNothing) {
    // In order: an empty file, a byte that is not valid UTF-8 inside a string, a document cut off
    // midway, and valid JSON without `chunks_total`. Each one gives no offer instead of a partly
    // filled one.
    const char* contents[] = {
        "",
        "{\"file_path\":\"/m/"
        "\xff.wav\",\"model_name\":\"b\",\"chunks_total\":1,\"chunks_completed\":[]}",
        R"({"file_path":"/m/a.wav","model_name":"base","chunks_tot)",  // caught half written
        R"({"file_path":"/m/a.wav","model_name":"base","chunks_completed":[]})",
    };
    for (const char* content : contents) {
        JobsEnv::write_file(env.state_path(), content);
        EXPECT_FALSE(load_resume_info()) << content;
    }
    fs::remove(env.state_path());
    // The regular file has to go first, since a directory cannot be created over it.
    fs::create_directory(env.state_path());  // a directory in its place
    EXPECT_FALSE(load_resume_info());
}

TEST_F(SavedState, DismissRemovesTheFileAndItsChunkTree) {
    JobsEnv::write_file(env.state_path(), kState);
    JobsEnv::write_file(chunks() / "0001.json", "{}");
    // A file two directories down makes sure that the removal is recursive.
    JobsEnv::write_file(chunks() / "deep" / "er" / "x.bin", "x");
    dismiss_resume_state();
    EXPECT_FALSE(fs::exists(env.state_path()));
    EXPECT_FALSE(fs::exists(chunks()));
    // Dismissal stops at the state and its chunks; the data directory that holds them stays.
    EXPECT_TRUE(fs::exists(env.data_dir()));
    EXPECT_FALSE(load_resume_info());
}

// A run killed while decoding leaves its staged audio, before any state was saved or with one.
TEST_F(SavedState, DismissRemovesTheAudioAKilledRunWasDecoding) {
    // The staged audio lies beside the chunk directory, not in it, so removing that directory
    // would not remove this file.
    const fs::path staged = chunks().string() + ".part";
    // The first pass has no state file, so removal of the staged audio cannot depend on one.
    for (bool with_state : {false, true}) {
        SCOPED_TRACE(with_state ? "with a state" : "without a state");
        if (with_state) JobsEnv::write_file(env.state_path(), kState);
        JobsEnv::write_file(staged, std::string(4096, 'a'));
        dismiss_resume_state();
        EXPECT_FALSE(fs::exists(staged));
        EXPECT_FALSE(fs::exists(env.state_path()));
    }
}

// The state file decides whether the chunk directory is touched: without it, finished chunks
// survive a dismissal. This differs from the staged audio above, which goes either way.
TEST_F(SavedState, DismissWithoutTheFileRemovesNothing) {
    dismiss_resume_state();  // nothing there at all
    JobsEnv::write_file(chunks() / "0001.json", "{}");
    dismiss_resume_state();
    EXPECT_TRUE(fs::exists(chunks() / "0001.json"));
}

}  // namespace
}  // namespace murmelix::jobs
