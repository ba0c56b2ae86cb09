// The application object: owns the program's one AnalysisSettings,
// MainWindowState and NoteStates, the engine, the services, the wave device
// and the main window, and runs the message loop.
#pragma once

#include <QApplication>

#include <memory>

#include "app/main_window_widget.h"
#include "conversion/conversion_state.h"
#include "platform/qt/qt_engine_services.h"
#include "platform/wave_device.h"
#include "ui/main_window_state.h"

namespace sorvanel {

class Application {
public:
    // name: the application's name ("Sorvanel"). device: the wave device,
    // nullptr for the Qt Multimedia one.
    Application(int& argc, char** argv, const char* name,
                std::unique_ptr<WaveDevice> device = nullptr);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The set-up step: the windows are built and shown, with the hooks that
    // the caller has put into Hooks() before.
    void InitMainWindow();
    // Runs the message loop until the frame has closed, then ends the
    // program in order; returns the exit code, 1.
    int Run();

    MainWindowHooks& Hooks() { return main_->Hooks(); }
    AnalysisSettings& Settings() { return settings_; }
    MainWindowState& State() { return state_; }
    EngineServices& Services() { return services_; }
    MainWindowWidget& Window() { return *main_; }

private:
    QApplication app_;
    AnalysisSettings settings_;
    NoteStates notes_{};
    MainWindowState state_;
    QtEngineServices services_;
    std::unique_ptr<WaveDevice> device_;
    ConversionState engine_;
    std::unique_ptr<MainWindowWidget> main_;
};

}  // namespace sorvanel
