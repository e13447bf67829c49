// The application context: every context starts from the program-start
// state, the written names refer into the live one (and to the program-start
// state between contexts), one context at a time, and nothing of one context
// (a connection, a load's completion, an open recording file) reaches the
// next.
#include "support.h"

#include "kit/at_command.h"
#include "kit/shared_state.h"
#include "kit/ui_thread.h"
#include "kit/window_events.h"
#include "session/app_context.h"
#include "session/live_pipeline.h"
#include "session/loaded_stream.h"
#include "session/recording_session.h"
#include "session/stream_source.h"

#include "kestrix/decoder.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <stdexcept>

using namespace kestrix;
using namespace kestrix::gui;
using namespace kestrix::gui::test;

class TestAppContext : public QObject {
    Q_OBJECT

    std::optional<AppContext> context;
    QTemporaryDir dir;

    // A recording of `count` full packets in the test's folder.
    QString writeRecording(const QString& name, int count)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            return {};
        }
        for (int i = 0; i < count; ++i) {
            f.write(DemoPacketOfSize(600, i, uint32_t(i)));
        }
        return path;
    }

    // Leaves something other than the program-start value in every entry.
    void dirty()
    {
        Navdata.recordTime = 12.5;
        Navdata.headerWord = 7;
        Navdata.wrongSizeEvents = 3;
        PacketCounter = 41;
        RecordDivisor = 10;
        LiveDecodeReady = true;
        StreamCursor = 99;
        LoadedFileName = QStringLiteral("flight.navdata");
        LoadRecordingBytes(std::vector<uint8_t>(16, 0));
        GraphBusy = 2;
        HeldCommand = "AT*PCMD=#,1,0,0,0,0";
        RecordWindowsPlaced = true;
        LiveDecodeHook = [] {};
        SetLivePassRunning(true);
        context->streamSource().setLive(true);
        context->windows().navdataGroup = QStringLiteral("Demo");
        context->atCommandLine().setText(QStringLiteral("AT*REF=#,290717696"));
    }

    // Every entry at its program-start value (and the live context's objects).
    void verifyProgramStart()
    {
        QCOMPARE(Navdata.recordTime, 0.0);
        QCOMPARE(Navdata.headerWord, uint32_t(0));
        QCOMPARE(Navdata.wrongSizeEvents, uint64_t(0));
        QCOMPARE(PacketCounter, 0);
        QCOMPARE(RecordDivisor, 100);
        QVERIFY(!LiveDecodeReady);
        QCOMPARE(StreamCursor, int64_t(0));
        QVERIFY(LoadedFileName.isEmpty());
        QVERIFY(!LoadedStream);
        QCOMPARE(GraphBusy, 0);
        QVERIFY(HeldCommand.empty());
        QVERIFY(!RecordWindowsPlaced);
        QVERIFY(!LiveDecodeHook);
        QVERIFY(!LivePassRunning());
        QVERIFY(!RecordingFile.isOpen());
        if (context) {
            QVERIFY(!context->streamSource().live());
            QVERIFY(context->windows().navdataGroup.isEmpty());
            QVERIFY(context->atCommandLine().text().isEmpty());
        }
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void cleanup() { context.reset(); }

    // The names are the live context's own state.
    void namesReferToTheContext()
    {
        context.emplace();
        QCOMPARE(AppContext::current(), &*context);
        QCOMPARE(&Navdata, &context->navdata());
        QCOMPARE(&LoadedStream, &context->recording().stream());
        QCOMPARE(&LoadedFileName, &context->recording().fileName());
        QCOMPARE(&StreamCursor, &context->recording().cursor());
        QCOMPARE(&PacketCounter, &context->live().packetCounter());
        QCOMPARE(&LiveDecodeReady, &context->live().decodeState().ready);
        QCOMPARE(&RecordDivisor, &context->live().recordDivisor());
        QCOMPARE(&RecordingFile, &context->live().recorder());
        QCOMPARE(&LiveDecodeHook, &context->live().passHook());
    }

    // A new context starts from the program-start state, whatever the one
    // before it left; so do the names between two contexts.
    void freshStateEachTime()
    {
        context.emplace();
        verifyProgramStart();

        dirty();
        context.emplace();
        verifyProgramStart();

        dirty();
        context.reset();
        QCOMPARE(AppContext::current(), nullptr);
        verifyProgramStart();
        // Written between contexts: gone with the next one.
        PacketCounter = 5;
        context.emplace();
        QCOMPARE(PacketCounter, 0);
    }

    // One context at a time.
    void secondContextRefused()
    {
        context.emplace();
        QVERIFY_THROWS_EXCEPTION(std::logic_error, [] { AppContext second; }());
        QCOMPARE(AppContext::current(), &*context);
        PacketCounter = 3;
        QCOMPARE(context->live().packetCounter(), 3);
    }

    // A receiver connected to one context hears nothing of the next.
    void connectionsEndWithTheContext()
    {
        context.emplace();
        QObject receiver;
        int refused = 0;
        connect(&context->recording(), &RecordingSession::loadRefused, &receiver, [&] { ++refused; });
        context->recording().refuseLoad(QStringLiteral("first"));
        QCOMPARE(refused, 1);
        context.emplace();
        context->recording().refuseLoad(QStringLiteral("second"));
        QCOMPARE(refused, 1);
    }

    // A load still running when its context ends never completes into the
    // next one.
    void loadDoesNotReachTheNextContext()
    {
        const QString path = writeRecording(QStringLiteral("late.navdata"), 200);
        QVERIFY(!path.isEmpty());
        context.emplace();
        QVERIFY(context->recording().load(path));
        QVERIFY(context->recording().isLoading());
        context.emplace();
        QCOMPARE(RunningWorkers(), 0);
        QSignalSpy loaded(&context->recording(), &RecordingSession::loaded);
        QSignalSpy failed(&context->recording(), &RecordingSession::loadFailed);
        QTest::qWait(200);
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(failed.count(), 0);
        QVERIFY(!LoadedStream);
        QVERIFY(!context->recording().isLoading());

        // The new context loads as the first would have.
        QVERIFY(context->recording().load(path));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 10000);
        QVERIFY(LoadedStream);
        QCOMPARE(LoadedFileName, QStringLiteral("late.navdata"));
    }

    // Ending a context closes its recording file, with everything appended.
    void recordingClosedWithTheContext()
    {
        context.emplace();
        const QString path = dir.filePath(QStringLiteral("kept.navdata"));
        QString error;
        QVERIFY2(RecordingFile.create(path, &error), qPrintable(error));
        const QByteArray packet = DemoPacketOfSize(600, 1, 1);
        QVERIFY(RecordingFile.append(packet, &error));
        context.reset();
        QVERIFY(!RecordingFile.isOpen());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), packet);
    }

    // The live pipeline decodes only while its own context's stream source
    // is "live".
    void pipelineFollowsItsStreamSource()
    {
        context.emplace();
        RecordDivisor = 1;
        context->live().started();
        const QByteArray packet = DemoPacketOfSize(600, 321, 1);
        QVERIFY(!context->live().accept(packet, true));
        context->streamSource().setLive(true);
        QVERIFY(context->live().accept(packet, true));
        QCOMPARE(int64_t(Navdata.state.Demo.altitude), int64_t(321));
        context->live().stopped();
    }
};

KESTRIX_GUI_TEST_MAIN(TestAppContext)
#include "test_app_context.moc"
