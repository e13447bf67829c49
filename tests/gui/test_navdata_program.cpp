// The NavData window inside the whole program: a load during a recording,
// closing the program during a load, and the closing rules between the
// NavData, Graph and main windows.
#include "support.h"

#include "control/atsamples.h"
#include "control/joystick.h"
#include "plot/bottomaxis.h"
#include "plot/graph.h"
#include "plot/leftaxis.h"
#include "navdata/find_window.h"
#include "session/loaded_stream.h"
#include "control/main.h"
#include "kit/shared_state.h"
#include "navdata/tags.h"
#include "kit/ui_thread.h"
#include "kit/widgets.h"

#include "kestrix/packet_builder.h"

#include <qcustomplot.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <QWindow>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace kestrix;
using namespace kestrix::gui;
using namespace kestrix::gui::test;

class TestNavdataProgram : public QObject {
    Q_OBJECT

    // A fresh application context for every test function.
    std::optional<AppContext> context;

    QTemporaryDir dir;
    FakeLink fakeLink; // the main window's link
    std::unique_ptr<MessageRecorder> messages;

    // The program's windows on the test's context.
    void CreateWindows(const link::LinkConfig& config, link::LinkTransport& transport)
    {
        gui::CreateWindows(*context, config, transport);
    }

private slots:
    void init()
    {
        messages = std::make_unique<MessageRecorder>();
        context.emplace();
        CreateWindows(LoopbackConfig(), fakeLink);
        QVERIFY(Form1 && Form4 && Form5);
    }
    void cleanup()
    {
        DestroyWindows();
        messages.reset();
        context.reset();
    }

    // Opening the file that is being recorded ends the recording visibly:
    // "Save To File" is unticked, the file is closed before the load reads it,
    // and a later Start with "Rewrite On Start" cannot empty it.
    void loadDuringRecording()
    {
        const QString path = dir.filePath(QStringLiteral("rec.navdata"));
        Form1->SCFrameEdit4->setText(path);
        Form1->SCCheckbox4->setChecked(true);
        QVERIFY(RecordingFile.isOpen());
        NavdataState s{};
        QByteArray written;
        for (uint32_t i = 1; i <= 20; ++i) {
            s.Time.time = MakeTimeWord(i, 0);
            s.Vision.time_capture = s.Time.time; // a full packet's time comes from Vision
            s.Demo.altitude = int32_t(i);
            const std::vector<uint8_t> p = BuildFullPacket(s);
            const QByteArray d(reinterpret_cast<const char*>(p.data()), qsizetype(p.size()));
            QVERIFY(RecordingFile.append(d, nullptr));
            written += d;
        }
        QSignalSpy finished(Form4, &TForm4::loadFinished);
        Form4->startLoad(path);
        QVERIFY(!Form1->SCCheckbox4->isChecked());
        QVERIFY(!RecordingFile.isOpen());
        QVERIFY(!Form1->SCRadioGroup3->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QVERIFY(Form1->SCRadioGroup3->isEnabled());
        QVERIFY(LoadedStream);
        // The recording reads the file on demand: every byte of it, read back.
        QByteArray loaded;
        StreamReader reader = LoadedStream->reader();
        for (int64_t pos = 0, got = 0;; pos += got) {
            const uint8_t* p = reader.at(pos, 1, got);
            if (got <= 0) {
                break;
            }
            loaded.append(reinterpret_cast<const char*>(p), qsizetype(got));
        }
        QCOMPARE(loaded, written);
        QCOMPARE(Form4->findChild<TSCFrameEdit*>(QStringLiteral("altitude"))->text(), QStringLiteral("1"));
        // The operator is told which recording ended and what it holds: in
        // a message and beside the status text.
        const QString bytes = QLocale::c().toString(qint64(written.size()));
        QTRY_COMPARE_WITH_TIMEOUT(messages->count(), 1, 2000);
        const QString told = messages->calls()[0].text;
        QVERIFY2(told.contains(QStringLiteral("\"rec.navdata\"")) && told.contains(bytes), qPrintable(told));
        const QLabel* note = Form4->SCStatusBar1->panel(1);
        QVERIFY(note && note->isVisibleTo(Form4));
        QCOMPARE(note->text(), told);
        QCOMPARE(Form4->SCStatusBar1->panelText(0), QStringLiteral("File loaded: \"rec.navdata\""));
    }

    // Closing any window but the main window, the way a window manager's
    // close arrives (through its window handle), inside the running event
    // loop, never ends the program; the written box states follow. Closing
    // the main window still ends it.
    void closeKeepsProgram_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("ends");
        for (const char* w : {"NavData", "Graph", "Graph by the main box", "LeftAxis", "BottomAxis", "Joystick",
                              "AT samples", "Find"}) {
            QTest::newRow(w) << QString::fromLatin1(w) << false;
        }
        QTest::newRow("main") << QStringLiteral("main") << true;
    }
    void closeKeepsProgram()
    {
        QFETCH(QString, window);
        QFETCH(bool, ends);
        QWidget* target = nullptr;
        std::function<void()> close = [&] { target->windowHandle()->close(); };
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        if (window == QLatin1String("NavData") || window.startsWith(QLatin1String("Graph")) ||
            window == QLatin1String("Find")) {
            Form1->SCCheckbox2->setChecked(true);
            target = window == QLatin1String("NavData") ? static_cast<QWidget*>(Form4) : Form5;
            if (window == QLatin1String("Graph by the main box")) {
                close = [] { Form1->SCCheckbox2->setChecked(false); };
            }
            if (window == QLatin1String("Find")) {
                target = Form4->openFind();
            }
        } else if (window == QLatin1String("LeftAxis")) {
            target = Form3;
        } else if (window == QLatin1String("BottomAxis")) {
            target = Form6;
        } else if (window == QLatin1String("Joystick")) {
            Form1->SCCheckbox1->setChecked(true);
            target = Form2;
        } else if (window == QLatin1String("AT samples")) {
            Form1->SCCheckbox3->setChecked(true);
            target = Form7;
        } else {
            target = Form1;
        }
        target->show();
        QVERIFY(QTest::qWaitForWindowExposed(target));
        QVERIFY(target->windowHandle());

        QTimer::singleShot(50, target, close);
        QTimer end;
        end.setSingleShot(true);
        connect(&end, &QTimer::timeout, qApp, [] { QCoreApplication::exit(42); });
        end.start(500);
        const int rc = QCoreApplication::exec();
        end.stop();
        if (ends) {
            QCOMPARE(rc, 0);
            return;
        }
        QCOMPARE(rc, 42); // ended by the test's timer, not by a quit
        QVERIFY(!target->isVisible());
        QVERIFY(Form1->isVisible());
        if (window == QLatin1String("NavData")) {
            QVERIFY(Form5->isVisible());
            QVERIFY(Form1->SCCheckbox2->isChecked());
        } else if (window == QLatin1String("Graph")) {
            QVERIFY(!Form4->SCCheckbox1->isChecked());
            QVERIFY(Form4->isVisible());
            QVERIFY(Form1->SCCheckbox2->isChecked());
        } else if (window == QLatin1String("Graph by the main box")) {
            QVERIFY(!Form4->isVisible());
        } else if (window == QLatin1String("Joystick")) {
            QVERIFY(!Form1->SCCheckbox1->isChecked());
        } else if (window == QLatin1String("AT samples")) {
            QVERIFY(!Form1->SCCheckbox3->isChecked());
        }
    }

