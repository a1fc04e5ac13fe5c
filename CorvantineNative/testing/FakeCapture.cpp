#include "testing/FakeCapture.h"

namespace corvantine::testing {

Task<Result<void>> FakeCapture::authorize(std::function<bool()> whileCurrent) {
    ++authorizeCalls;
    whileCurrent_ = std::move(whileCurrent);
    return authorizations_.wait(authorizeAnswer);
}

Result<void> FakeCapture::listen(const SoundDevice& device, const std::string& language, Partial partial, Level level,
                                 Completed completed) {
    if (listenFailure) return fail(*listenFailure);
    listens.push_back(ListenCall{device, language, std::move(partial), std::move(level), std::move(completed)});
    return {};
}

void FakeCapture::endInput() {
    ++endInputCalls;
    if (!listens.empty()) listens.back().inputEnded = true;
}

void FakeCapture::stop() {
    ++stopCalls;
    if (!listens.empty()) listens.back().stopped = true;
}

bool FakeCapture::deliverPartial(const std::string& text) {
    if (listens.empty()) return false;
    auto partial = listens.back().partial;  // the callback may start another listen
    partial(text);
    return true;
}

bool FakeCapture::deliverLevel(double level) {
    if (listens.empty()) return false;
    auto report = listens.back().level;
    report(level);
    return true;
}

bool FakeCapture::deliverCompleted(Result<std::string> finalText) {
    if (listens.empty()) return false;
    auto completed = listens.back().completed;
    completed(std::move(finalText));
    return true;
}

CaptureFactory FakeCaptureFactory::factory() {
    return [this] {
        auto capture = std::make_shared<FakeCapture>();
        if (configure) configure(*capture);
        made_.push_back(capture);
        return std::shared_ptr<Capture>(capture);
    };
}

std::size_t FakeCaptureFactory::cancelHanging() {
    std::size_t count = 0;
    for (auto& capture : made_) count += capture->cancelHanging();
    return count;
}

}  // namespace corvantine::testing
