/*
 * Records platform calls as data a test can read back, and answers them from values the test has
 * scripted. Boxes, questions, beeps, progress and cursor changes are appended to events, which
 * BoxTexts, ProgressValues and Transcript filter in call order. Memory requests go through
 * ShouldFail before they reach HeapMemoryServices, and live_ holds the size of each block handed
 * out until it is freed. Scripts are consulted at the moment of the call, so set them before it.
 */
#include "tests/support/test_services.h"

namespace sorvanel {

std::vector<std::string> TestServices::BoxTexts() const
{
    std::vector<std::string> out;
    for (const auto& e : events)
        if (e.kind == ServiceEvent::Kind::Box) out.push_back(e.text);
    return out;
}

std::vector<std::int64_t> TestServices::ProgressValues() const
{
    std::vector<std::int64_t> out;
    for (const auto& e : events)
        if (e.kind == ServiceEvent::Kind::Progress) out.push_back(e.value);
    return out;
}

std::vector<std::string> TestServices::Transcript() const
{
    std::vector<std::string> out;
    for (const auto& e : events) {
        switch (e.kind) {
            case ServiceEvent::Kind::Box:
                out.push_back("box[" + e.caption + "]: " + e.text);
                break;
            case ServiceEvent::Kind::Ask:
                out.push_back("ask[" + e.caption + "]: " + e.text);
                break;
            case ServiceEvent::Kind::Beep:
                out.push_back("beep");
                break;
            case ServiceEvent::Kind::Cursor:
                out.push_back(e.value ? "cursor: wait" : "cursor: arrow");
                break;
            case ServiceEvent::Kind::PassOn:
                out.push_back("pass on");
                break;
            case ServiceEvent::Kind::Progress:
                break;
        }
    }
    return out;
}

std::size_t TestServices::LiveBytes() const
{
    std::size_t total = 0;
    for (const auto& [block, bytes] : live_) total += bytes;
    return total;
}

void TestServices::ShowMessageBox(std::string_view text, std::string_view caption, MessageIcon icon)
{
    events.push_back({ServiceEvent::Kind::Box, std::string(text), std::string(caption), icon});
}

bool TestServices::AskOkCancel(std::string_view text, std::string_view caption)
{
    events.push_back({ServiceEvent::Kind::Ask, std::string(text), std::string(caption)});
    // The question is logged even with no answer scripted. With answers holding one false, the
    // first question gives false and the second okByDefault.
    if (answers.empty()) return okByDefault;
    bool ok = answers.front();
    answers.pop_front();
    return ok;
}

void TestServices::Beep()
{
    events.push_back({ServiceEvent::Kind::Beep, "", ""});
}

void TestServices::ShowProgress(std::int64_t count)
{
    // Logged before the callback runs, so afterProgress finds this value in events.
    events.push_back({ServiceEvent::Kind::Progress, "", "", MessageIcon::None, count});
    if (afterProgress) afterProgress();
}

StopInput TestServices::TakeStopButtonInput()
{
    // Counted first, so the first poll has rank 1. An input found by rank leaves stopInputs
    // untouched: with an entry for poll 2, the queue serves polls 1 and 3.
    ++pollCount;
    if (auto it = stopInputAtPoll.find(pollCount); it != stopInputAtPoll.end()) return it->second;
    if (stopInputs.empty()) return StopInput::None;
    StopInput input = stopInputs.front();
    stopInputs.pop_front();
    return input;
}

void TestServices::PassOnStopButtonInput()
{
    events.push_back({ServiceEvent::Kind::PassOn, "", ""});
}

void TestServices::SetCursorShape(CursorShape shape)
{
    events.push_back({ServiceEvent::Kind::Cursor, "", "", MessageIcon::None,
                      shape == CursorShape::Wait ? 1 : 0});
}

bool TestServices::ShouldFail(MemoryKind kind)
{
    // Refused requests count too. With failRequestNumber 2 the second request fails, and a retry
    // is the third, which passes unless its kind is in failKinds.
    ++requestCount;
    ++requestsByKind[kind];
    requestOrder.push_back(kind);
    return requestCount == failRequestNumber || failKinds.count(kind) != 0;
}

void* TestServices::AllocateBlock(MemoryKind kind, std::size_t bytes)
{
    if (ShouldFail(kind)) return nullptr;
    void* block = HeapMemoryServices::AllocateBlock(kind, bytes);
    if (block) live_[block] = bytes;
    return block;
}

void* TestServices::GrowBlock(MemoryKind kind, void* block, std::size_t newBytes)
{
    if (ShouldFail(kind)) return nullptr;
    void* grown = HeapMemoryServices::GrowBlock(kind, block, newBytes);
    if (grown) {
        // Erase before inserting: if the block grew in place, grown equals block and the reverse
        // order would drop its entry. A failed growth leaves the old entry standing.
        live_.erase(block);
        live_[grown] = newBytes;
    }
    return grown;
}

bool TestServices::LockBlock(MemoryKind kind, void* block, std::size_t bytes)
{
    // Locks are not memory requests here: they do not advance requestCount, and failKinds has no
    // effect on them.
    if (failLockKinds.count(kind) != 0) return false;
    return HeapMemoryServices::LockBlock(kind, block, bytes);
}

void TestServices::FreeBlock(void* block)
{
    if (block) live_.erase(block);
    HeapMemoryServices::FreeBlock(block);
}

}  // namespace sorvanel
