// The Graph window with the NavData window beside it: its controls, fields
// dropped from field edits (a real drag included), the edits of the field
// list, "Draw Graph", clicks on points and axes, and the operations the
// window switches call.
#include "support.h"

#include "plot/bottomaxis.h"
#include "plot/chart_axis.h"
#include "plot/chart_export.h"
#include "plot/chart_tools.h"
#include "plot/graph.h"
#include "plot/graph_series.h"
#include "plot/leftaxis.h"
#include "session/live_pipeline.h"
#include "session/loaded_stream.h"
#include "session/stream_source.h"
#include "kit/shared_state.h"
#include "navdata/tags.h"
#include "kit/widgets.h"

#include "kestrix/packet_builder.h"

#include <QDir>
#include <QDrag>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QtTest>
#include <qcustomplot.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::gui;
using namespace kestrix::gui::test;

namespace {

// `bytes` as the loaded recording.
// Records at 1, 2 and 3 s with Demo.altitude 100, 200, 300.
void LoadThreeRecords()
{
    std::vector<uint8_t> bytes;
    NavdataState s{};
    for (uint32_t i = 1; i <= 3; ++i) {
        s.Time.time = MakeTimeWord(i, 0);
        s.Demo.altitude = int32_t(i * 100);
        const auto p = PacketBuilder().record(s, kDemoTag).record(s, kTimeTag).checksum().take();
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    LoadRecordingBytes(bytes);
}

QString Values(const QCPGraph* g)
{
    QStringList out;
    for (int k = 0; k < PointCount(g); ++k) {
        out << QString::number(PointY(g, k));
    }
    return out.join(QLatin1Char(' '));
}

const QString kNoStream = QStringLiteral("Stream doesnot exists\rPlease open data stream");

} // namespace

class TestGraphWindow : public QObject {
    Q_OBJECT

    // A fresh application context for every test function.
    std::optional<AppContext> context;
    // Its objects, by the names the tests use.
    LivePipeline& Live() { return context->live(); }
    StreamSource& TheStreamSource() { return context->streamSource(); }
    RecordingSession& Recording() { return context->recording(); }

    std::unique_ptr<MessageRecorder> messages;
    std::unique_ptr<TForm4> navdata;
    std::unique_ptr<TForm5> graph;
    std::unique_ptr<TForm3> left;
    std::unique_ptr<TForm6> bottom;

    TSCFrameEdit* fieldEdit(const QString& key) const
    {
        for (TSCFrameEdit* e : navdata->fieldEdits()) {
            if (e->accessibleDescription() == key) {
                return e;
            }
        }
        return nullptr;
    }

    // A drop on the field list as the drag machinery delivers it.
    bool drop(const QString& fieldEditName, const char* mimeType = kFieldEditMimeType)
    {
        QMimeData mime;
        mime.setData(QString::fromLatin1(mimeType), fieldEditName.toUtf8());
        const QPointF at(20, 10);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(graph->SCCombobox1, &enter);
        if (!enter.isAccepted()) {
            return false;
        }
        const int before = graph->SCCombobox1->count();
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(graph->SCCombobox1, &dropped);
        return QTest::qWaitFor([&] { return graph->SCCombobox1->count() == before + 1; }, 1000);
    }

private slots:
    void init()
    {
        context.emplace();
        messages = std::make_unique<MessageRecorder>();
        navdata = std::make_unique<TForm4>(*context);
        graph = std::make_unique<TForm5>(*context);
        left = std::make_unique<TForm3>();
        bottom = std::make_unique<TForm6>();
    }
    void cleanup()
    {
        bottom.reset();
        left.reset();
        graph.reset();
        navdata.reset();
        messages.reset();
        context.reset();
    }

