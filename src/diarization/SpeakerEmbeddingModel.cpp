/*
 * Loads a ResNet speaker-embedding network from checkpoint tensor maps and runs it on audio
 * windows. Loading finds the map that holds the network, reads each tensor through Tensors, which
 * checks its shape against the resnet layout, and folds every batch norm into its convolution.
 * Running transposes filterbank features into a one-channel image and passes it through convolve,
 * which does im2col plus a matrix product and then adds bias, residual and ReLU. It then pools the
 * mean and standard deviation over time and applies the linear layer. embedWindows spreads windows
 * over the pool, and each thread works in its own thread_local Scratch.
 */
#include "diarization/SpeakerEmbeddingModel.h"

#include "core/Cancelled.h"
#include "diarization/KaldiFbank.h"
#include "diarization/ResNetLayout.h"
#include "diarization/SpeakerModelError.h"
#include "compute/Gemm.h"
#include "compute/Kernels.h"
#include "compute/ThreadPool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace talvoro::diarization {
namespace {

using Kind = SpeakerModelError::Kind;

// Formats a shape for error messages: {256, 5120} gives "[256, 5120]" and an empty shape gives
// "[]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

// The prefix under which a map holds the network ("resnet." in the published
// checkpoint): the one before "conv1.weight" that also has "seg_1.weight".
std::optional<std::string> networkPrefix(const TensorMap& map) {
    static const std::string stem = "conv1.weight";
    for (const auto& [name, tensor] : map) {
        // Skips names that do not end in the stem; "resnet.conv1.weight" passes and leaves the
        // prefix "resnet.".
        if (name.size() < stem.size() || name.compare(name.size() - stem.size(), stem.size(), stem) != 0) continue;
        const std::string prefix = name.substr(0, name.size() - stem.size());
        // The prefix must be empty or end in '.', so a name such as "xconv1.weight" is not taken
        // as a prefix "x". The first match in the map's iteration order wins.
        if (prefix.empty() || prefix.back() == '.')
            if (map.count(prefix + "seg_1.weight")) return prefix;
    }
    return std::nullopt;
}

// Reads tensors under one prefix. It holds only a reference to the map, so it is used only inside
// fromTensors while the map is alive.
class Tensors {
public:
    Tensors(const TensorMap& map, std::string prefix) : map_(map), prefix_(std::move(prefix)) {}
    std::vector<float> get(const std::string& name) const {
        const auto found = map_.find(prefix_ + name);
        if (found == map_.end())
            throw SpeakerModelError(Kind::missingTensor, "the tensor \"" + prefix_ + name + "\" is missing");
        // Only names listed in resnet::expectedTensors are shape-checked; any other name is read
        // unchecked.
        for (const auto& expected : resnet::expectedTensors()) {
            if (expected.name == name && expected.shape != found->second.shape)
                throw SpeakerModelError(Kind::misshapenTensor, "the tensor \"" + prefix_ + name + "\" has the shape "
                                                                   + shapeText(found->second.shape) + ", not "
                                                                   + shapeText(expected.shape));
        }
        return found->second.read();
    }

private:
    const TensorMap& map_;
    std::string prefix_;
};

// A convolution followed by batch norm, folded: w' = w * g / sqrt(v + e),
// b' = beta - m * g / sqrt(v + e); weights reordered to [out][ky][kx][in].
SpeakerEmbeddingModel::Conv foldedConv(const Tensors& t, const std::string& conv, const std::string& norm, int in,
                                       int out, int kernel, int stride) {
    const std::vector<float> w = t.get(conv + ".weight");
    const std::vector<float> gamma = t.get(norm + ".weight");
    const std::vector<float> beta = t.get(norm + ".bias");
    const std::vector<float> mean = t.get(norm + ".running_mean");
    const std::vector<float> var = t.get(norm + ".running_var");
    SpeakerEmbeddingModel::Conv c;
    c.in = in;
    c.out = out;
    c.kernel = kernel;
    c.stride = stride;
    c.weight.resize(w.size());
    c.bias.resize(std::size_t(out));
    // Reorders [out][in][tap] into [out][tap][in]. With in = 32 and taps = 9, o = 0, i = 1, k = 2
    // moves from (0*32+1)*9+2 = 11 to (0*9+2)*32+1 = 65.
    const int taps = kernel * kernel;
    for (int o = 0; o < out; ++o) {
        // One scale per output channel, worked in double; it multiplies every tap and input of
        // that channel and shifts its bias.
        const double scale = double(gamma[std::size_t(o)]) / std::sqrt(double(var[std::size_t(o)]) + resnet::kBatchNormEpsilon);
        c.bias[std::size_t(o)] = float(double(beta[std::size_t(o)]) - double(mean[std::size_t(o)]) * scale);
        for (int i = 0; i < in; ++i)
            for (int k = 0; k < taps; ++k)
                c.weight[(std::size_t(o) * taps + std::size_t(k)) * std::size_t(in) + std::size_t(i)] =
                    float(w[(std::size_t(o) * std::size_t(in) + std::size_t(i)) * taps + std::size_t(k)] * scale);
    }
    return c;
}

// Per-call buffers, grown as needed.
struct Scratch {
    std::vector<float> buffers[4];
    std::vector<float> columns;
};

// 262144 floats of 4 bytes each; deep layers get fewer pixel rows per product than shallow ones.
constexpr std::size_t kColumnFloats = 1 << 18;   // im2col rows per product: about 1 MB

// out[p][o] = act(conv(in)[p][o] + bias[o] (+ residual[p][o])), channels last;
// in is [height][width][c.in]. Returns the output's height and width.
std::pair<int, int> convolve(const SpeakerEmbeddingModel::Conv& c, const float* in, int height, int width, float* out,
                             const float* residual, bool relu, std::vector<float>& columns) {
    // Same-size padding: with height 80, kernel 3 and stride 2, the output is (80+2-3)/2+1 = 40. A
    // 1x1 shortcut with stride 2 gives (80-1)/2+1 = 40, so both paths agree.
    const int pad = c.kernel / 2;
    const int outHeight = (height + 2 * pad - c.kernel) / c.stride + 1;
    const int outWidth = (width + 2 * pad - c.kernel) / c.stride + 1;
    const int pixels = outHeight * outWidth;
    const int depth = c.kernel * c.kernel * c.in;
    // For depth 9*256 = 2304 this is 113 rows, and the stem's depth of 9 gives 29127. The floor of
    // 16 keeps products from getting too thin.
    const int rowsPerProduct = std::max(16, int(kColumnFloats / std::size_t(depth)));
    // Sized for one chunk only, not for the whole image.
    columns.resize(std::size_t(std::min(rowsPerProduct, pixels)) * std::size_t(depth));
    for (int p0 = 0; p0 < pixels; p0 += rowsPerProduct) {
        const int rows = std::min(rowsPerProduct, pixels - p0);
        for (int r = 0; r < rows; ++r) {
            // Each column row is one output pixel, taken row-major over the output width.
            const int y = (p0 + r) / outWidth, x = (p0 + r) % outWidth;
            float* row = columns.data() + std::size_t(r) * std::size_t(depth);
            for (int ky = 0; ky < c.kernel; ++ky) {
                const int iy = y * c.stride + ky - pad;
                float* dst = row + std::size_t(ky * c.kernel) * std::size_t(c.in);
                // A kernel row above or below the image is all padding.
                if (iy < 0 || iy >= height) {
                    std::fill(dst, dst + std::size_t(c.kernel) * std::size_t(c.in), 0.0f);
                    continue;
                }
                const float* source = in + std::size_t(iy) * std::size_t(width) * std::size_t(c.in);
                if (c.stride == 1) {
                    // The taps inside the image are one run of pixels: one copy.
                    const int first = std::max(0, pad - x), end = std::min(c.kernel, width + pad - x);
                    std::fill(dst, dst + std::size_t(first) * std::size_t(c.in), 0.0f);
                    std::memcpy(dst + std::size_t(first) * std::size_t(c.in),
                                source + std::size_t(x + first - pad) * std::size_t(c.in),
                                sizeof(float) * std::size_t(end - first) * std::size_t(c.in));
                    std::fill(dst + std::size_t(end) * std::size_t(c.in), dst + std::size_t(c.kernel) * std::size_t(c.in), 0.0f);
                    continue;
                }
                for (int kx = 0; kx < c.kernel; ++kx) {
                    const int ix = x * c.stride + kx - pad;
                    float* tap = dst + std::size_t(kx) * std::size_t(c.in);
                    if (ix < 0 || ix >= width)
                        std::fill(tap, tap + c.in, 0.0f);
                    else
                        std::memcpy(tap, source + std::size_t(ix) * std::size_t(c.in), sizeof(float) * std::size_t(c.in));
                }
            }
        }
        float* target = out + std::size_t(p0) * std::size_t(c.out);
        // columns[rows][depth] times weight transposed gives [rows][out], written straight to the
        // output at pixel p0. This works because the weight order [ky][kx][in] matches the column
        // order. It runs on the calling thread.
        compute::gemmOnThreadTransposedB(rows, c.out, depth, 1.0f, columns.data(), depth, c.weight.data(), depth, 0.0f, target,
                                         c.out);
        // The residual is offset to the same pixels as the output.
        compute::biasResidualActivation(target, rows, c.out, c.bias.data(),
                                        residual ? residual + std::size_t(p0) * std::size_t(c.out) : nullptr, relu);
    }
    return {outHeight, outWidth};
}

} // namespace

