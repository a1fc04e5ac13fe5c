/*
 * libCorvantineNative — the studio engine's C interface.
 *
 * The desktop program talks to the library only through these four functions. Every
 * text crossing this boundary is NUL-terminated UTF-8.
 *
 * Threads: corvantine_attach and corvantine_command must be called on the process's
 * initial thread, which runs the GLib default main context. A call from another thread
 * is refused (nothing happens; corvantine_command returns NULL) and one line is written
 * to standard error. corvantine_free and corvantine_language_options may be called from
 * any thread.
 */
#ifndef CORVANTINE_NATIVE_H
#define CORVANTINE_NATIVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define CORVANTINE_EXPORT __attribute__((visibility("default")))
#else
#define CORVANTINE_EXPORT
#endif

/*
 * Renders `text` in `language` with the cloud voice `voice` (without its "minimax:"
 * prefix) into a WAV file at `output_path`, which does not exist yet. Called on a
 * library worker thread, never on the main thread; it may block until the file is
 * written. Returns 0 when the file exists. Any other value is a failure, and
 * `error_buffer` (capacity `error_capacity` bytes, all zero on entry) then holds a
 * NUL-terminated UTF-8 message for the user.
 */
typedef int32_t (*CorvantineCloudRender)(const char *text, const char *language, const char *voice,
                                         const char *output_path, char *error_buffer,
                                         int64_t error_capacity);

/*
 * Hands `count` signed 16-bit mono samples at `sample_rate` Hz to the OBS link. A call
 * with NULL samples, count 0 and rate 48000 is a probe. Called on the main thread; the
 * samples are valid only during the call. Returns > 0 when accepted (for the probe: an
 * OBS source is attached), 0 when no OBS source is attached, < 0 when the link cannot
 * be used.
 */
typedef int32_t (*CorvantineObsWrite)(const int16_t *samples, int64_t count, uint32_t sample_rate);

/* Releases the OBS link. Called on the main thread. */
typedef void (*CorvantineObsRelease)(void);

/* Completion of corvantine_language_options: `json` is the JSON array of
 * {"code","name"} records, or NULL when it could not be encoded. It is valid only
 * during the call. Called on the main thread. */
typedef void (*CorvantineLanguageOptionsCallback)(void *context, const char *json);

/*
 * Cloud speech: recognition and translation for the languages and pairs the device cannot
 * serve, done by the host (its network clients) on the library's behalf. Installed with
 * corvantine_attach_cloud; every member may be NULL (that service is absent).
 */

/* Kinds of recognition events. */
enum {
    /* `text` is the running text of the sentence being spoken (not yet final). */
    CORVANTINE_RECOGNITION_PARTIAL = 1,
    /* `text` is a finished sentence; the next PARTIAL belongs to a new sentence. */
    CORVANTINE_RECOGNITION_SENTENCE = 2,
    /* After recognition_finish: every sentence has been reported; `text` is NULL. */
    CORVANTINE_RECOGNITION_DONE = 3,
    /* The recognition failed (connection lost, task failed, time limit); `text` is the
     * message for the user. No event follows. */
    CORVANTINE_RECOGNITION_FAILED = 4,
    /* The service refused the key (HTTP 401/403); `text` is the message. No event follows. */
    CORVANTINE_RECOGNITION_UNAUTHORIZED = 5
};

/* One recognition event for the library. Called on a host thread (never re-entrantly
 * from recognition_open/audio/finish/close); `text` is valid only during the call. */
typedef void (*CorvantineRecognitionEvents)(void *context, int32_t kind, const char *text);

/* Kinds of speech events of a streamed render. */
enum {
    /* `samples` holds the next `count` (> 0) signed 16-bit mono samples at `sample_rate` Hz
     * (8000–192000, the same for every piece of a line); `message` is NULL. */
    CORVANTINE_SPEECH_AUDIO = 1,
    /* The line is complete; nothing follows. Only `context` and `kind` are meaningful. */
    CORVANTINE_SPEECH_DONE = 2,
    /* The render failed; `message` is the message for the user. No event follows. */
    CORVANTINE_SPEECH_FAILED = 3
};

/* One event of a streamed render. Called on a host thread, never from inside
 * render_stream_open or render_stream_close; `samples` and `message` are valid only
 * during the call. The library copies and returns at once. */
typedef void (*CorvantineSpeechEvents)(void *context, int32_t kind, const int16_t *samples, int64_t count,
                                       uint32_t sample_rate, const char *message);

/* Failures of `translate` below. */
enum {
    CORVANTINE_TRANSLATION_FAILED = 1,
    CORVANTINE_TRANSLATION_UNAUTHORIZED = 2
};

