// Timers of the main dialog window; their ticks arrive on the user-interface
// thread between commands.
#pragma once

namespace sorvanel {

class WindowTimer {
public:
    virtual ~WindowTimer() = default;

    // Starts (or restarts) the timer with this id, ticking every periodMs.
    virtual void StartTimer(int timerId, int periodMs) = 0;
    // Stops it; stopping a timer that does not run does nothing.
    virtual void StopTimer(int timerId) = 0;
};

}  // namespace sorvanel
