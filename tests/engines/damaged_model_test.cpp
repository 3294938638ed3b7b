// Models whose files are damaged on disk, loaded through the programs' own
// loaders: every kind of damage answers within seconds with an error naming
// the model and the file; the damaged file leaves this program's model folder
// and nothing else does (not a file that loads, not what a link points to,
// not a folder elsewhere); and the model counts as not downloaded, so its
// next use downloads it again.
#include "engines/Diarizer.h"
#include "engines/Transcriber.h"
#include "models/ModelStore.h"

#include "Files.h"
#include "SafetensorsFile.h"
#include "TempDataFolder.h"
#include "core/Defaults.h"
#include "core/RegularFile.h"
#include "support/SpeakerModelFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace talvoro::engines {
namespace {

namespace fs = std::filesystem;
using models::WhisperModelTier;
namespace Store = models::ModelStore;
// The fixture folder is fixed at build time by TALVORO_ENGINES_FIXTURES.
const fs::path fixtures = TALVORO_ENGINES_FIXTURES;

using Damage = std::function<void(const fs::path& file)>;

// Puts a named pipe in the file's place. Opening it for reading blocks until a writer appears, so
// a loader that opened it would hang. ASSERT_EQ here returns only from this helper, not from the
// test.
void fifo(const fs::path& file) {
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
}
// Replaces the file with a link to an endless file. The test later checks that /dev/zero survives,
// so removal must take the link and not its target.
void zeroLink(const fs::path& file) {
    fs::remove(file);
    fs::create_symlink("/dev/zero", file);
}
// Replaces the file with a folder holding a file, so only a recursive removal clears the entry.
void folder(const fs::path& file) {
    fs::remove(file);
    test::writeFile(file / "inside", "x");
}
void webPage(const fs::path& file) {
    test::writeFile(file, "<!DOCTYPE html>\n<html><head><title>Blocked</title></head><body>Access denied</body></html>\n");
}
// A sparse file just past the cap of a model's JSON documents.
void pastTheCap(const fs::path& file) {
    test::writeFile(file, "{\"a\": 1}");
    // Only the first eight bytes are JSON; the rest, up to modelDocumentLimit + 1 bytes, reads as
    // zeros.
    fs::resize_file(file, modelDocumentLimit + 1);
}
// The file stays valid JSON but has no tokens in its vocabulary.
void emptyVocabulary(const fs::path& file) {
    auto tokenizer = nlohmann::json::parse(test::readFile(file));
    tokenizer["model"]["vocab"] = nlohmann::json::object();
    test::writeFile(file, tokenizer.dump());
}
// The bias gets the weight's byte range, so two tensors overlap in the data.
void overlappingTensors(const fs::path& file) {
    auto parts = test::readSafetensorsParts(file);
    parts.header["model.decoder.layer_norm.bias"]["data_offsets"] = parts.header["model.decoder.layer_norm.weight"]["data_offsets"];
    test::writeSafetensorsParts(file, parts);
}

// Runs `load` on a thread of its own and fails the test, rather than hang
// it, when it has not answered within a minute.
std::string failureOf(const std::function<void()>& load) {
    // The promise lives in a shared_ptr so the detached thread can still set it after failureOf
    // has given up waiting.
    auto done = std::make_shared<std::promise<std::string>>();
    auto answer = done->get_future();
    std::thread([load, done] {
        try {
            load();
            done->set_value("no error");
        } catch (const models::DamagedModelError& e) {
            done->set_value(e.userMessage() + "\n" + e.diagnostic());
        } catch (const std::exception& e) {
            done->set_value(std::string("another error: ") + e.what());
        }
    }).detach();
    // One minute bounds any hang, whether from a FIFO or from an endless link.
    if (answer.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        ADD_FAILURE() << "the load did not answer within a minute";
        // _Exit runs no destructors, so this test's temporary folder is left behind.
        std::_Exit(1);   // a hung thread would keep the process alive
    }
    return answer.get();
}

// data_ resets the XDG variables before each test body runs, giving every test empty data and
// configuration folders.
class DamagedModel : public testing::Test {
protected:
    // A copy of the tiny checkpoint as a download of the small tier.
    fs::path installWhisper() {
        const fs::path variant = Store::variantFolder(WhisperModelTier::small);
        fs::create_directories(variant.parent_path());
        // Without overwrite options, fs::copy errors on files that already exist, so each case
        // removes the variant when it is done.
        fs::copy(fixtures / "tiny-model", variant, fs::copy_options::recursive);
        EXPECT_TRUE(Store::isDownloaded(WhisperModelTier::small));
        return variant;
    }

