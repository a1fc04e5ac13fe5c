#include "platform/linux/espeak/EspeakEngine.h"

#include <espeak-ng/speak_lib.h>

#include <cstring>
#include <mutex>

namespace corvantine::espeak {
namespace {

std::mutex& libraryLock() {
    static std::mutex lock;
    return lock;
}

// Guarded by libraryLock(): the state of the one synthesis that may run.
int sampleRate = 0;
bool initialised = false;
const Engine::BufferHandler* activeHandler = nullptr;

int synthCallback(short* samples, int count, espeak_EVENT*) {
    // A null buffer without samples is espeak-ng's end-of-list marker; the caller
    // notices the end when espeak_Synth returns.
    if (samples == nullptr && count == 0) return 0;
    if (activeHandler == nullptr) return 1;
    return (*activeHandler)(samples, count, sampleRate) ? 0 : 1;
}

// With libraryLock() held.
bool ensureInitialised() {
    if (!initialised) {
        initialised = true;
        // Synchronous: the callback runs inside espeak_Synth on the calling thread.
        // DONT_EXIT: missing data must be a failure, not the end of the process.
        int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 200, nullptr, espeakINITIALIZE_DONT_EXIT);
        sampleRate = rate > 0 ? rate : 0;
        if (sampleRate > 0) espeak_SetSynthCallback(synthCallback);
    }
    return sampleRate > 0;
}

}  // namespace

std::vector<RawVoice> Engine::listVoices() {
    std::lock_guard lock(libraryLock());
    std::vector<RawVoice> out;
    if (!ensureInitialised()) return out;
    const espeak_VOICE** listed = espeak_ListVoices(nullptr);
    for (std::size_t i = 0; listed && listed[i]; ++i) {
        const espeak_VOICE* voice = listed[i];
        RawVoice raw;
        raw.identifier = voice->identifier ? voice->identifier : "";
        raw.name = voice->name ? voice->name : "";
        // Languages: repeated (priority byte, NUL-terminated name), ended by a zero byte.
        for (const char* p = voice->languages; p && *p;) {
            int priority = static_cast<unsigned char>(*p++);
            std::string name(p);
            p += name.size() + 1;
            raw.languages.emplace_back(std::move(name), priority);
        }
        out.push_back(std::move(raw));
    }
    return out;
}

Engine::Outcome Engine::synthesize(const std::string& identifier, const std::string& text, const BufferHandler& onBuffer) {
    std::lock_guard lock(libraryLock());
    if (!ensureInitialised()) return Outcome::unavailable;
    if (espeak_SetVoiceByName(identifier.c_str()) != EE_OK) return Outcome::voiceMissing;
    activeHandler = &onBuffer;
    // Plain UTF-8 only: no SSML, no "[[…]]" phoneme input.
    espeak_ERROR status = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    activeHandler = nullptr;
    return status == EE_OK ? Outcome::finished : Outcome::failed;
}

}  // namespace corvantine::espeak
