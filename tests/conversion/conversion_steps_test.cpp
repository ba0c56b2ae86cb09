/*
 * Hands each listed outcome of the MIDI writer to ShowMidiOutcome with a fresh TestServices, whose
 * recorded transcript and last icon are compared with the row. NoTrackMemory and TracksFull show
 * the same box and differ in the beep that comes before it.
 */
#include "conversion/conversion_steps.h"

#include <gtest/gtest.h>

#include "tests/support/test_services.h"

namespace sorvanel {
namespace {

// The MIDI output shows nothing itself: each of its outcomes reaches the
// user here, in the program's own words.
TEST(ShowMidiOutcome, EachOutcomeItsMessage)
{
    struct Case {
        MidiWriteOutcome outcome;
        std::vector<std::string> transcript;
        MessageIcon icon;
    };
    const Case cases[] = {
        {MidiWriteOutcome::NotCalled, {}, MessageIcon::None},
        {MidiWriteOutcome::Written, {}, MessageIcon::None},
        {MidiWriteOutcome::NoEvents,
         {"box[]: There is no event in the MIDI tracks ! Sorry !"},
         MessageIcon::Information},
        {MidiWriteOutcome::FileError, {"box[]: File Error"}, MessageIcon::Information},
        {MidiWriteOutcome::NoTrackMemory,
         {"box[!!!---!!!]: Memory error while recording MIDI file"},
         MessageIcon::Stop},
        {MidiWriteOutcome::TracksFull,
         {"beep", "box[!!!---!!!]: Memory error while recording MIDI file"},
         MessageIcon::Stop},
    };
    for (const Case& c : cases) {
        TestServices services;
        ShowMidiOutcome(services, c.outcome);
        EXPECT_EQ(services.Transcript(), c.transcript) << static_cast<int>(c.outcome);
        // A silent outcome leaves no last event to read an icon from, so None in those rows is not
        // compared. For TracksFull the last event is the box, not the beep.
        if (!c.transcript.empty()) {
            EXPECT_EQ(services.events.back().icon, c.icon) << static_cast<int>(c.outcome);
        }
    }
}

}  // namespace
}  // namespace sorvanel
