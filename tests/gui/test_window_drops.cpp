// A recording dropped from a file manager onto the NavData or the Graph
// window: in "file" mode it loads as "Open" would, wherever on the window it
// lands; in "live" mode the drop is refused and the NavData window says why.
// Only one local file is taken, and never moved.
#include "support.h"

#include "kit/shared_state.h"
#include "kit/ui_thread.h"
#include "kit/widgets.h"
#include "navdata/tags.h"
#include "plot/graph.h"
#include "plot/graph_series.h"
#include "session/loaded_stream.h"
#include "session/recording_drop.h"
#include "session/recording_session.h"
#include "session/stream_source.h"

#include "kestrix/packet_builder.h"

#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>
#include <QtTest>
#include <qcustomplot.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::gui;
using namespace kestrix::gui::test;

namespace {

// Records at 1, 2 and 3 s with Demo.altitude 100, 200, 300.
QByteArray ThreeRecords()
{
    QByteArray file;
    NavdataState s{};
    for (uint32_t i = 1; i <= 3; ++i) {
        s.Time.time = MakeTimeWord(i, 0);
        s.Demo.altitude = int32_t(i * 100);
        const auto p = PacketBuilder().record(s, kDemoTag).record(s, kTimeTag).checksum().take();
        file.append(reinterpret_cast<const char*>(p.data()), qsizetype(p.size()));
    }
    return file;
}

struct Dropped {
    bool entered = false; // the drag was taken over the window
    bool taken = false;   // the drop was taken
    Qt::DropAction action = Qt::IgnoreAction;
};

// A drag carrying `mime` moved over `window` to `at` (window coordinates)
// and dropped there, delivered as the platform's drag delivers it: to the
// widget under the point that takes drops, else to its nearest parent that
// does.
Dropped DropOn(QWidget* window, QPoint at, const QMimeData& mime,
               Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction)
{
    Dropped out;
    QTest::mouseMove(window, at);
    QWidget* target = window->childAt(at) ? window->childAt(at) : window;
    while (!target->isWindow() && !target->acceptDrops()) {
        target = target->parentWidget();
    }
    if (!target->acceptDrops()) {
        return out;
    }
    const QPoint local = target->mapFrom(window, at);
    QDragEnterEvent enter(local, actions, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    out.entered = enter.isAccepted();
    if (!out.entered) {
        return out;
    }
    QDragMoveEvent move(local + QPoint(1, 0), actions, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(local + QPoint(1, 0)), actions, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    out.taken = drop.isAccepted();
    out.action = drop.dropAction();
    return out;
}

QMimeData* Files(const QList<QUrl>& urls)
{
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

} // namespace

class TestWindowDrops : public QObject {
    Q_OBJECT

    // A fresh application context for every test function.
    std::optional<AppContext> context;
    // Its objects, by the names the tests use.
    StreamSource& TheStreamSource() { return context->streamSource(); }
    RecordingSession& Recording() { return context->recording(); }

    std::unique_ptr<MessageRecorder> messages;
    std::unique_ptr<TForm4> navdata;
    std::unique_ptr<TForm5> graph;
    QTemporaryDir dir;
    QString path;

    // The point of the window `where` names, in that window's coordinates.
    std::pair<QWidget*, QPoint> spot(const QString& where) const
    {
        QWidget* over = nullptr;
        QWidget* window = navdata.get();
        if (where == QLatin1String("field edit")) {
            over = navdata->findChild<TSCFrameEdit*>(QStringLiteral("altitude"));
        } else if (where == QLatin1String("Record#")) {
            over = navdata->SCEditRecordsCount;
        } else if (where == QLatin1String("status bar")) {
            over = navdata->SCStatusBar1;
        } else {
            window = graph.get();
            over = where == QLatin1String("field list") ? static_cast<QWidget*>(graph->SCCombobox1) : graph->Chart1;
        }
        return {window, over->mapTo(window, over->rect().center())};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        path = dir.filePath(QStringLiteral("drop.navdata"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write(ThreeRecords()) > 0);
    }
    void init()
    {
        context.emplace();
        messages = std::make_unique<MessageRecorder>();
        navdata = std::make_unique<TForm4>(*context);
        graph = std::make_unique<TForm5>(*context);
        navdata->move(0, 0);
        navdata->show();
        graph->move(400, 0);
        graph->show();
        QVERIFY(QTest::qWaitForWindowExposed(navdata.get()));
        QVERIFY(QTest::qWaitForWindowExposed(graph.get()));
    }
    void cleanup()
    {
        StopWorkers();
        graph.reset();
        navdata.reset();
        messages.reset();
        context.reset();
    }

    // Which drops carry a recording: one local file, nothing else.
    void droppedPath_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("taken");
        const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/a flight.navdata"));
        QTest::newRow("one local file") << QList<QUrl>{file} << true;
        QTest::newRow("two files") << QList<QUrl>{file, QUrl::fromLocalFile(QStringLiteral("/tmp/b"))} << false;
        QTest::newRow("a folder") << QList<QUrl>{QUrl::fromLocalFile(QDir::tempPath())} << false;
        QTest::newRow("a web address") << QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1/a.navdata"))} << false;
        QTest::newRow("nothing") << QList<QUrl>{} << false;
    }
    void droppedPath()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, taken);
        std::unique_ptr<QMimeData> mime(Files(urls));
        QCOMPARE(DroppedRecordingPath(mime.get()), taken ? QStringLiteral("/tmp/a flight.navdata") : QString());
        QMimeData fieldEdit;
        fieldEdit.setData(QString::fromLatin1(kFieldEditMimeType), "altitude");
        QCOMPARE(DroppedRecordingPath(&fieldEdit), QString());
    }

    // In "file" mode the file loads as "Open" would: the NavData window
    // shows its first record and the Graph window draws its fields over it,
    // wherever on either window the file lands. In "live" mode nothing
    // loads and the NavData window says why.
    void dropOpensRecording_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("live");
        for (const char* where : {"field edit", "Record#", "status bar", "chart", "field list"}) {
            QTest::addRow("file, %s", where) << QString::fromLatin1(where) << false;
            QTest::addRow("live, %s", where) << QString::fromLatin1(where) << true;
        }
    }
    void dropOpensRecording()
    {
        QFETCH(QString, where);
        QFETCH(bool, live);
        graph->SCCheckbox1->setChecked(false); // no file yet: nothing to draw on the drop
        graph->SCCombobox1DragDrop(QStringLiteral("altitude")); // Demo.altitude
        QCOMPARE(messages->count(), 0);
        QCOMPARE(PointCount(SeriesList[0]), 0);
        TheStreamSource().setLive(live);
        navdata->setStatusText(live ? QStringLiteral("Live streaming") : QStringLiteral("Ready to load file"));

        auto* altitude = navdata->findChild<TSCFrameEdit*>(QStringLiteral("altitude"));
        const QString before = altitude->text();
        const auto [window, at] = spot(where);
        std::unique_ptr<QMimeData> mime(Files({QUrl::fromLocalFile(path)}));
        const Dropped d = DropOn(window, at, *mime);
        QVERIFY(d.entered);
        QCOMPARE(d.taken, !live);
        QCOMPARE(d.action, live ? Qt::IgnoreAction : Qt::CopyAction); // never a move
        if (live) {
            QCOMPARE(navdata->SCStatusBar1->panelText(0), QStringLiteral("Switch to file to open a recording"));
            QTest::qWait(50);
            QVERIFY(!Recording().isLoading());
            QVERIFY(!LoadedStream);
            QCOMPARE(PointCount(SeriesList[0]), 0);
            QCOMPARE(altitude->text(), before);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(navdata->SCStatusBar1->panelText(0),
                                      QStringLiteral("File loaded: \"drop.navdata\""), 10000);
            QVERIFY(LoadedStream);
            QCOMPARE(altitude->text(), QStringLiteral("100"));
            QCOMPARE(navdata->SCEditRecordsCount->value(), 0);
            // Drawn as "Draw Graph" draws it (the last record's value held).
            QCOMPARE(PointCount(SeriesList[0]), 4);
            QCOMPARE(PointY(SeriesList[0], 0), 100.0);
            QCOMPARE(PointY(SeriesList[0], 2), 300.0);
        }
        QCOMPARE(messages->count(), 0);
        // The field list still takes field edits.
        QCOMPARE(graph->SCCombobox1->count(), 1);
    }

