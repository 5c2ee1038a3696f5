// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Soak benchmark: the real window, headless, shows the 640x480, 30 fps stream of a simulated
// camera for a long time while commands go to the camera at random through the window's own
// controls. Reports frames shown, sent and dropped, the commands, any error box, and the resident
// memory over the run; fails if memory grows by more than a limit after the warm-up.
//
//   bench_soak_window --camsim PATH [--minutes M | --seconds S] [--warmup S] [--sample S]
//                     [--limit-mb MB] [--seed N] [--port P]

#include <QAbstractSlider>
#include <QEvent>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/Unit1.h"
#include "app/application.h"
#include "bench_support.h"
#include "protocol/jpeg_header.h"
#include "tools/camsim/frame_timing.h"

namespace {

using kestrel::app::TForm1;
using kestrel::bench::residentMegabytes;
using kestrel::camsim::frameFingerprint;
using kestrel::camsim::monotonicNanoseconds;

// Runs the real window against a simulated camera child process for a set time, clicking its
// controls at random, then compares what the window painted with what the camera's timing log says
// it sent. The camera is started and its port awaited before the application and window exist. A
// paint-event filter collects fingerprints of shown frames, while one-shot and repeating timers
// drive the commands, the memory samples, the warm-up mark and the end, which quits the event
// loop. After exec() returns, the stream and the camera are stopped, and the camera's timing and
// command logs are read from a scratch folder to build the report and the pass or fail result.
constexpr double kFramesPerSecond = 30;

// Run settings with their defaults. warmup and sampleEvery stay negative until parse() derives
// them from the run length, and the command delay range is fixed rather than set from the command
// line.
struct Options {
    std::string camsim;
    double seconds = 600;
    double warmup = -1;       // not given: a tenth of the run, at least 30 s, at most half the run
    double sampleEvery = -1;  // not given: 5 s, at most a tenth of the run
    double limitMegabytes = 4;
    std::uint32_t seed = 0;
    bool seedGiven = false;
    int port = 17690;
    int minDelayMs = 200;
    int maxDelayMs = 2000;
};

// Reads flags in any order, each value from the next argument. Numbers go through atof/atoi, so
// unreadable text gives 0, which then fails the final check rather than the flag loop. Any unknown
// flag makes it return false. --minutes and --seconds set the same field, so the last one given
// wins.
bool parse(int argc, char** argv, Options& options) {
    kestrel::bench::Arguments args(argc, argv);
    while (args.more()) {
        const std::string arg = args.next();
        const auto next = [&] { return args.next(); };
        if (arg == "--camsim") {
            options.camsim = next();
        } else if (arg == "--minutes") {
            options.seconds = 60 * std::atof(next().c_str());
        } else if (arg == "--seconds") {
            options.seconds = std::atof(next().c_str());
        } else if (arg == "--warmup") {
            options.warmup = std::atof(next().c_str());
        } else if (arg == "--sample") {
            options.sampleEvery = std::atof(next().c_str());
        } else if (arg == "--limit-mb") {
            options.limitMegabytes = std::atof(next().c_str());
        } else if (arg == "--seed") {
            options.seed = static_cast<std::uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
            options.seedGiven = true;
        } else if (arg == "--port") {
            options.port = std::atoi(next().c_str());
        } else {
            return false;
        }
    }
    if (options.warmup < 0) {
        // Default warm-up examples: a 600 s run gives max(60, 30) = 60 s, well under the cap of
        // 300. A 40 s run gives max(4, 30) = 30, then the cap of half the run makes it 20 s.
        options.warmup = std::min(std::max(options.seconds / 10, 30.0), options.seconds / 2);
    }
    if (options.sampleEvery <= 0) {
        // A 600 s run samples every 5 s, a 30 s run every 3 s. A given value of zero or less is
        // replaced as well.
        options.sampleEvery = std::min(5.0, options.seconds / 10);
    }
    // Requiring warmup < seconds makes the warm-up timer in main() due before the end timer, so
    // the warm-up reading comes before the end reading.
    return !options.camsim.empty() && options.seconds > 0 && options.warmup < options.seconds &&
           options.sampleEvery > 0 && options.port > 0 && options.port < 65536;
}

// Counts the repaints of the paint box that show a frame it has not shown before, and keeps the
// fingerprints of the first `room` of them in storage taken at the start, so that counting does
// not make the process grow.
class ShownFrames : public QObject {
public:
    // room fixes the size of the fingerprint store here; the vector is zero-filled once and never
    // grows.
    ShownFrames(const TForm1& form, std::size_t room) : form_(form), fingerprints_(room) {}

