// Reading the saved state and writing its summary.
#include "jobs/resume_state.hpp"

#include <gtest/gtest.h>

namespace murmelix::jobs {
namespace {

// The defaults serve the refused rows, for which the loop reads neither total nor done.
struct Case {
    const char* text;
    bool ok;
    std::uint64_t total = 0;
    std::size_t done = 0;
};

TEST(ParseStateFile, AcceptsTheRecordAndRefusesWhatIsNot) {
    // The numbers are not checked against each other: [1,1,1,5] with a total of 2 is accepted and
    // counts as 4 done, repeats included. Language and cache_dir may be missing or null in the
    // object form, but the array form needs its six places filled, with null where there is
    // nothing. A known member given twice is refused, an unknown one is not. Chunk numbers must be
    // written as unsigned integers, so 2.0 fails as 1.5 does. After the record just white space
    // may follow.
    const Case cases[] = {
        {R"({"file_path":"/a.wav","model_name":"base","language":"en","chunks_total":10,"chunks_completed":[0,1,2],"cache_dir":"/c"})",
         true, 10, 3},
        {R"({"file_path":"/a.wav","model_name":"base","chunks_total":10,"chunks_completed":[]})",
         true, 10, 0},
        {R"({"file_path":"a","model_name":"b","language":null,"cache_dir":null,"chunks_total":2,"chunks_completed":[1,1,1,5]})",
         true, 2, 4},
        {R"({"chunks_completed":[3],"chunks_total":1,"model_name":"b","file_path":"a","extra":{"x":[1,{"y":2}]},"extra":1})",
         true, 1, 1},
        {" \n\t{\"file_path\":\"a\",\"model_name\":\"b\",\"chunks_total\":18446744073709551615,"
         "\"chunks_completed\":[18446744073709551615]}\r\n",
         true, 18446744073709551615u, 1},
        {R"(["a","b",null,4,[1,2],null])", true, 4, 2},
        {R"(["a","b","en",4,[1,2]])", false},
        {R"(["a","b","en",4,[1,2],null,7])", false},
        {R"({"file_path":"a","model_name":"b","chunks_completed":[]})", false},
        {R"({"file_path":"a","model_name":"b","chunks_total":-1,"chunks_completed":[]})", false},
        {R"({"file_path":"a","model_name":"b","chunks_total":1.5,"chunks_completed":[]})", false},
        {R"({"file_path":"a","model_name":"b","chunks_total":2.0,"chunks_completed":[]})", false},
        {R"({"file_path":"a","model_name":"b","chunks_total":18446744073709551616,"chunks_completed":[]})",
         false},
        {R"({"file_path":"a","model_name":"b","chunks_total":2,"chunks_completed":["1"]})", false},
        {R"({"file_path":"a","model_name":"b","chunks_total":2,"chunks_completed":3})", false},
        {R"({"file_path":"a","model_name":"b","language":5,"chunks_total":2,"chunks_completed":[]})",
         false},
        {R"({"file_path":"a","file_path":"b","model_name":"b","chunks_total":2,"chunks_completed":[]})",
         false},
        {R"({"file_path":"a","model_name":"b","chunks_total":2,"chunks_completed":[]} x)", false},
        {R"({"file_path":"a","model_name":"b","chunks_total":2,"chunks_completed":[]}{})", false},
        {R"("just text")", false},
        {"", false},
        {"  ", false},
    };
    for (const auto& c : cases) {
        auto state = parse_state_file(c.text);
        ASSERT_EQ(state.has_value(), c.ok) << c.text;
        if (!state) continue;
        // The summary replaces the list of finished chunks by its length, which is why done is a
        // count and not a list.
        auto info = resume_info_of(*state);
        EXPECT_EQ(info.chunks_total, c.total) << c.text;
        EXPECT_EQ(info.chunks_completed, c.done) << c.text;
    }
}

TEST(ParseStateFile, KeepsTheTextMembers) {
    // The summary carries neither the language nor the cache directory, so the row test above
    // would not notice if they were lost; they are compared here on the state itself.
    auto state = parse_state_file(
        R"({"file_path":"/m/é.wav","model_name":"small","language":"de","chunks_total":3,"chunks_completed":[2],"cache_dir":"/c"})");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->file_path, "/m/\xC3\xA9.wav");
    EXPECT_EQ(state->model_name, "small");
    EXPECT_EQ(state->language, "de");
    EXPECT_EQ(state->cache_dir, "/c");
    // The braces make a list with the single chunk number 2, not a list of two zeros.
    EXPECT_EQ(state->chunks_completed, std::vector<std::uint64_t>{2});
}

TEST(WriteResumeInfo, IsCompactInDeclaredOrder) {
    // The last number is the count of finished chunks, written as a plain number, whereas the
    // saved state holds a list under the same member name.
    EXPECT_EQ(
        write_resume_info({"/m/a \"b\".wav", "base", 10, 3}),
        R"({"file_path":"/m/a \"b\".wav","model_name":"base","chunks_total":10,"chunks_completed":3})");
}

}  // namespace
}  // namespace murmelix::jobs
