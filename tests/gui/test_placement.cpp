// Every window the operator opens lies inside the screen's available area,
// on the test screen (KESTRIX_TEST_SCREEN, 1280 x 800 unless set: support.h),
// with the main window where it starts and moved against the screen's edges;
// the NavData window's field edits, the chart and the Find tool never cover
// each other.
#include "support.h"

#include "app/application.h"
#include "control/atsamples.h"
#include "control/joystick.h"
#include "control/main.h"
#include "kit/shared_state.h"
#include "kit/placement.h"
#include "kit/widgets.h"
#include "navdata/find_window.h"
#include "navdata/tags.h"
#include "plot/bottomaxis.h"
#include "plot/graph.h"
#include "plot/leftaxis.h"

#include <QScreen>
#include <QtTest>
#include <qcustomplot.h>

using namespace kestrix;
using namespace kestrix::gui;
using namespace kestrix::gui::test;

namespace {

QString Describe(const QWidget* w)
{
    QString r;
    QDebug(&r) << w->objectName() << w->frameGeometry();
    return r;
}

// The main window where it starts and moved against the screen's edges.
void MainWindowPlaces()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("main window where it starts") << "start";
    QTest::newRow("main window at the right edge") << "right";
    QTest::newRow("main window at the bottom right") << "bottom right";
    QTest::newRow("main window at the top left") << "top left";
}

// Creates the windows, shows the main window and moves it to `where`
// (MainWindowPlaces). Returns the screen's available area.
QRect ShowMainWindow(const QString& where)
{
    static FakeLink fakeLink; // outlives every window
    CreateWindows(*AppContext::current(), LoopbackConfig(), fakeLink);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    Form1->show();
    // Recorded as a failure of the test that called.
    QTest::qVerify(QTest::qWaitForWindowExposed(Form1), "qWaitForWindowExposed(Form1)", "", __FILE__, __LINE__);
    const QSize main = Form1->frameGeometry().size();
    if (where == QLatin1String("right")) {
        Form1->move(area.right() + 1 - main.width(), 102);
    } else if (where == QLatin1String("bottom right")) {
        Form1->move(area.right() + 1 - main.width(), area.bottom() + 1 - main.height());
    } else if (where == QLatin1String("top left")) {
        Form1->move(area.topLeft());
    }
    return area;
}

// `w`'s rectangle on the screen.
QRect OnScreen(const QWidget* w)
{
    return {w->mapToGlobal(QPoint(0, 0)), w->size()};
}

} // namespace

class TestPlacement : public QObject {
    Q_OBJECT

    // A fresh application context for every test function.
    std::optional<AppContext> context;

private slots:
    void init() { context.emplace(); }
    void cleanup()
    {
        DestroyWindows();
        context.reset();
    }

