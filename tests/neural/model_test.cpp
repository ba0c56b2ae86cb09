// The model loader: the real model loads; a damaged, truncated or different
// one is refused with its cause and a message that names what is wrong.
#include "neural/model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/neural_fixture.h"

namespace sorvanel::neural {
namespace {

namespace fs = std::filesystem;
// Stands before the network's tensor names in the manifest. The tests write the names without it
// and add it where they search the JSON.
constexpr const char* kPrefix = "StatefulPartitionedCall/model_1/";

// A name part that parallel test runs do not share.
std::string UniqueSuffix()
{
    // Taken from the steady clock's tick count, so the names differ between runs that start at
    // different ticks.
    return std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}

// A file that cannot be opened gives an empty string; SetUp relies on that to skip when there is
// no model.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes)
{
    // Opening truncates, so a shorter text replaces an earlier file entirely. The stream closes on
    // return, before a loader reads the file.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Replaces the first `from` in `text`, which must be there.
void ReplaceFirst(std::string& text, const std::string& from, const std::string& to)
{
    // Without this check a changed model.json would leave the text undamaged and the case would
    // test nothing. The ASSERT leaves only this function; the caller goes on with the text as it
    // was.
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// The byte offset of a tensor in the shard, from the manifest's order.
std::size_t OffsetOf(const std::string& json, const std::string& name)
{
    // Sums the sizes of the tensors listed before the wanted one, at 4 bytes a value: a shape of
    // [3, 39, 8, 8] takes 3 * 39 * 8 * 8 * 4 = 29952 bytes. An empty shape counts as one value.
    const nlohmann::json root = nlohmann::json::parse(json);
    std::size_t offset = 0;
    for (const auto& w : root["weightsManifest"][0]["weights"]) {
        if (w["name"] == std::string(kPrefix) + name) return offset;
        std::size_t count = 1;
        for (const auto& d : w["shape"]) count *= d.get<std::size_t>();
        offset += 4 * count;
    }
    // A function that returns a value cannot use a fatal ASSERT, so the failure is recorded and
    // the offset falls back to 0.
    ADD_FAILURE() << "no tensor " << name;
    return 0;
}

ModelLoad LoadBytes(const std::string& json, const std::string& shard)
{
    // The span only refers to the shard's characters, so the string has to outlive the call.
    return LoadModelFromBytes(
        json,
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(shard.data()), shard.size()));
}

// Reads the real model before each test and keeps it as two strings. The tests damage copies, so
// each case differs from a working model in a known way.
class ModelLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path dir = SORVANEL_TEST_MODEL_DIR;
        json_ = ReadAll(dir / "model.json");
        shard_ = ReadAll(dir / "group1-shard1of1.bin");
        // A skip in SetUp also keeps the test body from running, so a machine without the model
        // reports skipped tests instead of failures.
        if (json_.empty() || shard_.empty())
            GTEST_SKIP() << "no model in " << dir << " (run tools/setup_machine.sh)";
    }
    std::string json_;
    std::string shard_;
};

TEST_F(ModelLoader, RefusesEachDamageWithItsCauseAndMessage)
{
    // The exact manifest text of one tensor's name. The replacements below extend it with the
    // fields that follow, so they depend on the order and spacing in model.json.
    const std::string conv1 = std::string("\"name\": \"") + kPrefix + "conv2d_1/Conv2D_weights\"";
    // Each change is meant to trip one check, and where it breaks several things the expected
    // error fixes which is reported first. The manifest lists 742392 bytes, or 185598 values; the
    // two shard cases are one value short and one value over.
    const struct {
        const char* name;
        std::function<void(std::string& json, std::string& shard)> change;
        ModelError error;
        const char* message;  // a part of it
    } cases[] = {
        {"the real model", [](std::string&, std::string&) {}, ModelError::None, ""},
        {"half of the JSON", [](std::string& j, std::string&) { j.resize(j.size() / 2); },
         ModelError::JsonDamaged, "not valid JSON"},
        {"a JSON array", [](std::string& j, std::string&) { j = "[1, 2]"; },
         ModelError::NotGraphModel, "not a JSON object"},
        {"a layers model",
         [](std::string& j, std::string&) {
             // The text stays a valid JSON object, so the refusal must come from the format and
             // not from parsing.
             ReplaceFirst(j, "\"format\": \"graph-model\"", "\"format\": \"layers-model\"");
         },
         ModelError::NotGraphModel, "not a TensorFlow.js graph model"},
        {"no weights manifest",
         [](std::string& j, std::string&) {
             ReplaceFirst(j, "\"weightsManifest\"", "\"weightsManifesto\"");
         },
         ModelError::ManifestDamaged, "not one group of weights"},
        {"a truncated shard", [](std::string&, std::string& s) { s.resize(s.size() - 4); },
         ModelError::ShardTruncated, "742388 bytes where the manifest lists 742392"},
        {"a longer shard", [](std::string&, std::string& s) { s += "four"; },
         ModelError::ShardTooLong, "742396 bytes where the manifest lists only 742392"},
        {"another shape",
         [&](std::string& j, std::string&) {
             // The smaller shape also makes the shard longer than the manifest lists. The shape
             // has to be reported, as it names the tensor at fault.
             ReplaceFirst(j, conv1 + ", \"shape\": [3, 39, 8, 8]",
                          conv1 + ", \"shape\": [3, 39, 8, 7]");
         },
         ModelError::TensorShape,
         "conv2d_1/Conv2D_weights has shape [3, 39, 8, 7] where [3, 39, 8, 8] is expected"},
        {"a renamed tensor",
         [&](std::string& j, std::string&) {
             // The new name is unknown as well, but the missing tensor is the one to report.
             ReplaceFirst(
                 j, conv1 + ", \"shape\"",
                 std::string("\"name\": \"") + kPrefix + "conv2d_1/Conv2D_weightz\", \"shape\"");
         },
         ModelError::TensorMissing, "conv2d_1/Conv2D_weights is missing"},
        {"a tensor more",
         [](std::string& j, std::string& s) {
             ReplaceFirst(
                 j, "\"weights\": [",
                 "\"weights\": [{\"name\": \"extra\", \"shape\": [1], \"dtype\": \"float32\"}, ");
             // Four zero bytes for the extra tensor, at the front like its entry. The total and
             // the other tensors' offsets still agree, so its name is the only thing wrong.
             s.insert(0, 4, '\0');
         },
         ModelError::TensorUnexpected, "tensor extra is not part of this network"},
        {"a tensor listed twice",
         [&](std::string& j, std::string&) {
             // The second entry adds 4 bytes that the shard does not have, yet the repeated name
             // must be reported and not a short shard.
             ReplaceFirst(
                 j, "\"weights\": [",
                 "\"weights\": [{" + conv1 + ", \"shape\": [1], \"dtype\": \"float32\"}, ");
         },
         ModelError::ManifestDamaged, "conv2d_1/Conv2D_weights is listed twice"},
        {"another type",
         [&](std::string& j, std::string&) {
             // Both types take 4 bytes, so the sizes still match and the type alone is wrong.
             ReplaceFirst(j, conv1 + ", \"shape\": [3, 39, 8, 8], \"dtype\": \"float32\"",
                          conv1 + ", \"shape\": [3, 39, 8, 8], \"dtype\": \"int32\"");
         },
         ModelError::TensorType, "has type int32 where float32 is expected"},
        {"quantised weights",
         [&](std::string& j, std::string&) {
             ReplaceFirst(j, conv1 + ", \"shape\"",
                          conv1 + ", \"quantization\": {\"dtype\": \"uint8\"}, \"shape\"");
         },
         ModelError::TensorType, "conv2d_1/Conv2D_weights is quantised"},
        {"another harmonic shift",
         [](std::string& j, std::string& s) {
             // [0, 0, 0, 0, 0, 36, 0, 0]: the padding after the second harmonic.
             const std::size_t at = OffsetOf(j, "harmonic_stacking/Const_1") + 5 * 4;
             // Value 5 starts 20 bytes into the tensor, and its low byte comes first. The check
             // proves that the offset is right before the byte is changed; a wrong one would
             // damage another tensor.
             ASSERT_EQ(s[at], 36);
             s[at] = 35;
         },
         ModelError::TensorValue, "harmonic_stacking/Const_1 holds other values"},
        {"a weight that is not a number",
         [](std::string& j, std::string& s) {
             const float nan = std::numeric_limits<float>::quiet_NaN();
             // Overwrites the tensor's first weight; sizes, names and types stay correct, so only
             // a look at the values can find it.
             std::memcpy(&s[OffsetOf(j, "conv2d_1/Conv2D_weights")], &nan, 4);
         },
         ModelError::TensorValue, "conv2d_1/Conv2D_weights holds a value that is not finite"},
        {"another graph",
         [](std::string& j, std::string&) {
             // Changes one node of the graph and no weight, so the manifest and shard checks all
             // pass and the graph comparison must refuse it.
             ReplaceFirst(j, "\"op\": \"Sigmoid\"", "\"op\": \"Relu\"");
         },
         ModelError::GraphDifferent, "not the one computed here"},
    };
    for (const auto& c : cases) {
        // Fresh copies, so one case's damage does not carry over into the next.
        std::string json = json_;
        std::string shard = shard_;
        c.change(json, shard);
        const ModelLoad load = LoadBytes(json, shard);
        EXPECT_EQ(load.error, c.error) << c.name << ": " << load.message;
        // The real model expects an empty text, which is found in any message.
        EXPECT_NE(load.message.find(c.message), std::string::npos)
            << c.name << ": " << load.message;
        // A refused load must not hand out a model that looks usable.
        EXPECT_EQ(load.model.Loaded(), c.error == ModelError::None) << c.name;
        EXPECT_NE(std::string(ModelErrorName(load.error)), "") << c.name;
    }
}

TEST_F(ModelLoader, ReadsAFolderAndNamesTheFileItCannotUse)
{
    const fs::path dir = fs::temp_directory_path() / ("sorvanel-model-test-" + UniqueSuffix());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The cases share one folder and build on each other, so their order matters: the truncated
    // shard, for example, needs the model.json written by the case before it.
    const struct {
        const char* name;
        std::function<void()> prepare;
        ModelError error;
        std::string message;
    } cases[] = {
        {"an empty folder", [] {}, ModelError::FileMissing,
         (dir / "model.json").string() + ": no such file"},
        {"no shard", [&] { WriteAll(dir / "model.json", json_); }, ModelError::FileMissing,
         (dir / "group1-shard1of1.bin").string() + ": no such file"},
        {"both files",
         [&] {
             WriteAll(dir / "model.json", json_);
             WriteAll(dir / "group1-shard1of1.bin", shard_);
         },
         ModelError::None, ""},
        {"a truncated shard",
         [&] { WriteAll(dir / "group1-shard1of1.bin", shard_.substr(0, 1000)); },
         ModelError::ShardTruncated,
         (dir / "model.json").string() + ": the weights hold 1000 bytes"},
        {"a shard outside the folder",
         [&] {
             // The shard in the folder is still the truncated one here, but the path must be
             // refused before the shard's length is looked at.
             std::string json = json_;
             ReplaceFirst(json, "\"paths\": [\"group1-shard1of1.bin\"]",
                          "\"paths\": [\"../group1-shard1of1.bin\"]");
             WriteAll(dir / "model.json", json);
         },
         ModelError::ManifestDamaged, "names a shard outside its folder"},
    };
    for (const auto& c : cases) {
        // Run just before its own load, since a later step overwrites the files of an earlier one.
        c.prepare();
        const ModelLoad load = LoadModelFromDirectory(dir);
        EXPECT_EQ(load.error, c.error) << c.name << ": " << load.message;
        EXPECT_NE(load.message.find(c.message), std::string::npos)
            << c.name << ": " << load.message;
    }
    // Reached even when a case fails, as the checks in the loop do not return early.
    fs::remove_all(dir);
}

TEST_F(ModelLoader, TakesTheOnsetReachBesideTheWeightsOrSaysWhatIsWrongWithIt)
{
    const std::string good = testing::OnsetReachJson(8, 0.1f, 0.5f);
    // 6 channels are refused as no multiple of 4. 68 is a multiple but too many, and gets the same
    // message. Several texts come from lambdas called on the spot, so the finished strings are in
    // place before the loop starts.
    const struct {
        const char* name;
        std::string text;
        ModelError error;
        const char* message;
    } cases[] = {
        {"eight channels", good, ModelError::None, ""},
        {"not JSON", "{\"channels\": ", ModelError::JsonDamaged, "not a JSON object"},
        {"channels not a multiple of 4", testing::OnsetReachJson(6, 0.1f, 0.0f),
         ModelError::TensorShape, "multiple of 4"},
        {"too many channels", testing::OnsetReachJson(68, 0.0f, 0.0f), ModelError::TensorShape,
         "multiple of 4"},
        {"a part missing",
         [&] {
             // Renames the key and keeps the JSON valid, so the part is missing and the text still
             // parses.
             std::string t = good;
             ReplaceFirst(t, "\"b_bias\"", "\"b_bias_\"");
             return t;
         }(),
         ModelError::TensorMissing, "no b_bias array"},
        {"a part too short",
         [&] {
             std::string t = good;
             // Puts a second value in front of the one there, which gives the 2 values where 1 is
             // expected.
             ReplaceFirst(t, "\"c_bias\": [", "\"c_bias\": [1, ");
             return t;
         }(),
         ModelError::TensorShape, "c_bias has 2 values where 1 are expected"},
        {"a value not a number",
         [&] {
             std::string t = good;
             // The 0.5 is the last argument given to OnsetReachJson above; a string takes its
             // place, so the count is right and the value is not a number.
             ReplaceFirst(t, "\"c_bias\": [0.5]", "\"c_bias\": [\"x\"]");
             return t;
         }(),
         ModelError::TensorValue, "c_bias has a value not finite"},
    };
    for (const auto& c : cases) {
        // Adds the reach to a newly loaded model, so a refusal in one case cannot affect the next.
        ModelLoad load = AddOnsetReach(LoadBytes(json_, shard_), c.text);
        EXPECT_EQ(load.error, c.error) << c.name << ": " << load.message;
        EXPECT_NE(load.message.find(c.message), std::string::npos)
            << c.name << ": " << load.message;
        // After a refusal no part of the reach may remain, hence 0 channels.
        EXPECT_EQ(load.model.Tensors().reachChannels, c.error == ModelError::None ? 8 : 0)
            << c.name;
    }

    // In a folder, beside model.json and its shard; a damaged one refuses the
    // model and names the file.
    const fs::path dir = fs::temp_directory_path() / ("sorvanel-reach-test-" + UniqueSuffix());
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteAll(dir / "model.json", json_);
    WriteAll(dir / "group1-shard1of1.bin", shard_);
    WriteAll(dir / kOnsetReachFile, good);
    ModelLoad load = LoadModelFromDirectory(dir);
    EXPECT_TRUE(load.Ok()) << load.message;
    EXPECT_EQ(load.model.Tensors().reachChannels, 8);
    // A moved model keeps its reach.
    const Model moved = std::move(load.model);
    ASSERT_EQ(moved.Tensors().reachChannels, 8);
    // The value from the good text, so the move has carried the contents over and not just the
    // channel count.
    EXPECT_FLOAT_EQ(moved.Tensors().reachCBias, 0.5f);
    // Valid JSON, but not an object. For this file that counts as damaged JSON, whereas an array
    // in model.json is reported as not being a graph model.
    WriteAll(dir / kOnsetReachFile, "[]");
    load = LoadModelFromDirectory(dir);
    EXPECT_EQ(load.error, ModelError::JsonDamaged);
    EXPECT_NE(load.message.find((dir / kOnsetReachFile).string()), std::string::npos)
        << load.message;
    fs::remove_all(dir);
}

TEST(ModelDirectory, PrefersTheFolderBesideTheProgramThenTheInstalledOne)
{
    const fs::path root = fs::temp_directory_path() / ("sorvanel-model-dir-" + UniqueSuffix());
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    // Only the path is used to find the folders around it; no program is created there.
    const fs::path exe = root / "bin" / "sorvanel";
    // Neither: the build's own folder.
    EXPECT_EQ(DefaultModelDirectory(exe), fs::path(SORVANEL_TEST_MODEL_DIR));
    fs::create_directories(root / "share" / "sorvanel" / "model");
    // An empty object is enough, because choosing a folder looks for model.json and does not load
    // it.
    WriteAll(root / "share" / "sorvanel" / "model" / "model.json", "{}");
    EXPECT_EQ(DefaultModelDirectory(exe), root / "share" / "sorvanel" / "model");
    // The folders are added from the lowest rank to the highest, so each new one must win over
    // those already there.
    fs::create_directories(root / "bin" / "model");
    WriteAll(root / "bin" / "model" / "model.json", "{}");
    EXPECT_EQ(DefaultModelDirectory(exe), root / "bin" / "model");
    // Every place looked in, in order, for a message that names them all.
    EXPECT_EQ(ModelDirectoryCandidates(exe),
              (std::vector<fs::path>{root / "bin" / "model", root / "share" / "sorvanel" / "model",
                                     root / "model", fs::path(SORVANEL_TEST_MODEL_DIR)}));
    // basic-pitch's own by its name, in folders of its own: the default's
    // model.json beside the program is not taken for it.
    EXPECT_EQ(NamedModelDirectory(exe, kBasicPitchModelName),
              fs::path(SORVANEL_TEST_BASIC_PITCH_DIR));
    fs::create_directories(root / "share" / "sorvanel" / "basic-pitch");
    WriteAll(root / "share" / "sorvanel" / "basic-pitch" / "model.json", "{}");
    // bin/model still holds a model.json at this point, so a search that ignored the name would
    // stop there.
    EXPECT_EQ(NamedModelDirectory(exe, kBasicPitchModelName),
              root / "share" / "sorvanel" / "basic-pitch");
    // The default's name leads to the same folder as the call without a name.
    EXPECT_EQ(NamedModelDirectory(exe, kDefaultModelName), root / "bin" / "model");
    // Any other word is no model's name.
    EXPECT_TRUE(ModelDirectoryCandidates(exe, "model").empty());
    // With no candidates the result is an empty path, not the build's folder.
    EXPECT_TRUE(NamedModelDirectory(exe, "model").empty());
    fs::remove_all(root);
}

}  // namespace
}  // namespace sorvanel::neural
