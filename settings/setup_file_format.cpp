// The setup file's bytes: written from and applied to the settings record.
#include "settings/setup_file_format.h"

namespace sorvanel {

namespace {

// Shifting the unsigned value keeps negatives well defined; an unset -1 is written as four FF
// bytes.
void PutLe32(std::uint8_t* p, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int32_t GetLe32(const std::uint8_t* p)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

}  // namespace

// Channels 8 to 15 and the derived note range are not written.
std::array<std::uint8_t, kSetupFileBytes> SetupFileBytes(const AnalysisSettings& settings)
{
    std::array<std::uint8_t, kSetupFileBytes> out{};
    for (int c = 0; c < kSetupFileChannels; ++c) {
        PutLe32(&out[0 + 4 * c], settings.channels[c].fromNote);
        // Each block holds one field for all eight channels, so channel 3's toNote starts at 32 +
        // 12 = 44.
        PutLe32(&out[32 + 4 * c], settings.channels[c].toNote);
        PutLe32(&out[64 + 4 * c], settings.channels[c].program);
    }
    const std::int32_t scalars[4] = {settings.filter, settings.sustain, settings.timeBase,
                                     settings.tempo};
    for (int i = 0; i < 4; ++i) {
        const auto v = static_cast<std::uint32_t>(scalars[i]);
        // Low byte first: a timeBase of 480 (0x01E0) puts E0 at offset 100 and 01 at 101.
        out[96 + 2 * i] = static_cast<std::uint8_t>(v);
        out[97 + 2 * i] = static_cast<std::uint8_t>(v >> 8);
    }
    return out;
}

bool ApplySetupFileBytes(AnalysisSettings& settings, std::span<const std::uint8_t> bytes)
{
    // A short block leaves the earlier, normalised settings in place.
    if (bytes.size() < 3 * kSetupBlockBytes) return false;
    // Values are taken unchecked here; the normalisation at the end clears rows that are out of
    // range.
    for (int c = 0; c < kSetupFileChannels; ++c) {
        settings.channels[c].fromNote = GetLe32(&bytes[0 + 4 * c]);
        settings.channels[c].toNote = GetLe32(&bytes[32 + 4 * c]);
        settings.channels[c].program = GetLe32(&bytes[64 + 4 * c]);
    }
    // Must match the order SetupFileBytes writes.
    std::int32_t* scalars[4] = {&settings.filter, &settings.sustain, &settings.timeBase,
                                &settings.tempo};
    for (std::size_t i = 0; i < 4; ++i) {
        auto v = static_cast<std::uint32_t>(*scalars[i]);
        for (std::size_t b = 0; b < 2; ++b) {
            const std::size_t at = 96 + 2 * i + b;
            // With 97 bytes only the filter's low byte is replaced, and the other scalars keep
            // their values. Bytes after the 104th are not read.
            if (at >= bytes.size()) break;
            // Clears one byte and puts the new one in its place: 0x0014 with a second byte of 01
            // becomes 0x0114.
            v = (v & ~(0xFFu << (8 * b))) | (static_cast<std::uint32_t>(bytes[at]) << (8 * b));
        }
        *scalars[i] = static_cast<std::int32_t>(v);
    }
    // Needed after the rows change, as lowestNote and highestNote still describe the old table.
    NormaliseSettings(settings);
    return true;
}

}  // namespace sorvanel
