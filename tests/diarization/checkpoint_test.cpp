// The checkpoint reader on well-formed and hostile files: every malformed or
// dangerous input is a typed error, nothing in a file is ever run, and the
// network's tensors are found whatever wraps them.
#include "diarization/CheckpointFile.h"
#include "diarization/SpeakerEmbeddingModel.h"
#include "diarization/SpeakerModelError.h"
#include "support/SpeakerModelFiles.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace talvoro::diarization {
namespace {

using test::PickleWriter;
using Kind = SpeakerModelError::Kind;
namespace fs = std::filesystem;

// Fixture giving each test its own temporary folder, plus helpers that write a zip checkpoint and
// report which SpeakerModelError kind loading it raises.
class Checkpoints : public testing::Test {
protected:

    // The pickle is always the first entry, "model/data.pkl", before any extra entries; every call
    // rewrites the same "model.bin".
    fs::path archive(const std::string& pickle, std::vector<std::pair<std::string, std::string>> extra = {}) {
        extra.insert(extra.begin(), {"model/data.pkl", pickle});
        const fs::path file = folder_.path() / "model.bin";
        test::writeZip(file, extra);
        return file;
    }

    // Goes through a full model load. If the file loads, the test fails, and the returned kind is
    // only a fallback.
    static Kind kindOf(const fs::path& file) {
        try {
            (void)SpeakerEmbeddingModel::load(file);
        } catch (const SpeakerModelError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "the file loaded";
        return Kind::unreadable;
    }

    const talvoro::test::TempFolder folder_{"talvoro-checkpoint"};
};

TEST_F(Checkpoints, CodeNamedInThePickleIsRefusedAndNeverRun) {
    // This marker can only appear if a pickle's command actually ran.
    const fs::path marker = folder_.path() / "ran";
    const std::string command = "touch " + marker.string();
    // Each pickle names a callable and applies it to arguments with REDUCE. The STACK_GLOBAL case
    // takes the module and name from strings on the stack, and the last hides the call as a dict
    // value.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"os.system", PickleWriter().global("os", "system").mark().text(command).tuple().reduce().finish()},
        {"posix.system", PickleWriter().global("posix", "system").mark().text(command).tuple().reduce().finish()},
        {"builtins.eval", PickleWriter().global("builtins", "eval").mark().text("print(1)").tuple().reduce().finish()},
        {"builtins.exec", PickleWriter().global("__builtin__", "exec").mark().text("x").tuple().reduce().finish()},
        {"subprocess via STACK_GLOBAL",
         PickleWriter().text("subprocess").text("check_call").op(0x93).mark().text(command).tuple().reduce().finish()},
        // Hidden inside an otherwise valid state dict's wrapper.
        {"os.system beside tensors", PickleWriter().emptyDict().mark().text("hook").global("os", "system").mark()
                                         .text(command).tuple().reduce().setItems().finish()},
    };
    for (const auto& [name, pickle] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(kindOf(archive(pickle)), Kind::forbiddenCode);
        // Refusal alone is not enough: the marker's absence shows the call never ran.
        EXPECT_FALSE(fs::exists(marker));
    }
}

TEST_F(Checkpoints, MalformedArchivesAndPicklesAreTypedErrors) {
    // One 2x2 float tensor "w" over storage "0" of 4 elements, offset 0, strides {2, 1}; that
    // needs 16 bytes, which fourFloats supplies.
    const std::string tensorPickle =
        PickleWriter().orderedDict().mark().text("w").tensor("0", 4, 0, {2, 2}, {2, 1}).setItems().finish();
    const std::string fourFloats(16, '\0');
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        Kind kind;
    };
    // Bounds in the cases below, worked out: 12 bytes hold only 3 floats; shape {3, 2} needs 6
    // elements; offset 4 is past index 3; 2^40 times 2^40 overflows int64; and INT64_MAX elements
    // times 4 bytes overflows too.
    const std::vector<Case> cases = {
        {"entry climbing out", {{"model/data.pkl", tensorPickle}, {"model/../../evil", "x"}}, Kind::unsafeArchive},
        {"absolute entry", {{"model/data.pkl", tensorPickle}, {"/etc/evil", "x"}}, Kind::unsafeArchive},
        {"no pickle", {{"model/other", "x"}}, Kind::badArchive},
        {"truncated pickle", {{"model/data.pkl", tensorPickle.substr(0, tensorPickle.size() / 2)}, {"model/data/0", fourFloats}},
         Kind::badPickle},
        {"pickle without STOP", {{"model/data.pkl", tensorPickle.substr(0, tensorPickle.size() - 1)}, {"model/data/0", fourFloats}},
         Kind::badPickle},
        {"unknown opcode", {{"model/data.pkl", PickleWriter().op(0xff).finish()}}, Kind::badPickle},
        {"memo never written", {{"model/data.pkl", PickleWriter().op('h').op(7).finish()}}, Kind::badPickle},
        {"storage missing", {{"model/data.pkl", tensorPickle}}, Kind::badArchive},
        {"storage truncated", {{"model/data.pkl", tensorPickle}, {"model/data/0", std::string(12, '\0')}}, Kind::badTensor},
        {"shape past the storage",
         {{"model/data.pkl", PickleWriter().orderedDict().mark().text("w").tensor("0", 4, 0, {3, 2}, {2, 1}).setItems().finish()},
          {"model/data/0", fourFloats}},
         Kind::badTensor},
        {"offset past the storage",
         {{"model/data.pkl", PickleWriter().orderedDict().mark().text("w").tensor("0", 4, 4, {1}, {1}).setItems().finish()},
          {"model/data/0", fourFloats}},
         Kind::badTensor},
        {"sizes that overflow",
         {{"model/data.pkl", PickleWriter().orderedDict().mark().text("w")
                                 .tensor("0", 4, 0, {std::int64_t(1) << 40, std::int64_t(1) << 40}, {std::int64_t(1) << 40, 1})
                                 .setItems().finish()},
          {"model/data/0", fourFloats}},
         Kind::badTensor},
        {"negative stride",
         {{"model/data.pkl", PickleWriter().orderedDict().mark().text("w").tensor("0", 4, 3, {4}, {-1}).setItems().finish()},
          {"model/data/0", fourFloats}},
         Kind::badTensor},
        {"storage count that overflows",
         {{"model/data.pkl", PickleWriter().orderedDict().mark().text("w").tensor("0", INT64_MAX, 0, {1}, {1}).setItems().finish()},
          {"model/data/0", fourFloats}},
         Kind::badTensor},
        {"unknown dtype",
         {{"model/data.pkl", PickleWriter().orderedDict().mark().text("w").tensor("0", 4, 0, {4}, {1}, "ComplexDoubleStorage").setItems().finish()},
          {"model/data/0", fourFloats}},
         Kind::badTensor},
        {"storage key with a path",
         {{"model/data.pkl", PickleWriter().orderedDict().mark().text("w").tensor("../0", 4, 0, {4}, {1}).setItems().finish()}},
         Kind::unsafeArchive},
        // Lists nested 1200 deep: past the depth any checkpoint needs.
        {"containers nested too deep", {{"model/data.pkl", test::nestedListsPickle(2400)}}, Kind::badPickle},
        // 200 KB of pickle that would build hundreds of thousands of values.
        {"a pickle past the memory budget", {{"model/data.pkl", test::nestedListsPickle(200'000)}}, Kind::badPickle},
    };
    // readCheckpointTensors is called directly, so archive and pickle errors are checked apart
    // from the network's own shape checks; each error must carry a message for the user.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder_.path() / "case.bin";
        test::writeZip(file, c.entries);
        try {
            (void)readCheckpointTensors(file);
            ADD_FAILURE() << "read without error";
        } catch (const SpeakerModelError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.reason();
            EXPECT_FALSE(e.userMessage().empty());
        }
    }
    // Not an archive at all, and a file that is not there.
    std::ofstream(folder_.path() / "plain.bin") << "just some text, no zip";
    EXPECT_EQ(kindOf(folder_.path() / "plain.bin"), Kind::badArchive);
    EXPECT_EQ(kindOf(folder_.path() / "absent.bin"), Kind::unreadable);
    // A file far larger than any checkpoint is refused before it is read
    // (a sparse file: nothing is written to disk).
    { std::ofstream(folder_.path() / "huge.bin") << "PK"; }
    // 3 GiB, left sparse; it must be refused from its size alone.
    fs::resize_file(folder_.path() / "huge.bin", std::uintmax_t(3) << 30);
    EXPECT_EQ(kindOf(folder_.path() / "huge.bin"), Kind::badArchive);
}

TEST_F(Checkpoints, NestingBuiltBehindTheDepthCountIsReadAndFreedWithoutRecursion) {
    // Lists placed in the memo first and filled afterwards, each with the
    // next: 60000 levels that the count at filling time never sees. Reading
    // and freeing them must not recurse once per level.
    PickleWriter w;
    const std::uint32_t lists = 60000;
    // A 4-byte memo index in the machine's byte order, following the 0x6a opcode.
    const auto index = [](std::uint32_t i) { return std::string(reinterpret_cast<const char*>(&i), 4); };
    for (std::uint32_t i = 0; i < lists; ++i) w.op(']').op(0x94).op(0x30);   // EMPTY_LIST MEMOIZE POP
    for (std::uint32_t i = 0; i + 1 < lists; ++i)
        w.op(0x6a).raw(index(i)).op(0x6a).raw(index(i + 1)).op('a').op(0x30);   // memo[i].append(memo[i + 1])
    // The result is memo[0], top of a 60000-deep chain of lists with no tensors in it.
    w.op(0x6a).raw(index(0));
    const fs::path file = archive(w.finish());
    std::vector<TensorMap> maps;
    ASSERT_NO_THROW(maps = readCheckpointTensors(file));
    // A pickle with no tensors gives an empty list, not an error.
    EXPECT_TRUE(maps.empty());
}

TEST_F(Checkpoints, StridedTensorsAreReadInShapeOrder) {
    // A [2, 3] view with transposed strides over the storage 0..5.
    const std::vector<float> storage = {0, 1, 2, 3, 4, 5};
    std::string bytes(24, '\0');
    std::memcpy(bytes.data(), storage.data(), 24);
    // "t" reads element (i, j) at i + 2j, giving rows 0 2 4 and 1 3 5; "u" starts at offset 1 with
    // stride 3, giving 1 and 4. Both share storage "7".
    const fs::path file = archive(
        PickleWriter().orderedDict().mark().text("t").tensor("7", 6, 0, {2, 3}, {1, 2}).text("u").tensor("7", 6, 1, {2}, {3})
            .setItems().finish(),
        {{"model/data/7", bytes}});
    const auto maps = readCheckpointTensors(file);
    // One dict in the pickle gives one tensor map.
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].at("t").read(), (std::vector<float>{0, 2, 4, 1, 3, 5}));
    EXPECT_EQ(maps[0].at("u").read(), (std::vector<float>{1, 4}));
}

TEST_F(Checkpoints, TheNetworkIsFoundInAnyFolderAndUnderAnyPrefix) {
    // The tensors carry the prefix "model.backbone.resnet." and sit in an archive folder named
    // "some_folder-name"; the loader must still find them.
    const auto tensors = test::randomSpeakerTensors(3, "model.backbone.resnet.");
    test::writeTorchCheckpoint(folder_.path() / "odd.bin", tensors, "some_folder-name");
    const auto model = SpeakerEmbeddingModel::load(folder_.path() / "odd.bin");
    std::vector<float> samples(24000);
    // 24000 samples of two summed sines scaled by 0.1; the embedding must have 256 finite values.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * float(std::sin(0.05 * double(i)) + std::sin(0.31 * double(i)));
    const auto embedding = model->embedSamples(samples);
    ASSERT_EQ(embedding.size(), 256u);
    for (float v : embedding) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(Checkpoints, AMissingOrMisshapenTensorIsNamed) {
    auto tensors = test::randomSpeakerTensors(4);
    auto missing = tensors;
    // Without this one tensor, the load must fail as missingTensor and name it.
    std::erase_if(missing, [](const test::NamedTensor& t) { return t.name == "resnet.layer3.2.conv1.weight"; });
    test::writeTorchCheckpoint(folder_.path() / "missing.bin", missing);
    try {
        (void)SpeakerEmbeddingModel::load(folder_.path() / "missing.bin");
        ADD_FAILURE() << "loaded without a tensor";
    } catch (const SpeakerModelError& e) {
        EXPECT_EQ(e.kind(), Kind::missingTensor);
        EXPECT_NE(e.reason().find("resnet.layer3.2.conv1.weight"), std::string::npos) << e.reason();
    }
    for (auto& t : tensors)
        if (t.name == "resnet.seg_1.weight") t.shape = {5120, 256};
    test::writeTorchCheckpoint(folder_.path() / "misshapen.bin", tensors);
    try {
        (void)SpeakerEmbeddingModel::load(folder_.path() / "misshapen.bin");
        ADD_FAILURE() << "loaded a misshapen tensor";
    } catch (const SpeakerModelError& e) {
        EXPECT_EQ(e.kind(), Kind::misshapenTensor);
        EXPECT_NE(e.reason().find("resnet.seg_1.weight"), std::string::npos) << e.reason();
    }
}

} // namespace
} // namespace talvoro::diarization
