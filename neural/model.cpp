// Loading and checking the network's weights.
#include "neural/model.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

namespace sorvanel::neural {
namespace {

using Json = nlohmann::json;

// Both types take 4 bytes an element in the shard, so byte offsets and the total follow from the
// element counts alone.
enum class TensorType { Float32, Int32 };

// What LoadParsed demands of one tensor. Only the first `rank` entries of `shape` count, and
// `values` is read for Int32 tensors alone.
struct ExpectedTensor {
    const char* name;  // after kNamePrefix
    TensorType type;
    int rank;
    std::array<int, 4> shape;
    std::array<int, 8> values;  // of an integer tensor; its element count is at most 8
};

// The list works in both directions: a manifest that lacks one of these tensors is refused, and so
// is one that lists a tensor not found here. The names that ModelBuilder::Bind looks up have to be
// among the Float32 entries.
constexpr ExpectedTensor kExpectedTensors[] = {
#include "neural/model_layout.inc"
};

// Manifest names carry this prefix, while kExpectedTensors and ModelBuilder::Bind leave it out.
// LoadParsed adds it to compare names and strips it again before binding.
constexpr std::string_view kNamePrefix = "StatefulPartitionedCall/model_1/";
constexpr std::string_view kGraphFormat = "graph-model";
// 16 MiB, the limit that FileFailure's message states in words; change both together.
constexpr std::size_t kMaxFileBytes = 16u << 20;  // both files are far smaller
constexpr std::int64_t kMaxDimension = 1 << 20;
constexpr std::int64_t kMaxElements = 1 << 24;
// Equal to the length of ExpectedTensor::shape, so a shape that passes this limit can have a
// counterpart in the expected list.
constexpr int kMaxRank = 4;

// FNV-1a over the canonical text of the graph's topology (nlohmann's dump
// sorts keys, so the text does not depend on the file's spacing or order).
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
// Fnv1a of the topology as LoadParsed dumps it. Other arguments to that dump, such as an indent,
// would change the text and with it this number, even for the same graph.
constexpr std::uint64_t kExpectedGraphHash = 0x8717b002c3606862ull;

// Folds in one byte at a time, so the order of the bytes matters. The product wraps modulo 2^64,
// which unsigned arithmetic guarantees and the hash relies on; an empty text gives kFnvOffset
// itself.
std::uint64_t Fnv1a(std::string_view text)
{
    std::uint64_t h = kFnvOffset;
    // Taken as unsigned char so that a byte of 0x80 or more is not sign-extended, which would flip
    // the upper bits of the hash as well.
    for (unsigned char c : text) {
        h ^= c;
        h *= kFnvPrime;
    }
    return h;
}

// For error messages: the dimensions 8 and 36 give "[8, 36]", and a scalar's empty shape gives
// "[]".
std::string ShapeText(const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

// Cuts the fixed array down to `rank` entries, so that comparing it with a manifest's shape
// compares the rank too: [36] and [36, 1] differ.
std::vector<std::int64_t> ExpectedShape(const ExpectedTensor& t)
{
    return std::vector<std::int64_t>(t.shape.begin(), t.shape.begin() + t.rank);
}

// The empty shape of a scalar counts one element, since the product starts at 1; a dimension of 0
// makes the count 0.
std::int64_t ElementCount(const std::vector<std::int64_t>& shape)
{
    std::int64_t n = 1;
    for (std::int64_t d : shape) n *= d;
    return n;
}

const char* TypeName(TensorType type)
{
    return type == TensorType::Float32 ? "float32" : "int32";
}

// Goes from the highest byte down, so the result does not depend on the host's byte order. The
// bytes 00 00 80 3F give 0x3F800000, which is 1.0 when taken as a float.
std::uint32_t ReadLe32(const std::byte* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint32_t>(p[i]);
    return v;
}

// One tensor of the manifest as read.
struct ManifestEntry {
    std::string name;
    TensorType type = TensorType::Float32;
    std::vector<std::int64_t> shape;
    // Where the tensor starts in the shard, integer tensors included. It is not an index into the
    // model's float values, from which the integers are left out.
    std::size_t byteOffset = 0;
};

// The returned load carries no weights, only the error and its text; callers may still put a path
// in front of the message.
ModelLoad Fail(ModelError error, std::string message)
{
    ModelLoad load;
    load.error = error;
    load.message = std::move(message);
    return load;
}

// The manifest's one group of weights; null when root has no such group.
const Json* ManifestGroup(const Json& root)
{
    if (!root.is_object()) return nullptr;
    const auto manifest = root.find("weightsManifest");
    // Exactly one group is taken because the offsets in ReadManifest run through a single shard.
    // The returned pointer points into `root` and lives only as long as it does.
    if (manifest == root.end() || !manifest->is_array() || manifest->size() != 1 ||
        !(*manifest)[0].is_object())
        return nullptr;
    return &(*manifest)[0];
}

// Reads the manifest's one group; on failure sets `failure`.
bool ReadManifest(const Json& root, std::vector<ManifestEntry>& entries, std::size_t& totalBytes,
                  ModelLoad& failure)
{
    const Json* group = ManifestGroup(root);
    if (!group) {
        failure =
            Fail(ModelError::ManifestDamaged, "the weights manifest is not one group of weights");
        return false;
    }
    const auto weights = group->find("weights");
    if (weights == group->end() || !weights->is_array()) {
        failure = Fail(ModelError::ManifestDamaged, "the weights manifest lists no weights");
        return false;
    }
    // Runs along the shard as the tensors are listed: a float32 of shape [3, 2] followed by an
    // int32 of shape [4] gives offsets 0 and 24 and a total of 40 bytes.
    totalBytes = 0;
    for (const Json& w : *weights) {
        const auto name = w.is_object() ? w.find("name") : w.end();
        const auto shape = w.is_object() ? w.find("shape") : w.end();
        const auto dtype = w.is_object() ? w.find("dtype") : w.end();
        if (!w.is_object() || name == w.end() || !name->is_string() || shape == w.end() ||
            !shape->is_array() || dtype == w.end() || !dtype->is_string()) {
            failure = Fail(ModelError::ManifestDamaged,
                           "a weight of the manifest lacks its name, shape or type");
            return false;
        }
        ManifestEntry entry;
        entry.name = name->get<std::string>();
        // Quantised weights are stored in fewer bytes an element, so the 4 bytes counted for each
        // element below would not fit them.
        if (w.contains("quantization")) {
            failure = Fail(ModelError::TensorType, "tensor " + entry.name + " is quantised");
            return false;
        }
        // Any other type ends the load here, before its unknown element size could shift the
        // offsets of the tensors after it.
        const std::string& type = dtype->get_ref<const std::string&>();
        if (type == "float32") {
            entry.type = TensorType::Float32;
        } else if (type == "int32") {
            entry.type = TensorType::Int32;
        } else {
            failure = Fail(ModelError::TensorType,
                           "tensor " + entry.name + " has type " + type + ", not float32 or int32");
            return false;
        }
        if (shape->size() > static_cast<std::size_t>(kMaxRank)) {
            failure =
                Fail(ModelError::TensorShape, "tensor " + entry.name + " has too many dimensions");
            return false;
        }
        for (const Json& d : *shape) {
            // Zero passes as a dimension here; whether it is the right one is settled later, when
            // LoadParsed compares the whole shape with the expected one.
            if (!d.is_number_integer() || d.get<std::int64_t>() < 0 ||
                d.get<std::int64_t>() > kMaxDimension) {
                failure = Fail(ModelError::ManifestDamaged,
                               "tensor " + entry.name + " has a dimension that is not a size");
                return false;
            }
            entry.shape.push_back(d.get<std::int64_t>());
        }
        const std::int64_t count = ElementCount(entry.shape);
        if (count > kMaxElements) {
            failure = Fail(ModelError::TensorShape, "tensor " + entry.name + " is far too large");
            return false;
        }
        // The offset is taken before the total grows, so the order of the manifest is the order of
        // the data in the shard. Sorting or skipping entries would make later tensors read the
        // wrong bytes.
        entry.byteOffset = totalBytes;
        totalBytes += static_cast<std::size_t>(count) * 4u;
        entries.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out an error added
// without a text. Only a value outside the cases reaches the last return.
const char* ModelErrorName(ModelError error)
{
    switch (error) {
        case ModelError::None:
            return "no error";
        case ModelError::FileMissing:
            return "missing file";
        case ModelError::FileUnreadable:
            return "unreadable file";
        case ModelError::JsonDamaged:
            return "damaged JSON";
        case ModelError::NotGraphModel:
            return "not a graph model";
        case ModelError::ManifestDamaged:
            return "damaged weights manifest";
        case ModelError::TensorMissing:
            return "missing tensor";
        case ModelError::TensorUnexpected:
            return "unexpected tensor";
        case ModelError::TensorType:
            return "tensor of another type";
        case ModelError::TensorShape:
            return "tensor of another shape";
        case ModelError::TensorValue:
            return "tensor of other values";
        case ModelError::ShardTruncated:
            return "truncated weights";
        case ModelError::ShardTooLong:
            return "weights longer than listed";
        case ModelError::GraphDifferent:
            return "different graph";
    }
    return "unknown error";
}

// Moving a vector hands over its buffer, so the pointers in `tensors_` still point at the right
// values, now owned by this model. The source's views are reset because it no longer owns what
// they point to.
Model::Model(Model&& other) noexcept
    : values_(std::move(other.values_)),
      reach_(std::move(other.reach_)),
      tensors_(std::exchange(other.tensors_, ModelTensors{}))
{
}

// Takes over both buffers along with the views into them, as the move constructor does. The views
// this model had before pointed into its old buffers and are replaced in the same call.
Model& Model::operator=(Model&& other) noexcept
{
    values_ = std::move(other.values_);
    reach_ = std::move(other.reach_);
    tensors_ = std::exchange(other.tensors_, ModelTensors{});
    return *this;
}

// Fills a Model's views once its values are in place.
struct ModelBuilder {
    // LoadParsed sizes and fills the vector through this before it calls Bind. Resizing it after
    // that could move the buffer and leave the bound pointers dangling.
    static std::vector<float>& Values(Model& model) { return model.values_; }
    // Looks up each tensor by its name without the prefix and stores a pointer into `values_`, or
    // the value itself for scalars. It does not stop at a missing name: it binds the rest, reports
    // the first one in `missing` and returns false, and the model must then not be used.
    static bool Bind(Model& model, const std::map<std::string, std::size_t>& floatOffsets,
                     std::string& missing)
    {
        const auto at = [&](const std::string& name) -> const float* {
            const auto it = floatOffsets.find(name);
            if (it == floatOffsets.end()) {
                // `missing` doubles as the success flag, so it has to be empty when Bind is
                // called.
                if (missing.empty()) missing = name;
                return nullptr;
            }
            return model.values_.data() + it->second;
        };
        // The 0 for an absent tensor is only a filler; `at` has recorded the name by then, so Bind
        // still returns false.
        const auto scalar = [&](const std::string& name) {
            const float* p = at(name);
            return p ? *p : 0.0f;
        };
        ModelTensors& t = model.tensors_;
        const std::string cqt = "cq_t2010v2_1/conv1d";
        for (int octave = 0; octave < kOctaveCount; ++octave) {
            // The graph numbers its constant-Q convolutions in threes per
            // octave: real part, imaginary part, then the low-pass filter.
            const auto name = [&](int k) {
                // Octave 0's real part has index 0 and no suffix,
                // "cq_t2010v2_1/conv1d/ExpandDims_1"; octave 1's imaginary part is 3 * 1 + 1 = 4,
                // "cq_t2010v2_1/conv1d_4/ExpandDims_1".
                const int index = 3 * octave + k;
                return cqt + (index == 0 ? std::string() : "_" + std::to_string(index)) +
                       "/ExpandDims_1";
            };
            t.cqtReal[octave] = at(name(0));
            t.cqtImag[octave] = at(name(1));
            // The last octave has no octave after it to filter for, so its third name is never
            // looked up and would otherwise count as missing.
            if (octave + 1 < kOctaveCount) t.lowpass[octave] = at(name(2));
        }
        t.cqtScale = at("cq_t2010v2_1/Sqrt");
        t.powerFloor = scalar("normalized_log_1/add/y");
        t.decibelScale = scalar("normalized_log_1/truediv");
        t.inputScale = scalar("batch_normalization/FusedBatchNormV3/Scaled");
        t.inputOffset = scalar("batch_normalization/FusedBatchNormV3/Offset");
        t.conv1Weights = at("conv2d_1/Conv2D_weights");
        t.conv1Bias = at("conv2d_1/Conv2D_bn_offset");
        t.contourWeights = at("contours-reduced/Conv2D/ReadVariableOp");
        t.contourBias = scalar("contours-reduced/BiasAdd/ReadVariableOp");
        t.conv2Weights = at("conv2d_2/Conv2D/ReadVariableOp");
        t.conv2Bias = at("conv2d_2/BiasAdd/ReadVariableOp");
        t.noteWeights = at("conv2d_3/Conv2D/ReadVariableOp");
        t.noteBias = scalar("conv2d_3/BiasAdd/ReadVariableOp");
        t.conv4Weights = at("conv2d_4/Conv2D_weights");
        t.conv4Bias = at("conv2d_4/Conv2D_bn_offset");
        t.onsetWeights = at("conv2d_5/Conv2D/ReadVariableOp");
        t.onsetBias = scalar("conv2d_5/BiasAdd/ReadVariableOp");
        return missing.empty();
    }
    // `values` holds ReachParts(channels) one after another.
    static void BindReach(Model& model, std::vector<float> values, int channels)
    {
        // The vector is moved into the model before any pointer is taken, so the views point into
        // the buffer the model keeps.
        model.reach_ = std::move(values);
        ModelTensors& t = model.tensors_;
        const float* p = model.reach_.data();
        // The order here is what ReachPart::view indexes; the two have to change together.
        const float** views[] = {&t.reachAWeights, &t.reachABias, &t.reachBWeights, &t.reachBBias,
                                 &t.reachCWeights};
        for (const ReachPart& part : ReachParts(channels)) {
            // c_bias has view 5, past these five pointers. It is a single number and is stored by
            // value below, from the last element.
            if (part.view < std::size(views)) *views[part.view] = p;
            p += part.count;
        }
        t.reachCBias = model.reach_.back();
        t.reachChannels = channels;
    }

    struct ReachPart {
        const char* name;
        std::size_t count;
        std::size_t view;  // index into BindReach's views; past them: the last bias
    };
    // The onset reach's arrays in its file's order.
    static std::array<ReachPart, 6> ReachParts(int channels)
    {
        // Widened before multiplying, so the products are computed in size_t rather than int.
        const auto c = static_cast<std::size_t>(channels);
        // This table is the one place that fixes names, sizes and order: AddOnsetReach reads the
        // arrays by it and BindReach cuts the joined vector by it. With 8 channels a_bias and
        // b_bias hold 8 values each, and c_bias holds 1. It has to stay last, since BindReach
        // takes it with back().
        return {{{"a_weight", c * kReachInputs * kReachAFrames * kReachAKeys, 0},
                 {"a_bias", c, 1},
                 {"b_weight", c * c * kReachBFrames, 2},
                 {"b_bias", c, 3},
                 {"c_weight", c * kReachCFrames, 4},
                 {"c_bias", 1, 5}}};
    }
};

namespace {

Json ParseJson(std::string_view json)
{
    // With exceptions off, text that is not JSON comes back as a discarded value, which the
    // callers test for or which fails their is_object check.
    return Json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
}

// LoadModelFromBytes once model.json is parsed (a discarded root when it is not JSON).
ModelLoad LoadParsed(const Json& root, std::span<const std::byte> shard)
{
    // The checks go from the outside in: the JSON's form, the manifest, names with types and
    // shapes, the shard's length, its values, and the graph last. Each relies on those before it,
    // so the first failure is the one reported.
    if (root.is_discarded()) return Fail(ModelError::JsonDamaged, "model.json is not valid JSON");
    if (!root.is_object())
        return Fail(ModelError::NotGraphModel, "model.json is not a JSON object");
    const auto format = root.find("format");
    if (format == root.end() || !format->is_string() ||
        format->get_ref<const std::string&>() != kGraphFormat)
        return Fail(ModelError::NotGraphModel, "model.json is not a TensorFlow.js graph model");
    const auto topology = root.find("modelTopology");
    if (topology == root.end() || !topology->is_object())
        return Fail(ModelError::NotGraphModel, "model.json has no graph");

    // `byName` below keeps pointers into this vector, so nothing may be added to it once
    // ReadManifest has filled it.
    std::vector<ManifestEntry> entries;
    std::size_t totalBytes = 0;
    ModelLoad failure;
    if (!ReadManifest(root, entries, totalBytes, failure)) return failure;

    // Every expected tensor once, of its type and shape; nothing else.
    std::map<std::string, const ManifestEntry*> byName;
    for (const ManifestEntry& e : entries) {
        // emplace keeps the first entry and reports false for a second of the same name. Without
        // this check, a repeated tensor would go unnoticed by the comparison with the expected
        // list.
        if (!byName.emplace(e.name, &e).second)
            return Fail(ModelError::ManifestDamaged, "tensor " + e.name + " is listed twice");
    }
    std::map<std::string, const ExpectedTensor*> expectedByName;
    for (const ExpectedTensor& t : kExpectedTensors) {
        const std::string name = std::string(kNamePrefix) + t.name;
        expectedByName.emplace(name, &t);
        const auto it = byName.find(name);
        if (it == byName.end())
            return Fail(ModelError::TensorMissing, "tensor " + name + " is missing");
        const ManifestEntry& e = *it->second;
        if (e.type != t.type)
            return Fail(ModelError::TensorType, "tensor " + name + " has type " + TypeName(e.type) +
                                                    " where " + TypeName(t.type) + " is expected");
        if (e.shape != ExpectedShape(t))
            return Fail(ModelError::TensorShape, "tensor " + name + " has shape " +
                                                     ShapeText(e.shape) + " where " +
                                                     ShapeText(ExpectedShape(t)) + " is expected");
    }
    // Each expected tensor has been found by now, so this pass only catches extra ones. It also
    // guarantees that the lookup in `expectedByName` and the cutting of the prefix further down
    // work for every entry.
    for (const ManifestEntry& e : entries) {
        if (!expectedByName.count(e.name))
            return Fail(ModelError::TensorUnexpected,
                        "tensor " + e.name + " is not part of this network");
    }
    // Once both length checks have passed, the shard is exactly as long as the manifest says, and
    // the reads below at byteOffset + 4 * i stay inside it.
    if (shard.size() < totalBytes)
        return Fail(ModelError::ShardTruncated, "the weights hold " + std::to_string(shard.size()) +
                                                    " bytes where the manifest lists " +
                                                    std::to_string(totalBytes));
    if (shard.size() > totalBytes)
        return Fail(ModelError::ShardTooLong, "the weights hold " + std::to_string(shard.size()) +
                                                  " bytes where the manifest lists only " +
                                                  std::to_string(totalBytes));

    // Integer tensors must hold exactly the expected values: they are the
    // slices, paddings and shapes the computation is written for.
    Model model;
    std::size_t floatCount = 0;
    // The floats are counted first so that the vector gets its final size in one step, before Bind
    // takes pointers into it.
    for (const ManifestEntry& e : entries)
        if (e.type == TensorType::Float32)
            floatCount += static_cast<std::size_t>(ElementCount(e.shape));
    ModelBuilder::Values(model).resize(floatCount);
    std::map<std::string, std::size_t> floatOffsets;
    // Position among the floats alone. For 2 floats, 4 integers and 3 floats the byte offsets are
    // 0, 8 and 24, while the two float tensors start at 0 and 2 in the model's values.
    std::size_t at = 0;
    for (const ManifestEntry& e : entries) {
        const std::size_t count = static_cast<std::size_t>(ElementCount(e.shape));
        const std::byte* bytes = shard.data() + e.byteOffset;
        if (e.type == TensorType::Int32) {
            const ExpectedTensor& t = *expectedByName.find(e.name)->second;  // checked above
            for (std::size_t i = 0; i < count; ++i) {
                const auto v = static_cast<std::int32_t>(ReadLe32(bytes + 4 * i));
                // The bound on i comes first, so a tensor with more elements than `values` has
                // room for is refused instead of read past the array.
                if (i >= t.values.size() || v != t.values[i])
                    return Fail(ModelError::TensorValue,
                                "tensor " + e.name + " holds other values");
            }
            // Integer tensors are only compared, not kept: the model gets no copy of them and `at`
            // stays where it is.
            continue;
        }
        floatOffsets.emplace(e.name.substr(kNamePrefix.size()), at);
        for (std::size_t i = 0; i < count; ++i) {
            const float v = std::bit_cast<float>(ReadLe32(bytes + 4 * i));
            // One NaN or infinity among the weights would spread through the sums computed from
            // them, so it ends the load here and the message names the tensor.
            if (!std::isfinite(v))
                return Fail(ModelError::TensorValue,
                            "tensor " + e.name + " holds a value that is not finite");
            ModelBuilder::Values(model)[at + i] = v;
        }
        at += count;
    }

    // Compact and with non-ASCII characters left as they are; `replace` substitutes invalid UTF-8
    // where the default would throw.
    const std::string canonical = topology->dump(-1, ' ', false, Json::error_handler_t::replace);
    if (Fnv1a(canonical) != kExpectedGraphHash)
        return Fail(ModelError::GraphDifferent,
                    "the graph of model.json is not the one computed here");

    // The manifest matches kExpectedTensors by now, so a name missing here is one that Bind asks
    // for but the expected list does not hold as a Float32 tensor.
    std::string missing;
    if (!ModelBuilder::Bind(model, floatOffsets, missing))
        return Fail(ModelError::TensorMissing, "tensor " + missing + " is missing");
    ModelLoad load;
    // The views bound above survive this move, because Model's move operations carry the buffers
    // over along with them.
    load.model = std::move(model);
    return load;
}

// Reads a whole file of at most kMaxFileBytes.
ModelError ReadFile(const std::filesystem::path& path, std::string& bytes)
{
    std::error_code ec;
    // A directory or other special file counts as missing too, as does a path whose status cannot
    // be read.
    if (!std::filesystem::is_regular_file(path, ec)) return ModelError::FileMissing;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFileBytes) return ModelError::FileUnreadable;
    std::ifstream in(path, std::ios::binary);
    if (!in) return ModelError::FileUnreadable;
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Fewer bytes than the size asked for just before, as when the file shrinks in between, make
    // it unreadable instead of leaving zeros at the end.
    if (in.gcount() != static_cast<std::streamsize>(bytes.size()))
        return ModelError::FileUnreadable;
    return ModelError::None;
}

// For the errors of ReadFile only: everything other than FileMissing gets the second text.
ModelLoad FileFailure(ModelError error, const std::filesystem::path& path)
{
    return Fail(error, path.string() + (error == ModelError::FileMissing
                                            ? ": no such file"
                                            : ": cannot be read (or is larger than 16 MiB)"));
}

}  // namespace

// Works on memory alone and leaves the onset reach unset; AddOnsetReach adds that to the result.
ModelLoad LoadModelFromBytes(std::string_view json, std::span<const std::byte> shard)
{
    return LoadParsed(ParseJson(json), shard);
}

// Takes the load by value and hands it back with the reach bound, or unchanged if it had already
// failed. A damaged reach gives a failed load without the model, not the model without its reach.
ModelLoad AddOnsetReach(ModelLoad load, std::string_view json)
{
    if (!load.Ok()) return load;
    const Json root = ParseJson(json);
    if (root.is_discarded() || !root.is_object())
        return Fail(ModelError::JsonDamaged, "the onset reach is not a JSON object");
    const auto channels = root.find("channels");
    // The range is tested on the JSON number itself, before it is narrowed to int. 12 passes; 10
    // does not, since 10 % 4 is 2.
    if (channels == root.end() || !channels->is_number_integer() || *channels < 4 ||
        *channels > kMaxReachChannels || channels->get<int>() % 4 != 0)
        return Fail(ModelError::TensorShape,
                    "the onset reach's channels are not a multiple of 4 from 4 to " +
                        std::to_string(kMaxReachChannels));
    const int c = channels->get<int>();
    std::vector<float> values;
    // The arrays are appended in the order of ReachParts, whatever their order in the JSON,
    // because BindReach splits the joined vector by that same table.
    for (const auto& [name, count, view] : ModelBuilder::ReachParts(c)) {
        const auto it = root.find(name);
        if (it == root.end() || !it->is_array())
            return Fail(ModelError::TensorMissing,
                        std::string("the onset reach has no ") + name + " array");
        // An array that is too short or too long would shift the start of all those after it in
        // the joined vector.
        if (it->size() != count)
            return Fail(ModelError::TensorShape, std::string("the onset reach's ") + name +
                                                     " has " + std::to_string(it->size()) +
                                                     " values where " + std::to_string(count) +
                                                     " are expected");
        for (const Json& v : *it) {
            if (!v.is_number() || !std::isfinite(v.get<double>()))
                return Fail(ModelError::TensorValue,
                            std::string("the onset reach's ") + name + " has a value not finite");
            values.push_back(v.get<float>());
        }
    }
    ModelBuilder::BindReach(load.model, std::move(values), c);
    return load;
}

ModelLoad LoadModelFromDirectory(const std::filesystem::path& directory)
{
    const std::filesystem::path jsonPath = directory / "model.json";
    std::string json;
    if (const ModelError e = ReadFile(jsonPath, json); e != ModelError::None)
        return FileFailure(e, jsonPath);

    // The shard's name comes from the manifest; only a plain file name beside
    // model.json is taken.
    const Json root = ParseJson(json);
    std::string shardName;
    // Only finds the shard's name. A damaged root or manifest leaves it empty, and the branch
    // below lets LoadParsed say what is wrong.
    if (const Json* group = ManifestGroup(root)) {
        const auto paths = group->find("paths");
        if (paths != group->end() && paths->is_array() && paths->size() == 1 &&
            (*paths)[0].is_string())
            shardName = (*paths)[0].get<std::string>();
    }
    if (shardName.empty()) {
        // With an empty shard, LoadParsed reports whatever it finds wrong first; the unnamed shard
        // becomes the error only if nothing else does.
        ModelLoad load = LoadParsed(root, {});
        if (load.Ok())
            load = Fail(ModelError::ManifestDamaged, "the weights manifest names no shard");
        load.message = jsonPath.string() + ": " + load.message;
        return load;
    }
    // Both separators are refused on every platform, and "." and ".." by name because they contain
    // neither.
    if (shardName.find_first_of("/\\") != std::string::npos || shardName == "." ||
        shardName == "..")
        return Fail(ModelError::ManifestDamaged,
                    jsonPath.string() + ": the weights manifest names a shard outside its folder");
    const std::filesystem::path shardPath = directory / shardName;
    std::string shard;
    if (const ModelError e = ReadFile(shardPath, shard); e != ModelError::None)
        return FileFailure(e, shardPath);
    // The span only views `shard`, which is enough because LoadParsed copies the weights into the
    // model.
    ModelLoad load = LoadParsed(
        root,
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(shard.data()), shard.size()));
    if (!load.Ok()) {
        load.message = jsonPath.string() + ": " + load.message;
        return load;
    }
    const std::filesystem::path reachPath = directory / kOnsetReachFile;
    std::error_code ec;
    // The reach is optional: without its file the model is returned as loaded. Once the file
    // exists, failing to read or check it fails the whole load.
    if (!std::filesystem::exists(reachPath, ec)) return load;
    std::string reach;
    if (const ModelError e = ReadFile(reachPath, reach); e != ModelError::None)
        return FileFailure(e, reachPath);
    load = AddOnsetReach(std::move(load), reach);
    if (!load.Ok()) load.message = reachPath.string() + ": " + load.message;
    return load;
}

// The comparison is exact, including case.
bool IsModelName(std::string_view name)
{
    return name == kDefaultModelName || name == kBasicPitchModelName;
}

// Lists folders in order of preference without looking at the disk; an unknown name gives an empty
// list. For the default model and /opt/app/bin/prog these are /opt/app/bin/model,
// /opt/app/share/sorvanel/model and /opt/app/model.
std::vector<std::filesystem::path> ModelDirectoryCandidates(
    const std::filesystem::path& executablePath, std::string_view name)
{
    if (!IsModelName(name)) return {};
    const bool ours = name == kDefaultModelName;
    const std::filesystem::path folder = ours ? "model" : "basic-pitch";
    const std::filesystem::path dir = executablePath.parent_path();
    std::vector<std::filesystem::path> candidates = {
        (dir / folder).lexically_normal(),
        (dir / ".." / "share" / "sorvanel" / folder).lexically_normal(),
        (dir / ".." / folder).lexically_normal()};
#if defined(SORVANEL_BUILD_MODEL_DIR) && defined(SORVANEL_BUILD_BASIC_PITCH_DIR)
    // Has to stay the last candidate, since NamedModelDirectory takes it with back() when no
    // folder holds a model.
    candidates.emplace_back(ours ? SORVANEL_BUILD_MODEL_DIR : SORVANEL_BUILD_BASIC_PITCH_DIR);
#endif
    return candidates;
}

std::filesystem::path NamedModelDirectory(const std::filesystem::path& executablePath,
                                          std::string_view name)
{
    const std::vector<std::filesystem::path> candidates =
        ModelDirectoryCandidates(executablePath, name);
    std::error_code ec;
    for (const auto& candidate : candidates) {
        // A model.json is enough to choose the folder; its content is not checked here, so a
        // damaged model in an earlier folder is not passed over for a later one.
        if (std::filesystem::is_regular_file(candidate / "model.json", ec)) return candidate;
    }
#if defined(SORVANEL_BUILD_MODEL_DIR) && defined(SORVANEL_BUILD_BASIC_PITCH_DIR)
    // No candidate has a model.json, so loading from this folder fails with a message that names a
    // concrete path.
    if (!candidates.empty()) return candidates.back();
#endif
    // An empty path means that the name is unknown or, in a build without the two folder macros,
    // that no candidate holds a model.json.
    return {};
}

std::filesystem::path DefaultModelDirectory(const std::filesystem::path& executablePath)
{
    return NamedModelDirectory(executablePath, kDefaultModelName);
}

}  // namespace sorvanel::neural
