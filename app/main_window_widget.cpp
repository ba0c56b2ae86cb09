// The main frame and the main window's dialog on Qt, around the window's logic.
#include "app/main_window_widget.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

#include "resources/main_window_template.h"
#include "ui/about_text.h"
#include "ui/wave_commands.h"

#if defined(SORVANEL_HAS_PICTURE)
#include "app/analysis_picture_window.h"
#endif

namespace sorvanel {

MainFrame::MainFrame(MainWindowWidget& client)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint),
      client_(client)
{
    setObjectName(QStringLiteral("Sorvanel"));
    setWindowTitle(QString::fromUtf8(kFrameCaption));
}

void MainFrame::closeEvent(QCloseEvent* event)
{
    if (client_.CanClose())
        event->accept();
    else
        event->ignore();
}

MainWindowWidget::MainWindowWidget(MainWindowState& state, QtEngineServices& services,
                                   WaveDevice& device, ConversionState& engine,
                                   FileDialogs* fileDialogs)
    : state_(state),
      services_(services),
      device_(device),
      engine_(engine),
      injectedDialogs_(fileDialogs)
{
    dialogs_.target = injectedDialogs_;
    window_ = std::make_unique<MainWindow>(
        MainWindow{state_, controls_, services_, device_, timer_, dialogs_, engine_, {}});
    timer_.SetTickHandler([this](int id) { OnTimerTick(*window_, id); });
    device_.SetNotifySink(
        [this](WaveDevice::Notification flag, int id) { OnDeviceNotify(*window_, flag, id); });
#if defined(SORVANEL_HAS_PICTURE)
    window_->hooks.analysisPictured = [this](picture::PictureRecord&& record) {
        OnAnalysisPictured(std::move(record));
    };
#endif
}

MainWindowWidget::~MainWindowWidget()
{
    DestroyWindows();
    if (!cleanedUp_) CleanupMainWindow(*window_);
}

MainFrame& MainWindowWidget::CreateWindows()
{
    frame_ = std::make_unique<MainFrame>(*this);
    auto* dialog = new QtTemplateDialog(kMainWindowTemplate, frame_.get());
    controls_.target = dialog;
    // The client fills the frame, which is shrunk to its size.
    dialog->move(0, 0);
    frame_->setFixedSize(dialog->size());
    if (!injectedDialogs_) {
        qtDialogs_ = std::make_unique<QtFileDialogs>(dialog);
        dialogs_.target = qtDialogs_.get();
    }
    dialog->SetCommandHandler([this](int id, int code) { OnCommandFromDialog(id, code); });
    // A choice that the dialog's template has no control for: a right click
    // anywhere on the window (the path box keeps its own menu).
    dialog->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(
        dialog, &QWidget::customContextMenuRequested, dialog,
        [this, dialog](const QPoint& at) { ShowContextMenu(dialog->mapToGlobal(at)); });

    OnWindowSetUp(*window_);
    state_.mainDialogWindow = dialog;
    state_.stopButton = dialog->Control(kAnalysisStopButton);
    services_.AttachWindow(&controls_, kProgressField, dialog->Control(kAnalysisStopButton),
                           dialog);
    return *frame_;
}

void MainWindowWidget::DestroyWindows()
{
    if (!frame_) return;
    // Ticks and notifications that still arrive find no window, as they
    // would after the window is destroyed.
    timer_.SetTickHandler({});
    device_.SetNotifySink([](WaveDevice::Notification, int) {});
    services_.AttachWindow(nullptr, 0, nullptr, nullptr);
    state_.mainDialogWindow = nullptr;
    state_.stopButton = nullptr;
    controls_.target = nullptr;
    qtDialogs_.reset();
    if (!injectedDialogs_) dialogs_.target = nullptr;
    pictureWindow_.reset();
    frame_.reset();
}

