// The application object: the program's records, its services and its window.
#include "app/application.h"

#include "platform/qt/qt_wave_device.h"
#include "resources/version_record.h"

namespace sorvanel {

Application::Application(int& argc, char** argv, const char* name,
                         std::unique_ptr<WaveDevice> device)
    : app_(argc, argv),
      device_(device ? std::move(device) : std::make_unique<QtWaveDevice>()),
      engine_(settings_, notes_, services_)
{
    QApplication::setApplicationName(QString::fromUtf8(name));
    QApplication::setApplicationVersion(
        QString::fromUtf8(kVersionRecord.fileVersionText.data(),
                          static_cast<qsizetype>(kVersionRecord.fileVersionText.size())));
    main_ = std::make_unique<MainWindowWidget>(state_, services_, *device_, engine_);
}

Application::~Application()
{
    // The main window's end stops a running recording before the device goes.
    main_.reset();
}

void Application::InitMainWindow()
{
    MainFrame& frame = main_->CreateWindows();
    frame.show();
}

int Application::Run()
{
    if (!main_->Frame()) InitMainWindow();
    QApplication::exec();
    return main_->EndProgram();
}

}  // namespace sorvanel