    void layout()
    {
        QCOMPARE(graph->windowTitle(), QStringLiteral("Graph"));
        QCOMPARE(graph->size(), QSize(670, 443));
        QCOMPARE(graph->minimumSize(), QSize(670, 300));
        struct Control {
            const char* name;
            const char* accessible;
            const char* hint;
        };
        const Control controls[] = {
            {"SCCombobox1", "Drag and Drop NavData field", "drop any tag field to here"},
            {"SCCheckbox1", "draw on drop", ""},
            {"SCFloatSpinEdit1", "multiplier", "selected value multiplier "},
            {"SCButton6", "OK", ""},
            {"SCButton4", "front", "bring selected value to front plot"},
            {"SCButton2", "Del. Selected", ""},
            {"SCButton1", "Delete All", ""},
            {"XframeTime", "scroll time (s)", ""},
            {"SCButton5", "Clear Graph", ""},
            {"SCButton3", "Draw Graph", ""},
            {"Label1", "Drag and Drop NavData field", ""},
            {"Label2", "multiplier", ""},
            {"Label3", "order", ""},
            {"Label4", "scroll time (s)", ""},
        };
        int right = 0;
        for (const Control& c : controls) {
            auto* w = graph->findChild<QWidget*>(QString::fromLatin1(c.name));
            QVERIFY2(w, c.name);
            QCOMPARE(w->accessibleName(), QString::fromLatin1(c.accessible));
            QCOMPARE(w->toolTip(), QString::fromLatin1(c.hint));
            if (auto* b = qobject_cast<TSCButton*>(w)) {
                QCOMPARE(b->caption(), QString::fromLatin1(c.accessible));
            }
            QVERIFY2(w->geometry().bottom() < 54, c.name);
            right = std::max(right, w->geometry().right());
        }
        QVERIFY(right < 670);
        QCOMPARE(graph->SCCombobox1->width(), 193);
        QVERIFY(graph->SCCheckbox1->isChecked());
        QCOMPARE(graph->SCFloatSpinEdit1->value(), 1.0);
        QCOMPARE(graph->XframeTime->value(), 10.0);
        QCOMPARE(graph->Chart1->objectName(), QStringLiteral("Chart1"));
        QVERIFY(!graph->Chart1->legend->visible());
        graph->show();
        QVERIFY(QTest::qWaitForWindowExposed(graph.get()));
        QCOMPARE(graph->Chart1->geometry(), QRect(0, 54, 670, 443 - 54));
    }

    // A field edit dragged with the mouse from the NavData window and
    // dropped on the field list. The offscreen platform has no drag and drop
    // (its drag ends at once); CTest runs this case again under the minimal
    // platform, which runs Qt's own drag (gui_graph_drag).
    void realDragFromFieldEdit()
    {
        if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
            QSKIP("no drag and drop on the offscreen platform; see gui_graph_drag");
        }
        navdata->move(0, 0);
        navdata->show();
        graph->move(450, 0);
        graph->show();
        QVERIFY(QTest::qWaitForWindowExposed(navdata.get()));
        QVERIFY(QTest::qWaitForWindowExposed(graph.get()));
        graph->SCCheckbox1->setChecked(false);
        TSCFrameEdit* edit = fieldEdit(QStringLiteral("Demo.altitude"));
        QVERIFY(edit);
        QVERIFY(edit->isVisible());

        QWindow* target = graph->windowHandle();
        const QPoint onList = graph->SCCombobox1->mapTo(graph.get(), QPoint(30, 10));
        bool dragRan = false;
        QObject steps;
        // The drag runs its own event loop: these steps run inside it.
        QTimer::singleShot(50, &steps, [&] {
            dragRan = true;
            QTest::mouseMove(target, onList + QPoint(-3, 0));
            QTest::mouseMove(target, onList);
        });
        QTimer::singleShot(150, &steps, [&] { QTest::mouseRelease(target, Qt::LeftButton, {}, onList); });

        QTest::mousePress(edit, Qt::LeftButton, {}, QPoint(5, 5));
        QMouseEvent move(QEvent::MouseMove, QPointF(15, 6), edit->mapToGlobal(QPointF(15, 6)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &move); // starts the drag; returns when it has ended
        QVERIFY(dragRan);
        QTRY_COMPARE_WITH_TIMEOUT(graph->SCCombobox1->count(), 1, 1000);
        QCOMPARE(graph->SCCombobox1->itemText(0), QStringLiteral("Demo.altitude"));
        QCOMPARE(graph->series().key(0), QStringLiteral("Demo.altitude"));
    }

