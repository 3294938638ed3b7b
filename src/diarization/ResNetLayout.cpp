/*
 * Builds the list of tensor names and shapes the speaker network reads once, on first use: the
 * stem convolution and its batch norm, then every block of the four residual layers, then the
 * final projection.
 */
#include "diarization/ResNetLayout.h"

namespace talvoro::diarization::resnet {
namespace {

void addBatchNorm(std::vector<ExpectedTensor>& out, const std::string& name, int channels) {
    for (const char* part : {"weight", "bias", "running_mean", "running_var"})
        out.push_back({name + "." + part, {channels}});
}

std::vector<ExpectedTensor> build() {
    std::vector<ExpectedTensor> out;
    out.push_back({"conv1.weight", {kStemChannels, 1, 3, 3}});
    addBatchNorm(out, "bn1", kStemChannels);
    int in = kStemChannels;
    for (std::size_t layer = 0; layer < kBlocks.size(); ++layer) {
        const int channels = kChannels[layer];
        for (int block = 0; block < kBlocks[layer]; ++block) {
            const std::string base = "layer" + std::to_string(layer + 1) + "." + std::to_string(block) + ".";
            out.push_back({base + "conv1.weight", {channels, in, 3, 3}});
            addBatchNorm(out, base + "bn1", channels);
            out.push_back({base + "conv2.weight", {channels, channels, 3, 3}});
            addBatchNorm(out, base + "bn2", channels);
            // Only the first block of layers 2 to 4 changes the channel count (32 to 64, 64 to
            // 128, 128 to 256), so only those blocks get a shortcut; `in` then follows the block's
            // channels.
            if (in != channels) {
                out.push_back({base + "shortcut.0.weight", {channels, in, 1, 1}});
                addBatchNorm(out, base + "shortcut.1", channels);
            }
            in = channels;
        }
    }
    out.push_back({"seg_1.weight", {kEmbedding, kStatistics}});
    out.push_back({"seg_1.bias", {kEmbedding}});
    return out;
}

} // namespace

const std::vector<ExpectedTensor>& expectedTensors() {
    // A function-local static is built on the first call, once even when calls come at the same
    // time, and every caller then shares the same table.
    static const std::vector<ExpectedTensor> table = build();
    return table;
}

} // namespace talvoro::diarization::resnet
