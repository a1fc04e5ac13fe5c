#pragma once

#include <pulse/pulseaudio.h>

namespace corvantine {

/// Lets go of a stream for good, taking over the caller's reference: its callbacks are
/// cleared at once (none reaches the caller afterwards) and the server is asked to close
/// it, without waiting for the answer.
///
/// A stream still being created cannot be disconnected yet (libpulse refuses it until
/// the server has answered the creation), and left alone it would stay open on the
/// server, a microphone included, for as long as the connection lasts. Such a stream is
/// kept until its creation is answered: then it is disconnected (READY) or simply
/// dropped (FAILED, or the connection went). Nothing of the caller is touched meanwhile.
///
/// With the connection's lock held (any thread, or a pulse-thread callback). Null does
/// nothing.
void pulseReleaseStream(pa_stream* stream);

}  // namespace corvantine