std::shared_ptr<const SpeakerEmbeddingModel> SpeakerEmbeddingModel::load(const std::filesystem::path& file,
                                                                         std::shared_ptr<const compute::ThreadPool> threads) {
    try {
        return fromTensors(readCheckpointTensors(file), std::move(threads));
    } catch (const SpeakerModelError& e) {
        // Read failures and errors that already name files pass through unchanged. Any other fault
        // is placed in this file, which is prefixed to the reason and listed as damaged.
        if (e.kind() == Kind::unreadable || !e.damagedFiles().empty()) throw;
        // Whatever else is wrong lies inside this one file.
        throw SpeakerModelError(e.kind(), file.string() + ": " + e.reason(), {file});
    }
}

// Only the first map that has a network prefix is used; later maps are ignored.
std::shared_ptr<const SpeakerEmbeddingModel> SpeakerEmbeddingModel::fromTensors(const std::vector<TensorMap>& maps,
                                                                               std::shared_ptr<const compute::ThreadPool> threads) {
    const TensorMap* found = nullptr;
    std::string prefix;
    for (const TensorMap& map : maps) {
        if (auto p = networkPrefix(map)) {
            found = &map;
            prefix = *p;
            break;
        }
    }
    if (!found)
        throw SpeakerModelError(Kind::missingTensor, "no state dict with the tensors \"conv1.weight\" and \"seg_1.weight\"");
    const Tensors t(*found, prefix);
    // Built with new because the constructor is private.
    std::shared_ptr<SpeakerEmbeddingModel> model(new SpeakerEmbeddingModel());
    model->threads_ = std::move(threads);
    model->stem_ = foldedConv(t, "conv1", "bn1", 1, resnet::kStemChannels, 3, 1);
    int in = resnet::kStemChannels;
    for (std::size_t layer = 0; layer < resnet::kBlocks.size(); ++layer) {
        const int channels = resnet::kChannels[layer];
        for (int b = 0; b < resnet::kBlocks[layer]; ++b) {
            const std::string base = "layer" + std::to_string(layer + 1) + "." + std::to_string(b) + ".";
            // The first block of each layer after the first halves height and width.
            const int stride = (layer > 0 && b == 0) ? 2 : 1;
            Block block;
            block.conv1 = foldedConv(t, base + "conv1", base + "bn1", in, channels, 3, stride);
            block.conv2 = foldedConv(t, base + "conv2", base + "bn2", channels, channels, 3, 1);
            // A folded 1x1 convolution replaces the identity path whenever stride or channel count
            // changes; otherwise the block's input is added as it is.
            if (stride != 1 || in != channels) {
                block.hasShortcut = true;
                block.shortcut = foldedConv(t, base + "shortcut.0", base + "shortcut.1", in, channels, 1, stride);
            }
            model->blocks_.push_back(std::move(block));
            in = channels;
        }
    }
    model->linearWeight_ = t.get("seg_1.weight");
    model->linearBias_ = t.get("seg_1.bias");
    return model;
}