    void screenIsTheSizeAsked()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size(), TestScreenSize());
    }

    // Where a window finds room beside another without covering it: beside
    // it, narrowed or lowered down to its minimum, below it, sparing the
    // windows to spare; the least covering place when none is clear.
    void findRoom_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QList<QRect>>("keepClear");
        QTest::addColumn<QList<QRect>>("spare");
        QTest::addColumn<QRect>("room");
        const QRect screen(0, 0, 1280, 800);
        const QSize graph(670, 300);
        QTest::newRow("beside") << screen << graph << QList<QRect>{{0, 0, 400, 400}} << QList<QRect>{}
                                << QRect(400, 0, 670, 443);
        QTest::newRow("below, lowered") << screen << graph << QList<QRect>{{700, 0, 400, 400}} << QList<QRect>{}
                                        << QRect(610, 400, 670, 400);
        QTest::newRow("beside, narrowed") << screen << QSize(560, 300) << QList<QRect>{{0, 0, 700, 400}}
                                          << QList<QRect>{} << QRect(700, 0, 580, 443);
        QTest::newRow("sparing another") << screen << graph << QList<QRect>{{0, 0, 400, 400}}
                                         << QList<QRect>{{400, 0, 670, 200}} << QRect(0, 400, 670, 400);
        QTest::newRow("beside the second") << screen << QSize(560, 300)
                                           << QList<QRect>{{0, 0, 400, 600}, {400, 0, 300, 600}} << QList<QRect>{}
                                           << QRect(700, 0, 580, 443);
        QTest::newRow("none clear: the least covering") << QRect(0, 0, 800, 600) << graph
                                                        << QList<QRect>{{100, 100, 600, 400}} << QList<QRect>{}
                                                        << QRect(100, 300, 670, 300);
    }
    void findRoom()
    {
        QFETCH(QRect, area);
        QFETCH(QSize, minimum);
        QFETCH(QList<QRect>, keepClear);
        QFETCH(QList<QRect>, spare);
        QFETCH(QRect, room);
        QCOMPARE(FindRoom({QSize(670, 443), minimum, keepClear, spare}, area), room);
    }

    void everyWindowOnScreen_data() { MainWindowPlaces(); }
    void everyWindowOnScreen()
    {
        QFETCH(QString, where);
        MessageRecorder boxes;
        const QRect area = ShowMainWindow(where);
        QVERIFY2(area.contains(Form1->frameGeometry()), qPrintable(Describe(Form1)));

        Form1->SCCheckbox3->setChecked(true); // AT samples
        Form1->SCCheckbox1->setChecked(true); // Joystick
        Form1->SCCheckbox2->setChecked(true); // NavData and Graph
        QVERIFY(QTest::qWaitForWindowExposed(Form5));
        Form5->Chart1ClickAxis(Form5->Chart1->yAxis);
        Form5->Chart1ClickAxis(Form5->Chart1->xAxis);

        // A window's frame is known once the window system has shown it: the
        // windows settle within a turn or two of the event loop.
        for (QWidget* w : std::initializer_list<QWidget*>{Form1, Form2, Form7, Form4, Form5, Form3, Form6}) {
            QVERIFY2(w->isVisible(), qPrintable(Describe(w)));
            QTRY_VERIFY2_WITH_TIMEOUT(area.contains(w->frameGeometry()),
                                      qPrintable(Describe(w) + QLatin1String(" outside ") +
                                                 QString::number(area.width()) + QLatin1Char('x') +
                                                 QString::number(area.height())),
                                      1000);
        }
        const QRect draw(Form5->SCButton3->mapToGlobal(QPoint(0, 0)), Form5->SCButton3->size());
        QVERIFY(area.contains(draw));
    }

    // The NavData window's field edits and the chart both stay in view when
    // the two windows open, and the Find tool opens clear of both; the Graph
    // window keeps its minimum size and stays on screen.
    void fieldEditsAndChartApart_data() { MainWindowPlaces(); }
    void fieldEditsAndChartApart()
    {
        QFETCH(QString, where);
        MessageRecorder boxes;
        const QRect area = ShowMainWindow(where);
        Form1->SCCheckbox2->setChecked(true); // NavData and Graph
        QVERIFY(QTest::qWaitForWindowExposed(Form4));
        QVERIFY(QTest::qWaitForWindowExposed(Form5));
        QTest::qWait(20); // the placement is checked again once the frames are known

        const QRect fields = OnScreen(Form4->SCPageControl1);
        const QRect chart = OnScreen(Form5->Chart1);
        const QString seen = Describe(Form1) + Describe(Form4) + Describe(Form5);
        QVERIFY2(!fields.intersects(chart), qPrintable(seen));
        QVERIFY2(!Form4->frameGeometry().intersects(Form5->frameGeometry()), qPrintable(seen));
        QVERIFY2(area.contains(Form5->frameGeometry()), qPrintable(seen));
        QVERIFY(Form5->width() >= Form5->minimumWidth() && Form5->height() >= Form5->minimumHeight());

        FindWindow* find = Form4->openFind();
        QVERIFY(QTest::qWaitForWindowExposed(find));
        QTest::qWait(20);
        const QString all = seen + Describe(find);
        QVERIFY2(!find->frameGeometry().intersects(fields), qPrintable(all));
        QVERIFY2(!find->frameGeometry().intersects(chart), qPrintable(all));
        QVERIFY2(area.contains(find->frameGeometry()), qPrintable(all));
        // Still where they were: opening the Find tool moves no other window.
        QCOMPARE(OnScreen(Form4->SCPageControl1), fields);
        QCOMPARE(OnScreen(Form5->Chart1), chart);
    }
};

KESTRIX_GUI_TEST_MAIN(TestPlacement)
#include "test_placement.moc"
