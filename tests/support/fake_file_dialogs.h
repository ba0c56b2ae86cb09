// File dialogs and window timers for tests: answers as scripted, and a log
// of what was asked.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/file_dialogs.h"
#include "platform/window_timer.h"

namespace sorvanel {

class FakeFileDialogs : public FileDialogs {
public:
    struct Answer {
        bool confirmed;
        std::string path;
    };
    // One answer per dialog; with none left the dialog is cancelled.
    std::deque<Answer> answers;

    std::vector<FileDialogRequest> requests;
    bool ownerEnabled = true;
    // The owner's state while each dialog ran.
    std::vector<bool> ownerEnabledDuringDialog;

    bool RunFileDialog(const FileDialogRequest& request, std::string& chosen) override;
    void EnableOwner(bool enabled) override { ownerEnabled = enabled; }
};

class FakeWindowTimer : public WindowTimer {
public:
    std::map<int, int> running;      // id -> period
    std::vector<std::string> calls;  // "start 1 100", "stop 1"

    void StartTimer(int timerId, int periodMs) override;
    void StopTimer(int timerId) override;
};

}  // namespace sorvanel
