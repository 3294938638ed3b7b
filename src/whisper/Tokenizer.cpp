/*
 * Builds the decoding tables of a byte-level tokenizer from a model folder's tokenizer.json and
 * generation_config.json. load reads both files, then fromJson parses each and fills two things: a
 * table from token id to bytes, and the SpecialTokens. Every id is range-checked on the way in.
 * Faults in what a file holds throw TokenizerError through damaged, which names that file as
 * damaged; a failed read throws without naming one. Once built, languageToken, tokenBytes and
 * decodeText only read these tables.
 */
#include "whisper/Tokenizer.h"

#include "core/RegularFile.h"
#include "whisper/ByteLevel.h"
#include "whisper/RecognizerErrors.h"
#include "whisper/Utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace talvoro::whisper {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A fault in what the file holds: the file is named as the damaged one.
TokenizerError damaged(const fs::path& file, const std::string& detail) {
    return TokenizerError(file.string() + " " + detail, {file});
}

std::string readFile(const fs::path& path) {
    try {
        return readRegularFile(path, modelDocumentLimit);
    } catch (const RegularFileError& e) {
        // A folder or FIFO in the file's place is damage; a read error is not.
        if (e.isContentFault()) throw damaged(path, e.reason());
        // No damaged-file list is passed here, so an I/O failure does not blame the file's
        // content.
        throw TokenizerError("cannot read " + path.string() + " (" + e.reason() + ")");
    }
}

json parse(std::string_view text, const fs::path& file) {
    json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error yields a discarded value instead of throwing. That case
    // and a valid document whose top level is not an object, such as an array or a number, are
    // reported alike as damage to `file`.
    if (document.is_discarded() || !document.is_object()) throw damaged(file, "is not a JSON object");
    return document;
}

// Token ids are non-negative and fit the decoder's 32-bit ids; a vocabulary
// never comes near this bound, a corrupt file might.
constexpr std::int64_t kMaxTokenId = 1 << 22;

std::int32_t checkedId(const json& value, const fs::path& file, const std::string& what) {
    if (!value.is_number_integer()) throw damaged(file, "has no integer id for " + what);
    auto id = value.get<std::int64_t>();
    // The range is checked on the 64-bit value before narrowing, so an id such as 2^40 is rejected
    // rather than wrapping when cast to 32 bits.
    if (id < 0 || id > kMaxTokenId) throw damaged(file, "gives " + what + " the id " + std::to_string(id) + ", out of range");
    return static_cast<std::int32_t>(id);
}

} // namespace

Tokenizer Tokenizer::load(const fs::path& modelFolder) {
    const TokenizerFiles files{modelFolder / "tokenizer.json", modelFolder / "generation_config.json"};
    // Reading the tokenizer in its own statement fixes the order: function arguments may be
    // evaluated in any order, so this makes the tokenizer file's faults surface before the
    // generation config's.
    const std::string tokenizerText = readFile(files.tokenizer);
    return fromJson(tokenizerText, readFile(files.generationConfig), files);
}

