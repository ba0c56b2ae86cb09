// The program's message boxes on Qt: the caption each is given, and the
// frame of the pop-up dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <string>

#include "platform/qt/qt_engine_services.h"

namespace sorvanel::testing {
namespace {

// The title a box hands to the window system and its frame's hints, noted
// when it shows; then the box is answered.
struct ShownBox {
    QString title;
    Qt::WindowFlags flags;
};

ShownBox ShowAndAnswer(const std::function<void()>& show)
{
    ShownBox seen;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->windowHandle()) return;
        seen.title = box->windowHandle()->title();
        seen.flags = box->windowFlags();
        box->buttons().front()->click();
    });
    timer.start();
    show();
    return seen;
}

TEST(QtEngineServices, BoxesCarryTheirOwnCaptionAndNoMinimiseOrMaximiseBox)
{
    // The application's name must not show where a caption is empty.
    QApplication::setApplicationName(QStringLiteral("Sorvanel"));
    QtEngineServices services;
    const struct {
        const char* caption;
        bool question;
    } cases[] = {
        {"", false},            // the common error box ("Impossible !")
        {"FILE ERROR", false},  // a setup file
        {"Hello !", false},     // the farewell
        {"!!!---!!!", false},   // the recorder's memory error
        {"Sorvanel", true},     // "Stop the analysis ?"
        {"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("caption '") + c.caption + "'" + (c.question ? ", question" : ""));
        const ShownBox seen = ShowAndAnswer([&] {
            if (c.question)
                static_cast<void>(services.AskOkCancel("Stop the analysis ?", c.caption));
            else
                services.ShowMessageBox("Impossible !", c.caption, MessageIcon::Information);
        });
        if (*c.caption) {
            EXPECT_EQ(seen.title.toStdString(), c.caption);
        } else {
            // A window system puts the application's name in an empty title.
            EXPECT_FALSE(seen.title.isEmpty());
            EXPECT_TRUE(seen.title.trimmed().isEmpty()) << seen.title.toStdString();
        }
        EXPECT_TRUE(seen.flags & Qt::WindowTitleHint);
        EXPECT_TRUE(seen.flags & Qt::WindowCloseButtonHint);
        EXPECT_FALSE(seen.flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(seen.flags & Qt::WindowMaximizeButtonHint);
    }
}

}  // namespace
}  // namespace sorvanel::testing
