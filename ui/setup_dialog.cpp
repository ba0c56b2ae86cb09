// The setup dialog's logic: the settings into its controls and back.
#include "ui/setup_dialog.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "resources/setup_dialog_template.h"

namespace sorvanel {

namespace {

constexpr int kRows = kChannelCount;
constexpr int kNoteEditChars = 3;
constexpr int kTimeBaseEditChars = 5;  // room for "milli"
constexpr int kTempoEditChars = 3;
// Only this many characters of any edit are read back.
constexpr int kReadChars = 3;

// The bars run upwards: a position p gives Max - p, so the top position 1
// gives the setting's largest value.
constexpr int kFilterBarMin = 1, kFilterBarMax = kFilterMax + 1;
// With the extra position at the bottom, position kSustainBarMax would give 0, which
// OnVerticalScroll raises to kSustainMin.
constexpr int kSustainBarMin = 1, kSustainBarMax = kSustainMax + 1;

// The position that shows `value` on an upward bar, whatever the value.
int BarPosition(int barMax, std::int32_t value)
{
    // The subtraction is done in long long because barMax minus a very negative value, such as
    // INT_MIN, would overflow an int.
    return static_cast<int>(
        std::clamp<long long>(static_cast<long long>(barMax) - value, INT_MIN, INT_MAX));
}

// Both limits are multiples of the step (2 * 24 and 32 * 24), so rounding a pinned value down to a
// step cannot leave the range.
constexpr int kTimeBaseMin = 48, kTimeBaseMax = 768, kTimeBaseStep = 24;

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// -1 marks a field that is not set. It shows as an empty edit, which ReadControls turns back into
// -1.
std::string SetOrEmpty(std::int32_t value)
{
    return value == -1 ? std::string() : std::to_string(value);
}

std::string NameOrEmpty(std::int32_t note)
{
    return note == -1 ? std::string() : NoteName(note);
}

// A negative value shows wrapped to 32 bits: -1 appears as 4294967295.
std::string Unsigned(std::int32_t value)
{
    return std::to_string(static_cast<std::uint32_t>(value));
}

}  // namespace

int ReadLenientNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    // One sign at most is taken: in "+-5" the '-' is then a non-digit, and the result is 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Saturate beyond the int range rather than overflow.
    constexpr long long kCap = static_cast<long long>(INT_MAX) + 1;
    // The magnitude may reach INT_MAX + 1 so that INT_MIN can be read exactly. Held at that cap,
    // it can be multiplied by 10 again without overflowing, however many digits follow.
    long long magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(kCap, magnitude * 10 + (text[i] - '0'));
    const long long value = negative ? -magnitude : magnitude;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

SetupDialog::SetupDialog(DialogControls& controls, AnalysisSettings& settings)
    : controls_(controls), settings_(settings)
{
    for (int r = 0; r < kRows; ++r) {
        controls_.SetTextLimit(kSetupFromEditFirst + r, kNoteEditChars);
        controls_.SetTextLimit(kSetupToEditFirst + r, kNoteEditChars);
        controls_.SetTextLimit(kSetupProgramEditFirst + r, kNoteEditChars);
    }
    controls_.SetTextLimit(kSetupTimeBaseEdit, kTimeBaseEditChars);
    controls_.SetTextLimit(kSetupTempoEdit, kTempoEditChars);
}

void SetupDialog::OnWindowSetUp()
{
    FillControls();
}

// The three closing buttons store the edits before returning, so the caller finds the settings
// complete when the dialog ends. Cancel leaves the edits unread, but bar values already stored by
// OnVerticalScroll stay.
int SetupDialog::OnCommand(int id)
{
    switch (id) {
        case kSetupCloseButton:
            ReadControls();
            return kSetupResultClose;
        case kSetupLoadButton:
            ReadControls();
            return kSetupResultLoad;
        case kSetupSaveButton:
            ReadControls();
            return kSetupResultSave;
        case kSetupCancel:
            return kSetupResultCancel;
        default:
            return -1;
    }
}

void SetupDialog::OnVerticalScroll(int id)
{
    if (id == kSetupFilterBar) {
        // The inverse of BarPosition: position 1 gives kFilterMax and position kFilterBarMax gives
        // 0.
        settings_.filter = kFilterBarMax - controls_.GetScrollPos(kSetupFilterBar);
        controls_.SetText(kSetupFilterValue, Unsigned(settings_.filter));
    } else if (id == kSetupSustainBar) {
        // The two lowest positions both give 1: a note is held at least one window.
        settings_.sustain =
            std::max(kSustainMin, kSustainBarMax - controls_.GetScrollPos(kSetupSustainBar));
        controls_.SetText(kSetupSustainValue, Unsigned(settings_.sustain));
    }
}

void SetupDialog::FillControls()
{
    NormaliseSettings(settings_);
    for (int r = 0; r < kRows; ++r) {
        const ChannelRange& row = settings_.channels[r];
        controls_.SetText(kSetupFromEditFirst + r, SetOrEmpty(row.fromNote));
        controls_.SetText(kSetupFromNameFirst + r, NameOrEmpty(row.fromNote));
        controls_.SetText(kSetupToEditFirst + r, SetOrEmpty(row.toNote));
        controls_.SetText(kSetupToNameFirst + r, NameOrEmpty(row.toNote));
        controls_.SetText(kSetupProgramEditFirst + r, SetOrEmpty(row.program));
    }
    // The word survives being read back: its first three characters, "mil", hold no digit, so
    // ReadControls gets 0 again.
    controls_.SetText(kSetupTimeBaseEdit, settings_.timeBase == 0
                                              ? std::string("milli")
                                              : std::to_string(settings_.timeBase));
    controls_.SetText(kSetupTempoEdit, std::to_string(settings_.tempo));

    // The bars pin a position outside their range; the settings keep their
    // value until a bar is moved.
    controls_.SetScrollRange(kSetupFilterBar, kFilterBarMin, kFilterBarMax);
    // The range must be set before the position, since the bar pins the position to it. The text
    // beside the bar shows the setting itself, even when the bar is pinned.
    controls_.SetScrollPos(kSetupFilterBar, BarPosition(kFilterBarMax, settings_.filter));
    controls_.SetText(kSetupFilterValue, Unsigned(settings_.filter));
    controls_.SetScrollRange(kSetupSustainBar, kSustainBarMin, kSustainBarMax);
    controls_.SetScrollPos(kSetupSustainBar, BarPosition(kSustainBarMax, settings_.sustain));
    controls_.SetText(kSetupSustainValue, Unsigned(settings_.sustain));
}

void SetupDialog::ReadControls()
{
    // An empty edit means not set; anything else becomes 0 to 127. So "abc" and "-5" give 0, and
    // "200" gives 127.
    const auto readField = [this](int id) -> std::int32_t {
        const std::string text = controls_.GetText(id, kReadChars);
        if (text.empty()) return -1;
        return std::clamp(ReadLenientNumber(text), 0, 127);
    };
    for (int r = 0; r < kRows; ++r) {
        ChannelRange& row = settings_.channels[r];
        row.fromNote = readField(kSetupFromEditFirst + r);
        row.toNote = readField(kSetupToEditFirst + r);
        row.program = readField(kSetupProgramEditFirst + r);
    }

    const int timeBase = ReadLenientNumber(controls_.GetText(kSetupTimeBaseEdit, kReadChars));
    if (timeBase == 0) {
        settings_.timeBase = 0;  // millisecond timing, shown as "milli"
    } else {
        // Pinned first, then rounded down to a multiple of 24: "100" gives 100 - 4 = 96, "30"
        // gives 48 and "999" gives 768.
        const int pinned = std::clamp(timeBase, kTimeBaseMin, kTimeBaseMax);
        settings_.timeBase = pinned - pinned % kTimeBaseStep;
    }

    // A non-positive tempo other than 0 is kept as typed; the engine guards
    // its own divisions.
    const int tempo = ReadLenientNumber(controls_.GetText(kSetupTempoEdit, kReadChars));
    // An empty edit or one without a leading number also reads as 0, and so gets the start-up
    // tempo.
    settings_.tempo = tempo == 0 ? kStartupTempo : tempo;

    // SaveSetupFile writes the settings as it finds them, so they have to be normalised here,
    // after the last field is stored.
    NormaliseSettings(settings_);
}

void FollowSetupDialog(int result, AnalysisSettings& settings, SetupFiles& setupFiles,
                       const FilePromptFunction& prompt)
{
    // The settings already hold what the user typed, so a cancelled or failed load keeps those
    // entries.
    if (result == kSetupResultLoad) setupFiles.LoadSetupFile(settings, prompt);
    if (result == kSetupResultSave) setupFiles.SaveSetupFile(settings, prompt);
}

}  // namespace sorvanel
