#include "bridge/TranslationHost.h"

#include "bridge/DesktopStudio.h"

namespace corvantine {

TranslationHost::TranslationHost(DesktopStudio& bridge, TranslationService& service, Studio& studio, PeerListener& peer)
    : bridge_(bridge), service_(service), studio_(studio), peer_(peer) {
    studio_.setTranslationJobObserver([this] { studioJobChanged(); });
    peer_.setJobObserver([this] { peerJobChanged(); });
}

TranslationHost::~TranslationHost() {
    studio_.setTranslationJobObserver(nullptr);
    peer_.setJobObserver(nullptr);
    for (auto* task : {&studioTask_, &peerTask_, &preparationTask_}) {
        if (*task) (*task)->cancel();
    }
}

void TranslationHost::shown() {
    bridge_.startLanguageCheck();
    studioJobChanged();
    peerJobChanged();
    preparationChanged();
}

TranslateFunction TranslationHost::translator(const TranslationJob& job) {
    return [service = &service_, from = job.sourceLanguage, to = job.targetLanguage,
            glossary = job.glossary](std::string text) {
        return service->translateWithTerms(std::move(text), from, to, glossary);
    };
}

void TranslationHost::studioJobChanged() {
    const auto& job = studio_.translationJob();
    if (job && studioJob_ == job->id) return;
    if (studioTask_) studioTask_->cancel();
    studioTask_.reset();
    studioJob_.reset();
    if (!job) return;
    studioJob_ = job->id;
    studioTask_ = spawn(bridge_.loop(), serveStudio(this, *job));
}

Task<void> TranslationHost::serveStudio(TranslationHost* self, TranslationJob job) {
    auto translated = co_await render(job, self->translator(job));
    if (!translated && translated.error().isCancellation()) co_return;  // a newer job took over
    if (translated) {
        self->studio_.resolve(job.id, std::move(*translated));
    } else if (translated.error().isKeyRefusal()) {
        // The key's own text: the fix is in the settings, not in the translation engine.
        self->studio_.resolve(job.id, fail(translated.error()));
    } else {
        self->studio_.resolve(job.id, fail(std::string(translationFailedPrefix) + translated.error().message()));
    }
    // A task of its own: answering clears the studio's job, which cancels this task, so
    // a check awaited here would always end cancelled before asking.
    self->bridge_.startLanguageCheck();
}

void TranslationHost::peerJobChanged() {
    const auto& job = peer_.job();
    if (job && peerJob_ == job->id) return;
    if (peerTask_) peerTask_->cancel();
    peerTask_.reset();
    peerJob_.reset();
    if (!job) return;
    peerJob_ = job->id;
    peerTask_ = spawn(bridge_.loop(), servePeer(this, *job));
}

Task<void> TranslationHost::servePeer(TranslationHost* self, TranslationJob job) {
    auto translated = co_await render(job, self->translator(job));
    if (!translated && translated.error().isCancellation()) co_return;
    if (translated) {
        self->peer_.resolve(job.id, *translated, "");
    } else {
        self->peer_.resolve(job.id, "", translated.error().message());
    }
}

void TranslationHost::preparationChanged() {
    const auto& preparation = bridge_.preparation();
    if (!preparation || preparationTask_) return;
    preparationTask_ = spawn(bridge_.loop(), prepare(this, preparation->sourceLanguage, preparation->targetLanguage));
}

Task<void> TranslationHost::prepare(TranslationHost* self, std::string source, std::string target) {
    auto prepared = co_await self->service_.prepare(source, target, nullptr);
    if (!prepared) {
        self->studio_.setNotice(std::string(preparationFailedPrefix) + prepared.error().message());
    }
    co_await self->bridge_.checkLanguages();
    self->preparationTask_.reset();
    self->bridge_.finishPreparation();
}

}  // namespace corvantine
