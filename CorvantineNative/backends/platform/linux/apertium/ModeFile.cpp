/*
 * Finds Apertium mode files in a folder and turns the shell pipeline inside one into argument
 * lists that can be run without a shell. listPairModes stores the tags that findMode later
 * compares, so both must normalise language codes in the same way. readNullFlushStages loads a
 * file and hands its text to nullFlushStages, a one-pass reader that gathers one Word at a time
 * and closes it into the current stage. Syntax the reader does not model ends in an error.
 */
#include "ModeFile.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "runtime/LanguageTag.h"

namespace corvantine::apertium {
namespace {

constexpr const char* kUnusableMode = "翻译资源的配置无法识别。";

bool isLowerLetters(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// "eng-spa" → {"eng", "spa"}; anything else (variants, helper modes) → nothing.
std::optional<std::pair<std::string, std::string>> pairOfStem(std::string_view stem) {
    auto dash = stem.find('-');
    // The split is at the first dash: "eng-spa-tagger" leaves "spa-tagger", which is too long, and
    // "eng-a-b" leaves "a-b", whose dash fails the letter test.
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view a = stem.substr(0, dash);
    std::string_view b = stem.substr(dash + 1);
    if (a.size() < 2 || a.size() > 3 || b.size() < 2 || b.size() > 3) return std::nullopt;
    if (!isLowerLetters(a) || !isLowerLetters(b)) return std::nullopt;
    return std::pair{std::string(a), std::string(b)};
}

std::string tagOf(const std::string& code) {
    std::string tag = language::minimalIdentifier(code);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

// A word of the command line while it is being read: its text and whether any part of
// it was quoted (a quoted "$1" is not the placeholder).
struct Word {
    std::string text;
    bool quoted = false;
    bool started = false;
};

}  // namespace

std::vector<PairMode> listPairModes(const std::filesystem::path& directory) {
    std::vector<PairMode> modes;
    std::error_code ec;
    std::filesystem::directory_iterator it(directory, ec);
    if (ec) return modes;
    for (const auto& entry : it) {
        const auto& path = entry.path();
        if (path.extension() != ".mode") continue;
        if (!entry.is_regular_file(ec)) continue;
        auto pair = pairOfStem(path.stem().string());
        if (!pair) continue;
        modes.push_back(PairMode{pair->first, pair->second, tagOf(pair->first), tagOf(pair->second), path});
    }
    // Directory iteration has no specified order; sorting makes findMode's first match repeatable.
    std::sort(modes.begin(), modes.end(), [](const PairMode& a, const PairMode& b) { return a.file < b.file; });
    return modes;
}

const PairMode* findMode(const std::vector<PairMode>& modes, std::string_view source, std::string_view target) {
    std::string s = language::minimalIdentifier(source);
    std::string t = language::minimalIdentifier(target);
    std::replace(s.begin(), s.end(), '_', '-');
    std::replace(t.begin(), t.end(), '_', '-');
    for (const auto& m : modes) {
        // The result points into `modes`, so it is valid only while that vector lives unchanged.
        if (m.source == s && m.target == t) return &m;
    }
    return nullptr;
}

Result<std::vector<Stage>> nullFlushStages(std::string_view line) {
    std::vector<Stage> stages(1);
    Word word;

    // Closes the current word into the last stage; false means an unquoted word still holds a '$',
    // as in $3 or a$1. `started` tells '' (an empty argument, which is kept) from a mere run of
    // blanks.
    auto endWord = [&]() -> bool {
        if (!word.started) return true;
        if (!word.quoted && word.text == "$1") {
            stages.back().push_back("-n");
        } else if (!word.quoted && word.text == "$2") {
            // An empty, unquoted expansion: no argument at all.
        } else {
            if (!word.quoted && word.text.find('$') != std::string::npos) return false;
            stages.back().push_back(std::move(word.text));
        }
        word = Word{};
        return true;
    };

    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!endWord()) return fail(kUnusableMode);
        } else if (c == '|') {
            if (!endWord()) return fail(kUnusableMode);
            // Refuses a leading "|" and also "||", whose second bar finds the new stage still
            // empty.
            if (stages.back().empty()) return fail(kUnusableMode);
            stages.emplace_back();
        } else if (c == '\'') {
            auto close = line.find('\'', i + 1);
            if (close == std::string_view::npos) return fail(kUnusableMode);
            word.text.append(line.substr(i + 1, close - i - 1));
            word.quoted = word.started = true;
            // The loop's ++i then steps past the closing quote. The word stays open, so 'a'b reads
            // as the single word ab.
            i = close;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                char d = line[j];
                if (d == '$' || d == '`') return fail(kUnusableMode);
                // Inside double quotes a backslash escapes only these four characters; before
                // others it stays in the text, so "a\b" keeps its backslash.
                if (d == '\\' && j + 1 < line.size() && std::string_view("\"\\$`").find(line[j + 1]) != std::string_view::npos) {
                    ++j;
                    d = line[j];
                }
                word.text.push_back(d);
            }
            if (j >= line.size()) return fail(kUnusableMode);
            word.quoted = word.started = true;
            i = j;
        } else if (c == '\\') {
            if (i + 1 >= line.size()) return fail(kUnusableMode);
            ++i;
            // A backslash before a newline joins the lines: both characters vanish and the current
            // word goes on.
            if (line[i] != '\n') {
                word.text.push_back(line[i]);
                word.quoted = word.started = true;
            }
        } else if (std::string_view(";&<>`(){}*?[]#~").find(c) != std::string_view::npos) {
            // Shell syntax beyond a plain pipeline: not something to emulate.
            return fail(kUnusableMode);
        } else {
            word.text.push_back(c);
            word.started = true;
        }
    }
    if (!endWord()) return fail(kUnusableMode);
    if (stages.back().empty()) return fail(kUnusableMode);

    // The checks above leave no stage empty, so begin() + 1 is valid. Example: lt-proc $1 'x.bin'
    // was read as {lt-proc, -n, x.bin} and becomes {lt-proc, -z, -n, x.bin}.
    for (auto& stage : stages) {
        if (std::find(stage.begin() + 1, stage.end(), "-z") == stage.end()) {
            stage.insert(stage.begin() + 1, "-z");
        }
    }
    return stages;
}

Result<std::vector<Stage>> readNullFlushStages(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("无法读取该语言对的翻译资源。");
    std::ostringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    if (content.size() > 65536) return fail(kUnusableMode);
    return nullFlushStages(content);
}

}  // namespace corvantine::apertium