    test::TempDataFolder data_;
};

TEST_F(DamagedModel, EachDamagedWhisperFileIsNamedRemovedAndTheTierIsNoLongerDownloaded) {
    struct Case {
        const char* file;
        const char* damage;
        Damage apply;
        const char* diagnostic;   // the loader's own case stays the reply
    };
    // Each case names the error kind it expects. Damage to the weights or config.json gives
    // invalidModel, and damage to tokenizer.json or generation_config.json gives tokenizerError.
    const Case cases[] = {
        {"model.safetensors", "a web page", webPage, "invalidModel("},
        {"model.safetensors", "a FIFO", fifo, "invalidModel("},
        {"model.safetensors", "a link to /dev/zero", zeroLink, "invalidModel("},
        {"model.safetensors", "a folder", folder, "invalidModel("},
        {"model.safetensors", "overlapping tensors", overlappingTensors, "invalidModel("},
        {"tokenizer.json", "a web page", webPage, "tokenizerError("},
        {"tokenizer.json", "a FIFO", fifo, "tokenizerError("},
        {"tokenizer.json", "a link to /dev/zero", zeroLink, "tokenizerError("},
        {"tokenizer.json", "a file past the cap", pastTheCap, "tokenizerError("},
        {"tokenizer.json", "an empty vocabulary", emptyVocabulary, "tokenizerError("},
        {"generation_config.json", "a FIFO", fifo, "tokenizerError("},
        {"generation_config.json", "a folder", folder, "tokenizerError("},
        {"config.json", "a folder", folder, "invalidModel("},
        {"config.json", "a link to /dev/zero", zeroLink, "invalidModel("},
        {"config.json", "a file past the cap", pastTheCap, "invalidModel("},
    };
    // Each case starts from a fresh copy, damages one file, and snapshots every other required
    // entry. This lets the checks below prove that only the damaged entry changed.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + c.damage);
        const fs::path variant = installWhisper();
        c.apply(variant / c.file);
        std::map<std::string, std::string> others;
        for (const char* entry : Store::requiredEntries)
            if (std::string(entry) != c.file) others[entry] = test::readFile(variant / entry);

        Transcriber transcriber;
        const std::string failure = failureOf([&] { transcriber.prepareModel(WhisperModelTier::small); });
        EXPECT_NE(failure.find("The speech recognition model \u201Csmall\u201D is damaged: "), std::string::npos) << failure;
        EXPECT_NE(failure.find(std::string("The damaged file \u201C") + c.file
                               + "\u201D was removed; the next transcription downloads it again."),
                  std::string::npos) << failure;
        EXPECT_NE(failure.find(c.diagnostic), std::string::npos) << failure;

        std::error_code ec;
        // symlink_status does not follow links, so a leftover link to /dev/zero still counts as
        // staying; the error_code keeps a missing entry from throwing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(variant / c.file, ec))) << "the damaged entry stayed";
        for (const auto& [entry, bytes] : others) EXPECT_EQ(test::readFile(variant / entry), bytes) << entry << " was touched";
        // The link's target must survive the link's removal.
        EXPECT_TRUE(fs::exists("/dev/zero"));
        EXPECT_FALSE(Store::isDownloaded(WhisperModelTier::small));
        fs::remove_all(variant);
    }
}

TEST_F(DamagedModel, WeightsThatDisagreeWithTheirConfigurationTakeBothFilesAndNothingElse) {
    const fs::path variant = installWhisper();
    auto config = nlohmann::json::parse(test::readFile(variant / "config.json"));
    // Only the mel-bin count changes and the weights are left as copied, so the mismatch
    // implicates the two files together.
    config["num_mel_bins"] = 128;
    test::writeFile(variant / "config.json", config.dump());
    const std::string tokenizer = test::readFile(variant / "tokenizer.json");

    Transcriber transcriber;
    const std::string failure = failureOf([&] { transcriber.prepareModel(WhisperModelTier::small); });
    EXPECT_NE(failure.find("The damaged files \u201Cconfig.json\u201D and \u201Cmodel.safetensors\u201D were removed; "
                           "the next transcription downloads them again."),
              std::string::npos) << failure;
    EXPECT_FALSE(fs::exists(variant / "config.json"));
    EXPECT_FALSE(fs::exists(variant / "model.safetensors"));
    EXPECT_EQ(test::readFile(variant / "tokenizer.json"), tokenizer);
    EXPECT_FALSE(Store::isDownloaded(WhisperModelTier::small));
}

