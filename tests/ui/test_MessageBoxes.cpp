// The program's message boxes with the window's refusals of typed text:
// shown whole, as plain text, and never wider than the screen.

#include "platform/qt/QtPlatform.h"
#include "testkit/DeviceWindow.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

using namespace tq80;
using testkit::DeviceWindow;

namespace {

struct Shown {
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    int width = 0;
    int screenWidth = 0;
};

// Shows the text with the program's message boxes, reads the box while it is
// up, then dismisses it.
Shown showAndRead(const std::string& text) {
    Shown shown;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            ADD_FAILURE() << "no message box is up";
            return;
        }
        shown.text = box->text();
        shown.format = box->textFormat();
        shown.width = box->frameGeometry().width();
        shown.screenWidth = box->screen()->availableGeometry().width();
        box->accept();
    });
    QtMessageBoxes().show(text, "TQ80 调试软件", MessageIcon::Information);
    return shown;
}

// What the window says when the field holds the text and the button is clicked.
std::string refusalOf(const char* field, const std::string& typed, const char* button) {
    DeviceWindow w;
    w.rig.setField(field, typed);
    w.rig.click(button);
    EXPECT_TRUE(w.written().empty());
    EXPECT_EQ(w.rig.boxes.shown.size(), 1u);
    return w.rig.boxes.shown.empty() ? std::string() : w.rig.boxes.shown[0].text;
}

} // namespace

TEST(QtMessageBoxes, ARefusalOfAVeryLongNumberFitsTheScreen) {
    const std::string longNumber = "1" + std::string(400, '0');
    for (const auto& [field, button] :
         {std::pair{"just3", "Command15"}, std::pair{"Slaveaddr", "Command8"},
          std::pair{"fhGPRSaddr", "Command21"}}) {
        SCOPED_TRACE(field);
        const std::string said = refusalOf(field, longNumber, button);
        const Shown shown = showAndRead(said);
        EXPECT_EQ(shown.text.toStdString(), said);
        EXPECT_LE(shown.width, shown.screenWidth);
    }
}

TEST(QtMessageBoxes, TypedMarkupIsShownAsTyped) {
    const std::string said = refusalOf("just1", "<b>1</b>", "Command3");
    ASSERT_TRUE(Qt::mightBeRichText(QString::fromStdString(said))) << said;
    const Shown shown = showAndRead(said);
    EXPECT_EQ(shown.format, Qt::PlainText);
    EXPECT_EQ(shown.text.toStdString(), said);
}