    [[nodiscard]] std::size_t count() const { return count_; }
    [[nodiscard]] std::span<const std::uint64_t> fingerprints() const {
        // Only the first min(count, room) slots hold real fingerprints; later frames are counted
        // but not stored.
        return std::span(fingerprints_).first(std::min(count_, fingerprints_.size()));
    }

protected:
    // On each paint of the watched box, reads the form's current image, drops the JPEG header and
    // fingerprints the rest. A repaint showing the same image as the previous paint is not
    // counted. Only the last fingerprint is compared, so a frame that comes back after another is
    // counted again. Images no longer than a header are ignored.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const auto image = kestrel::app::TForm1TestAccess::image(form_);
            if (image.size() > kestrel::protocol::kJpegHeaderSize) {
                const std::uint64_t fingerprint =
                    frameFingerprint(image.subspan(kestrel::protocol::kJpegHeaderSize));
                // count_ == 0 lets the first frame count even if its fingerprint equals the
                // initial last_ of 0.
                if (count_ == 0 || fingerprint != last_) {
                    if (count_ < fingerprints_.size()) {
                        fingerprints_[count_] = fingerprint;
                    }
                    last_ = fingerprint;
                    ++count_;
                }
            }
        }
        // The base filter returns false, so the paint still reaches the box.
        return QObject::eventFilter(watched, event);
    }

private:
    const TForm1& form_;
    std::vector<std::uint64_t> fingerprints_;
    std::uint64_t last_ = 0;
    std::size_t count_ = 0;
};

// One kind of command and the ways of giving it through the window's controls.
struct CommandKind {
    const char* name;
    std::vector<std::function<void()>> ways;
    // How many times any of this kind's ways was invoked; main() prints it per kind.
    std::size_t given = 0;
};

// Builds five command kinds as closures over the form's controls. The closures hold raw widget
// pointers and a reference to random, so the form and the generator must outlive the returned
// vector. Button ways emit clicked, and slider ways go through triggerAction or a press and
// release, which are the signals main() counts as commands sent.
std::vector<CommandKind> commandKinds(TForm1& form, std::mt19937& random) {
    const auto click = [](QPushButton* button) { return [button] { button->click(); }; };
    QSlider* slider = form.tbBrightness;
    const auto action = [slider](QAbstractSlider::SliderAction a) {
        return [slider, a] { slider->triggerAction(a); };
    };
    // A drag of the thumb to a random position: one notification for the move, one for the end.
    const auto drag = [slider, &random] {
        slider->setSliderDown(true);
        // The target is drawn from the slider's range as it is at call time, using the shared
        // generator.
        std::uniform_int_distribution<int> to(slider->minimum(), slider->maximum());
        slider->setSliderPosition(to(random));
        slider->setSliderDown(false);
    };
    return {
        {"move",
         {click(form.btnMoveUp), click(form.btnMoveLeft), click(form.btnMoveRight),
          click(form.btnMoveDown)}},
        {"light", {click(form.btnStatusOn), click(form.btnStatusOff)}},
        {"brightness",
         {action(QAbstractSlider::SliderSingleStepAdd),
          action(QAbstractSlider::SliderSingleStepSub), action(QAbstractSlider::SliderPageStepAdd),
          action(QAbstractSlider::SliderPageStepSub), action(QAbstractSlider::SliderToMinimum),
          action(QAbstractSlider::SliderToMaximum), drag}},
        {"size",
         {click(form.btnStreamSelect1), click(form.btnStreamSelect2),
          click(form.btnStreamSelect3)}},
        {"reset", {click(form.btnReset)}},
    };
}

// One resident-memory reading from residentMegabytes().
struct Sample {
    double at;  // seconds since the stream started
    double megabytes;
};

// What the camera's log says of the requests it took after logon, other than starting and
// stopping the stream.
struct CameraCommands {
    std::size_t received = 0;
    std::size_t refused = 0;
};

