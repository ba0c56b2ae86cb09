/*
 * Plays back scripted answers to file dialogs and records window timers without running them, so a
 * test sees what was asked and when.
 */
#include "tests/support/fake_file_dialogs.h"

namespace sorvanel {

bool FakeFileDialogs::RunFileDialog(const FileDialogRequest& request, std::string& chosen)
{
    requests.push_back(request);
    ownerEnabledDuringDialog.push_back(ownerEnabled);
    if (answers.empty()) return false;
    const Answer answer = answers.front();
    answers.pop_front();
    // On a cancel, chosen keeps what the caller put in it.
    if (answer.confirmed) chosen = answer.path;
    return answer.confirmed;
}

void FakeWindowTimer::StartTimer(int timerId, int periodMs)
{
    running[timerId] = periodMs;
    calls.push_back("start " + std::to_string(timerId) + " " + std::to_string(periodMs));
}

void FakeWindowTimer::StopTimer(int timerId)
{
    running.erase(timerId);
    // Logged even when the timer was not running.
    calls.push_back("stop " + std::to_string(timerId));
}

}  // namespace sorvanel
