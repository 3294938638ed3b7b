// Loading a checkpoint: every damaged or foreign file gives a WhisperModelError
// that names what is wrong, and a valid file loads whatever its alignment.
#include "TestSupport.h"
#include "SafetensorsFile.h"

#include "whisper/LogMel.h"
#include "whisper/WhisperModel.h"
#include "whisper/WhisperModelError.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace talvoro::whisper::test {
namespace {

using nlohmann::json;

using Safetensors = talvoro::test::SafetensorsParts;
using talvoro::test::readSafetensorsParts;
using talvoro::test::writeRawSafetensors;
using talvoro::test::writeSafetensorsParts;

// One valid tiny F32 checkpoint per test process, copied per case.
const fs::path& validCheckpoint() {
    // Static, so the folder and the checkpoint last until the process exits. The lambda runs once,
    // on the first call, and builds the checkpoint inside dir.
    static TempFolder dir;
    static const fs::path folder = [] {
        const auto f = dir.path() / "valid";
        makeCheckpoint(f, "--dtype f32 --encoder-layers 1 --decoder-layers 2");
        return f;
    }();
    return folder;
}

// One parameter of DamagedCheckpoint: a way to damage a copied checkpoint folder and the text the
// resulting error must contain.
struct DamageCase {
    const char* name;
    std::function<void(const fs::path& folder)> damage;
    const char* reasonPart;   // the error must name this
};

// Lets gtest print a case by its name in failure output.
std::ostream& operator<<(std::ostream& os, const DamageCase& c) { return os << c.name; }

// Round-trips model.safetensors through the parts helpers, so a case changes only the header JSON
// or the data, and the header is padded again to a multiple of 8.
void editTensors(const fs::path& folder, const std::function<void(Safetensors&)>& edit) {
    auto file = readSafetensorsParts(folder / "model.safetensors");
    edit(file);
    writeSafetensorsParts(folder / "model.safetensors", file);
}

void editConfig(const fs::path& folder, const std::function<void(json&)>& edit) {
    std::ifstream in(folder / "config.json");
    json config = json::parse(in);
    // Closed before the same file is opened again and truncated for writing.
    in.close();
    edit(config);
    std::ofstream(folder / "config.json", std::ios::trunc) << config.dump();
}

class DamagedCheckpoint : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedCheckpoint, IsRefusedWithAReasonNamingTheFault) {
    TempFolder dir;
    const auto folder = dir.path() / "model";
    // Each case damages its own copy, so the shared checkpoint stays valid for every other case.
    fs::copy(validCheckpoint(), folder);
    GetParam().damage(folder);
    try {
        // A load that returns fails the test. Any exception other than WhisperModelError escapes
        // the catch, and gtest reports it as a failure.
        WhisperModel::load(folder);
        FAIL() << "loaded a damaged checkpoint";
    } catch (const WhisperModelError& e) {
        // Both the technical reason and the message meant for the user must carry the expected
        // text.
        EXPECT_NE(e.reason().find(GetParam().reasonPart), std::string::npos) << e.reason();
        EXPECT_NE(e.userMessage().find(GetParam().reasonPart), std::string::npos);
    }
}