Tokenizer Tokenizer::fromJson(std::string_view tokenizerJson, std::string_view generationConfigJson, const TokenizerFiles& files) {
    const json tokenizer = parse(tokenizerJson, files.tokenizer);
    const json generation = parse(generationConfigJson, files.generationConfig);

    Tokenizer result;
    std::unordered_map<std::string, std::int32_t> idOfContent;
    // Grows the table to cover the id, so ids may arrive in any order and leave gaps; a gap stays
    // an empty string. A later call for the same id overwrites, so an added token replaces a
    // vocabulary entry sharing its id.
    auto place = [&](std::int32_t id, std::string bytes) {
        if (std::size_t(id) >= result.bytesOfId_.size()) result.bytesOfId_.resize(std::size_t(id) + 1);
        result.bytesOfId_[std::size_t(id)] = std::move(bytes);
    };

    const json* model = tokenizer.contains("model") ? &tokenizer["model"] : nullptr;
    if (!model || !model->is_object() || !model->contains("vocab") || !(*model)["vocab"].is_object())
        throw damaged(files.tokenizer, "has no model.vocab");
    if ((*model)["vocab"].empty()) throw damaged(files.tokenizer, "has an empty vocabulary");
    for (const auto& [entry, idValue] : (*model)["vocab"].items()) {
        std::int32_t id = checkedId(idValue, files.tokenizer, "vocabulary entry \"" + entry + "\"");
        place(id, byteLevelToBytes(entry));
        // emplace keeps the first id seen for a content; added tokens below assign instead, so
        // they override the vocabulary.
        idOfContent.emplace(entry, id);
    }

    std::vector<std::int32_t> markedSpecial;
    if (tokenizer.contains("added_tokens")) {
        const json& added = tokenizer["added_tokens"];
        if (!added.is_array()) throw damaged(files.tokenizer, "has added_tokens that are not a list");
        for (const json& token : added) {
            if (!token.is_object() || !token.contains("content") || !token["content"].is_string() || !token.contains("id"))
                throw damaged(files.tokenizer, "has a malformed added token");
            std::string content = token["content"].get<std::string>();
            std::int32_t id = checkedId(token["id"], files.tokenizer, "added token \"" + content + "\"");
            // Added tokens are matched literally, not through the byte alphabet.
            place(id, content);
            idOfContent[content] = id;
            // A token without a "special" field counts as not special. The ids are only classified
            // once endOfText and timestampBegin are known.
            if (token.value("special", false)) markedSpecial.push_back(id);
        }
    }

    // Returns the id of the first listed content that exists, tried in the order given; the error
    // names only the first. For example, a tokenizer with <|nocaptions|> but no <|nospeech|> gives
    // noSpeech the <|nocaptions|> id.
    auto byContent = [&](std::initializer_list<const char*> contents) -> std::int32_t {
        for (const char* content : contents)
            if (auto it = idOfContent.find(content); it != idOfContent.end()) return it->second;
        throw damaged(files.tokenizer, std::string("has no token \"") + *contents.begin() + "\"");
    };

    SpecialTokens& special = result.special_;
    special.endOfText = byContent({"<|endoftext|>"});
    special.startOfTranscript = byContent({"<|startoftranscript|>"});
    special.noSpeech = byContent({"<|nospeech|>", "<|nocaptions|>"});

    // Every byte must be writable as text: a vocabulary without its byte
    // tokens decodes whole words to nothing, and a transcript of nothing
    // would pass for silence.
    for (int byte = 0; byte < 256; ++byte) {
        // isText compares against special.endOfText, so this check is only meaningful after
        // endOfText has been looked up above. A byte token placed at or above end-of-text fails
        // just like a missing one.
        const auto found = idOfContent.find(bytesToByteLevel(std::string(1, char(byte))));
        if (found == idOfContent.end() || !result.isText(found->second)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", byte);
            throw damaged(files.tokenizer, std::string("has no text token for the byte ") + hex);
        }
    }

    // The id from generation_config.json wins; the tokenizer's <|transcribe|> content is only the
    // fallback.
    if (generation.contains("task_to_id") && generation["task_to_id"].is_object() &&
        generation["task_to_id"].contains("transcribe"))
        special.transcribe = checkedId(generation["task_to_id"]["transcribe"], files.generationConfig, "task transcribe");
    else
        special.transcribe = byContent({"<|transcribe|>"});

    if (generation.contains("no_timestamps_token_id"))
        special.noTimestamps = checkedId(generation["no_timestamps_token_id"], files.generationConfig, "no_timestamps_token_id");
    else
        special.noTimestamps = byContent({"<|notimestamps|>"});
    // Timestamps are taken to start right after no-timestamps: with noTimestamps at 100,
    // timestampBegin is 101, and isTimestamp holds for every id from 101 up.
    special.timestampBegin = special.noTimestamps + 1;

    if (!generation.contains("lang_to_id") || !generation["lang_to_id"].is_object())
        throw damaged(files.generationConfig, "has no lang_to_id");
    for (const auto& [token, idValue] : generation["lang_to_id"].items()) {
        std::int32_t id = checkedId(idValue, files.generationConfig, "language " + token);
        std::string code = token;
        // Strips the <|...|> wrapper, so "<|en|>" becomes "en". A bare key like "en" is kept as
        // is, and so is "<||>", whose size 4 is not above 4.
        if (code.size() > 4 && code.starts_with("<|") && code.ends_with("|>")) code = code.substr(2, code.size() - 4);
        special.languages.emplace_back(std::move(code), id);
    }
    if (special.languages.empty()) throw damaged(files.generationConfig, "has an empty lang_to_id");
    // Sorting by id means languageToken's linear scan returns the lower id when two keys reduce to
    // the same code.
    std::sort(special.languages.begin(), special.languages.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });

    for (std::int32_t id : markedSpecial) {
        // The test keeps only special-marked ids below endOfText, that is, inside the text range.
        // Ids in the control block (endOfText up to timestampBegin) and timestamp ids are left
        // out.
        bool inControlBlock = id >= special.endOfText && id < special.timestampBegin;
        if (!inControlBlock && id < special.timestampBegin) special.otherSpecial.push_back(id);
    }

    // The control ids come from both files: either may be the wrong one.
    const std::int32_t controls[] = {special.startOfTranscript, special.transcribe, special.noSpeech, special.noTimestamps};
    // A control id below endOfText would pass isText, so decodeText would emit it as text; an id
    // equal to endOfText would collide with it. Since the ids come from both files, the error
    // names both.
    for (std::int32_t id : controls)
        if (id <= special.endOfText)
            throw TokenizerError(files.tokenizer.string() + " and " + files.generationConfig.string() + " place control token "
                                     + std::to_string(id) + " before end-of-text",
                                 {files.tokenizer, files.generationConfig});
    return result;
}

std::optional<std::int32_t> Tokenizer::languageToken(std::string_view code) const {
    for (const auto& [languageCode, id] : special_.languages)
        if (languageCode == code) return id;
    return std::nullopt;
}

std::string Tokenizer::tokenBytes(std::int32_t id) const {
    // Negative ids and ids past the table yield an empty string, the same as a gap the files left
    // unnamed.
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