TEST_F(DamagedModel, AFolderOutsideTheModelFoldersIsOnlyForgottenNeverTouched) {
    const fs::path elsewhere = data_.root() / "my-models" / "small";
    fs::create_directories(elsewhere.parent_path());
    fs::copy(fixtures / "tiny-model", elsewhere, fs::copy_options::recursive);
    webPage(elsewhere / "model.safetensors");
    // Points the tier's folder setting at a copy outside the model folders. The damaged weights
    // there must be reported, the folder left exactly as folderTree saw it, and the tier must no
    // longer read as downloaded.
    Defaults::set(Store::folderDefaultsKey(WhisperModelTier::small), elsewhere.string());
    const auto before = test::folderTree(elsewhere);
    ASSERT_TRUE(Store::isDownloaded(WhisperModelTier::small));

    Transcriber transcriber;
    const std::string failure = failureOf([&] { transcriber.prepareModel(WhisperModelTier::small); });
    EXPECT_NE(failure.find("is left as it is and no longer used; the next transcription downloads the model again"),
              std::string::npos) << failure;
    EXPECT_EQ(test::folderTree(elsewhere), before);
    EXPECT_FALSE(Store::isDownloaded(WhisperModelTier::small));
}

// Control case: an intact model loads, and its folder tree and downloaded state stay as they were.
TEST_F(DamagedModel, AModelThatLoadsKeepsEveryFile) {
    const fs::path variant = installWhisper();
    const auto before = test::folderTree(variant);
    Transcriber transcriber;
    EXPECT_EQ(failureOf([&] { transcriber.prepareModel(WhisperModelTier::small); }), "no error");
    EXPECT_EQ(test::folderTree(variant), before);
    EXPECT_TRUE(Store::isDownloaded(WhisperModelTier::small));
}

TEST_F(DamagedModel, ADamagedSpeakerNetworkIsNamedRemovedAndNoLongerDownloaded) {
    const fs::path network = Store::diarizerFolder() / "pytorch_model.bin";
    // The network counts as downloaded only while both its files are regular
    // files: anything else in the checkpoint's place reads as missing at
    // once, without being opened, and is fetched again.
    for (const Damage& notAFile : {Damage(fifo), Damage(zeroLink), Damage(folder)}) {
        // A fresh install comes before each damage, and the whole folder is removed afterwards so
        // the next install starts empty.
        diarization::test::installRandomSpeakerModel(Store::diarizerFolder(), 3);
        notAFile(network);
        EXPECT_FALSE(Diarizer::modelsDownloaded());
        fs::remove_all(Store::diarizerFolder());
    }
    // Both damages leave a regular file in the checkpoint's place, so they are checked through an
    // actual load rather than through modelsDownloaded alone.
    const struct {
        const char* damage;
        Damage apply;
    } cases[] = {
        {"a web page", webPage},
        {"a 40 MB pickle of nested lists", [](const fs::path& file) {
             // Writes a zip holding only data.pkl, whose pickle nests about twenty million lists.
             // The load must reject it as a damaged model within the minute that failureOf allows.
             diarization::test::writeZip(file, {{"archive/data.pkl", diarization::test::nestedListsPickle(40'000'000)}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        diarization::test::installRandomSpeakerModel(Store::diarizerFolder(), 3);
        // config.yaml is read first so the check below can prove that only the checkpoint was
        // removed.
        const std::string configuration = test::readFile(Store::diarizerFolder() / "config.yaml");
        c.apply(network);

        Diarizer diarizer;
        const std::string failure = failureOf([&] { diarizer.loadedModels(); });
        EXPECT_NE(failure.find("The speaker detection model is damaged: pytorch_model.bin"), std::string::npos) << failure;
        EXPECT_NE(failure.find("The damaged file \u201Cpytorch_model.bin\u201D was removed; the next transcription downloads it again."),
                  std::string::npos) << failure;
        EXPECT_NE(failure.find("invalidSpeakerModel("), std::string::npos) << failure;
        std::error_code ec;
        EXPECT_FALSE(fs::exists(fs::symlink_status(network, ec)));
        EXPECT_EQ(test::readFile(Store::diarizerFolder() / "config.yaml"), configuration);
        EXPECT_TRUE(fs::exists("/dev/zero"));
        EXPECT_FALSE(Diarizer::modelsDownloaded());
        fs::remove_all(Store::diarizerFolder());
    }
}

} // namespace
} // namespace talvoro::engines