// The last argument names each instance after its case, so a failure reads as
// Cases/DamagedCheckpoint.IsRefusedWithAReasonNamingTheFault/MissingTensor.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedCheckpoint,
    ::testing::Values(
        DamageCase{"MissingTensor",
                   [](const fs::path& f) {
                       // Under another name, so the file itself stays whole.
                       editTensors(f, [](Safetensors& s) {
                           // The entry is copied before it is erased, so its bytes still belong to
                           // a tensor and only the expected name is missing.
                           s.header["model.decoder.layers.1.fc2.b"] = s.header["model.decoder.layers.1.fc2.bias"];
                           s.header.erase("model.decoder.layers.1.fc2.bias");
                       });
                   },
                   "tensor model.decoder.layers.1.fc2.bias is missing"},
        DamageCase{"TransposedShape",
                   [](const fs::path& f) {
                       editTensors(f, [](Safetensors& s) {
                           // The stored shape is [128, 64]. Swapping it keeps the element count
                           // and byte size, so only the shape check can catch it.
                           s.header["model.encoder.layers.0.fc1.weight"]["shape"] = {64, 128};
                       });
                   },
                   "tensor model.encoder.layers.0.fc1.weight has shape [64, 128], expected [128, 64]"},
        DamageCase{"ShapeDisagreesWithBytes",
                   [](const fs::path& f) {
                       editTensors(f, [](Safetensors& s) {
                           // The bias holds 64 F32 values, 256 bytes, and a shape of 65 needs 4
                           // more, 260.
                           s.header["model.encoder.conv1.bias"]["shape"] = {65};
                       });
                   },
                   "model.encoder.conv1.bias holds 256 bytes, its shape needs 260"},
        DamageCase{"OffsetsPastTheEnd",
                   [](const fs::path& f) {
                       editTensors(f, [](Safetensors& s) {
                           auto& entry = s.header["model.decoder.layer_norm.bias"];
                           // The span runs from 4 bytes before the data's end to 252 past it. That
                           // is 256 bytes, the tensor's size, so only the bounds check fails.
                           entry["data_offsets"] = {s.data.size() - 4, s.data.size() + 252};
                       });
                   },
                   "model.decoder.layer_norm.bias lies outside the file's data"},
        DamageCase{"UnsupportedType",
                   [](const fs::path& f) {
                       editTensors(f, [](Safetensors& s) {
                           auto& entry = s.header["model.decoder.embed_positions.weight"];
                           // The expected reasons differ: "has type I32" for this dtype, against
                           // "unknown dtype Q4" for the next case.
                           entry["dtype"] = "I32";
                       });
                   },
                   "model.decoder.embed_positions.weight has type I32"},
        DamageCase{"UnknownType",
                   [](const fs::path& f) {
                       editTensors(f, [](Safetensors& s) { s.header["model.encoder.conv2.bias"]["dtype"] = "Q4"; });
                   },
                   "model.encoder.conv2.bias has unknown dtype Q4"},
        DamageCase{"HeaderLongerThanFile",
                   [](const fs::path& f) {
                       auto s = readSafetensorsParts(f / "model.safetensors");
                       // A stored length of 2^40, 1099511627776, with the real header text and no
                       // data, far more than the file holds.
                       writeRawSafetensors(f / "model.safetensors", 1ull << 40, s.header.dump(), "");
                   },
                   "header length 1099511627776 exceeds the file"},
        DamageCase{"HeaderNotJson",
                   [](const fs::path& f) { writeRawSafetensors(f / "model.safetensors", 10, "{\"a\": [1,", "xxxxxxxx"); },
                   "header is not valid JSON"},
        DamageCase{"TooShort",
                   [](const fs::path& f) { std::ofstream(f / "model.safetensors", std::ios::trunc) << "abc"; },
                   "too short"},
        DamageCase{"NoWeightsFile", [](const fs::path& f) { fs::remove(f / "model.safetensors"); },
                   "model.safetensors is missing"},
        DamageCase{"TensorsOverlap",
                   [](const fs::path& f) {
                       // The decoder's final layer norm has a weight and a bias of the same shape,
                       // so sizes still agree and only the overlap is wrong.
                       editTensors(f, [](Safetensors& s) {
                           // Two tensors of one shape read the same bytes; the
                           // other's bytes then belong to no tensor.
                           s.header["model.decoder.layer_norm.bias"]["data_offsets"] =
                               s.header["model.decoder.layer_norm.weight"]["data_offsets"];
                       });
                   },
                   "overlaps another tensor"},
        DamageCase{"BytesBelongToNoTensor",
                   [](const fs::path& f) {
                       // 64 zero bytes appended after the last tensor, while every offset stays
                       // valid.
                       editTensors(f, [](Safetensors& s) { s.data += std::string(64, '\0'); });
                   },
                   "the last 64 bytes of data belong to no tensor"},
        DamageCase{"WeightsFileIsAFolder",
                   [](const fs::path& f) {
                       fs::remove(f / "model.safetensors");
                       // A folder stands where the file should be, and the reason need only name
                       // the file.
                       fs::create_directory(f / "model.safetensors");
                   },
                   "model.safetensors"},
        DamageCase{"ConfigFieldMissing",
                   [](const fs::path& f) { editConfig(f, [](json& c) { c.erase("decoder_ffn_dim"); }); },
                   "no integer field \"decoder_ffn_dim\""},
        DamageCase{"ConfigHeadsDoNotDivide",
                   [](const fs::path& f) { editConfig(f, [](json& c) { c["encoder_attention_heads"] = 5; }); },
                   "not divisible"},
        DamageCase{"ConfigDisagreesWithTensors",
                   [](const fs::path& f) { editConfig(f, [](json& c) { c["num_mel_bins"] = 128; }); },
                   "tensor model.encoder.conv1.weight has shape [64, 80, 3], expected [64, 128, 3]"},
        DamageCase{"ConfigNotJson",
                   [](const fs::path& f) { std::ofstream(f / "config.json", std::ios::trunc) << "{\"d_model\": "; },
                   "config.json is not valid JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckpointLoading, UnalignedTensorsGiveTheSameModel) {
    // The format does not align tensor data; a header padded to an odd
    // length misaligns every F32 tensor.
    TempFolder dir;
    const auto folder = dir.path() / "model";
    fs::copy(validCheckpoint(), folder);
    // misalignBy 1 puts one extra space after the padding, so the data starts one byte past a
    // multiple of 8.
    writeSafetensorsParts(folder / "model.safetensors", readSafetensorsParts(folder / "model.safetensors"), 1);

    auto aligned = WhisperModel::load(validCheckpoint());
    auto unaligned = WhisperModel::load(folder);
    // Every field of the config must compare equal.
    EXPECT_EQ(aligned->config(), unaligned->config());
    const auto mel = computeLogMel(testSignal(3.0), 80);
    std::vector<float> window(80 * kWindowFrames);
    // The window starting at frame 0 of 3 s of test signal, as 80 mel bins in a buffer of 80 *
    // kWindowFrames values.
    copyMelWindow(mel, 0, window);
    // Exact equality: unaligned reading must not change a single value.
    EXPECT_EQ(aligned->encode(window.data()), unaligned->encode(window.data()));
    const std::vector<std::int32_t> prompt = {50258, 50259, 50359};
    // The same three prompt ids go to a fresh window of each model, and the logits must match
    // exactly.
    EXPECT_EQ(aligned->openWindow(window.data())->feed(prompt), unaligned->openWindow(window.data())->feed(prompt));
}

// Loading returns before the weights are in memory; a background warm-up
// brings them in and readies a window's buffers. A model dropped at once must
// stop that warm-up before its mapping goes, and a window opened while the
// warm-up runs must see the same weights as any later one.
TEST(CheckpointLoading, WarmUpNeitherOutlivesTheModelNorChangesResults) {
    // Twenty models are dropped right after loading, each while its warm-up may still be running.
    for (int i = 0; i < 20; ++i)
        WhisperModel::load(validCheckpoint()).reset();

    const auto mel = computeLogMel(testSignal(3.0), 80);
    std::vector<float> window(80 * kWindowFrames);
    copyMelWindow(mel, 0, window);
    const std::vector<std::int32_t> prompt = {50258, 50259, 50359};
    auto model = WhisperModel::load(validCheckpoint());
    // This window may open while the warm-up still runs, and the later window and encoding must
    // match its results exactly.
    const auto firstLogits = model->openWindow(window.data())->feed(prompt);
    const auto firstEncoded = model->encode(window.data());
    EXPECT_EQ(model->openWindow(window.data())->feed(prompt), firstLogits);
    EXPECT_EQ(model->encode(window.data()), firstEncoded);
}

TEST(CheckpointLoading, ReportsConfigAndStoredBytes) {
    auto model = WhisperModel::load(validCheckpoint());
    EXPECT_EQ(model->config().dModel, 64);
    EXPECT_EQ(model->config().encoderLayers, 1);
    EXPECT_EQ(model->config().decoderLayers, 2);
    EXPECT_EQ(model->config().maxTargetPositions, 448);
    EXPECT_EQ(model->melBins(), 80);
    EXPECT_EQ(model->vocabularySize(), 51865);
    // Stored bytes leave out at least the 8-byte length and the header. They must not exceed the
    // file size, yet stay above 99 % of it (integer division).
    const auto fileBytes = fs::file_size(validCheckpoint() / "model.safetensors");
    EXPECT_LE(model->storedWeightBytes(), fileBytes);
    EXPECT_GT(model->storedWeightBytes(), fileBytes * 99 / 100);
}

} // namespace
} // namespace talvoro::whisper::test
