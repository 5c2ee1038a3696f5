// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the benchmarks that run the real window share beside bench_process.h: the window headless,
// connected and streaming as a user would, and reading its last published frame.

#include <cstdint>
#include <span>

#include "app/Unit1.h"
#include "bench_process.h"
#include "settings/connection_settings.h"

namespace kestrel::app {
// Reads what the window published, to tell which frame a repaint shows.
struct TForm1TestAccess {
    static std::span<const std::uint8_t> image(const TForm1& form) { return form.session.image(); }
};
}  // namespace kestrel::app

namespace kestrel::bench {

// Headless, unless a platform was chosen in the environment.
inline void headlessUnlessTold() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

// Types the simulated camera's address and its default logon into the window, connects and starts
// the stream, as a user would.
inline void connectAndStart(app::TForm1& form, int port, bool start = true) {
    form.txtAddress->setText(QStringLiteral("127.0.0.1"));
    form.txtPort->setText(QString::number(port));
    form.txtUser->setText(QString::fromUtf8(settings::kDefaultUser.data()));
    form.txtPass->setText(QString::fromUtf8(settings::kDefaultPassword.data()));
    form.cmdConnect->click();
    if (start) {
        form.btnStreamStart->click();
    }
}

}  // namespace kestrel::bench
