// The written notes of a stream of events, for the picture record.
#include "picture/record/picture_record.h"

#include <algorithm>
#include <map>
#include <utility>

namespace sorvanel::picture {

std::vector<WrittenNote> NotesFromEvents(std::span<const PictureEvent> events, double endSeconds)
{
    // A note's shortest drawn length, so that one of no duration still shows.
    constexpr double kShortestSeconds = 1e-4;
    std::vector<WrittenNote> notes;
    std::map<std::pair<int, int>, std::size_t> open;  // (row, channel) -> index in notes
    auto end = [&](std::size_t index, double seconds) {
        WrittenNote& n = notes[index];
        n.endSeconds = std::max(seconds, n.startSeconds + kShortestSeconds);
    };
    for (const PictureEvent& e : events) {
        const std::pair<int, int> key{e.row, e.channel};
        const auto it = open.find(key);
        if (e.kind == PictureEvent::Kind::On) {
            if (it != open.end()) end(it->second, e.seconds);
            WrittenNote note;
            note.row = e.row;
            note.channel = e.channel;
            note.startSeconds = e.seconds;
            note.endSeconds = e.seconds;
            note.pressure.push_back({e.seconds, std::clamp(e.velocity, 1, kMaxVelocity)});
            notes.push_back(std::move(note));
            open[key] = notes.size() - 1;
        } else if (it != open.end()) {
            if (e.kind == PictureEvent::Kind::Pressure) {
                notes[it->second].pressure.push_back(
                    {e.seconds, std::clamp(e.velocity, 1, kMaxVelocity)});
            } else {
                end(it->second, e.seconds);
                open.erase(it);
            }
        }
    }
    for (const auto& [key, index] : open) end(index, endSeconds);
    return notes;
}

}  // namespace sorvanel::picture
