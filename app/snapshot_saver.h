// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The snapshot: the latest frame saved as a JPEG file, byte for byte as received. While its save
// dialog or an error box is open the pump goes on, but publishes no frame, so the frame saved is
// the one published last before the click.

#include <functional>
#include <string_view>

#include "camera/session.h"

class QWidget;

namespace kestrel::app {

class SnapshotSaver {
public:
    // Failures go to `showError`, the window's error box.
    SnapshotSaver(const camera::Session& session, std::function<void(std::string_view)> showError);

    // Whether frames are held back from publication: a snapshot is being saved.
    [[nodiscard]] bool busy() const { return snapshotBusy; }
    // Asks for a file with the save dialog, owned by `parent` for this call, and saves the frame.
    void saveWithDialog(QWidget* parent);

private:
    const camera::Session& session_;
    std::function<void(std::string_view)> showError_;
    bool snapshotBusy = false;
};

}  // namespace kestrel::app
