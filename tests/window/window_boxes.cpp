// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the window and its two message boxes, the error box and the exception report, the way the
// program does, and saves a picture of each into a folder: for looking at them as another system
// draws them (the Windows platform under Wine, say). The exception is a real one, thrown from an
// event handler. Usage: window_boxes FOLDER

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

#include "app/Unit1.h"
#include "app/application.h"
#include "window_fixture.h"

namespace {

// The screen's pixels, which hold the frame and caption the system draws around the widget; where
// there are none to read, the widget as it draws itself.
QPixmap pictureOf(QWidget* widget) {
    const QRect frame = widget->frameGeometry();
    const QPixmap shown =
        widget->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    return shown.isNull() ? widget->grab() : shown;
}

}  // namespace

int main(int argc, char* argv[]) {
    kestrel::app::KestrelApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: window_boxes FOLDER\n", stderr);
        return 2;
    }
    const QDir folder(arguments.at(1));
    const QStringList names{QStringLiteral("error-box.png"),
                            QStringLiteral("exception-report.png")};
    qsizetype saved = 0;
    bool failed = false;

    const kestrel::testing::IsolatedSettings settings;  // nobody's settings are read or written
    kestrel::app::TForm1 form;
    form.show();

    // Saves each box once it has been painted, then closes it; after the last one, quits.
    QTimer poll;
    int ticksOpen = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || ++ticksOpen < 10) {
            return;
        }
        ticksOpen = 0;
        failed |= !pictureOf(box).save(folder.filePath(names.at(saved)));
        ++saved;
        box->accept();
        if (saved == names.size()) {
            QTimer::singleShot(0, &application, &QApplication::quit);
        }
    });
    poll.start(50);

    QTimer::singleShot(500, [&] {
        failed |= !pictureOf(&form).save(folder.filePath(QStringLiteral("window.png")));
        form.ShowErrorBox("Invalid IP address.");
        QTimer::singleShot(0, [] {
            throw std::runtime_error("An exception left an event handler (a test of the report).");
        });
    });
    const int exitCode = QApplication::exec();
    return failed || saved != names.size() ? 1 : exitCode;
}
