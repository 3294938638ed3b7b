#include "whisper/Tokenizer.h"

#include "whisper/ByteLevel.h"
#include "whisper/RecognizerErrors.h"
#include "whisper/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace talvoro::whisper {
namespace {

using nlohmann::json;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw TokenizerError("cannot read " + path.filename().string());
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw TokenizerError("cannot read " + path.filename().string());
    return content.str();
}

json parse(std::string_view text, const char* fileName) {
    json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object())
        throw TokenizerError(std::string(fileName) + " is not a JSON object");
    return document;
}

// Token ids are non-negative and fit the decoder's 32-bit ids; a vocabulary
// never comes near this bound, a corrupt file might.
constexpr std::int64_t kMaxTokenId = 1 << 22;

std::int32_t checkedId(const json& value, const std::string& what) {
    if (!value.is_number_integer()) throw TokenizerError(what + " has no integer id");
    auto id = value.get<std::int64_t>();
    if (id < 0 || id > kMaxTokenId) throw TokenizerError(what + " has id " + std::to_string(id) + " out of range");
    return static_cast<std::int32_t>(id);
}

} // namespace

Tokenizer Tokenizer::load(const std::filesystem::path& modelFolder) {
    return fromJson(readFile(modelFolder / "tokenizer.json"), readFile(modelFolder / "generation_config.json"));
}

Tokenizer Tokenizer::fromJson(std::string_view tokenizerJson, std::string_view generationConfigJson) {
    const json tokenizer = parse(tokenizerJson, "tokenizer.json");
    const json generation = parse(generationConfigJson, "generation_config.json");

    Tokenizer result;
    std::unordered_map<std::string, std::int32_t> idOfContent;
    auto place = [&](std::int32_t id, std::string bytes) {
        if (std::size_t(id) >= result.bytesOfId_.size()) result.bytesOfId_.resize(std::size_t(id) + 1);
        result.bytesOfId_[std::size_t(id)] = std::move(bytes);
    };

    const json* model = tokenizer.contains("model") ? &tokenizer["model"] : nullptr;
    if (!model || !model->is_object() || !model->contains("vocab") || !(*model)["vocab"].is_object())
        throw TokenizerError("tokenizer.json has no model.vocab");
    for (const auto& [entry, idValue] : (*model)["vocab"].items()) {
        std::int32_t id = checkedId(idValue, "vocabulary entry \"" + entry + "\"");
        place(id, byteLevelToBytes(entry));
        idOfContent.emplace(entry, id);
    }

    std::vector<std::int32_t> markedSpecial;
    if (tokenizer.contains("added_tokens")) {
        const json& added = tokenizer["added_tokens"];
        if (!added.is_array()) throw TokenizerError("tokenizer.json added_tokens is not a list");
        for (const json& token : added) {
            if (!token.is_object() || !token.contains("content") || !token["content"].is_string() || !token.contains("id"))
                throw TokenizerError("tokenizer.json has a malformed added token");
            std::string content = token["content"].get<std::string>();
            std::int32_t id = checkedId(token["id"], "added token \"" + content + "\"");
            // Added tokens are matched literally, not through the byte alphabet.
            place(id, content);
            idOfContent[content] = id;
            if (token.value("special", false)) markedSpecial.push_back(id);
        }
    }

    auto byContent = [&](std::initializer_list<const char*> contents) -> std::int32_t {
        for (const char* content : contents)
            if (auto it = idOfContent.find(content); it != idOfContent.end()) return it->second;
        throw TokenizerError(std::string("tokenizer.json has no token \"") + *contents.begin() + "\"");
    };

    SpecialTokens& special = result.special_;
    special.endOfText = byContent({"<|endoftext|>"});
    special.startOfTranscript = byContent({"<|startoftranscript|>"});
    special.noSpeech = byContent({"<|nospeech|>", "<|nocaptions|>"});

    if (generation.contains("task_to_id") && generation["task_to_id"].is_object() &&
        generation["task_to_id"].contains("transcribe"))
        special.transcribe = checkedId(generation["task_to_id"]["transcribe"], "task transcribe");
    else
        special.transcribe = byContent({"<|transcribe|>"});

    if (generation.contains("no_timestamps_token_id"))
        special.noTimestamps = checkedId(generation["no_timestamps_token_id"], "no_timestamps_token_id");
    else
        special.noTimestamps = byContent({"<|notimestamps|>"});
    special.timestampBegin = special.noTimestamps + 1;

    if (!generation.contains("lang_to_id") || !generation["lang_to_id"].is_object())
        throw TokenizerError("generation_config.json has no lang_to_id");
    for (const auto& [token, idValue] : generation["lang_to_id"].items()) {
        std::int32_t id = checkedId(idValue, "language " + token);
        std::string code = token;
        if (code.size() > 4 && code.starts_with("<|") && code.ends_with("|>")) code = code.substr(2, code.size() - 4);
        special.languages.emplace_back(std::move(code), id);
    }
    if (special.languages.empty()) throw TokenizerError("generation_config.json lang_to_id is empty");
    std::sort(special.languages.begin(), special.languages.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });

    for (std::int32_t id : markedSpecial) {
        bool inControlBlock = id >= special.endOfText && id < special.timestampBegin;
        if (!inControlBlock && id < special.timestampBegin) special.otherSpecial.push_back(id);
    }

    const std::int32_t controls[] = {special.startOfTranscript, special.transcribe, special.noSpeech, special.noTimestamps};
    for (std::int32_t id : controls)
        if (id <= special.endOfText)
            throw TokenizerError("control token " + std::to_string(id) + " does not follow end-of-text");
    return result;
}

std::optional<std::int32_t> Tokenizer::languageToken(std::string_view code) const {
    for (const auto& [languageCode, id] : special_.languages)
        if (languageCode == code) return id;
    return std::nullopt;
}

std::string Tokenizer::tokenBytes(std::int32_t id) const {
    if (id < 0 || std::size_t(id) >= bytesOfId_.size()) return {};
    return bytesOfId_[std::size_t(id)];
}

std::string Tokenizer::decodeText(std::span<const std::int32_t> ids) const {
    std::string bytes;
    for (std::int32_t id : ids)
        if (isText(id)) bytes += tokenBytes(id);
    return replaceInvalidUtf8(bytes);
}

} // namespace talvoro::whisper
