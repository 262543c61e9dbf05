// The stream answers are handed to WebKit in, read the way WebKit reads them: step after step
// of read_async, each started from the callback of the one before, until a read returns 0.
#include "shell/web/answer_stream.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "shell/core/gobject.hpp"

namespace murmelix::shell {
namespace {

constexpr gsize kStep = 8192;  // WebKit's read buffer

// The read buffer is a member because an asynchronous read fills it after next() has returned, so
// a Reader must stay alive and in place until ended is set. Only one read is under way at a time:
// the next one starts after the bytes of the last are copied to got.
struct Reader {
    GInputStream* stream = nullptr;
    GCancellable* cancellable = nullptr;
    char buffer[kStep];
    std::string got;
    GErrorPtr error;
    bool ended = false;
    int depth = 0, deepest = 0;

    void next() {
        g_input_stream_read_async(stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, cancellable,
                                  on_read, this);
    }
    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
        auto& self = *static_cast<Reader*>(data);
        // depth counts the callbacks now on the stack. It passes 1 only when a read completes
        // inside next(), which calls on_read again before the outer call has reached its
        // decrement.
        self.deepest = std::max(self.deepest, ++self.depth);
        GError* raw = nullptr;
        const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &raw);
        // A failed read sets raw, which the caller must free, so the smart pointer takes it over.
        if (n < 0) self.error.reset(raw);
        if (n <= 0)
            self.ended = true;
        else {
            self.got.append(self.buffer, static_cast<std::size_t>(n));
            self.next();
        }
        --self.depth;
    }
    // Returns only after a read gave 0 or failed. If every callback came from within next(), ended
    // is already set and the main loop is never turned.
    void run() {
        next();
        while (!ended) g_main_context_iteration(nullptr, TRUE);
    }
};

std::string text_of(std::size_t n) {
    std::string text(n, '\0');
    // The shift adds one more at each 8192-byte block, so blocks swapped by mistake do not look
    // alike: byte 0 is 0, byte 8192 is (57344 + 1) % 251 = 117.
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>((i * 7 + (i >> 13)) % 251);
    return text;
}

TEST(AnswerStream, EveryAnswerIsReadWholeWithoutTheStackGrowingPerStep) {
    const std::size_t sizes[] = {0, 4, kStep - 1, kStep, kStep + 1, std::size_t{64} << 20};
    for (bool at_once : {true, false}) {
        for (std::size_t size : sizes) {
            GObjectPtr<GInputStream> stream(answer_stream_new(text_of(size), at_once));
            Reader reader;
            reader.stream = stream.get();
            reader.run();
            EXPECT_FALSE(reader.error) << size;
            // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both texts on a failure, up
            // to 64 MiB each.
            EXPECT_TRUE(reader.got == text_of(size))
                << "an answer of " << size << " bytes read as " << reader.got.size();
            // 8192 steps for the largest; a stream that waits for the main loop never nests.
            EXPECT_LE(reader.deepest, at_once ? 3 : 1) << size;
        }
    }
}

TEST(AnswerStream, ACancelledReadEndsWithCancelled) {
    GObjectPtr<GInputStream> stream(answer_stream_new(text_of(100000)));
    GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    // Cancelled before the first read, so the outcome does not depend on timing and no byte may
    // arrive.
    g_cancellable_cancel(cancellable.get());
    Reader reader;
    reader.stream = stream.get();
    reader.cancellable = cancellable.get();
    reader.run();
    ASSERT_TRUE(reader.error);
    EXPECT_TRUE(g_error_matches(reader.error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED));
    EXPECT_TRUE(reader.got.empty());
}

TEST(AnswerStream, PlainReadsSeeTheSameBytes) {
    const std::string text = text_of(20000);
    GObjectPtr<GInputStream> stream(answer_stream_new(text));
    // Ten bytes more than the text: the read has to stop at the end of the stream, not at a full
    // buffer, and surplus bytes would show in n.
    std::string got(text.size() + 10, '\0');
    gsize n = 0;
    ASSERT_TRUE(
        g_input_stream_read_all(stream.get(), got.data(), got.size(), &n, nullptr, nullptr));
    got.resize(n);
    EXPECT_TRUE(got == text);
}

}  // namespace
}  // namespace murmelix::shell
