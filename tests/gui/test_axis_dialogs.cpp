// The LeftAxis and BottomAxis dialogs on the Graph window's chart: loading
// from the axis, the "auto" boxes, "OK" with its refusals and partial
// applies, and "Cancel".
#include "support.h"

#include "plot/bottomaxis.h"
#include "plot/chart_axis.h"
#include "plot/graph.h"
#include "plot/graph_series.h"
#include "plot/leftaxis.h"
#include "kit/shared_state.h"
#include "kit/widgets.h"

#include "kestrix/packet_builder.h"

#include <QLabel>
#include <QtTest>
#include <qcustomplot.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::gui;
using namespace kestrix::gui::test;

// Each test gets a new context, a graph with one series of three points, and both dialogs;
// choose() then points dialog, axis and the data limits at one of the two.
class TestAxisDialogs : public QObject {
    Q_OBJECT

    // A fresh application context for every test function.
    std::optional<AppContext> context;

    // Records each message box call; okFixed reads their count, title and text.
    std::unique_ptr<MessageRecorder> messages;
    std::unique_ptr<TForm5> graph;
    std::unique_ptr<TForm3> left;
    std::unique_ptr<TForm6> bottom;

    // The dialog of the row and its axis. Data: x from 10 to 20 s, y from
    // -50 to 400.
    AxisRangeDialog* dialog = nullptr;
    ChartAxis* axis = nullptr;
    // -50 and 400 are the lowest and highest altitudes written in init(); 10 and 20 are its first
    // and last times.
    double dataMin = 0;
    double dataMax = 0;

    void choose(const QString& which)
    {
        const bool isLeft = which == QLatin1String("left");
        // The static_cast gives both arms of the conditional the one base type.
        dialog = isLeft ? static_cast<AxisRangeDialog*>(left.get()) : bottom.get();
        axis = isLeft ? &graph->leftAxis() : &graph->bottomAxis();
        dataMin = isLeft ? -50 : 10;
        dataMax = isLeft ? 400 : 20;
    }

    // One row per dialog, so each data-driven test runs once for LeftAxis and once for BottomAxis.
    static void addRows()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("LeftAxis") << "left";
        QTest::newRow("BottomAxis") << "bottom";
    }

    // Makes the axis fixed, then sets the ends in an order that keeps the maximum at or above the
    // minimum at every step: from 10..20 to 0..5 the minimum goes first, since 5 is below 10.
    void fixRange(double lower, double upper)
    {
        axis->setAutomatic(false);
        if (upper < axis->minimum()) {
            axis->setMinimum(lower);
            axis->setMaximum(upper);
        } else {
            axis->setMaximum(upper);
            axis->setMinimum(lower);
        }
    }

