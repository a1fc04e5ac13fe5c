// A cloud voice's line streamed to the native library while it is rendered: the task
// behind the render_stream_open and render_stream_close callbacks of
// CorvantineCloudSpeech.
//
// Each task renders on a thread of its own (voice::stream_speech: the same checks, limits
// and messages as the WAV render) and hands every piece of audio to the library as it
// arrives, then DONE or FAILED. Events go out under the task's lock, so none arrives once
// close has returned; a closed task's render is stopped at once and its thread ends by
// itself.
#pragma once

#include <optional>
#include <string>

#include "CorvantineNative.h"
#include "voice.h"

namespace desktop::voice_stream {

class Task;

// Starts streaming `text` with `voice`; `refusal`, when given, is reported as the
// line's failure instead (arguments the program could not read). Never null but when
// out of memory or threads. Any thread (the main thread in the product).
Task* open(std::string text, std::string language, std::string voice, std::optional<std::string> refusal,
           CorvantineSpeechEvents events, void* context, voice::RenderOptions options = {});

// Stops and frees the task; no event of it follows once this returns. Any thread.
void close(Task* task);

}  // namespace desktop::voice_stream
