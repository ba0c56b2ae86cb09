// A double of the engine's platform services for tests: it records every
// box, question, beep, progress value and cursor change in one ordered log,
// answers the stop question as told, and fails memory requests on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/services.h"

namespace sorvanel {

struct ServiceEvent {
    enum class Kind { Box, Ask, Beep, Progress, Cursor, PassOn };
    Kind kind;
    std::string text;
    std::string caption;
    MessageIcon icon = MessageIcon::None;
    std::int64_t value = 0;

    bool operator==(const ServiceEvent&) const = default;
};

class TestServices : public HeapMemoryServices {
public:
    // --- scripting -------------------------------------------------------
    // Inputs that the stop button's queue holds, one taken per poll; polls
    // beyond the script find nothing.
    std::deque<StopInput> stopInputs;
    // Or: the input that arrives at the poll with this 1-based rank.
    std::map<int, StopInput> stopInputAtPoll;
    // Answers to the OK/Cancel question, in order; true is OK. When empty
    // the answer is okByDefault.
    std::deque<bool> answers;
    bool okByDefault = true;
    // Called after each progress value, for a test to act in the middle of
    // a run.
    std::function<void()> afterProgress;

    // Fail the allocation (AllocateBlock or GrowBlock) with this 1-based
    // rank; 0 fails none.
    int failRequestNumber = 0;
    // Fail every request of these kinds.
    std::set<MemoryKind> failKinds;
    // Fail the lock of every block of these kinds.
    std::set<MemoryKind> failLockKinds;

    // --- what happened ---------------------------------------------------
    std::vector<ServiceEvent> events;
    int pollCount = 0;
    int requestCount = 0;
    std::map<MemoryKind, int> requestsByKind;
    std::vector<MemoryKind> requestOrder;

    // Texts of the boxes shown, in order.
    std::vector<std::string> BoxTexts() const;
    std::vector<std::int64_t> ProgressValues() const;
    // Every event but progress values, as readable lines ("box: text").
    std::vector<std::string> Transcript() const;
    std::size_t LiveBlocks() const { return live_.size(); }
    std::size_t LiveBytes() const;

    // --- EngineServices --------------------------------------------------
    void ShowMessageBox(std::string_view text, std::string_view caption, MessageIcon icon) override;
    bool AskOkCancel(std::string_view text, std::string_view caption) override;
    void Beep() override;
    void ShowProgress(std::int64_t count) override;
    StopInput TakeStopButtonInput() override;
    void PassOnStopButtonInput() override;
    void SetCursorShape(CursorShape shape) override;
    void* AllocateBlock(MemoryKind kind, std::size_t bytes) override;
    void* GrowBlock(MemoryKind kind, void* block, std::size_t newBytes) override;
    bool LockBlock(MemoryKind kind, void* block, std::size_t bytes) override;
    void FreeBlock(void* block) override;

private:
    bool ShouldFail(MemoryKind kind);
    std::map<void*, std::size_t> live_;
};

}  // namespace sorvanel
