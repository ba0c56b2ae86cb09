// The main frame and the main window's dialog on Qt, around the window's logic.
#include "app/main_window_widget.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <map>
#include <vector>

#include "resources/main_window_template.h"
#include "ui/context_menu.h"
#include "ui/ui_messages.h"
#include "ui/wave_commands.h"
#include "ui/window_placement.h"

#if defined(SORVANEL_HAS_PICTURE)
#include "app/analysis_picture_window.h"
#endif

namespace sorvanel {

namespace {

constexpr int kPictureWindowGap = 8;  // pixels between the two windows
// The picture window's widest and narrowest when it is placed beside the
// main window.
constexpr int kInitialPictureWidth = 1100;
constexpr int kMinPictureWindowWidth = 320;

}  // namespace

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
    window_->hooks.liveRecording = &live_;
#if defined(SORVANEL_HAS_PICTURE)
    window_->hooks.analysisPictured = [this](picture::PictureRecord&& record) {
        OnAnalysisPictured(std::move(record));
    };
    window_->hooks.livePictured = [this](picture::PictureRecord&& record) {
        OnLivePictured(std::move(record));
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
    // Nothing in the template shows that the menu is there.
    dialog->setToolTip(QString::fromUtf8(UiMessageText(UiMessage::ContextMenuHint)));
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
    ContextMenuShell shell;
#if defined(SORVANEL_HAS_PICTURE)
    shell.pictureShown = PictureWindow() != nullptr;
    shell.showPicture = [this] { ShowPictureWindow(); };
#endif
    const std::vector<ContextMenuItem> items = MainContextMenu(*window_, shell);

    QMenu menu(Dialog());
    const ContextMenuItem* chosen = nullptr;
    AddMenuItems(menu, items, chosen);
    menu.exec(globalPos);
    if (chosen && chosen->choose) chosen->choose();
}

void MainWindowWidget::AddMenuItems(QMenu& menu, const std::vector<ContextMenuItem>& items,
                                    const ContextMenuItem*& chosen)
{
    menu.setToolTipsVisible(true);
    std::map<int, QActionGroup*> groups;
    for (const ContextMenuItem& item : items) {
        if (item.kind == ContextMenuItem::Kind::Separator) {
            menu.addSeparator();
            continue;
        }
        if (item.kind == ContextMenuItem::Kind::Submenu) {
            QMenu* sub = menu.addMenu(QString::fromStdString(item.text));
            sub->setEnabled(item.enabled);
            if (!item.toolTip.empty())
                sub->menuAction()->setToolTip(QString::fromStdString(item.toolTip));
            AddMenuItems(*sub, item.items, chosen);
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(item.text));
        if (item.kind == ContextMenuItem::Kind::Choice) {
            QActionGroup*& group = groups[item.group];
            if (!group) group = new QActionGroup(&menu);
            action->setCheckable(true);
            action->setChecked(item.checked);
            action->setActionGroup(group);
        }
        action->setEnabled(item.enabled);
        if (!item.toolTip.empty()) action->setToolTip(QString::fromStdString(item.toolTip));
        QObject::connect(action, &QAction::triggered, &menu, [&chosen, &item] { chosen = &item; });
    }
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
    if (!pictureWindow_->isVisible()) PlacePictureWindow();
    pictureWindow_->show();
    pictureWindow_->raise();
    pictureWindow_->activateWindow();
}

void MainWindowWidget::PlacePictureWindow()
{
#if defined(SORVANEL_HAS_PICTURE)
    const QRect main = frame_->frameGeometry();
    QScreen* screen = frame_->screen();
    const QRect area = screen ? screen->availableGeometry() : main;
    // The window manager's frame around the picture window, as around the
    // main window (the picture's own is not known before it is shown).
    const QSize decoration = main.size() - frame_->geometry().size();
    // Its height as it is; its width from the initial one down to the least.
    const QSize size(kInitialPictureWidth, pictureWindow_->height());
    const ScreenRect place = PlaceBeside(
        {main.x(), main.y(), main.width(), main.height()}, size.width() + decoration.width(),
        size.height() + decoration.height(), {area.x(), area.y(), area.width(), area.height()},
        kPictureWindowGap, kMinPictureWindowWidth + decoration.width());
    pictureWindow_->resize(place.width - decoration.width(), pictureWindow_->height());
    pictureWindow_->move(place.x, place.y);
#endif
}

void MainWindowWidget::ShowPictureWindowBeside()
{
#if defined(SORVANEL_HAS_PICTURE)
    // Beside the main window, which keeps the focus: the user goes on there.
    if (!pictureWindow_->isVisible()) PlacePictureWindow();
    pictureWindow_->setAttribute(Qt::WA_ShowWithoutActivating);
    pictureWindow_->show();
    pictureWindow_->setAttribute(Qt::WA_ShowWithoutActivating, false);
    frame_->raise();
    frame_->activateWindow();
#endif
}

void MainWindowWidget::OnAnalysisPictured(picture::PictureRecord&& record)
{
#if defined(SORVANEL_HAS_PICTURE)
    if (!frame_) return;
    if (!pictureWindow_) pictureWindow_ = std::make_unique<AnalysisPictureWindow>(frame_.get());
    PictureWindow()->SetPicture(std::move(record));
    ShowPictureWindowBeside();
#else
    static_cast<void>(record);
#endif
}

void MainWindowWidget::OnLivePictured(picture::PictureRecord&& record)
{
#if defined(SORVANEL_HAS_PICTURE)
    if (!frame_) return;
    if (!pictureWindow_) pictureWindow_ = std::make_unique<AnalysisPictureWindow>(frame_.get());
    PictureWindow()->FollowPicture(std::move(record), kLiveSecondsShown);
    // Shown once per recording (a new one counts its tenths from 0 again):
    // a user who closes it during the recording keeps it closed until the
    // recording's end.
    const bool sameRecording = state_.recordTenths > liveTenths_;
    liveTenths_ = state_.recordTenths;
    if (sameRecording && livePictureShown_) return;
    livePictureShown_ = true;
    ShowPictureWindowBeside();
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
