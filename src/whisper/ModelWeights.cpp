/*
 * Loads every tensor of a Whisper checkpoint, named and sized by the config, into a ModelWeights.
 * A private Reader looks each tensor up by name, insists on F32 or F16 and on the exact shape, and
 * tallies its stored bytes. Vectors become owned floats, while matrices point straight into the
 * file's data when aligned and are copied to F32 otherwise. loadModelWeights walks the encoder and
 * then the decoder in a fixed order, so the first missing or misshapen tensor is the one reported.
 */
#include "whisper/ModelWeights.h"

#include "whisper/WhisperModelError.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace talvoro::whisper {

namespace {

// Example: {384, 80, 3} prints as [384, 80, 3].
std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string s = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + "]";
}

class Reader {
public:
    Reader(ModelWeights& weights) : w_(weights), file_(*weights.file) {}

    const compute::TensorInfo& tensor(const std::string& name, const std::vector<std::int64_t>& shape) {
        const compute::TensorInfo* info = file_.find(name);
        if (!info)
            throw WhisperModelError("tensor " + name + " is missing from " + file_.path().string());
        if (info->dtype != "F32" && info->dtype != "F16")
            throw WhisperModelError(file_.path().string() + ": tensor " + name + " has type " + info->dtype +
                                    ", expected F32 or F16");
        // The shape must match exactly, rank included: a tensor stored as [d, 1] fails where [d]
        // is expected.
        if (info->shape != shape)
            throw WhisperModelError(file_.path().string() + ": tensor " + name + " has shape " + shapeText(info->shape) + ", expected " +
                                    shapeText(shape));
        // Counted per lookup; a tensor that is never looked up, such as a tied output projection,
        // adds nothing.
        w_.storedTensorBytes += info->bytes;
        return *info;
    }

    std::vector<float> vector(const std::string& name, const std::vector<std::int64_t>& shape) {
        const compute::TensorInfo& info = tensor(name, shape);
        // Example: shape {1500, 384} gives 576000 floats.
        std::size_t count = 1;
        for (auto d : shape)
            count *= static_cast<std::size_t>(d);
        std::vector<float> out(count);
        // F32 data is copied byte for byte; only F16 needs a conversion per element.
        if (info.dtype == "F32") {
            std::memcpy(out.data(), info.data, count * sizeof(float));
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                std::uint16_t h;
                // Each half is copied out with memcpy because the tensor data carries no alignment
                // guarantee.
                std::memcpy(&h, info.data + 2 * i, 2);
                out[i] = compute::halfToFloat(h);
            }
        }
        return out;
    }

    compute::WeightMatrix matrix(const std::string& name, int rows, int cols) {
        const compute::TensorInfo& info = tensor(name, {rows, cols});
        compute::WeightMatrix m;
        m.rows = rows;
        m.cols = cols;
        m.type = info.dtype == "F16" ? compute::DType::F16 : compute::DType::F32;
        const auto address = reinterpret_cast<std::uintptr_t>(info.data);
        // F16 needs 2-byte alignment and F32 needs 4-byte alignment for the direct pointer.
        if (address % (m.type == compute::DType::F16 ? 2 : 4) == 0) {
            // The matrix borrows the file's memory, and w.file holds that file.
            m.data = info.data;
        } else {
            // The format does not promise alignment; a misaligned tensor
            // (rare) is copied rather than read through a misaligned pointer.
            auto& copy = w_.ownedMatrices.emplace_back(static_cast<std::size_t>(rows) * cols);
            if (m.type == compute::DType::F32) {
                std::memcpy(copy.data(), info.data, info.bytes);
            } else {
                for (std::size_t i = 0; i < copy.size(); ++i) {
                    std::uint16_t h;
                    std::memcpy(&h, info.data + 2 * i, 2);
                    copy[i] = compute::halfToFloat(h);
                }
            }
            // A misaligned F16 tensor is widened, so the matrix is reported as F32 in that case.
            m.type = compute::DType::F32;
            m.data = copy.data();
        }
        return m;
    }

    Linear linear(const std::string& prefix, int out, int in, bool hasBias = true) {
        Linear l;
        l.weight = matrix(prefix + ".weight", out, in);
        if (hasBias)
            l.bias = vector(prefix + ".bias", {out});
        return l;
    }

    LayerNormWeights norm(const std::string& prefix, int d) {
        return {vector(prefix + ".weight", {d}), vector(prefix + ".bias", {d})};
    }

    AttentionWeights attention(const std::string& prefix, int d) {
        // k_proj is read without a bias tensor; the other three projections require one.
        return {linear(prefix + ".q_proj", d, d), linear(prefix + ".k_proj", d, d, false),
                linear(prefix + ".v_proj", d, d), linear(prefix + ".out_proj", d, d)};
    }

    // [out][in][3] to k-major [out][3 * in].
    std::vector<float> convolution(const std::string& name, int out, int in) {
        // Example with in = 80: stored element (o 0, c 5, k 2) at index 17 moves to (0 * 3 + 2) *
        // 80 + 5 = 165, so each kernel tap's channels sit together.
        const auto stored = vector(name, {out, in, 3});
        std::vector<float> kMajor(stored.size());
        for (int o = 0; o < out; ++o)
            for (int c = 0; c < in; ++c)
                for (int k = 0; k < 3; ++k)
                    kMajor[(static_cast<std::size_t>(o) * 3 + k) * in + c] =
                        stored[(static_cast<std::size_t>(o) * in + c) * 3 + k];
        return kMajor;
    }

