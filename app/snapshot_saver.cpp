// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/snapshot_saver.h"

#include <QFileDialog>
#include <filesystem>

#include "app/scope_exit.h"
#include "video/snapshot.h"

namespace kestrel::app {

// Keeps the session by reference, so the session must outlive the saver; each save reads whatever
// image the session holds at that moment.
SnapshotSaver::SnapshotSaver(const camera::Session& session,
                             std::function<void(std::string_view)> showError)
    : session_(session), showError_(std::move(showError)) {}

void SnapshotSaver::saveWithDialog(QWidget* parent) {
    // The system's own save dialog where it has one (Windows' common dialog), Qt's elsewhere;
    // owned by the window for this click only.
    QFileDialog dialog(parent, QStringLiteral("Save Image"));
    // Set before the dialog runs, so busy() reports true for as long as the dialog or the error
    // box below is open. ScopeExit clears it on every way out: a cancel, the return after saving,
    // or an exception from saveSnapshot or showError_.
    snapshotBusy = true;
    const ScopeExit done([this] { snapshotBusy = false; });
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(
        {QStringLiteral("JPEG Files (*.jpg)"), QStringLiteral("All Files (*.*)")});
    dialog.selectNameFilter(QStringLiteral("JPEG Files (*.jpg)"));
    dialog.setDefaultSuffix(QStringLiteral("jpg"));
    dialog.selectFile(QStringLiteral("Snapshot.jpg"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const std::filesystem::path path = dialog.selectedFiles().constFirst().toStdString();
    // The image is passed on as the session holds it. Any result other than Saved is turned into
    // text by snapshotMessage and shown in the window's error box.
    const video::SnapshotResult result = video::saveSnapshot(path, session_.image());
    if (result != video::SnapshotResult::Saved) {
        showError_(video::snapshotMessage(result));
    }
}

}  // namespace kestrel::app
