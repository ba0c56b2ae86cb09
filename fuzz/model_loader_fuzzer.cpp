// Any bytes as a model: the text before the first NUL byte as model.json,
// the rest as its weight shard. The loader either returns a model (only the
// real one can pass every check) or refuses with a cause and a one-line
// message; it never crashes, throws or reads outside its input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "neural/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t jsonSize = nul ? static_cast<std::size_t>(nul - data) : size;
    const std::string_view json(reinterpret_cast<const char*>(data), jsonSize);
    const std::size_t shardStart = nul ? jsonSize + 1 : size;
    const std::span<const std::byte> shard(reinterpret_cast<const std::byte*>(data) + shardStart,
                                           size - shardStart);

    const sorvanel::neural::ModelLoad load = sorvanel::neural::LoadModelFromBytes(json, shard);
    FUZZ_CHECK(load.Ok() == load.model.Loaded(),
               "a model is loaded exactly when the load succeeds");
    FUZZ_CHECK(load.Ok() || (!load.message.empty() && load.message.find('\n') == std::string::npos),
               "a refusal has a one-line message: " + load.message);
    return 0;
}