    // "show stream records and graph" shows both windows in file mode and
    // closes them; they keep their contents.
    void showStreamRecordsAndGraph()
    {
        Form1->SCCheckbox2->setChecked(true);
        QVERIFY(Form4->isVisible());
        QVERIFY(Form4->SCCheckbox1->isChecked());
        QVERIFY(Form5->isVisible());
        QVERIFY(Form4->SCButton1->isEnabled());
        QVERIFY(Form5->SCButton3->isEnabled());
        QVERIFY(Form5->SCButton6->isEnabled());
        QVERIFY(!Form5->XframeTime->isEnabled());
        // Side by side: main, NavData, Graph.
        QVERIFY(Form4->x() >= Form1->x() + Form1->width());
        QVERIFY(Form5->x() >= Form4->x() + Form4->width());
        QCOMPARE(Form5->y(), Form4->y());
        Form4->DemoClick(0);
        Form5->SCCombobox1DragDrop(QStringLiteral("altitude"));
        Form4->SCEditRecordsCount->setValue(7);
        // No file yet: the drop's redraw says so.
        QCOMPARE(messages->count(), 1);
        QCOMPARE(messages->calls()[0].text, QStringLiteral("Stream doesnot exists\rPlease open data stream"));

        Form1->SCCheckbox2->setChecked(false);
        QVERIFY(!Form4->isVisible());
        QVERIFY(!Form5->isVisible());
        Form1->SCCheckbox2->setChecked(true);
        QVERIFY(Form4->isVisible() && Form5->isVisible());
        QCOMPARE(Form5->SCCombobox1->count(), 1);
        QCOMPARE(Form5->SCCombobox1->itemText(0), QStringLiteral("Demo.altitude"));
        QCOMPARE(Form4->SCEditRecordsCount->value(), 7);
    }