    // A file dragged with the mouse from another window (standing in for a
    // file manager) and dropped on a field edit of the NavData window, through
    // Qt's own drag: the drop is taken as a copy and the file loads. The
    // offscreen platform has no drag and drop; CTest runs this case under the
    // minimal platform (gui_navdata_file_drops_real).
    void realDragFromAnotherWindow()
    {
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
            QSKIP("no drag and drop on the offscreen platform; see gui_navdata_file_drops_real");
        }
        QWidget files;
        files.setWindowTitle(QStringLiteral("files"));
        files.setGeometry(800, 0, 200, 100);
        files.show();
        QVERIFY(QTest::qWaitForWindowExposed(&files));
        const auto spotted = spot(QStringLiteral("field edit"));
        QWindow* target = spotted.first->windowHandle();
        const QPoint at = spotted.second;
        bool dragRan = false;
        QObject steps;
        // The drag runs its own event loop: these steps run inside it.
        QTimer::singleShot(50, &steps, [&] {
            dragRan = true;
            QTest::mouseMove(target, at + QPoint(-3, 0));
            QTest::mouseMove(target, at);
        });
        QTimer::singleShot(150, &steps, [&] { QTest::mouseRelease(target, Qt::LeftButton, {}, at); });
        QTest::mouseMove(&files, QPoint(20, 20));
        QTest::mousePress(&files, Qt::LeftButton, {}, QPoint(20, 20));
        auto* drag = new QDrag(&files);
        drag->setMimeData(Files({QUrl::fromLocalFile(path)}));
        const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
        QVERIFY(dragRan);
        QCOMPARE(done, Qt::CopyAction);
        QTRY_COMPARE_WITH_TIMEOUT(navdata->SCStatusBar1->panelText(0), QStringLiteral("File loaded: \"drop.navdata\""),
                                  10000);
        QCOMPARE(navdata->findChild<TSCFrameEdit*>(QStringLiteral("altitude"))->text(), QStringLiteral("100"));
        QVERIFY(QFile::exists(path));
        QCOMPARE(messages->count(), 0);
    }

    // A drag that only offers a move is not taken: the file stays where it
    // is and nothing loads. A drag that is not a file passes to the widget
    // under it.
    void moveOnlyAndOtherDrags()
    {
        const auto [window, at] = spot(QStringLiteral("chart"));
        std::unique_ptr<QMimeData> mime(Files({QUrl::fromLocalFile(path)}));
        const Dropped d = DropOn(window, at, *mime, Qt::MoveAction);
        QVERIFY(!d.taken);
        QTest::qWait(50);
        QVERIFY(!Recording().isLoading());
        QVERIFY(!LoadedStream);
        QVERIFY(QFile::exists(path));

        QMimeData text;
        text.setText(QStringLiteral("drop.navdata"));
        const auto [navWindow, onStatus] = spot(QStringLiteral("status bar"));
        QVERIFY(!DropOn(navWindow, onStatus, text).entered);
    }
};

KESTRIX_GUI_TEST_MAIN(TestWindowDrops)
#include "test_window_drops.moc"