void MainWindowWidget::ShowContextMenu(const QPoint& globalPos)
{
    QMenu menu(Dialog());
    menu.setToolTipsVisible(true);
    // A checkable item of a group: checked when it is the current choice;
    // choosing it again changes nothing.
    const auto addChoice = [&menu](QActionGroup& group, const char* text, bool checked,
                                   std::function<void()> choose) {
        QAction* action = menu.addAction(QString::fromUtf8(text));
        action->setCheckable(true);
        action->setChecked(checked);
        action->setActionGroup(&group);
        QObject::connect(action, &QAction::triggered, &menu, [checked, choose = std::move(choose)] {
            if (!checked) choose();
        });
        return action;
    };

    QActionGroup analyses(&menu);
    const auto chooseAnalysis = [this](AnalysisChoice choice) {
        const AnalysisChoice set = ChooseAnalysis(*window_, choice);
        if (window_->hooks.analysisChosen) window_->hooks.analysisChosen(set);
    };
    addChoice(analyses, "Analysis: note spectrum", state_.analysis == AnalysisChoice::Spectrum,
              [=] { chooseAnalysis(AnalysisChoice::Spectrum); });
    NeuralModelSlot* models = window_->hooks.neuralModel;
    const bool neuralAvailable = NeuralAnalysisAvailable(*window_);
    const char* neuralText = neuralAvailable ? "Analysis: neural network"
                             : models && models->Installed()
                                 ? "Analysis: neural network (the model cannot be loaded)"
                                 : "Analysis: neural network (no model installed)";
    QAction* neural = addChoice(analyses, neuralText, state_.analysis == AnalysisChoice::Neural,
                                [=] { chooseAnalysis(AnalysisChoice::Neural); });
    neural->setEnabled(neuralAvailable);
    if (!neuralAvailable && models) neural->setToolTip(QString::fromStdString(models->Message()));
    menu.addSeparator();

    QActionGroup keys(&menu);
    const auto chooseKeys = [this](KeyChoice choice) {
        ChooseKeys(*window_, choice);
        if (window_->hooks.keysChosen) window_->hooks.keysChosen(choice);
    };
    const KeyChoice currentKeys = CurrentKeys(*window_);
    addChoice(keys, "Keys as analysed (440 Hz is key 57)", currentKeys == KeyChoice::Analysed,
              [=] { chooseKeys(KeyChoice::Analysed); });
    addChoice(keys, "Standard keys (440 Hz is key 69)", currentKeys == KeyChoice::Standard,
              [=] { chooseKeys(KeyChoice::Standard); });
    menu.addSeparator();

    QActionGroup forms(&menu);
    const auto chooseForm = [this](MilliForm form) {
        engine_.choices.milliForm = form;
        if (window_->hooks.milliFormChosen) window_->hooks.milliFormChosen(form);
    };
    addChoice(forms, "Millisecond timing as SMPTE frames (E7 28)",
              engine_.choices.milliForm == MilliForm::Smpte, [=] { chooseForm(MilliForm::Smpte); });
    addChoice(forms, "Millisecond timing as 1000 ticks per beat (for players)",
              engine_.choices.milliForm == MilliForm::Ticks, [=] { chooseForm(MilliForm::Ticks); });
    menu.addSeparator();

#if defined(SORVANEL_HAS_PICTURE)
    QAction* picture = menu.addAction(QStringLiteral("Show the picture of the analysis"));
    picture->setEnabled(PictureWindow() != nullptr);
    QObject::connect(picture, &QAction::triggered, &menu, [this] { ShowPictureWindow(); });
    menu.addSeparator();
#endif

    // The box waits for the menu to close, so that it is not shown from
    // within the menu's own loop.
    bool aboutChosen = false;
    QAction* about = menu.addAction(QStringLiteral("About Sorvanel"));
    QObject::connect(about, &QAction::triggered, &menu, [&aboutChosen] { aboutChosen = true; });
    menu.exec(globalPos);
    if (aboutChosen) ShowAboutBox(services_, models);
}

AnalysisPictureWindow* MainWindowWidget::PictureWindow() const
{
#if defined(SORVANEL_HAS_PICTURE)
    return static_cast<AnalysisPictureWindow*>(pictureWindow_.get());
#else
    return nullptr;
#endif
}

void MainWindowWidget::ShowPictureWindow()
{
    if (!pictureWindow_) return;
    pictureWindow_->show();
    pictureWindow_->raise();
    pictureWindow_->activateWindow();
}

void MainWindowWidget::OnAnalysisPictured(picture::PictureRecord&& record)
{
#if defined(SORVANEL_HAS_PICTURE)
    if (!frame_) return;
    if (!pictureWindow_) pictureWindow_ = std::make_unique<AnalysisPictureWindow>(frame_.get());
    PictureWindow()->SetPicture(std::move(record));
    pictureWindow_->show();
    pictureWindow_->raise();
#else
    static_cast<void>(record);
#endif
}

void MainWindowWidget::OnCommandFromDialog(int id, int code)
{
    if (id == kAnalyseButton && code == 0) {
        // The run polls the stop button and holds back all other input.
        services_.BeginRun();
        OnCommand(*window_, id, true, code);
        services_.EndRun();
        if (closePending_ && frame_) {
            closePending_ = false;
            QTimer::singleShot(0, frame_.get(), [frame = frame_.get()] { frame->close(); });
        }
        return;
    }
    OnCommand(*window_, id, true, code);
}

bool MainWindowWidget::CanClose()
{
    if (state_.isAnalysing || services_.Running()) {
        // The file being written must not be lost: close when the run ends.
        closePending_ = true;
        return false;
    }
    // The picture goes with the frame.
    if (pictureWindow_) pictureWindow_->close();
    return OnCloseQuery(*window_);
}

int MainWindowWidget::EndProgram()
{
    DestroyWindows();
    cleanedUp_ = true;
    return sorvanel::EndProgram(*window_);
}

}  // namespace sorvanel
