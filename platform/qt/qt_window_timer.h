// The main window's timers on Qt: each id a QTimer, its ticks delivered to
// one handler on the user-interface thread.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "platform/window_timer.h"

class QTimer;

namespace sorvanel {

class QtWindowTimer : public WindowTimer {
public:
    QtWindowTimer();
    ~QtWindowTimer() override;

    // Called with the timer's id at each tick, on the user-interface thread.
    void SetTickHandler(std::function<void(int timerId)> handler);

    void StartTimer(int timerId, int periodMs) override;
    void StopTimer(int timerId) override;

private:
    std::map<int, std::unique_ptr<QTimer>> timers_;
    std::function<void(int)> handler_;
};

}  // namespace sorvanel