private:
    ModelWeights& w_;
    const compute::SafetensorsFile& file_;
};

} // namespace

ModelWeights loadModelWeights(const ModelConfig& config, std::shared_ptr<const compute::SafetensorsFile> file) {
    ModelWeights w;
    w.config = config;
    // The file is stored before the Reader is built, because the Reader's constructor dereferences
    // it.
    w.file = std::move(file);
    Reader r(w);
    const int d = config.dModel;

    const std::string enc = "model.encoder.";
    // conv1 maps the numMelBins input rows to d channels; conv2 maps d channels to d.
    w.conv1 = r.convolution(enc + "conv1.weight", d, config.numMelBins);
    w.conv1Bias = r.vector(enc + "conv1.bias", {d});
    w.conv2 = r.convolution(enc + "conv2.weight", d, d);
    w.conv2Bias = r.vector(enc + "conv2.bias", {d});
    w.encoderPositions = r.vector(enc + "embed_positions.weight", {config.maxSourcePositions, d});
    for (int i = 0; i < config.encoderLayers; ++i) {
        const std::string p = enc + "layers." + std::to_string(i) + ".";
        EncoderLayerWeights layer;
        layer.attentionNorm = r.norm(p + "self_attn_layer_norm", d);
        layer.attention = r.attention(p + "self_attn", d);
        layer.ffnNorm = r.norm(p + "final_layer_norm", d);
        layer.fc1 = r.linear(p + "fc1", config.encoderFfnDim, d);
        layer.fc2 = r.linear(p + "fc2", d, config.encoderFfnDim);
        w.encoderLayers.push_back(std::move(layer));
    }
    w.encoderNorm = r.norm(enc + "layer_norm", d);

    const std::string dec = "model.decoder.";
    w.tokenEmbedding = r.matrix(dec + "embed_tokens.weight", config.vocabSize, d);
    w.decoderPositions = r.vector(dec + "embed_positions.weight", {config.maxTargetPositions, d});
    for (int i = 0; i < config.decoderLayers; ++i) {
        const std::string p = dec + "layers." + std::to_string(i) + ".";
        DecoderLayerWeights layer;
        layer.selfAttentionNorm = r.norm(p + "self_attn_layer_norm", d);
        layer.selfAttention = r.attention(p + "self_attn", d);
        layer.crossAttentionNorm = r.norm(p + "encoder_attn_layer_norm", d);
        layer.crossAttention = r.attention(p + "encoder_attn", d);
        layer.ffnNorm = r.norm(p + "final_layer_norm", d);
        layer.fc1 = r.linear(p + "fc1", config.decoderFfnDim, d);
        layer.fc2 = r.linear(p + "fc2", d, config.decoderFfnDim);
        w.decoderLayers.push_back(std::move(layer));
    }
    w.decoderNorm = r.norm(dec + "layer_norm", d);
    // Without proj_out.weight, the token embedding matrix is reused as the output projection and
    // no second tensor is read.
    if (w.file->find("proj_out.weight"))
        w.outputProjection = r.matrix("proj_out.weight", config.vocabSize, d);
    else
        w.outputProjection = w.tokenEmbedding;
    return w;
}

} // namespace talvoro::whisper
