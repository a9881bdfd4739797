/*
 * Defines a GFilterInputStream subtype that limits how many bytes pass through from its base
 * stream. Read and skip each shrink the request to the bytes still allowed and subtract only what
 * the base actually delivered, so a short read leaves the rest available. Once nothing is left
 * both return 0, which readers of a GInputStream take as end of stream.
 */
#include "shell/gtk/bounded_stream.hpp"

#include <algorithm>

namespace {

struct QmBoundedStream {
  GFilterInputStream parent_instance;
  guint64 remaining;
};

struct QmBoundedStreamClass {
  GFilterInputStreamClass parent_class;
};

G_DEFINE_TYPE(QmBoundedStream, qm_bounded_stream, G_TYPE_FILTER_INPUT_STREAM)

GInputStream* base_of(GInputStream* stream) {
  return g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(stream));
}

QmBoundedStream* self_of(GInputStream* stream) { return reinterpret_cast<QmBoundedStream*>(stream); }

gssize bounded_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  QmBoundedStream* self = self_of(stream);
  if (self->remaining == 0) return 0;
  // For example, a 65536-byte read with 100 bytes remaining asks the base for only 100.
  count = static_cast<gsize>(std::min<guint64>(count, self->remaining));
  const gssize n = g_input_stream_read(base_of(stream), buffer, count, cancellable, error);
  // An error (-1) or end of the base stream (0) leaves the remaining count unchanged.
  if (n > 0) self->remaining -= static_cast<guint64>(n);
  return n;
}

gssize bounded_skip(GInputStream* stream, gsize count, GCancellable* cancellable, GError** error) {
  QmBoundedStream* self = self_of(stream);
  count = static_cast<gsize>(std::min<guint64>(count, self->remaining));
  if (count == 0) return 0;
  const gssize n = g_input_stream_skip(base_of(stream), count, cancellable, error);
  if (n > 0) self->remaining -= static_cast<guint64>(n);
  return n;
}

void qm_bounded_stream_class_init(QmBoundedStreamClass* klass) {
  GInputStreamClass* stream_class = G_INPUT_STREAM_CLASS(klass);
  stream_class->read_fn = bounded_read;
  stream_class->skip = bounded_skip;
}

// Zero until bounded_input_stream_new sets the limit, so an instance created any other way ends at
// once.
void qm_bounded_stream_init(QmBoundedStream* self) { self->remaining = 0; }

}  // namespace

namespace qm::shell::gtk {

GInputStream* bounded_input_stream_new(GInputStream* base, std::uint64_t limit) {
  auto* stream = static_cast<QmBoundedStream*>(
      g_object_new(qm_bounded_stream_get_type(), "base-stream", base, "close-base-stream", TRUE, nullptr));
  stream->remaining = limit;
  return G_INPUT_STREAM(stream);
}

}  // namespace qm::shell::gtk
