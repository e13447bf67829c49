// The main window: layout, the float converter, the first connection and the
// Send button, against a stand-in drone on the in-process fake link.
#include "support.h"
#include "connected_windows.h"

#include "control/main.h"
#include "kit/widgets.h"

#include "kestrix/at_commands.h"
#include "kestrix/link/at_channel.h"
#include "kestrix/link/navdata_channel.h"

#include <QLabel>
#include <QTimer>
#include <QtTest>

#include <limits>
#include <memory>

using namespace kestrix;
using namespace kestrix::gui;
using namespace kestrix::gui::test;

namespace {

// Gives the text a widget shows for the layout rows: a button's text, a group's title, a label's
// text, a combo box's current item or a line edit's text. The casts are tried in that order and
// the first match wins; any other kind of widget gives an empty string.
QString captionOf(QWidget* w)
{
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        return b->text();
    }
    if (auto* g = qobject_cast<QGroupBox*>(w)) {
        return g->title();
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        return l->text();
    }
    if (auto* c = qobject_cast<QComboBox*>(w)) {
        return c->currentText();
    }
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        return e->text();
    }
    return {};
}

// Builds the expected datagrams from C strings; the copy stops at the first NUL, so no expected
// text may contain one.
QByteArray Bytes(const char* s)
{
    return QByteArray(s);
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    // A fresh application context for every test function.
    std::optional<AppContext> context;

private:
    std::unique_ptr<FakeLink> fake; // the drone's side of the window's link
    std::unique_ptr<TForm1> form;

    // True only when each of the six labels is drawn in a grey clearly apart from the
    // application's active text colour. A label fails if its colour equals that colour, if its HSV
    // value is within 80 of it, or if its saturation is above 30. With black text (value 0), a
    // plain grey of value 128 passes, while a grey of value 60 or a tinted colour fails.
    static bool LabelsGrey(TForm1* f)
    {
        const QColor text = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
        for (QLabel* l : {f->Label1, f->Label2, f->Label3, f->Label4, f->Label5, f->Label6}) {
            const QColor c = l->palette().color(QPalette::WindowText);
            if (c == text) {
                return false;
            }
            // Visibly grey: a mid grey, far from the normal text colour.
            if (std::abs(c.value() - text.value()) < 80 || c.saturation() > 30) {
                return false;
            }
        }
        return true;
    }
    // The opposite check: every label's text colour must match the application's active text
    // colour exactly, so any grey left over from the disconnected state fails.
    static bool LabelsNormal(TForm1* f)
    {
        const QColor text = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
        for (QLabel* l : {f->Label1, f->Label2, f->Label3, f->Label4, f->Label5, f->Label6}) {
            if (l->palette().color(QPalette::WindowText) != text) {
                return false;
            }
        }
        return true;
    }
    // The controls SetLinkState switches with the link.
    static std::vector<QWidget*> LinkControls(TForm1* f)
    {
        // SCFrameEdit2 is not in this list: it stays disabled in both link states and is checked
        // on its own in firstConnection.
        return {f->SCFrameEdit4, f->SCButton4, f->SCButton1, f->SCButton2, f->SCFrameEdit1,
                f->SCFrameEdit3, f->SCComboboxEx1, f->SCButton3, f->SCFloatSpinEdit1,
                f->SCIntSpinEdit1, f->SCCheckbox1, f->SCCheckbox4, f->SCCheckbox5,
                f->SCCheckbox3, f->RadioControlFlight, f->RadioHull};
    }

private slots:
    // Each test gets a new context and a new fake drone link. The form is built inside each test
    // because some tests build their own connected windows instead.
    void init() { context.emplace();
        fake = std::make_unique<FakeLink>(); }
    // The form is destroyed before the fake link it was built on; the context is replaced by the
    // next init.
    void cleanup() { form.reset(); fake.reset(); }

    // One row per widget of the main window. The checked column is -1 for widgets that are not
    // check boxes, and otherwise 0 or 1 for the starting state.
    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("accessible");
        QTest::addColumn<int>("checked"); // -1: not a check box
        QTest::addColumn<bool>("enabledAtStart");

        auto row = [](const char* name, const char* cls, const char* group, const char* caption,
                      const char* hint, const char* accessible, int checked, bool enabled) {
            QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(cls)
                                << QString::fromUtf8(group) << QString::fromUtf8(caption)
                                << QString::fromUtf8(hint) << QString::fromUtf8(accessible)
                                << checked << enabled;
        };
        // Full namespaced class names, because layout compares them with the meta-object's class
        // name string.
        const char* B = "kestrix::gui::TSCButton";
        const char* C = "kestrix::gui::TSCCheckBox";
        const char* E = "kestrix::gui::TSCFrameEdit";
        const char* R = "kestrix::gui::TSCRadioGroup";
        const char* G = "kestrix::gui::TSCGroupBox";
        const char* L = "QLabel";
        row("SCGroupBox1", G, "Form1", "NavData Stream", "", "NavData Stream", -1, true);
        row("SCGroupBox2", G, "Form1", "AT command", "", "AT command", -1, true);
        row("SCGroupBox3", G, "SCGroupBox2", "Float to String", "", "Float to String", -1, true);
        row("SCGroupBox4", G, "Form1", "Flight", "", "Flight", -1, true);
        row("SCGroupBox5", G, "Form1", "Volmarin", "", "Volmarin", -1, true);
        row("SCButton1", B, "SCGroupBox1", "Start", "start full NavData streaming", "Start", -1, false);
        row("SCButton2", B, "SCGroupBox1", "Stop", "stop ful NavData streaming", "Stop", -1, false);
        row("SCButton3", B, "SCGroupBox2", "Send", "send AT command to Kestrix", "Send", -1, false);
        row("SCButton4", B, "SCGroupBox1", "...", "browse for file to save stream", "...", -1, false);
        row("SCCheckbox1", C, "SCGroupBox4", "", "flight control with keyboard or mouse", "Flight", 0, false);
        row("SCCheckbox2", C, "SCGroupBox5", "", "show stream records and graph", "Volmarin", 0, true);
        row("SCCheckbox3", C, "SCGroupBox2", "", "LED and MOTORs AT commands", "Samples", 0, false);
        row("SCCheckbox4", C, "SCGroupBox1", "", "start/stop record NavData stream to a file", "Save To File", 0, false);
        row("SCCheckbox5", C, "SCGroupBox1", "", "", "Rewrite On Start", 1, false);
        row("SCFrameEdit1", E, "SCGroupBox1", "", "", "Packet Size", -1, false);
        row("SCFrameEdit2", E, "SCGroupBox1", "", "", "File Size (kB)", -1, false);
        row("SCFrameEdit3", E, "SCGroupBox2", "", "", "AT command", -1, false);
        row("SCFrameEdit4", E, "SCGroupBox1", "", "", "File name", -1, false);
        // The combo box caption is its current item, the third one, which goes with the divisor of
        // 100 checked in windowAndGroups.
        row("SCComboboxEx1", "kestrix::gui::TSCComboBoxEx", "SCGroupBox1", "1/100 (300ms)", "", "Record freq.", -1, false);
        row("SCFloatSpinEdit1", "kestrix::gui::TSCFloatSpinEdit", "SCGroupBox3", "0",
            "converts FLOAT value to INTEGER value required by AT commands", "Float value", -1, false);
        row("SCIntSpinEdit1", "kestrix::gui::TSCIntSpinEdit", "SCGroupBox3", "0", "", "Integer value", -1, false);
        row("RadioControlFlight", R, "SCGroupBox4", "flight", "", "flight", -1, false);
        row("RadioHull", R, "SCGroupBox4", "hull", "", "hull", -1, false);
        row("SCRadioGroup3", R, "SCGroupBox5", "stream source", "", "stream source", -1, true);
        row("Label1", L, "SCGroupBox1", "File Size (kB)", "", "File Size (kB)", -1, true);
        row("Label2", L, "SCGroupBox1", "Packet Size", "", "Packet Size", -1, true);
        row("Label3", L, "SCGroupBox3", "---->", "", "---->", -1, true);
        row("Label4", L, "SCGroupBox1", "Save To File", "start/stop saving strream to file", "Save To File", -1, true);
        row("Label5", L, "SCGroupBox2", "Samples", "", "Samples", -1, true);
        row("Label6", L, "SCGroupBox1", "Rewrite On Start", "", "Rewrite On Start", -1, true);
        row("Label10", L, "SCGroupBox1", "Record freq.", "", "Record freq.", -1, true);
        row("Label9", L, "SCGroupBox5", "v.2.2", "", "v.2.2", -1, true);
    }

    // Builds a fresh window for each row and checks the named widget straight after construction,
    // before any connection. This is why the link controls expect to start disabled.
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QString, group);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        QFETCH(QString, accessible);
        QFETCH(int, checked);
        QFETCH(bool, enabledAtStart);

        form = MainWindow(*context, LoopbackConfig(), *fake);
        // findChild searches all descendants by object name, so the parent check below is what
        // pins the widget to its group.
        auto* w = form->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
        // Rows whose group is Form1 are the group boxes, which sit directly on the window. The
        // final containment check uses parent coordinates, so a widget reaching past any edge of
        // its group fails.
        QCOMPARE(w->parentWidget()->objectName(), group);
        QCOMPARE(captionOf(w), caption);
        QCOMPARE(w->toolTip(), hint);
        QCOMPARE(w->accessibleName(), accessible);
        if (checked >= 0) {
            auto* box = qobject_cast<QCheckBox*>(w);
            QVERIFY(box);
            QCOMPARE(box->isChecked(), checked == 1);
        }
        QCOMPARE(w->isEnabled(), enabledAtStart);
        // Inside its group, clear of the group's edges.
        QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), qPrintable(name));
    }

    void windowAndGroups()
    {
        form = MainWindow(*context, LoopbackConfig(), *fake);
        QCOMPARE(form->objectName(), QStringLiteral("Form1"));
        // Equal minimum and maximum sizes keep the window at one fixed size.
        QCOMPARE(form->size(), QSize(311, 347));
        QCOMPARE(form->minimumSize(), QSize(311, 347));
        QCOMPARE(form->maximumSize(), QSize(311, 347));
        QVERIFY(form->windowFlags().testFlag(Qt::Tool));
        QCOMPARE(form->pos(), QPoint(213, 102));
        QCOMPARE(form->font().pointSize(), 8);

        // The four groups fill the width, stacked in order with their heights.
        int y = 0;
        const std::pair<QWidget*, int> groups[] = {{form->SCGroupBox1, 105}, {form->SCGroupBox2, 112},
                                                   {form->SCGroupBox4, 64}, {form->SCGroupBox5, 64}};
        // Each group starts where the previous one ended: at y 0, 105, 217 and 281, reaching 345
        // of the 347. SCGroupBox3 is not in the stack because it sits inside SCGroupBox2.
        for (auto [g, h] : groups) {
            QCOMPARE(g->geometry(), QRect(0, y, 311, h));
            y += h;
        }
        QVERIFY(y <= 347);

        // No two controls of one group overlap.
        for (QWidget* g : {static_cast<QWidget*>(form->SCGroupBox1), static_cast<QWidget*>(form->SCGroupBox2),
                           static_cast<QWidget*>(form->SCGroupBox3), static_cast<QWidget*>(form->SCGroupBox4),
                           static_cast<QWidget*>(form->SCGroupBox5)}) {
            // Only direct children are compared, each pair once; a hidden widget may overlap
            // anything.
            const auto kids = g->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
            for (int i = 0; i < kids.size(); ++i) {
                for (int j = i + 1; j < kids.size(); ++j) {
                    if (kids[i]->isHidden() || kids[j]->isHidden()) {
                        continue;
                    }
                    QVERIFY2(!kids[i]->geometry().intersects(kids[j]->geometry()),
                             qPrintable(kids[i]->objectName() + QLatin1String(" / ") + kids[j]->objectName()));
                }
            }
        }

        // The caption-line boxes sit in the caption line of their groups.
        for (auto* box : {form->SCCheckbox1, form->SCCheckbox2}) {
            // A top above 12 and a left past 20 place the box in the group's caption line, to the
            // right of the line's start.
            QVERIFY(box->geometry().top() < 12);
            QVERIFY(box->geometry().left() > 20);
        }

        // Items of the radio groups.
        const std::tuple<TSCRadioGroup*, QStringList, int> radios[] = {
            {form->RadioControlFlight, {"indoor", "outdoor"}, 0},
            {form->RadioHull, {"indoor", "outdoor"}, 0},
            {form->SCRadioGroup3, {"live", "file"}, 1}};
        // An item with an empty accessible name falls back to its text, so either way the item
        // must be known by its visible text. Only the stream source group starts on its second
        // item, "file".
        for (const auto& [g, items, sel] : radios) {
            QCOMPARE(g->count(), int(items.size()));
            for (int i = 0; i < g->count(); ++i) {
                QCOMPARE(g->item(i)->text(), items[i]);
                QCOMPARE(g->item(i)->accessibleName().isEmpty() ? g->item(i)->text() : g->item(i)->accessibleName(),
                         items[i]);
            }
            QCOMPARE(g->itemIndex(), sel);
        }
        // The two items of "flight" side by side.
        QCOMPARE(form->RadioControlFlight->item(0)->y(), form->RadioControlFlight->item(1)->y());

        QCOMPARE(form->SCComboboxEx1->count(), 3);
        QCOMPARE(form->SCComboboxEx1->itemText(0), QStringLiteral("each (3ms)"));
        QCOMPARE(form->SCComboboxEx1->itemText(1), QStringLiteral("1/10 (30ms)"));
        QCOMPARE(form->SCComboboxEx1->itemText(2), QStringLiteral("1/100 (300ms)"));
        QCOMPARE(form->SCComboboxEx1->currentIndex(), 2);
        QCOMPARE(RecordDivisor, 100);
        QVERIFY(form->SCFrameEdit1->isReadOnly());
        QVERIFY(form->SCFrameEdit2->isReadOnly());
        QVERIFY(!form->SCFrameEdit3->isReadOnly());

        // The invisible parts.
        auto* t1 = form->findChild<QTimer*>(QStringLiteral("Timer1"));
        // Both timers tick every 300 ms, and only Timer1 runs before a connection; firstConnection
        // shows the two swap once connected.
        auto* t2 = form->findChild<QTimer*>(QStringLiteral("Timer2"));
        QVERIFY(t1 && t2);
        QCOMPARE(t1->interval(), 300);
        QCOMPARE(t2->interval(), 300);
        QVERIFY(t1->isActive());
        QVERIFY(!t2->isActive());
        QVERIFY(form->findChild<QObject*>(QStringLiteral("IdUDPServer1")));
        QVERIFY(form->findChild<QObject*>(QStringLiteral("IdUDPServer2")));
        // The save dialog is not created with the window. The shared AT sequence, the decode flag
        // and the packet counter all start at zero or false.
        QCOMPARE(form->SaveDialog1, nullptr);
        QCOMPARE(AtSequence().value(), 0);
        QVERIFY(!LiveDecodeReady);
        QCOMPARE(PacketCounter, 0);
    }

    // The probe goes out unnumbered; the identity settings follow numbered 1,
    // 2, 3 about 100 ms apart and the watchdog numbered 4 about 300 ms after
    // the probe; the window switches from not connected to connected.
    void firstConnection()
    {
        FakeLink& drone = *fake;
        QVERIFY2(drone.ok(), qPrintable(drone.error()));
        // The creation time comes from the fake link's own clock, the same one that stamps each
        // received datagram, so the gaps below need no conversion.
        const double created = drone.nowMs();
        form = MainWindow(*context, LoopbackConfig(), *fake);

        // Not connected until the first probe tick.
        QCOMPARE(form->windowTitle(), QStringLiteral("Control (not connected, waiting)"));
        QVERIFY(!form->linkConnected());
        for (QWidget* w : LinkControls(form.get())) {
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        }
        QVERIFY(!form->SCFrameEdit2->isEnabled());
        QVERIFY(LabelsGrey(form.get()));
        QVERIFY(!form->SCRadioGroup3->isItemEnabled(0));
        QVERIFY(form->SCRadioGroup3->isItemEnabled(1));
        QVERIFY(form->SCRadioGroup3->isEnabled());
        QVERIFY(form->SCCheckbox2->isEnabled());
        QVERIFY(form->Timer1->isActive());
        QVERIFY(!form->Timer2->isActive());

        // The unnumbered probe has no equals sign, so this waits for numbered watchdogs 4 and 5.
        // By then all six expected datagrams should be in.
        QTRY_VERIFY_WITH_TIMEOUT(drone.matching(5556, "AT*COMWDG=").size() >= 2, 3000);
        const auto got = drone.matching(5556);
        QVERIFY(got.size() >= 6);
        const QByteArray expected[] = {
            Bytes("AT*COMWDG\r"),
            Bytes("AT*CONFIG=1,\"custom:session_id\",\"a0000aa1\"\r"),
            Bytes("AT*CONFIG=2,\"custom:application_id\",\"a0000aa2\"\r"),
            Bytes("AT*CONFIG=3,\"custom:profile_id\",\"a0000aa3\"\r"),
            Bytes("AT*COMWDG=4\r"),
            Bytes("AT*COMWDG=5\r"),
        };
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(got[std::size_t(i)].data, expected[i]);
            QCOMPARE(got[std::size_t(i)].sourcePort, quint16(5556));
        }
        const double probe = got[0].ms;
        // All times are in ms. The probe comes 250 to 700 after creation, and the first identity
        // setting follows within 50. The next two settings come 95 to 180 apart. Watchdog 4 comes
        // 280 to 420 after the probe, and watchdog 5 another 250 to 400 later.
        QVERIFY2(probe - created >= 250 && probe - created < 700, qPrintable(QString::number(probe - created)));
        auto gap = [&](int a, int b) { return got[std::size_t(b)].ms - got[std::size_t(a)].ms; };
        QVERIFY2(gap(1, 2) >= 95 && gap(1, 2) < 180, qPrintable(QString::number(gap(1, 2))));
        QVERIFY2(gap(2, 3) >= 95 && gap(2, 3) < 180, qPrintable(QString::number(gap(2, 3))));
        QVERIFY2(gap(0, 1) < 50, qPrintable(QString::number(gap(0, 1))));
        QVERIFY2(gap(0, 4) >= 280 && gap(0, 4) < 420, qPrintable(QString::number(gap(0, 4))));
        QVERIFY2(gap(4, 5) >= 250 && gap(4, 5) < 400, qPrintable(QString::number(gap(4, 5))));

        QCOMPARE(form->windowTitle(), QStringLiteral("Control (connected)"));
        QVERIFY(form->linkConnected());
        for (QWidget* w : LinkControls(form.get())) {
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        }
        QVERIFY(!form->SCFrameEdit2->isEnabled()); // stays greyed
        QVERIFY(LabelsNormal(form.get()));
        QVERIFY(form->SCRadioGroup3->isItemEnabled(0));
        QCOMPARE(form->SCRadioGroup3->itemIndex(), 1); // selection untouched
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(form->Timer2->isActive());

        // Not connected again: "live" stays selected while its item is disabled.
        form->SCRadioGroup3->setItemIndex(0);
        // SetLinkState is called directly rather than waiting for the link to drop.
        form->SetLinkState(false);
        QCOMPARE(form->SCRadioGroup3->itemIndex(), 0);
        QVERIFY(!form->SCRadioGroup3->isItemEnabled(0));
        QVERIFY(form->SCRadioGroup3->isItemEnabled(1));
        QVERIFY(LabelsGrey(form.get()));
        QVERIFY(!form->SCFrameEdit2->isEnabled());
    }

    // Each row types a string into the float edit and gives the integer the converter must show.
    // The two long-decimal rows take their expected value from at::FloatToAtInteger itself, so
    // they check only that the window agrees with it.
    void floatConverter_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("0.5") << "0.5" << qint64(1056964608);
        QTest::newRow("-0.3") << "-0.3" << qint64(-1097229926);
        QTest::newRow("0") << "0" << qint64(0);
        QTest::newRow("-0.5") << "-0.5" << qint64(-1090519040);
        QTest::newRow("0.1") << "0.1" << qint64(1036831949);
        QTest::newRow("100") << "100" << qint64(1120403456);
        QTest::newRow("5") << "5" << qint64(1084227584);
        QTest::newRow("nine decimals") << "0.123456789" << qint64(at::FloatToAtInteger(0.123456789));
        QTest::newRow("six decimals") << "0.000001" << qint64(at::FloatToAtInteger(0.000001));
        // Beyond single precision: clamped to the largest single.
        QTest::newRow("huge") << "1000000000000000000000000000000000000000" << qint64(0x7F7FFFFF);
        QTest::newRow("huge negative") << "-1000000000000000000000000000000000000000"
                                       << qint64(int32_t(0xFF7FFFFFu));
    }

    // Waits for a connection because the spin edits start disabled. It then clears the edit and
    // types the string key by key, so the integer follows typed text rather than a set value.
    void floatConverter()
    {
        QFETCH(QString, typed);
        QFETCH(qint64, expected);
        form = MainWindow(*context, LoopbackConfig(), *fake);
        QTRY_VERIFY_WITH_TIMEOUT(form->linkConnected(), 2000);
        form->SCFloatSpinEdit1->clear();
        QTest::keyClicks(form->SCFloatSpinEdit1, typed);
        QCOMPARE(form->SCFloatSpinEdit1->text(), typed);
        QCOMPARE(form->SCIntSpinEdit1->value(), expected);
        // The display text must equal the plain number, with no group separators even for large
        // values such as 1120403456.
        QCOMPARE(form->SCIntSpinEdit1->text(), QString::number(expected)); // no separators
    }

    // The integer output is a display: typing into it changes nothing else, and
    // it changes only when the float input does.
    void integerOutputIsOnlyADisplay()
    {
        FakeLink& drone = *fake;
        form = MainWindow(*context, LoopbackConfig(), *fake);
        QTRY_VERIFY_WITH_TIMEOUT(form->linkConnected(), 2000);
        // With Timer2 stopped, nothing periodic should reach the drone, so the empty check at the
        // end reflects only the edits.
        form->Timer2->stop();
        form->SCFloatSpinEdit1->clear();
        QTest::keyClicks(form->SCFloatSpinEdit1, QStringLiteral("0.5"));
        QCOMPARE(form->SCIntSpinEdit1->value(), qint64(1056964608));
        // The sequence is read once the float input is set. The 50 ms wait lets anything already
        // sent arrive before the drone's record is cleared.
        const int32_t seq = AtSequence().value();
        QTest::qWait(50);
        drone.clear();

        form->SCIntSpinEdit1->clear();
        QTest::keyClicks(form->SCIntSpinEdit1, QStringLiteral("123"));
        QCOMPARE(form->SCIntSpinEdit1->value(), qint64(123));
        QCOMPARE(form->SCFloatSpinEdit1->text(), QStringLiteral("0.5"));
        // The arrow keys on either edit change neither value: the integer keeps 123 and the float
        // keeps 0.5.
        QTest::keyClick(form->SCIntSpinEdit1, Qt::Key_Up);
        QTest::keyClick(form->SCFloatSpinEdit1, Qt::Key_Up);
        QCOMPARE(form->SCIntSpinEdit1->value(), qint64(123));
        QCOMPARE(form->SCFloatSpinEdit1->text(), QStringLiteral("0.5"));

        // The same float value again is no change.
        form->SCFloatSpinEdit1->setValue(0.5);
        // Setting 0.5 again, the value already shown, leaves the integer at the 123 typed into it.
        QCOMPARE(form->SCIntSpinEdit1->value(), qint64(123));
        // A new one is.
        QTest::keyClicks(form->SCFloatSpinEdit1, QStringLiteral("1"));
        // Typing 1 after the existing 0.5 makes 0.51, and the integer follows that new value.
        QCOMPARE(form->SCIntSpinEdit1->value(), qint64(at::FloatToAtInteger(0.51)));

        QTest::qWait(50);
        // None of the edits above moved the AT sequence or sent anything to the drone.
        QCOMPARE(AtSequence().value(), seq);
        QVERIFY(drone.received().empty());
    }

    // "Send": ConfigIdsPrefix numbered n+1, then the edit's text with n+2 for
    // every "#", one datagram from port 5556.
    void sendButton_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("n");
        QTest::addColumn<QByteArray>("expected");
        // The three identity values in the order session, profile, application, unlike the
        // numbered CONFIG order seen in firstConnection.
        const QByteArray ids = ",\"a0000aa1\",\"a0000aa3\",\"a0000aa2\"\r";
        // With n = 4 the prefix takes 5 and the # becomes 6. The empty row yields the prefix
        // followed by a lone CR, and with n = -3 the numbers are -2 and -1. Every # in one text
        // gets the same n+2, as A12B12 shows for n = 10.
        QTest::newRow("ref") << "AT*REF=#,290718208" << 4
                             << QByteArray("AT*CONFIG_IDS=5" + ids + "AT*REF=6,290718208\r");
        QTest::newRow("empty") << "" << 0 << QByteArray("AT*CONFIG_IDS=1" + ids + "\r");
        QTest::newRow("two #") << "A#B#" << 10 << QByteArray("AT*CONFIG_IDS=11" + ids + "A12B12\r");
        QTest::newRow("fixed 1") << "AT*PWM=1,10,20,30,40" << 1
                                 << QByteArray("AT*CONFIG_IDS=2" + ids + "AT*PWM=1,10,20,30,40\r");
        QTest::newRow("negative") << "X=#" << -3 << QByteArray("AT*CONFIG_IDS=-2" + ids + "X=-1\r");
    }

    // The sequence is set to n after connecting, so the click alone moves it to n+2. Exactly one
    // CONFIG_IDS datagram must reach the drone, from port 5556.
    void sendButton()
    {
        QFETCH(QString, text);
        QFETCH(int, n);
        QFETCH(QByteArray, expected);
        FakeLink& drone = *fake;
        form = MainWindow(*context, LoopbackConfig(), *fake);
        QTRY_VERIFY_WITH_TIMEOUT(form->linkConnected(), 2000);
        form->SCFrameEdit3->setText(text);
        AtSequence().set(n);
        QTest::mouseClick(form->SCButton3, Qt::LeftButton);
        QCOMPARE(AtSequence().value(), n + 2);
        QTRY_COMPARE_WITH_TIMEOUT(drone.matching(5556, "AT*CONFIG_IDS=").size(), std::size_t(1), 1000);
        const auto d = drone.matching(5556, "AT*CONFIG_IDS=").front();
        QCOMPARE(d.data, expected);
        QCOMPARE(d.sourcePort, quint16(5556));
    }

    // A file in a folder that does not exist: the message as before, and
    // the box unticked, so that Start cannot stream without recording while
    // the box says it records.
    void uncreatableRecordingUnticks()
    {
        context.reset(); // the connected windows bring their own
        auto w = std::make_unique<ConnectedWindows>();
        QString why;
        QVERIFY2(w->open(why), qPrintable(why));
        MessageRecorder boxes;
        QTemporaryDir dir;
        // The path names a subfolder that was never made inside the temporary directory, so the
        // file cannot be created.
        const QString bad = dir.path() + QStringLiteral("/missing/rec.bin");
        w->main->SCFrameEdit4->setText(bad);
        QTest::mouseClick(w->main->SCCheckbox4, Qt::LeftButton);
        // Exactly one message box, with the bad name in its text.
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.calls()[0].text, QStringLiteral("Cannot create file ") + bad);
        QVERIFY(!w->main->SCCheckbox4->isChecked());
        QVERIFY(!RecordingFile.isOpen());

        // Ticked with a good file, then named a bad one: Start stops at the
        // file, with the same message, and unticks the box too.
        const QString good = dir.path() + QStringLiteral("/rec.bin");
        w->main->SCFrameEdit4->setText(good);
        QTest::mouseClick(w->main->SCCheckbox4, Qt::LeftButton);
        QVERIFY(w->main->SCCheckbox4->isChecked());
        QVERIFY(RecordingFile.isOpen());
        w->main->SCFrameEdit4->setText(bad);
        QTest::mouseClick(w->main->SCButton1, Qt::LeftButton);
        QCOMPARE(boxes.count(), 2);
        QCOMPARE(boxes.calls()[1].text, QStringLiteral("Cannot create file ") + bad);
        QVERIFY(!w->main->SCCheckbox4->isChecked());
        QVERIFY(!RecordingFile.isOpen());
    }


    // "Packet Size" tells the link's received, dropped and discarded counts.
    void packetSizeTellsLinkCounts()
    {
        context.reset(); // the connected windows bring their own
        auto w = std::make_unique<ConnectedWindows>();
        QString why;
        QVERIFY2(w->open(why), qPrintable(why));
        // After Start, the link's three counts in the tooltip begin at zero.
        QTest::mouseClick(w->main->SCButton1, Qt::LeftButton);
        QVERIFY(w->main->IdUDPServer1->isOpen());
        const QString tip = w->main->SCFrameEdit1->toolTip();
        QVERIFY2(tip.contains(QLatin1String("received 0")), qPrintable(tip));
        QVERIFY2(tip.contains(QLatin1String("dropped 0")), qPrintable(tip));
        QVERIFY2(tip.contains(QLatin1String("discarded 0")), qPrintable(tip));
        // A datagram from the drone's navdata port: the count follows.
        FakeLink& navdrone = w->drone;
        QVERIFY(navdrone.ok());
        // One 600-byte demo packet is sent from the drone's port 5554 to the tool's port 5554. The
        // tooltip is then polled for up to 2 s until it reports one received.
        QVERIFY(navdrone.send(5554, DemoPacketOfSize(600, 1), QStringLiteral("127.0.0.1"), 5554));
        QTRY_VERIFY_WITH_TIMEOUT(w->main->SCFrameEdit1->toolTip().contains(QLatin1String("received 1")), 2000);
        // Stop ends the stream before the windows are destroyed.
        QTest::mouseClick(w->main->SCButton2, Qt::LeftButton);
    }
};

KESTRIX_GUI_TEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
