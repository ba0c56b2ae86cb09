// The picture of a spectrum analysis, filled while the second pass walks:
// the 8-bit level of every analysed note in every window, the threshold, and
// the notes written. No second analysis, and little memory: one byte per
// note and window.
#pragma once

#include <cstdint>

#include "conversion/conversion_state.h"
#include "picture/record/picture_record.h"

namespace sorvanel {

// Sizes the engine's picture for the run's windows and analysed notes at the
// start of the second pass (the reference peak and the threshold are known)
// and has the recorder log its events. Memory that runs short for it leaves
// the picture without columns, the run itself unharmed. Does nothing without
// a picture.
void BeginAnalysisPicture(ConversionState& engine);

// The levels of the window at `position`: one byte per analysed note, in
// note order from the first, or null without a picture or past its columns
// (memory ran short for them). Found once per window, so that the notes'
// loop only stores.
inline std::uint8_t* AnalysisPictureColumn(ConversionState& engine, std::uint64_t position)
{
    if (!engine.choices.picture) return nullptr;
    picture::PictureRecord& p = *engine.choices.picture;
    const std::uint64_t column = position / static_cast<std::uint64_t>(engine.run.windowLength);
    if (column >= p.columnCount) return nullptr;
    return p.levels.data() + column * p.rows.size();
}

// The written notes from the recorder's log, once the notes are flushed.
void EndAnalysisPicture(ConversionState& engine);

}  // namespace sorvanel
