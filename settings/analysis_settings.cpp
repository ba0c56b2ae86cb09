// The settings record's normalisation, the start-up channel table and the
// note names.
#include "settings/analysis_settings.h"

#include <cstdio>
#include <utility>

namespace sorvanel {

namespace {
constexpr const char* kNoteNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                        "F#", "G",  "G#", "A",  "A#", "B"};

bool InMidiRange(std::int32_t v)
{
    return v >= 0 && v <= 127;
}
}  // namespace

// The range starts inverted, 127 down to 0, so the first complete row replaces both ends and a
// table without one keeps them.
void NormaliseSettings(AnalysisSettings& settings)
{
    settings.lowestNote = 127;
    settings.highestNote = 0;
    for (ChannelRange& row : settings.channels) {
        if (!InMidiRange(row.fromNote) || !InMidiRange(row.toNote) || !InMidiRange(row.program)) {
            // One bad field clears the whole row: {36, 80, 200} becomes {-1, -1, -1}.
            row = {-1, -1, -1};
            continue;
        }
        if (row.fromNote > row.toNote) std::swap(row.fromNote, row.toNote);
        if (row.fromNote < settings.lowestNote) settings.lowestNote = row.fromNote;
        if (row.toNote > settings.highestNote) {
            settings.highestNote = row.toNote;
            // Only the derived value is capped; a row up to 127 keeps its toNote while highestNote
            // becomes 95.
            if (settings.highestNote >= kNoteCount) settings.highestNote = kNoteCount - 1;
        }
    }
}

void InitChannelTable(AnalysisSettings& settings)
{
    settings.channels[0] = {36, 80, 0};
    for (int r = 1; r < kChannelCount; ++r) settings.channels[r] = {-1, -1, -1};
    NormaliseSettings(settings);
}

// Only the rows are compared, so a changed tempo or filter does not matter.
bool IsStartUpChannelTable(const AnalysisSettings& settings)
{
    AnalysisSettings startUp;
    InitChannelTable(startUp);
    return settings.channels == startUp.channels;
}

void OpenChannelTableEnds(AnalysisSettings& settings)
{
    // Normalising first leaves -1 as the only negative fromNote and puts each range in order,
    // which the search below depends on.
    NormaliseSettings(settings);
    ChannelRange* lowest = nullptr;
    ChannelRange* highest = nullptr;
    for (ChannelRange& row : settings.channels) {
        if (row.fromNote < 0) continue;
        // On a tie the earlier row wins. One row can be both ends: the start-up row 36 to 80
        // becomes 0 to 127.
        if (!lowest || row.fromNote < lowest->fromNote) lowest = &row;
        if (!highest || row.toNote > highest->toNote) highest = &row;
    }
    if (!lowest) return;
    lowest->fromNote = 0;
    highest->toNote = 127;
    NormaliseSettings(settings);
}

std::string KeyName(int note, int keyOffset)
{
    if (keyOffset == 0) return NoteName(note);
    const int key = note + keyOffset;
    // Checked before indexing, since a negative key would give a negative remainder. Note 36 with
    // offset 24 is key 60, "C4".
    if (key < 0 || key > 127) return {};
    return std::string(kNoteNames[key % 12]) + std::to_string(key / 12 - 1);
}

std::string NoteName(int n)
{
    if (n < 0 || n > 127) return {};
    char text[16];
    // Octaves start at -2 here, one lower than in KeyName: note 0 is "C(-2)".
    std::snprintf(text, sizeof text, "%s(%d)", kNoteNames[n % 12], n / 12 - 2);
    return text;
}

}  // namespace sorvanel
