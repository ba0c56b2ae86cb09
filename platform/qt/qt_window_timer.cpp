// The main window's timers on QTimer.
#include "platform/qt/qt_window_timer.h"

#include <QTimer>

namespace sorvanel {

// Keeps one QTimer per id, created at its first start and kept through stops, with the ticks of
// all ids going to one shared handler.
QtWindowTimer::QtWindowTimer() = default;
QtWindowTimer::~QtWindowTimer() = default;

void QtWindowTimer::SetTickHandler(std::function<void(int timerId)> handler)
{
    handler_ = std::move(handler);
}

void QtWindowTimer::StartTimer(int timerId, int periodMs)
{
    std::unique_ptr<QTimer>& timer = timers_[timerId];
    // Connecting only on creation keeps a restarted id at one handler call per tick.
    if (!timer) {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [this, timerId] {
            // Read at each tick, so a replaced handler also serves timers already running.
            if (handler_) handler_(timerId);
        });
    }
    timer->start(periodMs);
}

void QtWindowTimer::StopTimer(int timerId)
{
    const auto it = timers_.find(timerId);
    if (it != timers_.end()) it->second->stop();
}

}  // namespace sorvanel