private slots:
    void init()
    {
        // Every test starts from a new context, and the graph window is built on it.
        context.emplace();
        messages = std::make_unique<MessageRecorder>();
        graph = std::make_unique<TForm5>(*context);
        left = std::make_unique<TForm3>();
        bottom = std::make_unique<TForm6>();
        graph->series().add(QStringLiteral("Demo.altitude"));
        // Three points at 10, 15 and 20 s with altitudes -50, 400 and 0 give the limits choose()
        // expects; the chart is replotted once before any test reads the axes.
        const std::pair<uint32_t, int32_t> points[] = {{10, -50}, {15, 400}, {20, 0}};
        for (const auto& [t, altitude] : points) {
            // Navdata carries each point's time and altitude before addRecordPoints is called for
            // it.
            Navdata.state.Time.time = MakeTimeWord(uint32_t(t), 0);
            Navdata.state.Demo.altitude = altitude;
            graph->series().addRecordPoints();
        }
        graph->Chart1->replot();
    }
    void cleanup()
    {
        // Destroyed in the reverse order of creation, with the context last, since the graph was
        // built on it.
        bottom.reset();
        left.reset();
        graph.reset();
        messages.reset();
        context.reset();
    }

    void windows_data() { addRows(); }
    void windows()
    {
        QFETCH(QString, which);
        choose(which);
        const bool isLeft = which == QLatin1String("left");
        QCOMPARE(dialog->windowTitle(), isLeft ? QStringLiteral("LeftAxis") : QStringLiteral("BottomAxis"));
        QCOMPARE(dialog->size(), isLeft ? QSize(132, 115) : QSize(134, 116));
        // A tool window without close, system menu or min/max buttons.
        QVERIFY(dialog->windowFlags() & Qt::Tool);
        QVERIFY(!(dialog->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint |
                                           Qt::WindowMinMaxButtonsHint)));
        const std::pair<const char*, const char*> controls[] = {
            {"SCFloatSpinEdit1", "Maximum"}, {"SCCheckbox1", "auto"}, {"SCFloatSpinEdit2", "Minimum"},
            {"SCCheckbox2", "auto"},         {"SCButton1", "OK"},     {"SCButton2", "Cancel"},
            {"Label1", "Maximum"},           {"Label2", "Minimum"},
        };
        // Each control must exist by name, carry its accessible name, and lie wholly inside the
        // dialog.
        for (const auto& [name, accessible] : controls) {
            auto* w = dialog->findChild<QWidget*>(QString::fromLatin1(name));
            QVERIFY2(w, name);
            QCOMPARE(w->accessibleName(), QString::fromLatin1(accessible));
            QVERIFY2(QRect(QPoint(0, 0), dialog->size()).contains(w->geometry()), name);
        }
    }

    // An automatic axis: both boxes ticked, both edits disabled and holding
    // the current automatic limits; a fixed one the other way round.
    void loadsFromAxis_data() { addRows(); }
    void loadsFromAxis()
    {
        QFETCH(QString, which);
        choose(which);
        dialog->show();
        QVERIFY(dialog->SCCheckbox1->isChecked() && dialog->SCCheckbox2->isChecked());
        QVERIFY(!dialog->SCFloatSpinEdit1->isEnabled() && !dialog->SCFloatSpinEdit2->isEnabled());
        QCOMPARE(dialog->SCFloatSpinEdit1->value(), dataMax);
        QCOMPARE(dialog->SCFloatSpinEdit2->value(), dataMin);
        // Showing the dialog leaves GraphBusy clear.
        QVERIFY(!GraphBusy);
        dialog->hide();

        // Fixed values with fractions check that the edits show the axis' ends exactly.
        fixRange(-3.25, 1234.5);
        dialog->show();
        QVERIFY(!dialog->SCCheckbox1->isChecked() && !dialog->SCCheckbox2->isChecked());
        QVERIFY(dialog->SCFloatSpinEdit1->isEnabled() && dialog->SCFloatSpinEdit2->isEnabled());
        QCOMPARE(dialog->SCFloatSpinEdit1->value(), 1234.5);
        QCOMPARE(dialog->SCFloatSpinEdit2->value(), -3.25);
    }

    // The boxes switch their edits at once; nothing reaches the axis before
    // "OK", and "Cancel" leaves it as it was. Shown again, the dialog shows
    // the axis, not what was typed.
    void boxesAndCancel_data() { addRows(); }
    void boxesAndCancel()
    {
        QFETCH(QString, which);
        choose(which);
        dialog->show();
        // SCCheckbox1 is the maximum's "auto" box: unticking it enables only the maximum edit.
        QTest::mouseClick(dialog->SCCheckbox1, Qt::LeftButton);
        QVERIFY(dialog->SCFloatSpinEdit1->isEnabled());
        QVERIFY(!dialog->SCFloatSpinEdit2->isEnabled());
        QTest::mouseClick(dialog->SCCheckbox2, Qt::LeftButton);
        QVERIFY(dialog->SCFloatSpinEdit2->isEnabled());
        QTest::mouseClick(dialog->SCCheckbox2, Qt::LeftButton);
        QVERIFY(!dialog->SCFloatSpinEdit2->isEnabled());
        // The minimum's box has now been clicked three times, so both boxes end unticked before
        // the values are typed.
        QTest::mouseClick(dialog->SCCheckbox2, Qt::LeftButton);
        dialog->SCFloatSpinEdit1->setValue(7777);
        dialog->SCFloatSpinEdit2->setValue(-7777);
        // Typed values do not reach the axis: both ends stay automatic until "OK".
        QVERIFY(axis->automaticMaximum() && axis->automaticMinimum());

        // SCButton2 is "Cancel".
        QTest::mouseClick(dialog->SCButton2, Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QVERIFY(axis->automaticMaximum() && axis->automaticMinimum());
        QCOMPARE(axis->maximum(), dataMax);

        // Shown again, the dialog reloads from the still automatic axis, so 7777 and -7777 are
        // gone.
        dialog->show();
        QVERIFY(dialog->SCCheckbox1->isChecked() && dialog->SCCheckbox2->isChecked());
        QCOMPARE(dialog->SCFloatSpinEdit1->value(), dataMax);
        QCOMPARE(dialog->SCFloatSpinEdit2->value(), dataMin);
    }

    // "OK" with both boxes ticked only switches both ends back to automatic.
    void okAutomatic_data() { addRows(); }
    void okAutomatic()
    {
        QFETCH(QString, which);
        choose(which);
        fixRange(-1, 1);
        dialog->show();
        dialog->SCCheckbox1->setChecked(true);
        dialog->SCCheckbox2->setChecked(true);
        // The edit is enabled by hand so that 99 can be typed; with its box ticked, "OK" must
        // ignore it.
        dialog->SCFloatSpinEdit1->setEnabled(true);
        dialog->SCFloatSpinEdit1->setValue(99);
        QTest::mouseClick(dialog->SCButton1, Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QVERIFY(axis->automaticMaximum() && axis->automaticMinimum());
        QCOMPARE(axis->maximum(), dataMax);
        QCOMPARE(axis->minimum(), dataMin);
        graph->Chart1->replot();
        // After a replot the chart axis spans exactly the data, -50..400 or 10..20.
        QCOMPARE(axis->axis()->range(), QCPRange(dataMin, dataMax));
        QCOMPARE(messages->count(), 0);
    }

    // Fixed limits from "OK", maximum first: accepted when the maximum is
    // at least the axis' current minimum and the minimum at most the new
    // maximum; a refusal leaves what was applied before it, keeps the dialog
    // open and clears GraphBusy.
    void okFixed_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<double>("maximum");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<QString>("refusal");
        // maximumApplied says whether the new maximum reaches the axis; an empty refusal means
        // "OK" succeeds.
        QTest::addColumn<bool>("maximumApplied");
        for (const QString& which : {QStringLiteral("left"), QStringLiteral("bottom")}) {
            // The current automatic minimum is -50 (left) or 10 (bottom).
            const double low = which == QLatin1String("left") ? -50 : 10;
            QTest::newRow(qPrintable(which + QStringLiteral(" inside"))) << which << low + 5 << low + 1 << QString() << true;
            QTest::newRow(qPrintable(which + QStringLiteral(" equal ends"))) << which << low + 2 << low + 2 << QString() << true;
            // Left: a maximum of -50 equals the automatic minimum -50 and is accepted, so the rule
            // is "at least", not "above".
            QTest::newRow(qPrintable(which + QStringLiteral(" maximum at the old minimum"))) << which << low << low - 100 << QString() << true;
            // Left: a maximum of -60 is below the minimum of -50 and is refused before anything is
            // applied.
            QTest::newRow(qPrintable(which + QStringLiteral(" wholly below the old minimum")))
                << which << low - 10 << low - 20 << QString::fromLatin1(kAxisMaximumRefused) << false;
            // Left: the maximum -45 is applied, then the minimum -44 exceeds it and is refused.
            QTest::newRow(qPrintable(which + QStringLiteral(" minimum above its maximum")))
                << which << low + 5 << low + 6 << QString::fromLatin1(kAxisMinimumRefused) << true;
        }
    }
    void okFixed()
    {
        QFETCH(QString, which);
        QFETCH(double, maximum);
        QFETCH(double, minimum);
        QFETCH(QString, refusal);
        QFETCH(bool, maximumApplied);
        choose(which);
        const double oldMax = axis->maximum();
        const double oldMin = axis->minimum();

        dialog->show();
        dialog->SCCheckbox1->setChecked(false);
        dialog->SCCheckbox2->setChecked(false);
        dialog->SCFloatSpinEdit1->setValue(maximum);
        dialog->SCFloatSpinEdit2->setValue(minimum);
        QTest::mouseClick(dialog->SCButton1, Qt::LeftButton);
        // GraphBusy is clear whether "OK" succeeded or was refused.
        QVERIFY(!GraphBusy);
        QVERIFY(!axis->automaticMaximum());
        QCOMPARE(axis->maximum(), maximumApplied ? maximum : oldMax);

        if (refusal.isEmpty()) {
            QCOMPARE(messages->count(), 0);
            QVERIFY(!dialog->isVisible());
            QVERIFY(!axis->automaticMinimum());
            QCOMPARE(axis->minimum(), minimum);
            graph->Chart1->replot();
            QCOMPARE(axis->axis()->range().upper >= axis->axis()->range().lower, true);
            // The centre ties the chart range to the applied ends: for the left "inside" row, (-45
            // + -49) / 2 = -47.
            QCOMPARE(axis->axis()->range().center(), (maximum + minimum) / 2);
            return;
        }
        QCOMPARE(messages->count(), 1);
        QCOMPARE(messages->calls()[0].title, QStringLiteral("Error"));
        QCOMPARE(messages->calls()[0].text, refusal);
        QVERIFY(dialog->isVisible());
        if (maximumApplied) {
            QVERIFY(!axis->automaticMinimum()); // switched off before the refusal
            QCOMPARE(axis->minimum(), oldMin);
        } else {
            QVERIFY(axis->automaticMinimum()); // never reached
        }

        // Corrected and pressed again.
        dialog->SCFloatSpinEdit1->setValue(oldMax);
        // The old ends pass both checks: the old maximum is at least the minimum the axis still
        // holds, whatever was applied before the refusal.
        dialog->SCFloatSpinEdit2->setValue(oldMin);
        QTest::mouseClick(dialog->SCButton1, Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(axis->maximum(), oldMax);
        QCOMPARE(axis->minimum(), oldMin);
    }

    // An automatic end follows the data; a fixed one stays.
    void automaticFollowsData()
    {
        choose(QStringLiteral("left"));
        // Only the minimum is fixed, at -100; the maximum stays automatic.
        axis->setAutomaticMinimum(false);
        axis->setMinimum(-100);
        Navdata.state.Time.time = MakeTimeWord(21, 0);
        Navdata.state.Demo.altitude = 900;
        graph->series().addRecordPoints();
        graph->Chart1->replot();
        // The new altitude 900 raises the automatic maximum while the fixed -100 stays, and the
        // bottom axis extends to the new time, 21 s.
        QCOMPARE(axis->axis()->range(), QCPRange(-100, 900));
        QCOMPARE(graph->bottomAxis().maximum(), 21.0);
    }

};

KESTRIX_GUI_TEST_MAIN(TestAxisDialogs)
#include "test_axis_dialogs.moc"