    // Closing the NavData window unticks the main window's box only when
    // the Graph window is hidden; closing the Graph window unticks the
    // NavData window's "graph" box, and the main box when NavData is hidden.
    void closingRules()
    {
        Form1->SCCheckbox2->setChecked(true);
        Form4->close();
        QVERIFY(!Form4->isVisible());
        QVERIFY(Form5->isVisible());
        QVERIFY(Form1->SCCheckbox2->isChecked());
        Form5->close();
        QVERIFY(!Form5->isVisible());
        QVERIFY(!Form4->SCCheckbox1->isChecked());
        QVERIFY(!Form1->SCCheckbox2->isChecked());

        Form1->SCCheckbox2->setChecked(true);
        Form4->SCCheckbox1->setChecked(false); // hides the Graph window
        QVERIFY(!Form5->isVisible());
        Form4->close();
        QVERIFY(!Form1->SCCheckbox2->isChecked());
        QVERIFY(!Form4->isVisible());
    }

    // The stream source switch, both ways: the controls of both windows, the
    // status texts, the bottom axis and the series emptied each time.
    void streamSource()
    {
        QTRY_VERIFY_WITH_TIMEOUT(Form1->linkConnected(), 3000); // "live" needs the link
        QByteArray file;
        NavdataState s{};
        for (uint32_t i = 1; i <= 5; ++i) {
            s.Time.time = MakeTimeWord(i, 0);
            const std::vector<uint8_t> p = PacketBuilder().record(s, kDemoTag).record(s, kTimeTag).checksum().take();
            file.append(reinterpret_cast<const char*>(p.data()), qsizetype(p.size()));
        }
        const QString path = dir.filePath(QStringLiteral("five.navdata"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(file) == file.size());
        f.close();
        Form1->SCCheckbox2->setChecked(true);
        Form4->startLoad(path);
        QTRY_VERIFY_WITH_TIMEOUT(!Form4->isLoading(), 10000);
        Form4->DemoClick(0);
        Form5->SCCombobox1DragDrop(QStringLiteral("altitude"));
        QCOMPARE(int(SeriesList.size()), 1);
        QVERIFY(SeriesList[0]->dataCount() > 0);

        Form1->SCRadioGroup3->setItemIndex(0);
        QVERIFY(!Form4->SCButton1->isEnabled());
        QVERIFY(!Form5->SCButton3->isEnabled());
        QVERIFY(Form5->SCButton6->isEnabled()); // the multiplier's "OK" works in both modes
        QVERIFY(!Form5->SCCheckbox1->isEnabled());
        QVERIFY(Form4->SCCheckbox2->isEnabled());
        QVERIFY(Form5->XframeTime->isEnabled());
        QCOMPARE(Form4->SCStatusBar1->panelText(0), QStringLiteral("Live streaming"));
        QVERIFY(!Form4->SCStatusBar1->isPanelFlashing(0));
        QCOMPARE(int(SeriesList.size()), 1);
        QCOMPARE(SeriesList[0]->dataCount(), 0);

        Form5->SCButton3Click(); // stands for a point added while live
        Form1->SCRadioGroup3->setItemIndex(1);
        QVERIFY(Form4->SCButton1->isEnabled());
        QVERIFY(Form5->SCButton3->isEnabled());
        QVERIFY(Form5->SCCheckbox1->isEnabled());
        QVERIFY(!Form4->SCCheckbox2->isEnabled());
        QVERIFY(!Form5->XframeTime->isEnabled());
        QCOMPARE(Form4->SCStatusBar1->panelText(0), QStringLiteral("Ready to load file"));
        QCOMPARE(SeriesList[0]->dataCount(), 0);
    }

    // A field edit's drag carries only its private type: the Graph window's
    // field list takes it, the main window's AT command edit does not.
    void fieldDragOnlyForTheGraph()
    {
        QMimeData mime;
        mime.setData(QString::fromLatin1(kFieldEditMimeType), QByteArrayLiteral("altitude"));
        QVERIFY(!mime.hasText());
        Form1->SCFrameEdit3->setEnabled(true);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form1->SCFrameEdit3, &enter);
        QVERIFY(!enter.isAccepted());
        QDragEnterEvent onList(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Form5->SCCombobox1, &onList);
        QVERIFY(onList.isAccepted());
    }

    // Closing the program while a load runs neither crashes nor hangs, and
    // the load's completion never reaches the destroyed windows.
    void closeDuringLoad()
    {
        const QString path = dir.filePath(QStringLiteral("big.navdata"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(qint64(1) << 30)); // 1 GiB, sparse: no packet at all
        }
        Form4->startLoad(path);
        QVERIFY(Form4->isLoading());
        QCOMPARE(RunningWorkers(), 1);
        QElapsedTimer t;
        t.start();
        DestroyWindows();
        QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(RunningWorkers(), 0);
        QVERIFY(!Form4);
        QTest::qWait(50); // a stray completion would run here
        // cleanup() destroys nothing more; make windows again for it.
        CreateWindows(LoopbackConfig(), fakeLink);
    }
};

KESTRIX_GUI_TEST_MAIN(TestNavdataProgram)
#include "test_navdata_program.moc"
