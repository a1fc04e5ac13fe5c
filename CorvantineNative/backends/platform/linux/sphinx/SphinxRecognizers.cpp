#include "platform/linux/sphinx/SphinxRecognizers.h"

#include "platform/linux/sphinx/DecoderPool.h"
#include "platform/linux/sphinx/SphinxEngine.h"
#include "platform/linux/sphinx/SphinxSession.h"

namespace corvantine {

SphinxRecognizers::SphinxRecognizers(MainLoop& loop, SphinxOptions options)
    : loop_(loop), engine_(std::make_shared<sphinx::SphinxEngine>(loop, std::move(options))) {}

SphinxRecognizers::~SphinxRecognizers() { engine_->shutDown(); }

bool SphinxRecognizers::supports(const std::string& language) {
    sphinx::DecoderPool* pool = engine_->poolFor(language);
    return pool && pool->model().installed();
}

std::shared_ptr<RecognitionSession> SphinxRecognizers::makeSession(const std::string& language) {
    if (!supports(language)) return nullptr;
    return std::make_shared<sphinx::SphinxSession>(loop_, engine_, *engine_->poolFor(language),
                                                   engine_->options().chunkSamples);
}

void SphinxRecognizers::warmUp(const std::string& language) {
    if (!supports(language)) return;
    sphinx::DecoderPool* pool = engine_->poolFor(language);
    if (!pool->claimWarmUp()) return;
    bool spawned = engine_->spawn([pool](std::stop_token) { pool->warm(); });
    // Only refused after shutdown, which the destructor alone does.
    (void)spawned;
}

void SphinxRecognizers::release() {
    // English is the one model there is.
    sphinx::DecoderPool* pool = engine_->poolFor("en");
    bool spawned = engine_->spawn([pool](std::stop_token) { (void)pool->release(); });
    (void)spawned;  // refused only after shutdown, which frees everything anyway
}

bool SphinxRecognizers::waitUntilWarm(const std::string& language, std::chrono::milliseconds limit) {
    sphinx::DecoderPool* pool = engine_->poolFor(language);
    return pool && pool->waitForIdle(limit);
}

bool SphinxRecognizers::waitUntilQuiet(std::chrono::milliseconds limit) { return engine_->waitForThreads(limit); }

std::size_t SphinxRecognizers::decodersLoaded(const std::string& language) {
    sphinx::DecoderPool* pool = engine_->poolFor(language);
    return pool ? pool->loads() : 0;
}

std::size_t SphinxRecognizers::decodersHeld(const std::string& language) {
    sphinx::DecoderPool* pool = engine_->poolFor(language);
    return pool ? pool->held() : 0;
}

std::unique_ptr<SpeechRecognizers> makeSphinxRecognizers(MainLoop& loop) {
    return std::make_unique<SphinxRecognizers>(loop);
}

}  // namespace corvantine