typedef struct CorvantineCloudSpeech {
    /* sizeof(CorvantineCloudSpeech) as the host was built; members beyond it are absent. */
    uint32_t size;
    /* The languages the cloud serves, as a JSON object
     * {"recognition":["zh","en",…],"translation":["zh","en",…]} of BCP-47 tags. The text
     * is the host's and stays valid for the life of the process. Main thread. */
    const char *(*languages)(void);
    /* 1 when a key for the cloud engines is available (system keyring or config.json),
     * 0 when none is. Main thread; answers at once (never waits for the keyring). */
    int32_t (*key_state)(void);
    /* Starts recognising one utterance of 16 kHz mono signed 16-bit audio in `language`
     * (a BCP-47 tag). Returns the task, or NULL when it cannot even start (no key: the
     * events are then never called). Events go to `events` with `context` until
     * recognition_close returns. Main thread. */
    void *(*recognition_open)(const char *language, CorvantineRecognitionEvents events, void *context);
    /* Appends audio to the task; copies the samples and never blocks on the network.
     * Any one thread (the audio thread). */
    void (*recognition_audio)(void *task, const int16_t *samples, int64_t count);
    /* No more audio: the remaining sentences follow, then DONE (or FAILED). Main thread. */
    void (*recognition_finish)(void *task);
    /* Ends the task and frees it; once it returns no event of the task is called any
     * more. Main thread. */
    void (*recognition_close)(void *task);
    /* Translates `text` from `source` to `target` (BCP-47 tags) keeping the glossary
     * `terms_json` (a JSON array of {"source","target"}). Called on a library worker
     * thread; blocks until done. Returns 0 with the NUL-terminated translation in
     * `output` (capacity `output_capacity`); any other value is a failure and
     * `error_buffer` (capacity `error_capacity`, all zero on entry) holds the message:
     * CORVANTINE_TRANSLATION_UNAUTHORIZED when the service refused the key (HTTP 401/403),
     * CORVANTINE_TRANSLATION_FAILED (or any other value) for every other failure. */
    int32_t (*translate)(const char *text, const char *source, const char *target, const char *terms_json,
                         char *output, int64_t output_capacity, char *error_buffer, int64_t error_capacity);
    /* 1 when the user chose the cloud before the device for every language the cloud
     * serves (with a key available), 0 for the device first. Main thread; answers at once. */
    int32_t (*cloud_first)(void);
    /* Starts rendering `text` in `language` with the cloud voice `voice` (without its
     * "minimax:" prefix), as the cloud render callback of corvantine_attach would, but
     * delivering the audio while it arrives: AUDIO events, then DONE, or FAILED with the
     * same messages the render callback writes (bad input included). Returns the task at
     * once; NULL when it cannot start at all, and the library then renders the line with
     * the render callback instead. Events go to `events` with `context` until
     * render_stream_close returns. Main thread; never waits for the network. */
    void *(*render_stream_open)(const char *text, const char *language, const char *voice,
                                CorvantineSpeechEvents events, void *context);
    /* Ends the task (the render stops if it still runs) and frees it; once it returns no
     * event of the task is called any more. Main thread. */
    void (*render_stream_close)(void *task);
} CorvantineCloudSpeech;

/*
 * Installs the host's cloud speech services (copied; a later call replaces them, NULL
 * removes them). Call it before the first corvantine_attach so that the first language
 * list already holds the cloud's languages. Main thread only.
 */
CORVANTINE_EXPORT void corvantine_attach_cloud(const CorvantineCloudSpeech *cloud);

/*
 * Installs the host's callbacks (a later call replaces them) and, on the first call that
 * brings a window, starts serving translations. `window` is the shell's GtkWindow*,
 * borrowed for the call; the library keeps no reference to it. NULL installs the
 * callbacks only. Main thread only.
 */
CORVANTINE_EXPORT void corvantine_attach(void *window, CorvantineCloudRender render,
                                         CorvantineObsWrite obs_write,
                                         CorvantineObsRelease obs_release);

/*
 * Runs one console command (a DesktopCommand JSON text) and returns the reply: a
 * Snapshot JSON text, or a JSON array for "native_voices" and "list_apps". The reply is
 * newly allocated and owned by the caller, who returns it with corvantine_free. Returns
 * NULL when no reply can be produced. Main thread only; never waits for audio,
 * recognition, translation or the network.
 *
 * The sound server's devices are read a moment after the library starts. A command that
 * uses them ("input", "output", "test_output", "create_virtual_mic", "listen",
 * "ptt_down", "unmute", "peer") sent before that first reading, and any command after it
 * except "snapshot", "native_voices" and "list_apps", is held: the reply is the snapshot
 * as it is with `accepted` true, and the held commands run in order when the devices
 * arrive (at most 3 s later); a refusal then shows as the `notice` of a later snapshot.
 */
CORVANTINE_EXPORT char *corvantine_command(const char *command_json);

/* Releases a reply of corvantine_command. NULL is allowed. */
CORVANTINE_EXPORT void corvantine_free(char *reply);

/*
 * Asks for the translation languages of this machine. Returns at once; `callback` is
 * called exactly once, later, on the main thread, with `context`. Any thread.
 */
CORVANTINE_EXPORT void corvantine_language_options(void *context,
                                                   CorvantineLanguageOptionsCallback callback);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTINE_NATIVE_H */
