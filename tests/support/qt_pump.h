// Runs a Qt test's event loop while it waits for something to happen.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace sorvanel::fixtures {

// Runs the event loop until done() holds or timeoutMs have passed; never
// longer. Returns done().
template <typename Done>
bool PumpUntil(Done done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

}  // namespace sorvanel::fixtures
