// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/recorder.h"

#include <QString>

namespace kestrel::app {

namespace {

using Clock = std::chrono::steady_clock;

// How often the REC mark's time is brought up to date.
constexpr std::chrono::milliseconds kClockInterval{250};

// Elapsed time as the REC mark shows it: 0:07, 12:34, 1:02:03.
QString elapsedText(Clock::duration elapsed) {
    const auto total = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    const auto hours = total / 3600;
    const auto minutes = total / 60 % 60;
    const auto seconds = total % 60;
    const QChar zero(u'0');
    const QString minutesAndSeconds =
        QStringLiteral("%1:%2").arg(minutes, hours > 0 ? 2 : 1, 10, zero).arg(seconds, 2, 10, zero);
    return hours > 0 ? QStringLiteral("%1:%2").arg(hours).arg(minutesAndSeconds)
                     : minutesAndSeconds;
}

}  // namespace

Recorder::Recorder(PictureView& view, std::function<void(std::string_view)> showError,
                   QObject* parent)
    : QObject(parent),
      view_(view),
      showError_(std::move(showError)),
      clock_(new QTimer(this)),
      failed_(new QTimer(this)) {
    clock_->setInterval(kClockInterval);
    connect(clock_, &QTimer::timeout, this, [this] { updateMark(); });
    failed_->setSingleShot(true);
    failed_->setInterval(0);
    connect(failed_, &QTimer::timeout, this,
            [this] { showError_(video::kFailedToWriteRecording); });
    view_.attachShown(*this);
}

bool Recorder::start(const std::filesystem::path& file) {
    end();
    auto started = std::make_unique<video::Recording>(file);
    if (started->error() != video::RecordingError::None) {
        showError_(started->message());
        return false;
    }
    recording = std::move(started);
    started_ = Clock::now();
    clock_->start();
    updateMark();
    return true;
}

std::string Recorder::frame(const camera::Frame& frame) {
    // Stamped as it is shown, now.
    if (!recording) {
        return {};
    }
    const std::size_t files = recording->files().size();
    if (recording->add(frame.jpeg, Clock::now()) == video::RecordingError::None) {
        if (recording->files().size() != files) {
            updateMark();  // a new file, named at once
        }
        return {};
    }
    // What was written is kept in a playable file. This runs in the pump's tick, which re-arms
    // only when it returns: the box that says the recording has ended waits until then, so the
    // stream goes on while it shows.
    (void)finish();
    failed_->start();
    return {};
}

bool Recorder::finish() {
    if (!recording) {
        return true;
    }
    // Taken out first: an error box lets the pump run, and it must find no recording.
    const std::unique_ptr<video::Recording> ended = std::move(recording);
    clock_->stop();
    view_.setMark(QString());
    return ended->finish() == video::RecordingError::None;
}

void Recorder::end() {
    if (!finish()) {
        showError_(video::kFailedToWriteRecording);
    }
}

void Recorder::updateMark() {
    if (recording) {
        QString mark = QStringLiteral("REC ") + elapsedText(Clock::now() - started_);
        // Once the picture's size has changed, the mark names the file now written.
        if (recording->files().size() > 1) {
            mark +=
                QStringLiteral(" ") + QString::fromStdString(recording->file().filename().string());
        }
        view_.setMark(mark);
    }
}

}  // namespace kestrel::app
