// The engine's services on Qt: boxes, the beep, the cursor, the progress
// field and the stop button's queue during a run.
#include "platform/qt/qt_engine_services.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QWidget>

#include <string>

namespace sorvanel {
namespace {

QString FromUtf8(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
    }
}

// A press of the left button is a click, a key pressed without Alt is a key
// press; everything else is just passed on.
StopInput Classify(const QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton)
        return StopInput::Click;
    if (event->type() == QEvent::KeyPress &&
        !(static_cast<const QKeyEvent*>(event)->modifiers() & Qt::AltModifier))
        return StopInput::Key;
    return StopInput::Other;
}

}  // namespace

QString MessageBoxTitle(std::string_view caption)
{
    // The window system shows the application's name in place of an empty
    // title; a blank one shows as the empty caption it is.
    return caption.empty() ? QStringLiteral(" ") : FromUtf8(caption);
}

Qt::WindowFlags PopUpDialogFlags()
{
    return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
           Qt::WindowCloseButtonHint;
}

QtEngineServices::QtEngineServices() = default;

QtEngineServices::~QtEngineServices()
{
    if (running_) EndRun();
    if (waitCursor_) QApplication::restoreOverrideCursor();
}

void QtEngineServices::AttachWindow(DialogControls* controls, int progressFieldId,
                                    QWidget* stopButton, QWidget* window)
{
    progressFieldId_ = progressFieldId;
    controls_ = controls;
    stopButton_ = stopButton;
    window_ = window;
}

void QtEngineServices::BeginRun()
{
    if (running_) return;
    running_ = true;
    queue_.clear();
    taken_.reset();
    qApp->installEventFilter(this);
}

void QtEngineServices::EndRun()
{
    if (!running_) return;
    qApp->removeEventFilter(this);
    running_ = false;
    // Whatever the stop button still had queued is dropped with the run: the
    // button is disabled again by now.
    queue_.clear();
    taken_.reset();
}

bool QtEngineServices::eventFilter(QObject* watched, QEvent* event)
{
    if (!running_ || passingOn_ || !IsUserInput(event->type()) || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (stopButton_ && widget == stopButton_.data()) {
        queue_.push_back({Classify(event), std::unique_ptr<QEvent>(event->clone())});
        return true;
    }
    // Input for the rest of the main window waits for no one: the window is
    // disabled but for the stop button until the run ends.
    return window_ && widget->window() == window_->window();
}

void QtEngineServices::ShowMessageBox(std::string_view text, std::string_view caption,
                                      MessageIcon icon)
{
    QMessageBox box(icon == MessageIcon::Information ? QMessageBox::Information
                    : icon == MessageIcon::Stop      ? QMessageBox::Critical
                                                     : QMessageBox::NoIcon,
                    MessageBoxTitle(caption), FromUtf8(text), QMessageBox::Ok);
    box.setWindowFlags(PopUpDialogFlags());
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool QtEngineServices::AskOkCancel(std::string_view text, std::string_view caption)
{
    QMessageBox box(QMessageBox::NoIcon, MessageBoxTitle(caption), FromUtf8(text),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.setWindowFlags(PopUpDialogFlags());
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

void QtEngineServices::Beep()
{
    QApplication::beep();
}

void QtEngineServices::ShowProgress(std::int64_t count)
{
    if (controls_) controls_->SetText(progressFieldId_, std::to_string(count));
}

StopInput QtEngineServices::TakeStopButtonInput()
{
    taken_.reset();
    // Lets pending input reach the filter, and the progress field repaint.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (queue_.empty()) return StopInput::None;
    QueuedInput input = std::move(queue_.front());
    queue_.pop_front();
    taken_ = std::move(input.event);
    return input.kind;
}

void QtEngineServices::PassOnStopButtonInput()
{
    if (!taken_ || !stopButton_) return;
    std::unique_ptr<QEvent> event = std::move(taken_);
    passingOn_ = true;
    QCoreApplication::sendEvent(stopButton_.data(), event.get());
    passingOn_ = false;
}

void QtEngineServices::SetCursorShape(CursorShape shape)
{
    if (shape == CursorShape::Wait && !waitCursor_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        waitCursor_ = true;
    } else if (shape == CursorShape::Arrow && waitCursor_) {
        QApplication::restoreOverrideCursor();
        waitCursor_ = false;
    }
}

}  // namespace sorvanel
