#include "platform/linux/sphinx/SphinxDecoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <mutex>

#include "platform/linux/sphinx/SphinxErrors.h"

namespace corvantine::sphinx {
namespace {

// pocketsphinx writes its configuration and progress to standard error unless told
// otherwise; the setting is global to the process.
void silenceLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

bool isFiller(std::string_view word) {
    if (word.size() < 2) return false;
    return (word.front() == '<' && word.back() == '>') || (word.front() == '[' && word.back() == ']') ||
           (word.size() >= 4 && word.starts_with("++") && word.ends_with("++"));
}

// "read(2)" → "read": the dictionary's second pronunciation of the same word.
std::string_view baseWord(std::string_view word) {
    if (word.size() < 4 || word.back() != ')') return word;
    std::size_t open = word.rfind('(');
    if (open == std::string_view::npos || open == 0 || open + 2 >= word.size()) return word;
    for (std::size_t i = open + 1; i + 1 < word.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(word[i]))) return word;
    }
    return word.substr(0, open);
}

}  // namespace

std::string spokenText(std::string_view hypothesis) {
    std::string text;
    std::size_t position = 0;
    while (position < hypothesis.size()) {
        std::size_t start = hypothesis.find_first_not_of(" \t\n", position);
        if (start == std::string_view::npos) break;
        std::size_t stop = hypothesis.find_first_of(" \t\n", start);
        if (stop == std::string_view::npos) stop = hypothesis.size();
        std::string_view word = hypothesis.substr(start, stop - start);
        position = stop;
        if (isFiller(word)) continue;
        if (!text.empty()) text += ' ';
        text += baseWord(word);
    }
    return text;
}

Result<std::unique_ptr<SphinxDecoder>> SphinxDecoder::load(const SphinxModel& model, DecoderSettings settings) {
    silenceLibraryLog();
    if (!model.installed()) return fail(SphinxErrors::modelUnavailableMessage);
    const char* rescore = settings.rescoreAtEnd ? "yes" : "no";
    const std::string lookahead = std::to_string(std::max(settings.lookaheadFrames, 0));
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE,                          //
                                   "-hmm", model.acousticModel.c_str(),              //
                                   "-lm", model.languageModel.c_str(),               //
                                   "-dict", model.dictionary.c_str(),                //
                                   "-fwdflat", rescore, "-bestpath", rescore,        //
                                   "-pl_window", lookahead.c_str(),                  //
                                   static_cast<const char*>(nullptr));
    if (!config) return fail(SphinxErrors::modelUnavailableMessage);
    ps_decoder_t* decoder = ps_init(config);
    // The decoder keeps its own reference to the configuration.
    cmd_ln_free_r(config);
    if (!decoder) return fail(SphinxErrors::modelUnavailableMessage);
    return std::unique_ptr<SphinxDecoder>(new SphinxDecoder(decoder));
}

SphinxDecoder::~SphinxDecoder() {
    if (inUtterance_) ps_end_utt(decoder_);
    ps_free(decoder_);
}

Result<void> SphinxDecoder::begin() {
    if (inUtterance_ || ps_start_utt(decoder_) < 0) return fail(SphinxErrors::decodingFailedMessage);
    inUtterance_ = true;
    return {};
}

Result<void> SphinxDecoder::process(const std::int16_t* samples, std::size_t count) {
    if (!inUtterance_) return fail(SphinxErrors::decodingFailedMessage);
    if (count == 0) return {};
    if (ps_process_raw(decoder_, samples, count, FALSE, FALSE) < 0) return fail(SphinxErrors::decodingFailedMessage);
    // Only frames of speech reach the mean (the front end drops silence), so the count
    // is of speech heard since the decoder was loaded.
    if (!meanAdapted_ && meanFrames() >= kFirstMeanFrames) {
        updateMean();
        meanAdapted_ = true;
    }
    return {};
}

Result<void> SphinxDecoder::end() {
    if (!inUtterance_) return fail(SphinxErrors::decodingFailedMessage);
    inUtterance_ = false;
    // The end of an utterance with speech in it moves the mean (pocketsphinx's own update).
    const bool heard = meanFrames() > 0;
    if (ps_end_utt(decoder_) < 0) return fail(SphinxErrors::decodingFailedMessage);
    if (heard) meanAdapted_ = true;
    return {};
}

int SphinxDecoder::meanFrames() const {
    feat_t* features = ps_get_feat(decoder_);
    return features && features->cmn_struct ? features->cmn_struct->nframe : 0;
}

void SphinxDecoder::updateMean() {
    feat_t* features = ps_get_feat(decoder_);
    if (features && features->cmn_struct) cmn_live_update(features->cmn_struct);
}

std::string SphinxDecoder::hypothesis() const {
    int32 score = 0;
    const char* text = ps_get_hyp(decoder_, &score);
    return text ? writtenEnglish(spokenText(text)) : std::string();
}

std::string writtenEnglish(std::string_view spoken) {
    std::string out(spoken);
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find(' ', start);
        if (end == std::string::npos) end = out.size();
        if (out[start] == 'i' && (end - start == 1 || out[start + 1] == '\'')) out[start] = 'I';
        start = end + 1;
    }
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

}  // namespace corvantine::sphinx