    // Only field edits are taken; a drop appends the key with multiplier 1,
    // selects it, and in file mode with "draw on drop" redraws at once.
    void dropAddsField()
    {
        QVERIFY(!drop(QStringLiteral("altitude"), "text/plain"));
        QCOMPARE(graph->SCCombobox1->count(), 0);

        graph->SCFloatSpinEdit1->setValue(4);
        QVERIFY(drop(QStringLiteral("altitude")));
        QCOMPARE(graph->SCCombobox1->itemText(0), QStringLiteral("Demo.altitude"));
        QCOMPARE(graph->SCCombobox1->valueText(0), QStringLiteral("1"));
        QCOMPARE(graph->SCCombobox1->currentIndex(), 0);
        QCOMPARE(graph->SCCombobox1->currentText(), QStringLiteral("Demo.altitude"));
        QCOMPARE(graph->SCFloatSpinEdit1->value(), 1.0);
        QCOMPARE(int(SeriesList.size()), 1);
        QCOMPARE(graph->Chart1->graphCount(), 1);
        QVERIFY(!GraphBusy);
        // No file: the redraw says so.
        QCOMPARE(messages->count(), 1);
        QCOMPARE(messages->calls()[0].title, QStringLiteral("Error"));
        QCOMPARE(messages->calls()[0].text, kNoStream);

        LoadThreeRecords();
        QVERIFY(drop(QStringLiteral("vbat_flying_percentage")));
        QCOMPARE(graph->SCCombobox1->currentIndex(), 1);
        QCOMPARE(PointCount(SeriesList[0]), 4);
        QCOMPARE(Values(SeriesList[0]), QStringLiteral("100 200 300 300"));
        QCOMPARE(messages->count(), 1);

        // A key without a catalogue entry: a series of null points only.
        navdata->SCPageControl1->setActivePageIndex(1);
        QCOMPARE(navdata->activeTabCaption(), QStringLiteral("Time"));
        QVERIFY(drop(QStringLiteral("SCFrameEdit2")));
        QCOMPARE(graph->SCCombobox1->itemText(2), QStringLiteral("Time.SCFrameEdit2"));
        QCOMPARE(PointCount(SeriesList[2]), 1);
        QVERIFY(PointIsNull(SeriesList[2], 0));

        graph->SCCheckbox1->setChecked(false);
        QVERIFY(drop(QStringLiteral("time")));
        QCOMPARE(PointCount(SeriesList[3]), 0);
    }

    // A field edit of the "Link" tab drops as its Link.* key: in file mode
    // "draw on drop" plots the recording's link counts (packet numbers 1, 2,
    // 5, 6 at 1..4 s: 2 missing in front of 5), multiplier applied; live
    // passes plot the live stream's counts.
    void dropLinkKey()
    {
        std::vector<uint8_t> bytes;
        NavdataState s{};
        const uint32_t numbers[] = {1, 2, 5, 6};
        for (uint32_t i = 1; i <= 4; ++i) {
            s.Time.time = MakeTimeWord(i, 0);
            const auto p = PacketBuilder(0, numbers[i - 1]).record(s, kDemoTag).record(s, kTimeTag).checksum().take();
            bytes.insert(bytes.end(), p.begin(), p.end());
        }
        LoadRecordingBytes(bytes);
        navdata->SCPageControl1->setActivePageIndex(28);
        QCOMPARE(navdata->activeTabCaption(), QStringLiteral("Link"));
        QVERIFY(drop(QStringLiteral("missing")));
        QCOMPARE(graph->SCCombobox1->itemText(0), QStringLiteral("Link.missing"));
        QCOMPARE(Values(SeriesList[0]), QStringLiteral("0 0 2 2 2"));
        QVERIFY(drop(QStringLiteral("gap")));
        graph->series().setMultiplierText(1, QStringLiteral("10"));
        QTest::mouseClick(graph->SCButton3, Qt::LeftButton);
        QCOMPARE(Values(SeriesList[1]), QStringLiteral("0 0 20 0 0"));
        QCOMPARE(messages->count(), 0);

        // Live: the counts of the datagrams the live pipeline has watched.
        Live().watch().datagram(QByteArray::fromStdString(
            std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size() / 4)));
        const auto p = PacketBuilder(0, 9).record(s, kDemoTag).checksum().take();
        Live().watch().datagram(QByteArray(reinterpret_cast<const char*>(p.data()), qsizetype(p.size())));
        QCOMPARE(Live().watch().counter().values().missing, 7.0);
        graph->series().clearPoints();
        Navdata.state.Time.time = MakeTimeWord(9, 0);
        graph->series().addRecordPoints();
        QCOMPARE(Values(SeriesList[0]), QStringLiteral("0 7"));
        QCOMPARE(Values(SeriesList[1]), QStringLiteral("0 70"));
    }

