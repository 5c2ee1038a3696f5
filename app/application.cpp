// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/application.h"

#include <QIcon>
#include <QMessageBox>
#include <exception>

// The icon's pictures are compiled into this library; a static library must ask for them.
static void loadIcons() {
    Q_INIT_RESOURCE(icons);
}

namespace kestrel::app {

KestrelApplication::KestrelApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The application title. No display name is set, so window titles stay exactly as given.
    setApplicationName(QStringLiteral("Kestrel"));
    // Desktops match the running window to its entry and icon by this name.
    setDesktopFileName(QString::fromLatin1(kApplicationId));
    loadIcons();
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    }
    setWindowIcon(icon);
}

bool KestrelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        reportException(QString::fromUtf8(error.what()));
    } catch (...) {
        reportException(QString());
    }
    return false;
}

std::function<void(const QString&)>& KestrelApplication::exceptionReportHook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

void KestrelApplication::reportException(const QString& message) {
    if (const auto& hook = exceptionReportHook()) {
        hook(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                    QMessageBox::Ok);
    box.exec();
}

}  // namespace kestrel::app