// Counts request lines, those starting with "<- ", except logon and stream start and stop. A
// request counts as refused when the same line also carries "-> error". A log that is missing or
// cannot be read yields zero counts.
CameraCommands readCameraLog(const std::string& path) {
    CameraCommands commands;
    std::ifstream log(path);
    std::string line;
    while (std::getline(log, line)) {
        if (line.rfind("<- ", 0) != 0 || line.rfind("<- Logon", 0) == 0 ||
            line.rfind("<- StartStream", 0) == 0 || line.rfind("<- StopStream", 0) == 0) {
            continue;
        }
        ++commands.received;
        if (line.find("-> error") != std::string::npos) {
            ++commands.refused;
        }
    }
    return commands;
}

}  // namespace

// Exit codes: 2 for bad arguments, 1 when setup or any check fails, 0 on a pass. The order below
// matters: the camera must be listening before the window connects, and the environment is set
// before the application object and the window are created.
int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: bench_soak_window --camsim PATH [--minutes M | --seconds S] "
                     "[--warmup S] [--sample S] [--limit-mb MB] [--seed N] [--port P]\n");
        return 2;
    }
    if (!options.seedGiven) {
        // The seed is printed in the report either way, so a run can be repeated with --seed.
        options.seed = std::random_device{}();
    }
    kestrel::bench::headlessUnlessTold();
    // The window's settings and the camera's logs go to a folder of the benchmark's own.
    const kestrel::bench::ScratchDir scratch;
    if (scratch.path().empty()) {
        std::fprintf(stderr, "soak: cannot make a temporary folder\n");
        return 1;
    }
    // Set before the application and window are created, so any settings the window writes land in
    // the scratch folder.
    qputenv("XDG_CONFIG_HOME", scratch.path().c_str());
    const std::string timingLog = scratch.path() + "/timing.log";
    const std::string cameraLog = scratch.path() + "/camera.log";
    // The camera runs as a child process with a fixed 640x480, 30 fps stream. It writes a line per
    // frame to timingLog and its verbose output to cameraLog.
    kestrel::bench::ChildProcess camera(
        {options.camsim, "--port", std::to_string(options.port), "--size", "640x480", "--fps", "30",
         "--timing-log", timingLog, "--verbose"},
        cameraLog);
    // On failure the camera's own output is echoed, since the cause would show there.
    if (!kestrel::bench::ChildProcess::waitForListener(options.port) || !camera.running()) {
        std::fprintf(stderr, "soak: FAIL: the simulated camera did not start (%s)\n",
                     options.camsim.c_str());
        std::ifstream log(cameraLog);
        for (std::string line; std::getline(log, line);) {
            std::fprintf(stderr, "  %s\n", line.c_str());
        }
        return 1;
    }

    kestrel::app::KestrelApplication application(argc, argv);
    std::map<std::string, std::size_t> errorBoxes;
    // Exception reports from the application and error boxes from the form are counted by text in
    // one map. Exception reports get a prefix so the two sources stay apart in the report.
    kestrel::app::KestrelApplication::exceptionReportHook() = [&](const QString& text) {
        ++errorBoxes["exception: " + text.toStdString()];
    };
    TForm1 form;
    form.errorBoxHook = [&](const QString& text) { ++errorBoxes[text.toStdString()]; };
    // Room for 20% more frames than the run could show at 30 fps. A 600 s run keeps 600 × 30 × 1.2
    // = 21600 fingerprints, allocated here before any memory sample is taken.
    ShownFrames shown(form, static_cast<std::size_t>(options.seconds * kFramesPerSecond * 1.2));
    form.PaintBox1->installEventFilter(&shown);

    // Every notification the window turns into a command, counted as the window sees it.
    std::size_t commandsSent = 0;
    for (QPushButton* button :
         {form.btnMoveUp, form.btnMoveLeft, form.btnMoveRight, form.btnMoveDown, form.btnStatusOn,
          form.btnStatusOff, form.btnStreamSelect1, form.btnStreamSelect2, form.btnStreamSelect3,
          form.btnReset}) {
        // Counting the signals rather than the closures means a drag that produces both a move and
        // a release counts twice here, while its kind's given counts it once.
        QObject::connect(button, &QPushButton::clicked, [&] { ++commandsSent; });
    }
    QObject::connect(form.tbBrightness, &QSlider::actionTriggered, [&] { ++commandsSent; });
    QObject::connect(form.tbBrightness, &QSlider::sliderReleased, [&] { ++commandsSent; });

    form.show();
    // connectAndStart logs on and starts the stream. If Timer1 is stopped afterwards, the stream
    // is taken not to have started, and any error boxes collected so far explain why.
    kestrel::bench::connectAndStart(form, options.port);
    if (!form.Timer1->isActive()) {
        std::fprintf(stderr, "soak: FAIL: the stream did not start\n");
        for (const auto& [text, times] : errorBoxes) {
            std::fprintf(stderr, "  error box: %s\n", text.c_str());
        }
        return 1;
    }

    std::mt19937 random(options.seed);
    std::vector<CommandKind> kinds = commandKinds(form, random);
    // The draw has two steps: first a kind, uniformly, then one of its ways. This way brightness,
    // with seven ways, is picked no more often than reset, which has one.
    std::uniform_int_distribution<std::size_t> pickKind(0, kinds.size() - 1);
    std::uniform_int_distribution<int> pickDelay(options.minDelayMs, options.maxDelayMs);
    QTimer commandTimer;
    // Single-shot, and restarted from its own handler with a fresh delay of 200 to 2000 ms, so
    // commands come at random gaps rather than at a fixed period.
    commandTimer.setSingleShot(true);
    QObject::connect(&commandTimer, &QTimer::timeout, [&] {
        CommandKind& kind = kinds[pickKind(random)];
        std::uniform_int_distribution<std::size_t> pickWay(0, kind.ways.size() - 1);
        kind.ways[pickWay(random)]();
        ++kind.given;
        commandTimer.start(pickDelay(random));
    });
    commandTimer.start(pickDelay(random));

    // Resident memory: at the start, every few seconds, after the warm-up and at the end.
    const std::int64_t startedAt = monotonicNanoseconds();
    const auto sinceStart = [&] {
        return static_cast<double>(monotonicNanoseconds() - startedAt) / 1e9;
    };
    std::vector<Sample> samples;
    // Reserves room for the periodic samples plus slack for the start, warm-up and end readings
    // before the first one, so adding samples during the run does not reallocate the vector.
    samples.reserve(static_cast<std::size_t>(options.seconds / options.sampleEvery) + 16);
    const auto sample = [&] {
        samples.push_back({sinceStart(), residentMegabytes()});
        return samples.back().megabytes;
    };
    // The start reading is taken before the event loop runs, with the stream already started.
    const double rssStart = sample();
    double rssAfterWarmup = rssStart;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, sample);
    sampler.start(static_cast<int>(options.sampleEvery * 1000));
    // This reading is the baseline for the growth check, and it is also appended to the series.
    QTimer::singleShot(static_cast<int>(options.warmup * 1000), [&] { rssAfterWarmup = sample(); });
    std::int64_t endedAt = 0;
    double rssEnd = 0;
    // At the end time, stops commands and sampling first, takes the last reading and records
    // endedAt before quitting the loop. endedAt then bounds which sent frames are counted.
    QTimer::singleShot(static_cast<int>(options.seconds * 1000), [&] {
        commandTimer.stop();
        sampler.stop();
        rssEnd = sample();
        endedAt = monotonicNanoseconds();
        QCoreApplication::quit();
    });
    kestrel::app::KestrelApplication::exec();
    const double elapsed = static_cast<double>(endedAt - startedAt) / 1e9;
    // The stream is stopped only after the event loop has ended. Whether the camera is alive is
    // read before it is stopped, so a camera that exited on its own during the run still fails the
    // check.
    form.btnStreamStopClick(form.btnStreamStop);
    const bool cameraRan = camera.running();
    camera.stop();

    // The camera's timing log: frame number, fingerprint, packets, when its last byte left.
    std::size_t sent = 0;
    std::unordered_set<std::uint64_t> sentFingerprints;
    {
        for (const kestrel::bench::SentFrame& frame : kestrel::bench::readTimingLog(timingLog)) {
            // Frames whose last byte left at or after endedAt are left out, since the window had
            // no chance to show them.
            if (frame.at < endedAt) {
                ++sent;
                sentFingerprints.insert(frame.fingerprint);
            }
        }
    }
    const std::size_t shownCount = shown.count();
    const auto kept = shown.fingerprints();
    // Only stored fingerprints can be checked, so matched is out of kept.size(), not out of all
    // shown frames.
    const auto matched = static_cast<std::size_t>(std::count_if(
        kept.begin(), kept.end(), [&](std::uint64_t f) { return sentFingerprints.contains(f); }));
    const CameraCommands cameraCommands = readCameraLog(cameraLog);

    double rssMin = rssStart;
    double rssMax = rssStart;
    double rssMaxAfterWarmup = rssAfterWarmup;
    for (const Sample& s : samples) {
        rssMin = std::min(rssMin, s.megabytes);
        rssMax = std::max(rssMax, s.megabytes);
        // Samples are timed from startedAt, as is the warm-up timer, so this maximum covers the
        // warm-up reading and everything after it.
        if (s.at >= options.warmup) {
            rssMaxAfterWarmup = std::max(rssMaxAfterWarmup, s.megabytes);
        }
    }
    // Growth compares only the end reading with the warm-up reading. For example, 52.10 MB after
    // warm-up and 55.40 MB at the end give +3.30 MB, within the default 4 MB limit. A fall gives a
    // negative growth and passes.
    const double growth = rssEnd - rssAfterWarmup;
    const bool stableMemory = growth <= options.limitMegabytes;

    std::printf(
        "soak: 640x480 at 30 fps for %.0f s (warm-up %.0f s), commands every %d-%d ms, "
        "seed %u\n",
        elapsed, options.warmup, options.minDelayMs, options.maxDelayMs, options.seed);
    std::printf("  frames the camera sent    %zu (%.1f per second)\n", sent,
                static_cast<double>(sent) / elapsed);
    std::printf(
        "  frames shown              %zu (%.1f per second); %zu of the first %zu match a "
        "frame sent\n",
        shownCount, static_cast<double>(shownCount) / elapsed, matched, kept.size());
    // Shown frames are counted by change of fingerprint, not matched one by one to sent frames, so
    // shown can exceed sent. The difference is clamped at zero rather than wrapping as an unsigned
    // value.
    const std::size_t dropped = sent > shownCount ? sent - shownCount : 0;
    std::printf("  frames dropped            %zu (%.2f %%)\n", dropped,
                sent > 0 ? 100.0 * static_cast<double>(dropped) / static_cast<double>(sent) : 0);
    std::printf("  commands sent             %zu notifications from", commandsSent);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        std::printf("%s %zu %s", i == 0 ? "" : ",", kinds[i].given, kinds[i].name);
    }
    std::printf(" actions\n");
    std::printf(
        "  commands the camera took  %zu, of which it refused %zu (replies pass the "
        "window by while streaming)\n",
        cameraCommands.received, cameraCommands.refused);
    if (errorBoxes.empty()) {
        std::printf("  error boxes               none\n");
    } else {
        for (const auto& [text, times] : errorBoxes) {
            std::printf("  error box                 %zu x \"%s\"\n", times, text.c_str());
        }
    }
    std::printf("  resident memory           start %.2f MB, after warm-up %.2f MB, end %.2f MB\n",
                rssStart, rssAfterWarmup, rssEnd);
    std::printf(
        "                            min %.2f MB, max %.2f MB (after warm-up %.2f MB) "
        "over %zu samples\n",
        rssMin, rssMax, rssMaxAfterWarmup, samples.size());
    std::printf("  series (s: MB)           ");
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Eight samples per line, with continuation lines indented to the value column.
        std::printf("%s %.0f: %.2f", i > 0 && i % 8 == 0 ? "\n                           " : "",
                    samples[i].at, samples[i].megabytes);
    }
    std::printf("\n  growth after warm-up      %+.2f MB (limit %.1f MB)\n", growth,
                options.limitMegabytes);

    // All three checks are reported, not just the first that fails.
    bool pass = true;
    if (!stableMemory) {
        std::printf(
            "soak: FAIL: resident memory grew by %.2f MB after the warm-up, more than "
            "%.1f MB\n",
            growth, options.limitMegabytes);
        pass = false;
    }
    if (shownCount == 0) {
        std::printf("soak: FAIL: the window showed no frame\n");
        pass = false;
    }
    if (!cameraRan) {
        std::printf("soak: FAIL: the simulated camera ended during the run\n");
        pass = false;
    }
    if (pass) {
        std::printf("soak: PASS\n");
    }
    return pass ? 0 : 1;
}
