/*
 * Drives dialogs built from one small constant template and checks their commands, layout, texts
 * and scroll bar. Each test builds its own dialog, so no widget state passes between tests. Input
 * is synthesized as key presses, clicks and slider actions; results are read back through the
 * dialog or collected by its handlers. RunModal blocks until the dialog ends, so a test that calls
 * it queues its input on a zero timer beforehand.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <array>
#include <vector>

#include "platform/qt/qt_template_dialog.h"

namespace sorvanel::testing {
namespace {

using K = ControlKind;

// A modal pop-up with a default button, a cancel button, an edit that
// scrolls and one that does not, and a scroll bar.
constexpr std::array<ControlTemplate, 5> kControls{{
    {1, K::DefaultPushButton, "Close", 10, 70, 40, 14, TextAlign::Left, false, true},
    {2, K::PushButton, "Cancel", 60, 70, 40, 14, TextAlign::Left, false, true},
    {10, K::Edit, "", 10, 10, 80, 12, TextAlign::Left, true, true, true},
    {11, K::Edit, "", 10, 30, 30, 12, TextAlign::Left, true, true, false},
    {20, K::VerticalScrollBar, "", 100, 10, 10, 50, TextAlign::Left, false, true},
}};
constexpr std::array<int, 5> kTabOrder{1, 10, 11, 20, 2};
const DialogTemplate kPopup{"TEST", "A pop-up", "", 0, 0, 0, 120, 90, false, kControls, kTabOrder};

TEST(QtTemplateDialog, EnterEscapeAndTheCloseBoxGoThroughTheCommandHandler)
{
    QtTemplateDialog dialog(kPopup);
    std::vector<std::pair<int, int>> commands;
    dialog.SetCommandHandler([&](int id, int code) {
        commands.push_back({id, code});
        // The result 7 is no control's id, so getting it back from RunModal proves that it came
        // from this call.
        if (id == 1 && code == 0) dialog.EndDialog(7);
    });
    EXPECT_EQ(dialog.windowTitle(), "A pop-up");

    QTimer::singleShot(0, [&] {
        // The focus starts on Close, the first of the tab order.
        EXPECT_EQ(dialog.focusWidget(), dialog.Control(1));
        // With the focus in an edit, Escape and Enter have to reach the handler from a control
        // that is not a button.
        dialog.Control(10)->setFocus();
        QTest::keyClick(dialog.Control(10), Qt::Key_A);
        QTest::keyClick(dialog.Control(10), Qt::Key_Escape);
        dialog.close();
        QTest::keyClick(dialog.Control(10), Qt::Key_Return);
    });
    EXPECT_EQ(dialog.RunModal(), 7);
    // In order: the typed A, Escape, the close box, Enter. Escape and close() both arrive as
    // command 2, and neither ends the dialog, or Enter could not follow.
    EXPECT_EQ(commands, (std::vector<std::pair<int, int>>{
                            {10, QtTemplateDialog::kEditChangeCode}, {2, 0}, {2, 0}, {1, 0}}));
}

TEST(QtTemplateDialog, WithoutAHandlerOneAndTwoEndThePopUp)
{
    QtTemplateDialog dialog(kPopup);
    QTimer::singleShot(0, [&] { QTest::mouseClick(dialog.Control(2), Qt::LeftButton); });
    // The id of the clicked button becomes the modal result.
    EXPECT_EQ(dialog.RunModal(), 2);
}

TEST(QtTemplateDialog, ControlsFollowTheirTemplateAndTheDialogFont)
{
    QtTemplateDialog dialog(kPopup);
    const QFontMetrics metrics(dialog.font());
    // The average letter width, rounded: an advance of 364 gives 364 / 26 = 14, then (14 + 1) / 2
    // = 7.
    const int width =
        (metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 +
         1) /
        2;
    // Horizontal units are quarters of that width, rounded: with 7, 40 units give 282 / 4 = 70
    // pixels. Vertical units are eighths of the font height.
    EXPECT_EQ(dialog.DialogUnitsX(40), (40 * width + 2) / 4);
    EXPECT_EQ(dialog.DialogUnitsY(80), (80 * metrics.height() + 4) / 8);
    EXPECT_EQ(dialog.size(), QSize(dialog.DialogUnitsX(120), dialog.DialogUnitsY(90)));
    EXPECT_EQ(dialog.Control(2)->geometry(),
              QRect(dialog.DialogUnitsX(60), dialog.DialogUnitsY(70), dialog.DialogUnitsX(40),
                    dialog.DialogUnitsY(14)));
    EXPECT_TRUE(qobject_cast<QPushButton*>(dialog.Control(1))->isDefault());
    EXPECT_EQ(dialog.Control(99), nullptr);

    // Texts: set, read back cut to a number of characters, typed up to the limit.
    dialog.SetText(10, "héllo wörld");
    // The cut counts characters, not bytes: these four take five bytes in UTF-8.
    EXPECT_EQ(dialog.GetText(10, 4), "héll");
    EXPECT_EQ(dialog.GetText(1, 260), "Close");
    dialog.SetTextLimit(10, 3);
    dialog.SetText(10, "");
    QTest::keyClicks(dialog.Control(10), "12345");
    EXPECT_EQ(dialog.GetText(10, 260), "123");
    // Without automatic scrolling an edit takes no more than it shows.
    QTest::keyClicks(dialog.Control(11), QString(200, QLatin1Char('W')));
    const QString typed = qobject_cast<QLineEdit*>(dialog.Control(11))->text();
    // How many letters fit depends on the font, so only the bounds are checked.
    EXPECT_GT(typed.size(), 0);
    EXPECT_LT(typed.size(), 200);
    dialog.SetText(11, std::string(200, 'W'));  // the program's own text is not cut
    EXPECT_EQ(dialog.GetText(11, 260).size(), 200u);

    dialog.Enable(2, false);
    EXPECT_FALSE(dialog.IsEnabled(2));
    dialog.setEnabled(false);  // the dialog's state does not change the control's own
    EXPECT_TRUE(dialog.IsEnabled(1));
}

TEST(QtTemplateDialog, ScrollBarsMoveByLinesPagesAndEndsAndReportUserMovesOnly)
{
    QtTemplateDialog dialog(kPopup);
    std::vector<int> moves;
    dialog.SetVerticalScrollHandler([&](int id) { moves.push_back(dialog.GetScrollPos(id)); });
    dialog.SetScrollRange(20, 0, 100);
    dialog.SetScrollPos(20, 150);
    EXPECT_EQ(dialog.GetScrollPos(20), 100);  // pinned
    dialog.SetScrollPos(20, 50);
    EXPECT_TRUE(moves.empty());

    auto* bar = qobject_cast<QScrollBar*>(dialog.Control(20));
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    // From 50: a line down gives 51, a page of 10 up gives 41, then come the two ends. The handler
    // reads the position itself, so it must be updated before the call.
    EXPECT_EQ(moves, (std::vector<int>{51, 41, 0, 100}));
}

}  // namespace
}  // namespace sorvanel::testing