    // A name typed without an extension gets the first one of the filter
    // chosen in the save dialog; a name with one of its own keeps it.
    void exportNameExtension_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("name");
        QTest::newRow("CSV") << "/d/ab" << "CSV files (*.csv)" << "/d/ab.csv";
        QTest::newRow("images: the first") << "/d/ab" << "Images (*.png *.svg *.pdf)" << "/d/ab.png";
        QTest::newRow("SVG") << "/d/ab" << "SVG image (*.svg)" << "/d/ab.svg";
        QTest::newRow("PDF") << "/d/ab" << "PDF document (*.pdf)" << "/d/ab.pdf";
        QTest::newRow("own extension kept") << "/d/ab.PNG" << "SVG image (*.svg)" << "/d/ab.PNG";
        QTest::newRow("ends in a dot") << "/d/ab." << "CSV files (*.csv)" << "/d/ab.csv";
        QTest::newRow("a dot in the folder only") << "/d.v2/ab" << "CSV files (*.csv)" << "/d.v2/ab.csv";
        QTest::newRow("filter without a pattern") << "/d/ab" << "All files" << "/d/ab";
        QTest::newRow("cancelled") << "" << "CSV files (*.csv)" << "";
    }
    void exportNameExtension()
    {
        QFETCH(QString, typed);
        QFETCH(QString, filter);
        QFETCH(QString, name);
        QCOMPARE(WithFilterExtension(typed, filter), name);
    }

    // "Export image..." and "Export CSV..." through their save dialog: "ab"
    // typed with a filter chosen is written as ab.EXT.
    void exportDialogAddsExtension_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("filter"); // chosen in the dialog; empty: the one it opens with
        QTest::addColumn<QString>("written");
        QTest::newRow("image, as it opens") << "ExportImage" << "" << "ab.png";
        QTest::newRow("image, SVG") << "ExportImage" << "SVG image (*.svg)" << "ab.svg";
        QTest::newRow("image, PDF") << "ExportImage" << "PDF document (*.pdf)" << "ab.pdf";
        QTest::newRow("CSV") << "ExportCsv" << "" << "ab.csv";
    }
    void exportDialogAddsExtension()
    {
        QFETCH(QString, action);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        LoadThreeRecords();
        QVERIFY(drop(QStringLiteral("altitude")));
        graph->show();
        QVERIFY(QTest::qWaitForWindowExposed(graph.get()));

        bool answered = false;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || answered) {
                return;
            }
            answered = true;
            dialog->setDirectory(dir.path());
            if (!filter.isEmpty()) {
                dialog->selectNameFilter(filter);
            }
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setFocus();
            QTest::keyClicks(name, QStringLiteral("ab"));
            QTest::keyClick(name, Qt::Key_Return);
        });
        answer.start();
        QTimer::singleShot(5000, graph.get(), [] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                w->close(); // never left waiting
            }
        });
        auto* menuAction = graph->tools().contextMenu()->findChild<QAction*>(action);
        QVERIFY(menuAction);
        menuAction->trigger();
        QVERIFY(answered);
        QCOMPARE(messages->count(), 0);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
        QVERIFY(QFileInfo(dir.filePath(written)).size() > 0);
    }

    // Live, then quiet: a second after the last datagram the Link tab and a
    // plotted Link.rate read 0, with no packet to plot; the point lies at the
    // packet time the link has reached. A new Start counts afresh.
    void liveRateFallsInASilence()
    {
        TheStreamSource().setLive(true);
        navdata->SCCheckbox2->setEnabled(true);
        navdata->SCCheckbox2->setChecked(true);
        navdata->SCPageControl1->setActivePageIndex(28);
        QVERIFY(drop(QStringLiteral("rate")));
        QCOMPARE(graph->SCCombobox1->itemText(0), QStringLiteral("Link.rate"));
        Live().started();
        for (uint32_t n = 1; n <= 50; ++n) {
            NavdataState s{};
            s.Time.time = MakeTimeWord(20, 5000 * n);
            const auto p = PacketBuilder(0, n).record(s, kTimeTag).checksum().take();
            Live().watch().datagram(QByteArray(reinterpret_cast<const char*>(p.data()), qsizetype(p.size())));
        }
        QCOMPARE(Live().watch().counter().values().rate, 50.0);
        TSCFrameEdit* rate = navdata->linkEdits()[3];
        QTRY_COMPARE_WITH_TIMEOUT(rate->text(), QStringLiteral("0"), 3000);
        const QString values = Values(SeriesList[0]);
        QVERIFY2(values.endsWith(QStringLiteral(" 0")), qPrintable(values));
        QCPGraph* g = SeriesList[0];
        const double last = g->data()->at(g->data()->size() - 1)->key;
        QVERIFY2(last >= 20.25 + 1.0 && last < 20.25 + 3.0, qPrintable(QString::number(last)));

        // Stop, then Start: the drone sent on meanwhile; nothing is lost.
        Live().stopped();
        Live().started();
        const auto p = PacketBuilder(0, 4451).checksum().take();
        Live().watch().datagram(QByteArray(reinterpret_cast<const char*>(p.data()), qsizetype(p.size())));
        QCOMPARE(Live().watch().counter().values().missing, 0.0);
        Live().stopped();
        QCOMPARE(messages->count(), 0);
    }

    // The multiplier edit follows the selection and stores into it; plotted
    // points change only with the next "Draw Graph" ("OK").
    void multiplier()
    {
        LoadThreeRecords();
        QVERIFY(drop(QStringLiteral("altitude")));
        QVERIFY(drop(QStringLiteral("altitude")));
        graph->SCCombobox1->setCurrentIndex(0);
        graph->SCFloatSpinEdit1->setValue(2.5);
        QCOMPARE(graph->SCCombobox1->valueText(0), QStringLiteral("2.5"));
        QCOMPARE(graph->SCCombobox1->valueText(1), QStringLiteral("1"));
        graph->SCCombobox1->setCurrentIndex(1);
        QCOMPARE(graph->SCFloatSpinEdit1->value(), 1.0);
        graph->SCCombobox1->setCurrentIndex(0);
        QCOMPARE(graph->SCFloatSpinEdit1->value(), 2.5);
        QCOMPARE(Values(SeriesList[0]), QStringLiteral("100 200 300 300"));

        QTest::mouseClick(graph->SCButton6, Qt::LeftButton); // "OK"
        QCOMPARE(Values(SeriesList[0]), QStringLiteral("250 500 750 750"));
        QCOMPARE(Values(SeriesList[1]), QStringLiteral("100 200 300 300"));
    }

    // "Del. Selected": later series move up and keep their colours; the
    // selection stays at the position, else the new last item, else none.
    void deleteSelected()
    {
        graph->SCCheckbox1->setChecked(false);
        for (const char* name : {"altitude", "theta", "phi"}) {
            QVERIFY(drop(QString::fromLatin1(name)));
        }
        graph->SCCombobox1->setCurrentIndex(1);
        graph->SCFloatSpinEdit1->setValue(3);
        QCPGraph* third = SeriesList[2];

        graph->SCCombobox1->setCurrentIndex(0);
        QTest::mouseClick(graph->SCButton2, Qt::LeftButton);
        QCOMPARE(graph->SCCombobox1->count(), 2);
        QCOMPARE(graph->SCCombobox1->itemText(0), QStringLiteral("Demo.theta"));
        QCOMPARE(graph->SCCombobox1->currentIndex(), 0);
        QCOMPARE(graph->SCFloatSpinEdit1->value(), 3.0);
        QCOMPARE(graph->series().multiplierText(0), QStringLiteral("3"));
        QCOMPARE(SeriesList[1], third);
        QCOMPARE(graph->Chart1->graphCount(), 2);
        QVERIFY(!GraphBusy);

        // The swatches of the list show each series' colour.
        QVERIFY(drop(QStringLiteral("psi")));
        for (int i = 0; i < 3; ++i) {
            QImage image(120, 16, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter p(&image);
            QStyleOptionViewItem option;
            option.rect = image.rect();
            graph->SCCombobox1DrawItem(&p, option, i);
            p.end();
            QCOMPARE(image.pixelColor(8, 8), SeriesList[std::size_t(i)]->pen().color());
        }
        QCOMPARE(SeriesList[2]->pen().color(), QColor(0, 0, 255));
        QCOMPARE(SeriesList[1]->pen().color(), QColor(0, 0, 255));

        graph->SCCombobox1->setCurrentIndex(2);
        QTest::mouseClick(graph->SCButton2, Qt::LeftButton);
        QCOMPARE(graph->SCCombobox1->currentIndex(), 1);
        QCOMPARE(graph->SCCombobox1->currentText(), QStringLiteral("Demo.phi"));
        QTest::mouseClick(graph->SCButton2, Qt::LeftButton);
        QTest::mouseClick(graph->SCButton2, Qt::LeftButton);
        QCOMPARE(graph->SCCombobox1->count(), 0);
        QCOMPARE(graph->SCCombobox1->currentIndex(), -1);
        QCOMPARE(graph->SCCombobox1->currentText(), QString());
        QCOMPARE(graph->SCFloatSpinEdit1->value(), 1.0);
        QVERIFY(SeriesList.empty());
        QTest::mouseClick(graph->SCButton2, Qt::LeftButton); // nothing selected
        QCOMPARE(messages->count(), 0);
    }

    // "front" draws the selected series last and keeps the list order.
    void front()
    {
        graph->SCCheckbox1->setChecked(false);
        for (const char* name : {"altitude", "theta", "phi"}) {
            QVERIFY(drop(QString::fromLatin1(name)));
        }
        const std::vector<QCPGraph*> list = SeriesList;
        graph->SCCombobox1->setCurrentIndex(0);
        QTest::mouseClick(graph->SCButton4, Qt::LeftButton);
        QList<QCPGraph*> drawn;
        for (QCPLayerable* l : graph->Chart1->layer(QStringLiteral("main"))->children()) {
            if (auto* g = qobject_cast<QCPGraph*>(l)) {
                drawn << g;
            }
        }
        QCOMPARE(drawn, (QList<QCPGraph*>{list[1], list[2], list[0]}));
        QVERIFY(SeriesList == list);
        QCOMPARE(graph->SCCombobox1->itemText(0), QStringLiteral("Demo.altitude"));
        QVERIFY(!GraphBusy);
    }

    // "Clear Graph" empties the series; "Delete All" removes every field.
    void clearAndDeleteAll()
    {
        LoadThreeRecords();
        QVERIFY(drop(QStringLiteral("altitude")));
        QVERIFY(drop(QStringLiteral("theta")));
        QCOMPARE(PointCount(SeriesList[1]), 4);

        QTest::mouseClick(graph->SCButton5, Qt::LeftButton);
        QCOMPARE(int(SeriesList.size()), 2);
        QCOMPARE(PointCount(SeriesList[0]), 0);
        QCOMPARE(PointCount(SeriesList[1]), 0);
        QCOMPARE(SeriesList[1]->pen().color(), QColor(0, 128, 0));
        QCOMPARE(graph->SCCombobox1->count(), 2);

        QTest::mouseClick(graph->SCButton1, Qt::LeftButton);
        QCOMPARE(graph->SCCombobox1->count(), 0);
        QCOMPARE(graph->SCCombobox1->currentText(), QString());
        QVERIFY(SeriesList.empty());
        QCOMPARE(graph->Chart1->graphCount(), 0);
        QVERIFY(!GraphBusy);
    }

    // "Draw Graph" without a file: the message and nothing else; after a
    // finished load the NavData window has the graph redrawn.
    void drawGraph()
    {
        LoadThreeRecords();
        QVERIFY(drop(QStringLiteral("altitude")));
        LoadedStream.reset();
        QCPGraph* before = SeriesList[0];
        QTest::mouseClick(graph->SCButton3, Qt::LeftButton);
        QCOMPARE(messages->count(), 1);
        QCOMPARE(messages->calls()[0].text, kNoStream);
        QCOMPARE(SeriesList[0], before);
        QCOMPARE(PointCount(SeriesList[0]), 4);

        LoadThreeRecords();
        graph->SCButton5Click();
        emit Recording().loaded();
        QCOMPARE(PointCount(SeriesList[0]), 4);
        QCOMPARE(StreamCursor, -1);
        QCOMPARE(messages->count(), 1);

        // Bad Gyros_offsets options in several packets: one "wrong size" per
        // click, after the graph is drawn.
        std::vector<uint8_t> bytes;
        NavdataState s{};
        const std::vector<uint8_t> badOffsets(16, 0);
        for (uint32_t i = 1; i <= 3; ++i) {
            s.Time.time = MakeTimeWord(i, 0);
            const auto p = PacketBuilder().record(s, kTimeTag).rawOption(kGyrosOffsetsTag, 20, badOffsets)
                .checksum().take();
            bytes.insert(bytes.end(), p.begin(), p.end());
        }
        LoadRecordingBytes(bytes);
        messages->clear();
        QTest::mouseClick(graph->SCButton3, Qt::LeftButton);
        QCOMPARE(messages->count(), 1);
        QCOMPARE(messages->calls()[0].title, QStringLiteral("error"));
        QCOMPARE(messages->calls()[0].text, QStringLiteral("wrong size"));
        QCOMPARE(PointCount(SeriesList[0]), 4);
    }

    // A click on a plotted point moves the NavData window to its record; a
    // click on an axis opens its dialog beside the window.
    void clicks()
    {
        LoadThreeRecords();
        QVERIFY(drop(QStringLiteral("altitude")));
        graph->move(300, 200);
        graph->show();
        QVERIFY(QTest::qWaitForWindowExposed(graph.get()));
        graph->Chart1->replot(QCustomPlot::rpImmediateRefresh);

        QCPAxis* x = graph->Chart1->xAxis;
        QCPAxis* y = graph->Chart1->yAxis;
        const QPoint point(int(x->coordToPixel(2)), int(y->coordToPixel(200)));
        QTest::mouseClick(graph->Chart1, Qt::LeftButton, {}, point);
        QCOMPARE(navdata->SCEditTime->value(), 2.0);
        QCOMPARE(navdata->SCEditRecordsCount->value(), 1);
        QCOMPARE(Navdata.state.Demo.altitude, 200);
        QCOMPARE(messages->count(), 0);

        const QRect plot = graph->Chart1->axisRect()->rect();
        QVERIFY(!left->isVisible());
        QTest::mouseClick(graph->Chart1, Qt::LeftButton, {}, QPoint(plot.left() - 4, plot.center().y()));
        QVERIFY(left->isVisible());
        const QRect g = graph->frameGeometry();
        QCOMPARE(left->frameGeometry().topLeft(),
                 QPoint(g.left() - left->frameGeometry().width() / 2, g.top() + left->frameGeometry().height() / 2));

        QVERIFY(!bottom->isVisible());
        QTest::mouseClick(graph->Chart1, Qt::LeftButton, {}, QPoint(plot.center().x(), plot.bottom() + 4));
        QVERIFY(bottom->isVisible());
        QCOMPARE(bottom->frameGeometry().topLeft(),
                 QPoint(g.left() + g.width() / 2 - bottom->frameGeometry().width() / 2,
                        g.top() + g.height() - bottom->frameGeometry().height() / 2));
    }

    // Clicks as a person's mouse makes them: the pointer moves there first
    // (the crosshair then lies under it), then presses. A click on a point
    // still goes to its time; after the readout line appears under a chart
    // that was empty, the time axis's numbers stay whole above it and a
    // click on them opens the BottomAxis dialog.
    void clicksAfterAMove()
    {
        LoadThreeRecords();
        graph->SCCheckbox1->setChecked(true); // draw on drop
        graph->move(300, 200);
        graph->show();
        QVERIFY(QTest::qWaitForWindowExposed(graph.get()));
        QTest::mouseClick(graph->SCButton1, Qt::LeftButton); // "Delete All": an empty chart
        QVERIFY(drop(QStringLiteral("altitude")));
        QTRY_VERIFY(graph->ChartReadout->isVisible());
        QTest::qWait(50); // the queued replot and the layout have run

        QCustomPlot* chart = graph->Chart1;
        QCPAxisRect* rect = chart->axisRect();
        // The chart's layout fits the widget it is painted into.
        QVERIFY2(rect->outerRect().bottom() <= chart->height(),
                 qPrintable(QStringLiteral("%1 > %2").arg(rect->outerRect().bottom()).arg(chart->height())));
        QCPAxis* x = chart->xAxis;
        QCPAxis* y = chart->yAxis;
        const QPoint labels(rect->rect().center().x(), rect->rect().bottom() + x->tickLabelPadding() + 6);
        QVERIFY(labels.y() < chart->height());
        QTest::mouseMove(chart, labels);
        QVERIFY(!bottom->isVisible());
        QTest::mouseClick(chart, Qt::LeftButton, {}, labels);
        QVERIFY(bottom->isVisible());
        bottom->hide();

        const QPoint point(int(x->coordToPixel(2)), int(y->coordToPixel(200)));
        QTest::mouseMove(chart, point);
        QTest::qWait(20); // the crosshair follows the mouse
        QTest::mouseClick(chart, Qt::LeftButton, {}, point);
        QCOMPARE(navdata->SCEditTime->value(), 2.0);
        QCOMPARE(navdata->SCEditRecordsCount->value(), 1);
    }

    // Closing the window unticks the NavData window's "graph" box.
    void close()
    {
        navdata->SCCheckbox1->setChecked(true);
        graph->show();
        QVERIFY(graph->isVisible());
        graph->close();
        QVERIFY(!graph->isVisible());
        QVERIFY(!navdata->SCCheckbox1->isChecked());
    }

    // The stream-source operations: "Draw Graph" and "draw on drop" follow
    // the source, the multiplier's "OK" stays enabled in both; "file"
    // gives the bottom axis back its automatic range; the points can be
    // emptied with the series kept.
    void streamSource()
    {
        LoadThreeRecords();
        QVERIFY(drop(QStringLiteral("altitude")));
        graph->bottomAxis().setAutomatic(false);
        graph->bottomAxis().setMaximum(50);

        graph->setStreamSource(true);
        QVERIFY(!graph->SCButton3->isEnabled());
        QVERIFY(graph->SCButton6->isEnabled());
        QVERIFY(!graph->SCCheckbox1->isEnabled());
        QVERIFY(graph->XframeTime->isEnabled());
        QVERIFY(!graph->bottomAxis().automaticMaximum());

        graph->setStreamSource(false);
        QVERIFY(graph->SCButton3->isEnabled());
        QVERIFY(graph->SCButton6->isEnabled());
        QVERIFY(graph->SCCheckbox1->isEnabled());
        QVERIFY(!graph->XframeTime->isEnabled());
        QVERIFY(graph->bottomAxis().automaticMaximum() && graph->bottomAxis().automaticMinimum());
        QCOMPARE(graph->bottomAxis().maximum(), 3.0);
        QCOMPARE(graph->bottomAxis().minimum(), 1.0);

        graph->clearAllPoints();
        QCOMPARE(int(SeriesList.size()), 1);
        QCOMPARE(PointCount(SeriesList[0]), 0);
    }
};

KESTRIX_GUI_TEST_MAIN(TestGraphWindow)
#include "test_graph_window.moc"
