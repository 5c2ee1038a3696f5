// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Cameras that announce whatever they like and send whatever they like, against the real window:
// after each, the window must still answer within the time its own waits take. The extremes of the
// Max brightness are checked one by one; the rest of the class is sampled at random, from fixed
// seeds (KESTREL_HOSTILE_SEED and KESTREL_HOSTILE_CAMERAS choose others, for a longer run).

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "protocol/bytes.h"
#include "protocol/stream_packet.h"
#include "protocol/wire.h"
#include "tools/camsim/sample_frames.h"
#include "window_fixture.h"

using namespace kestrel::testing;
namespace p = kestrel::protocol;
using namespace std::chrono_literals;

namespace {

// One tick waits at most twice for a second; anything longer means something else blocked.
constexpr auto kAnswerBound = 5s;

// Whether a queued call runs within the bound: the event loop still answers.
bool answers() {
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    QElapsedTimer clock;
    clock.start();
    return waitUntil([&] { return ran; }, 2 * kAnswerBound) &&
           clock.elapsed() < kAnswerBound.count() * 1000;
}

// Draws the whole window, track bar and picture included, as a screen would.
bool paints(TForm1& form) {
    QElapsedTimer clock;
    clock.start();
    (void)form.grab();
    return clock.elapsed() < std::chrono::milliseconds(kAnswerBound).count();
}

std::uint64_t envNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
}

// Announced maxima that matter: each end of every width the window might hold them in.
constexpr std::uint32_t kExtremes[] = {0,          1,          10,          255,        100000000,
                                       2000000000, 2147483647, 2147483648U, 4294967295U};

// A stream a hostile camera might send: pieces of real frames, packets of any Kind and Length,
// Lengths past the packet buffer, rubbish, all mixed up, some of it corrupted.
Bytes hostileStream(std::mt19937& random) {
    static const Bytes real = kestrel::camsim::framePackets(320, 240);
    std::uniform_int_distribution<int> pick(0, 5);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes stream;
    const int pieces = std::uniform_int_distribution<int>(1, 40)(random);
    for (int i = 0; i < pieces; ++i) {
        switch (pick(random)) {
            case 0:
                stream.insert(stream.end(), real.begin(), real.end());
                break;
            case 1: {
                Bytes frame = real;
                for (int flips = 0; flips < 20; ++flips) {
                    frame[std::uniform_int_distribution<std::size_t>(0, frame.size() - 1)(random)] =
                        static_cast<std::uint8_t>(byte(random));
                }
                stream.insert(stream.end(), frame.begin(), frame.end());
                break;
            }
            case 2: {
                const auto kind = static_cast<std::uint8_t>(byte(random) % 4);
                const auto length = std::uniform_int_distribution<std::size_t>(0, 4096)(random);
                const Bytes one = packet(
                    kind, std::max<std::size_t>(length, 3), static_cast<std::uint8_t>(byte(random)),
                    static_cast<std::uint16_t>(byte(random) << 8 | byte(random)),
                    static_cast<std::uint16_t>(byte(random) << 8 | byte(random)));
                stream.insert(stream.end(), one.begin(), one.end());
                break;
            }
            case 3: {
                const Bytes big = oversizedPacket();
                stream.insert(stream.end(), big.begin(),
                              big.begin() + std::uniform_int_distribution<long>(3, 0xFFFF)(random));
                break;
            }
            case 4:
                for (int n = std::uniform_int_distribution<int>(1, 3000)(random); n > 0; --n) {
                    stream.push_back(static_cast<std::uint8_t>(byte(random)));
                }
                break;
            default: {
                const Bytes reply = commandReply(static_cast<std::uint8_t>(byte(random)), 9);
                stream.insert(stream.end(), reply.begin(), reply.end());
                break;
            }
        }
    }
    return stream;
}

// A random Max brightness: the extremes often, anything else otherwise.
std::uint32_t hostileMaximum(std::mt19937& random) {
    if (std::uniform_int_distribution<int>(0, 1)(random) == 0) {
        return kExtremes[std::uniform_int_distribution<std::size_t>(
            0, std::size(kExtremes) - 1)(random)];
    }
    return static_cast<std::uint32_t>(random());
}

}  // namespace