std::vector<float> SpeakerEmbeddingModel::embedFeatures(const float* features, int frames, const std::stop_token& stop) const {
    // kMinimumFrames keeps at least two pooled frames, so the variance's division by w - 1 is
    // never by zero.
    if (frames < kMinimumFrames) throw std::invalid_argument("a speaker window needs at least 9 filterbank frames");
    // Reused by later calls on the same thread, so its buffers only grow.
    thread_local Scratch s;
    // Channels-last image: rows are bands, columns frames.
    const int bands = resnet::kBands;
    // Each buffer gets the stem output's size: bands x frames x kChannels[0] floats.
    for (auto& b : s.buffers) b.resize(std::size_t(bands) * std::size_t(frames) * resnet::kChannels[0]);
    std::vector<float>& input = s.buffers[3];
    // Frame-major features become band-major: frame 2, band 5 moves from 2*bands+5 to 5*frames+2.
    for (int f = 0; f < bands; ++f)
        for (int t = 0; t < frames; ++t)
            input[std::size_t(f) * std::size_t(frames) + std::size_t(t)] = features[std::size_t(t) * bands + std::size_t(f)];
    float* x = s.buffers[0].data();
    float* tmp = s.buffers[1].data();
    float* shortcut = s.buffers[2].data();
    auto [h, w] = convolve(stem_, input.data(), bands, frames, x, nullptr, true, s.columns);
    for (const Block& block : blocks_) {
        // Stops between blocks with an empty embedding.
        if (stop.stop_requested()) return {};
        const auto [h1, w1] = convolve(block.conv1, x, h, w, tmp, nullptr, true, s.columns);
        // The buffers rotate. conv1 writes tmp, the shortcut writes buffers[2], and conv2 then
        // reuses x. Without a shortcut, x itself is the residual, so conv2 writes buffers[3],
        // which the swap turns into buffers[0]. buffers[3] first held the input, which is no
        // longer needed after the stem.
        const float* residual = x;
        if (block.hasShortcut) {
            convolve(block.shortcut, x, h, w, shortcut, nullptr, false, s.columns);
            residual = shortcut;
        }
        // The second convolution writes over the buffer its shortcut no longer needs.
        float* out = block.hasShortcut ? x : s.buffers[3].data();
        convolve(block.conv2, tmp, h1, w1, out, residual, true, s.columns);
        if (!block.hasShortcut) std::swap(s.buffers[0], s.buffers[3]);
        // The swap exchanges the vectors' storage, so x must be fetched again.
        x = s.buffers[0].data();
        h = h1;
        w = w1;
    }
    // Statistics pooling: row r = channel * bands' + band, over time.
    const int channels = resnet::kChannels[3];
    std::vector<float> stats(resnet::kStatistics);
    for (int c = 0; c < channels; ++c) {
        for (int f = 0; f < h; ++f) {
            // Two passes in double, the mean first and then squared deviations, rather than one
            // pass over sums of squares.
            double sum = 0.0, squares = 0.0;
            for (int t = 0; t < w; ++t) {
                const double v = x[(std::size_t(f) * std::size_t(w) + std::size_t(t)) * std::size_t(channels) + std::size_t(c)];
                sum += v;
            }
            const double mean = sum / w;
            for (int t = 0; t < w; ++t) {
                const double d = x[(std::size_t(f) * std::size_t(w) + std::size_t(t)) * std::size_t(channels) + std::size_t(c)] - mean;
                squares += d * d;
            }
            // Means fill rows [0, kPooledRows) and standard deviations the same rows shifted by
            // kPooledRows.
            const int row = c * h + f;
            stats[std::size_t(row)] = float(mean);
            // Sample variance over w - 1, with the floor added before the square root.
            stats[std::size_t(resnet::kPooledRows + row)] = float(std::sqrt(squares / (w - 1) + resnet::kPoolingVarianceFloor));
        }
    }
    std::vector<float> embedding(resnet::kEmbedding);
    // The linear layer is a one-row product with weight [kEmbedding][kStatistics], and the bias is
    // added after it.
    compute::gemmOnThreadTransposedB(1, resnet::kEmbedding, resnet::kStatistics, 1.0f, stats.data(), resnet::kStatistics,
                                     linearWeight_.data(), resnet::kStatistics, 0.0f, embedding.data(), resnet::kEmbedding);
    for (int i = 0; i < resnet::kEmbedding; ++i) embedding[std::size_t(i)] += linearBias_[std::size_t(i)];
    return embedding;
}

