/*
 * Serves a string as a GIO input stream whose asynchronous reads can finish inside the call that
 * starts them. A read copies its bytes immediately and stores the outcome in a result object, and
 * the callback then runs either at once or from an idle source. The callback collects the count or
 * error through read_finish. The nested counter, shared by all reads of one stream, decides
 * between the two ways when immediate completion is allowed.
 */
#include "shell/web/answer_stream.hpp"

#include <algorithm>
#include <cstring>

namespace murmelix::shell {

namespace {

// Reads completed inside the callback of the read before them: enough for a small answer's
// data and its end; a large answer goes on from the main loop, so the stack stays flat.
constexpr int kMaxNested = 2;

// GObject allocates this as plain zeroed memory and runs no C++ constructors, so the string is
// held by pointer and deleted in finalize. The parent must stay the first member for the casts to
// work.
struct MurmelixAnswerStream {
    GInputStream parent;
    std::string* text;
    std::size_t offset;
    // How many callbacks of this stream are on the stack now.
    int nested;
    bool at_once;
};
struct MurmelixAnswerStreamClass {
    GInputStreamClass parent;
};

// One read: whom it answers, and its byte count or its error.
struct MurmelixReadResult {
    GObject parent;
    GObject* source;
    GAsyncReadyCallback callback;
    gpointer user_data;
    gssize count;
    GError* error;
};
struct MurmelixReadResultClass {
    GObjectClass parent;
};

GType murmelix_answer_stream_get_type();
GType murmelix_read_result_get_type();

gpointer murmelix_read_result_get_user_data(GAsyncResult* result) {
    return reinterpret_cast<MurmelixReadResult*>(result)->user_data;
}

// The GAsyncResult contract gives the caller a reference of its own, hence the extra ref.
GObject* murmelix_read_result_get_source_object(GAsyncResult* result) {
    return G_OBJECT(g_object_ref(reinterpret_cast<MurmelixReadResult*>(result)->source));
}

void murmelix_read_result_iface_init(GAsyncResultIface* iface) {
    iface->get_user_data = murmelix_read_result_get_user_data;
    iface->get_source_object = murmelix_read_result_get_source_object;
}

G_DEFINE_TYPE_WITH_CODE(MurmelixReadResult, murmelix_read_result, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_ASYNC_RESULT, murmelix_read_result_iface_init))

void murmelix_read_result_finalize(GObject* object) {
    auto* self = reinterpret_cast<MurmelixReadResult*>(object);
    g_object_unref(self->source);
    if (self->error) g_error_free(self->error);
    G_OBJECT_CLASS(murmelix_read_result_parent_class)->finalize(object);
}

void murmelix_read_result_class_init(MurmelixReadResultClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = murmelix_read_result_finalize;
}
void murmelix_read_result_init(MurmelixReadResult*) {}

G_DEFINE_TYPE(MurmelixAnswerStream, murmelix_answer_stream, G_TYPE_INPUT_STREAM)

gssize take(MurmelixAnswerStream* self, void* buffer, gsize count) {
    // The offset never passes the size, so the subtraction cannot wrap. With 10 bytes of text and
    // reads of 8, the calls return 8, 2 and then 0, which marks the end.
    const std::size_t n = std::min<std::size_t>(count, self->text->size() - self->offset);
    std::memcpy(buffer, self->text->data() + self->offset, n);
    self->offset += n;
    return static_cast<gssize>(n);
}

gssize murmelix_answer_stream_read(GInputStream* stream, void* buffer, gsize count,
                                   GCancellable* cancellable, GError** error) {
    if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
    return take(reinterpret_cast<MurmelixAnswerStream*>(stream), buffer, count);
}

// Calls the read's callback and drops the result.
void complete(MurmelixReadResult* result) {
    auto* self = reinterpret_cast<MurmelixAnswerStream*>(result->source);
    ++self->nested;
    result->callback(result->source, G_ASYNC_RESULT(result), result->user_data);
    --self->nested;
    g_object_unref(result);
}

void murmelix_answer_stream_read_async(GInputStream* stream, void* buffer, gsize count,
                                       int priority, GCancellable* cancellable,
                                       GAsyncReadyCallback callback, gpointer user_data) {
    auto* self = reinterpret_cast<MurmelixAnswerStream*>(stream);
    auto* result =
        static_cast<MurmelixReadResult*>(g_object_new(murmelix_read_result_get_type(), nullptr));
    result->source = G_OBJECT(g_object_ref(stream));
    result->callback = callback;
    result->user_data = user_data;
    // A new object is zeroed, so error starts out null as GLib requires. Bytes are taken here even
    // if completion is deferred, which keeps reads in order; cancelling later no longer affects
    // this read.
    result->count = g_cancellable_set_error_if_cancelled(cancellable, &result->error)
                        ? -1
                        : take(self, buffer, count);
    // From the main loop, the first read completes at depth 0 and one started in its callback at
    // depth 1; a third finds depth 2 and goes to the idle source. By the time that source runs the
    // stack has unwound.
    if (self->at_once && self->nested < kMaxNested) return complete(result);
    g_idle_add_full(
        priority,
        [](gpointer data) -> gboolean {
            complete(static_cast<MurmelixReadResult*>(data));
            return G_SOURCE_REMOVE;
        },
        result, nullptr);
}

gssize murmelix_answer_stream_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
    auto* r = reinterpret_cast<MurmelixReadResult*>(result);
    if (r->error) {
        // The result keeps its own error until it is finalized, so the caller gets a copy.
        g_propagate_error(error, g_error_copy(r->error));
        return -1;
    }
    return r->count;
}

void murmelix_answer_stream_finalize(GObject* object) {
    delete reinterpret_cast<MurmelixAnswerStream*>(object)->text;
    G_OBJECT_CLASS(murmelix_answer_stream_parent_class)->finalize(object);
}

void murmelix_answer_stream_class_init(MurmelixAnswerStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = murmelix_answer_stream_finalize;
    auto* input = G_INPUT_STREAM_CLASS(klass);
    input->read_fn = murmelix_answer_stream_read;
    // Without this override, GInputStream would run the blocking read on a worker thread.
    input->read_async = murmelix_answer_stream_read_async;
    input->read_finish = murmelix_answer_stream_read_finish;
}

void murmelix_answer_stream_init(MurmelixAnswerStream* self) {
    // Null until answer_stream_new fills it; deleting null is harmless if the stream ends before
    // that.
    self->text = nullptr;
    self->offset = 0;
    self->nested = 0;
    self->at_once = true;
}

}  // namespace

// The caller owns the returned reference.
GInputStream* answer_stream_new(std::string text, bool at_once) {
    auto* self = static_cast<MurmelixAnswerStream*>(
        g_object_new(murmelix_answer_stream_get_type(), nullptr));
    self->text = new std::string(std::move(text));
    self->at_once = at_once;
    return G_INPUT_STREAM(self);
}

}  // namespace murmelix::shell