class TestHostileCameras : public QObject {
    Q_OBJECT

private slots:
    // Every Max brightness leaves the window answering and painting, with the track bar usable:
    // a step by key is sent, and the range is the camera's when it fits, as it was otherwise.
    void anyMaximumBrightness_data() {
        QTest::addColumn<quint32>("maximum");
        for (const std::uint32_t maximum : kExtremes) {
            QTest::newRow(std::to_string(maximum).c_str()) << quint32{maximum};
        }
    }
    void anyMaximumBrightness() {
        QFETCH(quint32, maximum);
        const bool fits = maximum <= std::numeric_limits<std::int32_t>::max();
        const std::int32_t expectedMaximum = fits ? static_cast<std::int32_t>(maximum) : 10;
        // The step to the end of the range goes out as SetBrightness with sequence 1, and the end
        // of the key press sends it again.
        const Bytes steps = concat({bytesOf(p::buildSetBrightness(1, expectedMaximum)),
                                    bytesOf(p::buildSetBrightness(2, expectedMaximum))});
        FakeCamera camera({Expect{p::kLogonSize}, Send{logonReply(p::Ack, 42, maximum)},
                           Expect{p::kSetBrightnessSize}, Send{commandReply(p::Ack, 1)},
                           Expect{p::kSetBrightnessSize}, Send{commandReply(p::Ack, 2)}});
        Window w;
        w.connectTo(camera);
        QVERIFY(w.errors.isEmpty());
        QCOMPARE(w.form.tbBrightness->maximum(), expectedMaximum);
        QVERIFY(paints(w.form));
        QVERIFY(answers());

        w.form.tbBrightness->setFocus();
        QTest::keyClick(w.form.tbBrightness, Qt::Key_End);
        QCOMPARE(w.form.tbBrightness->value(), expectedMaximum);
        QCOMPARE(from(camera.waitForReceived(p::kLogonSize + steps.size()), p::kLogonSize), steps);
        QVERIFY(w.errors.isEmpty());
        QVERIFY(paints(w.form));
        QVERIFY(answers());
    }

    // Many cameras, each with random logon values and a random stream, some closing, some
    // falling silent: the window answers after every one.
    void randomHostileCameras() {
        const std::uint64_t firstSeed = envNumber("KESTREL_HOSTILE_SEED", 1);
        const std::uint64_t cameras = envNumber("KESTREL_HOSTILE_CAMERAS", 16);
        QElapsedTimer total;
        total.start();
        for (std::uint64_t seed = firstSeed; seed < firstSeed + cameras; ++seed) {
            std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
            const std::uint32_t maximum = hostileMaximum(random);
            const bool refused = std::uniform_int_distribution<int>(0, 9)(random) == 0;
            std::vector<Step> script{
                Expect{p::kLogonSize},
                Send{logonReply(refused ? 2 : p::Ack, static_cast<std::uint32_t>(random()),
                                maximum)},
                Expect{p::kStartStreamSize},
                SendSplit{concat({commandReply(p::Ack, 1), hostileStream(random)}),
                          std::uniform_int_distribution<std::size_t>(1, 8192)(random), 0ms}};
            if (std::uniform_int_distribution<int>(0, 1)(random) == 0) {
                script.emplace_back(Close{});
            }
            const QString which = QStringLiteral("seed %1").arg(seed);
            FakeCamera camera(std::move(script));
            Window w;
            w.streamFrom(camera);
            // The pump takes what comes for a while: that is the scenario, not a pause.
            waitUntil([] { return false; }, 300ms);
            QVERIFY2(paints(w.form), qPrintable(which));
            QVERIFY2(answers(), qPrintable(which));
        }
        qInfo("%llu hostile cameras from seed %llu in %.1f s",
              static_cast<unsigned long long>(cameras), static_cast<unsigned long long>(firstSeed),
              total.elapsed() / 1000.0);
    }
};

QTEST_MAIN(TestHostileCameras)
#include "test_hostile_cameras.moc"