std::vector<float> SpeakerEmbeddingModel::embedSamples(std::span<const float> samples, const std::stop_token& stop) const {
    const int frames = KaldiFbank::frames(samples.size());
    std::vector<float> features(std::size_t(frames) * KaldiFbank::kBands);
    KaldiFbank::shared().compute(samples, features.data());
    // Subtracts the mean over this window only, so each window is normalised on its own.
    KaldiFbank::removeMean(features.data(), frames);
    return embedFeatures(features.data(), frames, stop);
}

std::vector<std::vector<float>> SpeakerEmbeddingModel::embedWindows(std::span<const float> samples,
                                                                    std::span<const Window> windows,
                                                                    std::stop_token stop) const {
    // All windows are checked before any work starts. The check tests length > size - start, which
    // cannot wrap because start <= size is tested first.
    for (const Window& win : windows)
        if (win.start > samples.size() || win.length > samples.size() - win.start
            || KaldiFbank::frames(win.length) < kMinimumFrames)
            throw std::invalid_argument("a speaker window lies outside the samples or is too short");
    std::vector<std::vector<float>> out(windows.size());
    // Each thread looks at the stop token before every window it takes and
    // between the network's blocks, so a stop request is answered at once.
    threads_->parallelFor(int(windows.size()), [&](int begin, int end) {
        for (int i = begin; i < end && !stop.stop_requested(); ++i) {
            const Window& win = windows[std::size_t(i)];
            out[std::size_t(i)] = embedSamples(samples.subspan(win.start, win.length), stop);
        }
    });
    // Windows skipped or cut short by a stop are left empty, but a stop request makes this throw
    // Cancelled instead of returning them.
    throwIfStopped(stop, Cancelled::Work::speakerDetection);
    return out;
}

} // namespace talvoro::diarization
