// The spectrum analysis' picture: levels stored as the second pass walks,
// the written notes from the recorder's log.
#include "spectrum/spectrum_picture.h"

#include <new>

#include "midi/midi_events.h"
#include "spectrum/note_tracker.h"

namespace sorvanel {

namespace {

// The written notes of the recorder's log; none when memory ran short for
// them or for the log. A log cut short would end every note open at the cut
// at the picture's end: no notes rather than wrong ones.
std::vector<picture::WrittenNote> NotesOfLog(const ConversionState& engine, double endSeconds)
{
    if (engine.recorder.logIncomplete) return {};
    try {
        std::vector<picture::PictureEvent> events;
        events.reserve(engine.run.pictureEvents.size());
        for (const RecordedEvent& e : engine.run.pictureEvents) {
            picture::PictureEvent out;
            out.seconds = static_cast<double>(e.position) / engine.run.sampleRate;
            out.row = e.note - engine.run.pictureFirstNote;
            out.channel = e.channel;
            out.kind = e.kind == kNoteOff       ? picture::PictureEvent::Kind::Off
                       : e.kind == kKeyPressure ? picture::PictureEvent::Kind::Pressure
                                                : picture::PictureEvent::Kind::On;
            out.velocity = e.velocity;
            events.push_back(out);
        }
        return picture::NotesFromEvents(events, endSeconds);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace

void BeginAnalysisPicture(ConversionState& engine)
{
    if (!engine.choices.picture) return;
    picture::PictureRecord& p = *engine.choices.picture;
    const int first = FirstAnalysedNote(engine.settings);
    const int last = LastAnalysedNote(engine.settings);
    engine.run.pictureFirstNote = first;
    p.rows.clear();
    p.levels.clear();
    p.notes.clear();
    p.columnCount = 0;
    p.startSeconds = 0.0;
    p.secondsPerColumn = static_cast<double>(engine.run.windowLength) / engine.run.sampleRate;
    p.tempoBpm = engine.settings.tempo > 0 ? engine.settings.tempo : 0.0;
    p.thresholdLevel = picture::LevelOf(engine.run.threshold, engine.run.referencePeak);
    p.levelCaption = "% of the reference peak";
    const std::uint64_t windows =
        (static_cast<std::uint64_t>(engine.run.wave->dataSize) + engine.run.windowLength - 1) /
        static_cast<std::uint64_t>(engine.run.windowLength);
    try {
        for (int note = first; note <= last; ++note)
            p.rows.push_back({KeyName(note, engine.choices.keyOffset), note % 12 == 0});
        p.levels.assign(windows * p.rows.size(), 0);
        p.columnCount = windows;
    } catch (const std::bad_alloc&) {
        p.rows.clear();
        p.levels.clear();
        p.columnCount = 0;
    }
    engine.run.pictureEvents.clear();
    engine.recorder.eventLog = &engine.run.pictureEvents;
    engine.recorder.logIncomplete = false;
}

void EndAnalysisPicture(ConversionState& engine)
{
    engine.recorder.eventLog = nullptr;
    if (!engine.choices.picture) return;
    picture::PictureRecord& p = *engine.choices.picture;
    p.notes = NotesOfLog(engine, p.EndSeconds());
    engine.run.pictureEvents.clear();
    engine.run.pictureEvents.shrink_to_fit();
}

}  // namespace sorvanel
