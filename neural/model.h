// The trained network's weights: loading model.json and its weight shard,
// checking that every tensor is the one the computation expects, and the
// directory where an installed program finds them.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "neural/constants.h"

namespace sorvanel::neural {

// Why a model was refused, one cause each.
enum class ModelError {
    None,
    FileMissing,       // model.json or the shard is not there
    FileUnreadable,    // it is there but cannot be read, or is far too large
    JsonDamaged,       // model.json is not JSON
    NotGraphModel,     // JSON, but not a TensorFlow.js graph model
    ManifestDamaged,   // the weights manifest is missing or malformed
    TensorMissing,     // an expected tensor is not in the manifest
    TensorUnexpected,  // the manifest has a tensor the computation does not know
    TensorType,        // a tensor of another type, or quantised
    TensorShape,       // a tensor of another shape
    TensorValue,       // an integer tensor with other values, or a weight not finite
    ShardTruncated,    // the shard is shorter than the manifest says
    ShardTooLong,      // the shard is longer than the manifest says
    GraphDifferent,    // the graph's topology is not the one computed here
};

// A short name of the cause, such as "truncated weights"; never null.
const char* ModelErrorName(ModelError error);

// Views of the weights the computation reads, in the graph's own layouts
// (TensorFlow's [height, width, in, out] for the convolutions). Valid while
// the Model that holds them lives.
struct ModelTensors {
    // Per octave, highest first: the constant-Q kernels [256 taps][36 bins]
    // (real and imaginary parts) and, between octaves, the low-pass filter
    // [256 taps] that halves the rate.
    std::array<const float*, kOctaveCount> cqtReal{};
    std::array<const float*, kOctaveCount> cqtImag{};
    std::array<const float*, kOctaveCount - 1> lowpass{};
    const float* cqtScale = nullptr;  // [309] per-bin scale of the magnitudes
    float powerFloor = 0.0f;          // added to the power before its logarithm
    float decibelScale = 0.0f;        // 10 / ln 10
    float inputScale = 0.0f;          // the first batch normalisation, folded
    float inputOffset = 0.0f;
    const float* conv1Weights = nullptr;    // [3][39][8][8]
    const float* conv1Bias = nullptr;       // [8]
    const float* contourWeights = nullptr;  // [5][5][8][1]
    float contourBias = 0.0f;
    const float* conv2Weights = nullptr;  // [7][7][1][32]
    const float* conv2Bias = nullptr;     // [32]
    const float* noteWeights = nullptr;   // [7][3][32][1]
    float noteBias = 0.0f;
    const float* conv4Weights = nullptr;  // [5][5][8][32]
    const float* conv4Bias = nullptr;     // [32]
    const float* onsetWeights = nullptr;  // [3][3][33][1]
    float onsetBias = 0.0f;
    // The onset reach (none in basic-pitch's files; kOnsetReachFile beside
    // them): a residual on the onset logits from the onset branch's 32
    // features of the keys around, over 23 frames (a slow attack's whole
    // swell). Three layers, in PyTorch's [out][in][frames][keys] layout:
    // a 5 x 3 to `reachChannels` with ReLU, a 5 x 1 with a dilation of 3
    // frames with ReLU, a 3 x 1 with a dilation of 3 to one channel.
    int reachChannels = 0;                 // 0: no reach
    const float* reachAWeights = nullptr;  // [channels][32][5][3]
    const float* reachABias = nullptr;     // [channels]
    const float* reachBWeights = nullptr;  // [channels][channels][5][1]
    const float* reachBBias = nullptr;     // [channels]
    const float* reachCWeights = nullptr;  // [1][channels][3][1]
    float reachCBias = 0.0f;
};

// The onset reach's file in a model folder, and its channels' limits.
inline constexpr const char* kOnsetReachFile = "onset_reach.json";
inline constexpr int kMaxReachChannels = 64;  // a multiple of 4 up to this
inline constexpr int kReachInputs = 32;       // the onset branch's features
// Its layers' taps: the first over frames and keys, the others over frames
// only, kReachDilation frames apart.
inline constexpr int kReachAFrames = 5, kReachAKeys = 3;
inline constexpr int kReachBFrames = 5, kReachCFrames = 3, kReachDilation = 3;

// The loaded weights. Move-only: the views point into its own storage.
class Model {
public:
    Model() = default;
    Model(Model&& other) noexcept;
    Model& operator=(Model&& other) noexcept;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    ~Model() = default;

    // True once loaded; a default-constructed or refused model is empty.
    bool Loaded() const { return !values_.empty(); }
    const ModelTensors& Tensors() const { return tensors_; }

private:
    friend struct ModelBuilder;
    std::vector<float> values_;  // every float tensor, in manifest order
    std::vector<float> reach_;   // the onset reach's, when there is one
    ModelTensors tensors_;
};

// The result of a load: the model, or the cause and a one-line message
// naming the file and the tensor, e.g. "tensor conv2d_1/Conv2D_weights has
// shape [3, 39, 8, 7] where [3, 39, 8, 8] is expected".
struct ModelLoad {
    Model model;
    ModelError error = ModelError::None;
    std::string message;
    bool Ok() const { return error == ModelError::None; }
};

// Loads from the text of model.json and the bytes of its one weight shard.
// Never throws for any input; on failure the model is empty.
[[nodiscard]] ModelLoad LoadModelFromBytes(std::string_view json, std::span<const std::byte> shard);

// Adds the onset reach from the text of its file to a loaded model; a
// refused text refuses the model (its cause and message say why).
[[nodiscard]] ModelLoad AddOnsetReach(ModelLoad load, std::string_view json);

// Loads model.json and the shard it names from `directory`, and the onset
// reach when its file is there. Messages start with the file's path.
[[nodiscard]] ModelLoad LoadModelFromDirectory(const std::filesystem::path& directory);

// The models an installation holds, by the names --model takes: ours, the
// default, in the folder "model"; basic-pitch's own, which ours was
// fine-tuned from, in "basic-pitch".
inline constexpr std::string_view kDefaultModelName = "sorvanel";
inline constexpr std::string_view kBasicPitchModelName = "basic-pitch";

// Whether `name` is one of the names above.
bool IsModelName(std::string_view name);

// Where an installed program looks for the model called `name`, in order:
// <exe dir>/<folder>, <exe dir>/../share/sorvanel/<folder>, <exe
// dir>/../<folder> (the Windows zip keeps one for both converters), then the
// folder the build was configured with (when one was given). Empty for a
// name that is not a model's.
std::vector<std::filesystem::path> ModelDirectoryCandidates(
    const std::filesystem::path& executablePath, std::string_view name = kDefaultModelName);

// The first of those places that holds model.json; else the build's folder
// (empty when none was given, or for a name that is not a model's).
std::filesystem::path NamedModelDirectory(const std::filesystem::path& executablePath,
                                          std::string_view name);

// The default model's directory: NamedModelDirectory(exe, kDefaultModelName).
std::filesystem::path DefaultModelDirectory(const std::filesystem::path& executablePath);

}  // namespace sorvanel::neural
