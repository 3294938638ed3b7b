/*
 * Builds the speaker network's test files without Python. randomSpeakerTensors draws seeded
 * weights for each tensor that resnet::expectedTensors() lists. stateDictPickle uses PickleWriter
 * to describe them as an OrderedDict whose i-th tensor reads storage "i". writeTorchCheckpoint
 * then zips that pickle with one raw float entry data/i per tensor. Both names come from the
 * tensor's index, so the pickle and the entries must be built from the same vector in the same
 * order.
 */
#include "SpeakerModelFiles.h"

#include <algorithm>

#include "diarization/ResNetLayout.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <zlib.h>

namespace talvoro::diarization::test {
namespace {

// Appends the low `width` bytes of value, least significant first; any higher bytes are dropped.
void putLe(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += char((value >> (8 * i)) & 0xff);
}

std::string floatsToBytes(const std::vector<float>& values) {
    std::string out(values.size() * 4, '\0');
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

} // namespace

// One mt19937 stream feeds every tensor in list order, so a seed gives the same values only while
// expectedTensors() keeps its order and shapes.
std::vector<NamedTensor> randomSpeakerTensors(unsigned seed, const std::string& prefix) {
    std::mt19937 rng(seed);
    std::vector<NamedTensor> out;
    for (const auto& expected : resnet::expectedTensors()) {
        NamedTensor t{prefix + expected.name, expected.shape, {}};
        std::int64_t count = 1;
        for (auto n : expected.shape) count *= n;
        t.values.resize(std::size_t(count));
        const std::string& name = expected.name;
        auto endsWith = [&](const std::string& s) { return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0; };
        if (endsWith("running_var")) {
            std::uniform_real_distribution<float> u(0.5f, 2.0f);
            for (auto& v : t.values) v = u(rng);
        } else if (endsWith("running_mean") || (endsWith(".bias") && expected.shape.size() == 1 && name.rfind("seg_1", 0) != 0)) {
            std::normal_distribution<float> g(0.0f, 0.1f);
            for (auto& v : t.values) v = g(rng);
        } else if (expected.shape.size() == 1 && name.rfind("seg_1", 0) != 0) {   // batch-norm scale
            std::uniform_real_distribution<float> u(0.3f, 0.8f);
            for (auto& v : t.values) v = u(rng);
        } else {
            // Fan-in is the number of elements per output row, and the gain is 1 for "seg_1" names
            // and 2 otherwise. For {64, 32, 3, 3} that is 18432 / 64 = 288, so sd = sqrt(2/288) ≈
            // 0.083.
            const double fanIn = double(count) / double(expected.shape[0]);
            std::normal_distribution<float> g(0.0f, float(std::sqrt((name.rfind("seg_1", 0) == 0 ? 1.0 : 2.0) / fanIn)));
            for (auto& v : t.values) v = g(rng);
        }
        out.push_back(std::move(t));
    }
    return out;
}

PickleWriter::PickleWriter() { out_ = "\x80\x02"; }
PickleWriter& PickleWriter::op(std::uint8_t code) { out_ += char(code); return *this; }
PickleWriter& PickleWriter::mark() { return op('('); }
PickleWriter& PickleWriter::text(const std::string& s) {
    op('X');
    putLe(out_, s.size(), 4);
    out_ += s;
    return *this;
}
PickleWriter& PickleWriter::integer(std::int64_t v) {
    // Picks the shortest encoding. Values 0..255 use BININT1. The rest of the 32-bit range uses a
    // four-byte two's-complement BININT, so -1 becomes ff ff ff ff. Anything larger uses LONG1
    // with eight bytes.
    if (v >= 0 && v < 256) { op('K'); out_ += char(v); }
    else if (v >= INT32_MIN && v <= INT32_MAX) { op('J'); putLe(out_, std::uint64_t(std::uint32_t(std::int32_t(v))), 4); }
    else { op(0x8a); out_ += char(8); putLe(out_, std::uint64_t(v), 8); }
    return *this;
}
PickleWriter& PickleWriter::global(const std::string& module, const std::string& name) {
    op('c');
    out_ += module + "\n" + name + "\n";
    return *this;
}
PickleWriter& PickleWriter::tuple() { return op('t'); }
PickleWriter& PickleWriter::reduce() { return op('R'); }
PickleWriter& PickleWriter::emptyTuple() { return op(')'); }
PickleWriter& PickleWriter::emptyDict() { return op('}'); }
PickleWriter& PickleWriter::setItems() { return op('u'); }
PickleWriter& PickleWriter::orderedDict() { return global("collections", "OrderedDict").emptyTuple().reduce(); }
PickleWriter& PickleWriter::tensor(const std::string& key, std::int64_t elements, std::int64_t offset,
                                   const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& stride,
                                   const std::string& storageType) {
    // Emits _rebuild_tensor_v2(storage, offset, shape, stride, False, OrderedDict()). The outer
    // mark opens that argument tuple. BINPERSID turns the inner tuple ('storage',
    // torch.<storageType>, key, 'cpu', elements) into the persistent id that names the storage.
    global("torch._utils", "_rebuild_tensor_v2");
    mark();
    mark().text("storage").global("torch", storageType).text(key).text("cpu").integer(elements).tuple().op('Q');
    integer(offset);
    mark();
    for (auto n : shape) integer(n);
    tuple();
    mark();
    for (auto s : stride) integer(s);
    tuple();
    op(0x89);   // NEWFALSE
    orderedDict();
    tuple();
    return reduce();
}
PickleWriter& PickleWriter::raw(const std::string& bytes) { out_ += bytes; return *this; }
std::string PickleWriter::finish() { return out_ + "."; }

std::string stateDictPickle(const std::vector<NamedTensor>& tensors) {
    PickleWriter w;
    w.orderedDict().mark();
    for (std::size_t i = 0; i < tensors.size(); ++i) {
        const auto& t = tensors[i];
        std::vector<std::int64_t> stride(t.shape.size(), 1);
        // Builds contiguous row-major strides from the last dimension back, so {4, 3, 2} gives {6,
        // 2, 1}.
        for (std::size_t d = t.shape.size(); d-- > 1;) stride[d - 1] = stride[d] * t.shape[d];
        w.text(t.name).tensor(std::to_string(i), std::int64_t(t.values.size()), 0, t.shape, stride);
    }
    w.setItems();
    return w.finish();
}

void writeZip(const std::filesystem::path& file, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string body, directory;
    for (const auto& [name, data] : entries) {
        // Entries are stored uncompressed, so the CRC and both sizes describe the data as given.
        // Each local header is mirrored by a central-directory record that holds the header's
        // offset.
        const std::uint32_t crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        const std::uint64_t offset = body.size();
        putLe(body, 0x04034b50, 4);
        putLe(body, 20, 2); putLe(body, 0, 2); putLe(body, 0, 2); putLe(body, 0, 4);
        putLe(body, crc, 4); putLe(body, data.size(), 4); putLe(body, data.size(), 4);
        putLe(body, name.size(), 2); putLe(body, 0, 2);
        body += name + data;
        putLe(directory, 0x02014b50, 4);
        putLe(directory, 20, 2); putLe(directory, 20, 2); putLe(directory, 0, 2); putLe(directory, 0, 2); putLe(directory, 0, 4);
        putLe(directory, crc, 4); putLe(directory, data.size(), 4); putLe(directory, data.size(), 4);
        putLe(directory, name.size(), 2); putLe(directory, 0, 2); putLe(directory, 0, 2);
        putLe(directory, 0, 2); putLe(directory, 0, 2); putLe(directory, 0, 4); putLe(directory, offset, 4);
        directory += name;
    }
    std::string end;
    // The directory's offset equals the body's length because the directory is written right after
    // the body.
    putLe(end, 0x06054b50, 4);
    putLe(end, 0, 2); putLe(end, 0, 2);
    putLe(end, entries.size(), 2); putLe(end, entries.size(), 2);
    putLe(end, directory.size(), 4); putLe(end, body.size(), 4); putLe(end, 0, 2);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << body << directory << end;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string nestedListsPickle(std::size_t bytes) {
    // EMPTY_LIST n times, then APPEND n - 1 times: each list goes into the
    // one below it.
    const std::size_t levels = std::max<std::size_t>(1, (bytes - std::min<std::size_t>(bytes, 3)) / 2);
    // PROTO and STOP take three bytes and each level takes about two. So 40,000,000 bytes gives
    // 19,999,998 levels and a 39,999,998-byte pickle, and anything below 7 bytes gives one level.
    std::string pickle = "\x80\x02";
    pickle.append(levels, ']');
    pickle.append(levels - 1, 'a');
    return pickle + ".";
}

// Entry data/i holds the floats of storage "i" in the pickle, in the same tensor order.
void writeTorchCheckpoint(const std::filesystem::path& file, const std::vector<NamedTensor>& tensors, const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> entries;
    entries.emplace_back(folder + "/data.pkl", stateDictPickle(tensors));
    entries.emplace_back(folder + "/byteorder", "little");
    for (std::size_t i = 0; i < tensors.size(); ++i)
        entries.emplace_back(folder + "/data/" + std::to_string(i), floatsToBytes(tensors[i].values));
    entries.emplace_back(folder + "/version", "3\n");
    writeZip(file, entries);
}

void installRandomSpeakerModel(const std::filesystem::path& folder, unsigned seed) {
    std::filesystem::create_directories(folder);
    writeTorchCheckpoint(folder / "pytorch_model.bin", randomSpeakerTensors(seed));
    std::ofstream(folder / "config.yaml") << "model:\n  _target_: ResNet34\n  sample_rate: 16000\n";
}

} // namespace talvoro::diarization::test
