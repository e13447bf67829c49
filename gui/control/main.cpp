/*
 * Builds the main control window and drives the drone link it opens through the application
 * context. Construction names the link's AT and navdata channels and timers, builds the controls,
 * ties the AT command edit and recording signals to the session, registers the window and binds
 * the link's signals, and only then opens the link, so a failed open throws out of the constructor
 * after closing the link again. Each navdata datagram arrives at IdUDPServer1UDPRead, which shows
 * its size, hands it to the live pipeline and updates the file size of a recording in progress.
 * Start, Stop, Save To File and the record frequency control streaming and recording; the switches
 * for the other windows are only announced here as signals. Closing the window ends the
 * application.
 */
#include "control/main.h"

#include "kit/messages.h"
#include "kit/placement.h"
#include "kit/widgets.h"
#include "kit/window_events.h"
#include "session/app_context.h"
#include "session/live_pipeline.h"
#include "session/recording_session.h"
#include "session/stream_source.h"
#include "kestrix/link/at_channel.h"
#include "kestrix/link/drone_link.h"
#include "kestrix/link/navdata_channel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QTimer>

#include <span>
#include <stdexcept>

namespace kestrix::gui {

// Points at the main window between a successful construction and its destruction.
TForm1* Form1 = nullptr;

namespace {

// The button-shadow grey of the not-connected labels.
const QColor kGreyText(0x80, 0x80, 0x80);

// A non-owning view: it is valid only while the byte array lives, which holds for the send call it
// is passed to.
std::string_view view(const QByteArray& bytes)
{
    return {bytes.constData(), std::size_t(bytes.size())};
}

} // namespace

// ---------------------------------------------------------------- creation

TForm1::TForm1(AppContext& context, const link::LinkConfig& config, link::LinkTransport& transport,
               QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::MSWindowsFixedSizeDialogHint),
      context_(context),
      link_(&context.openLink(config, transport, this))
{
    setObjectName(QStringLiteral("Form1"));
    Form1 = this;

    link_->setObjectName(QStringLiteral("DroneLink"));
    // The channels and timers are objects that belong to the link and are only named and reached
    // through these members; the window does not create them.
    IdUDPServer2 = link_->at();
    IdUDPServer2->setObjectName(QStringLiteral("IdUDPServer2"));
    SetAtChannel(IdUDPServer2);
    IdUDPServer1 = link_->navdata();
    IdUDPServer1->setObjectName(QStringLiteral("IdUDPServer1"));
    Timer1 = link_->probeTimer();
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2 = link_->watchdogTimer();
    Timer2->setObjectName(QStringLiteral("Timer2"));

    // buildControls must come first: connectSession reads SCFrameEdit3 and bindLink's handlers
    // touch controls.
    buildControls();
    connectSession();
    context_.windows().registerWindow(WindowKind::Main, this);
    // The link is bound before FormCreate opens it, so the first connected or datagram signal
    // already finds its handlers.
    bindLink();

    // A throwing constructor never runs the destructor, so the cleanup it would do happens here:
    // the link is closed and Form1 is cleared before the exception goes on.
    try {
        FormCreate();
    } catch (...) {
        context_.closeLink();
        if (Form1 == this) {
            Form1 = nullptr;
        }
        throw;
    }
}

TForm1::~TForm1()
{
    // The link is shut down and its signals to this window cut before the controls are destroyed,
    // so no link handler runs on a half-destroyed window.
    link_->shutDown();
    disconnect(link_, nullptr, this, nullptr);
    context_.closeLink();
    RecordingFile.close();
    // Without a main window the stream source is "file" again.
    context_.streamSource().reset();
    if (Form1 == this) {
        Form1 = nullptr;
    }
}

void TForm1::connectSession()
{
    // The AT command edit and the context's AT command line stay equal.
    AtCommandLine& line = context_.atCommandLine();
    // The line takes the edit's text first so both start equal before the two connections below
    // keep them so.
    line.setText(SCFrameEdit3->text());
    connect(SCFrameEdit3, &QLineEdit::textChanged, &line, &AtCommandLine::setText);
    connect(&line, &AtCommandLine::changed, this, [this](const QString& t) {
        // Breaks the loop: typing in the edit sets the line, whose changed signal comes back here
        // with equal text and sets nothing.
        if (SCFrameEdit3->text() != t) {
            SCFrameEdit3->setText(t);
        }
    });

    // A load ends a recording in progress, visibly: "Save To File" is
    // unticked, so a later Start cannot empty the file being loaded. The
    // stream source stays put until the load has ended.
    connect(&context_.recording(), &RecordingSession::loadStarted, this, [this] {
        // The operator learns which recording ended and what it holds: the
        // load closes it right after this signal.
        QString ended;
        // Read before the load closes the recording, which happens right after this handler
        // returns.
        if (RecordingFile.isOpen()) {
            ended = QStringLiteral("Recording \"%1\" closed to load a stream file: it holds %2 bytes")
                        .arg(QFileInfo(RecordingFile.fileName()).fileName(), QLocale::c().toString(RecordingFile.size()));
        }
        if (SCCheckbox4->isChecked()) {
            // Unticking runs SCCheckbox4Click, which closes the recording file and clears the size
            // display.
            SCCheckbox4->setChecked(false);
        }
        // Re-enabled by loaded or loadFailed below, whichever ends the load.
        SCRadioGroup3->setEnabled(false);
        if (!ended.isEmpty()) {
            emit context_.windows().recordingEndedByLoad(ended);
            // The message box waits until the handler has returned, so the load goes on before a
            // modal box blocks the thread.
            QTimer::singleShot(0, this, [this, ended] { ShowMessage(this, QStringLiteral("Recording"), ended); });
        }
    });
    connect(&context_.recording(), &RecordingSession::loaded, this, [this] { SCRadioGroup3->setEnabled(true); });
    connect(&context_.recording(), &RecordingSession::loadFailed, this, [this] { SCRadioGroup3->setEnabled(true); });

    // A failed recording write arrives as recordingWriteFailed, which unticks "Save To File".
    connect(&context_.live(), &LivePipeline::recordingFailed, this, &TForm1::recordingWriteFailed);

    // A silent drone shows where the operator looks: "Packet Size" turns
    // red, its tool-tip says for how long; Start's request for full navdata
    // and its wake datagram go out again once a second, so that a restarted
    // drone (which starts in reduced navdata, without a time) streams again
    // as Start left it.
    link_->followSilence(context_.live().watch());
}

// The window shows the link: its state, its counts, its silence; every
// datagram goes through the per-datagram handler.
void TForm1::bindLink()
{
    connect(link_, &link::DroneLink::connected, this, [this] { SetLinkState(true); });
    connect(link_, &link::DroneLink::lost, this, [this] { SetLinkState(false); });
    connect(link_, &link::DroneLink::silenceChanged, this, &TForm1::markSilence);
    connect(link_, &link::DroneLink::counts, this, [this] { showLinkCounts(); });
    connect(link_, &link::DroneLink::streamStopped, this, [this] { context_.live().stopped(); });
    // The handler's bool result is not used by the connection; it always returns true.
    connect(link_, &link::DroneLink::datagram, this, &TForm1::IdUDPServer1UDPRead);
}

void TForm1::markSilence(bool silent, int seconds)
{
    // While silent_ is set, showLinkCounts leaves the tool-tip to this mark.
    silent_ = silent;
    if (silent) {
        SCFrameEdit1->setStyleSheet(QStringLiteral("QLineEdit { background-color: #ff6060; }"));
        SCFrameEdit1->setToolTip(QStringLiteral("no navdata for %1 s").arg(seconds));
    } else {
        SCFrameEdit1->setStyleSheet(QString());
        // Back to what it says without the mark: the link's counts while
        // the navdata socket is open, else the hint.
        if (IdUDPServer1->isOpen()) {
            // The flag is already cleared, so showLinkCounts now writes the counts.
            showLinkCounts();
        } else {
            SCFrameEdit1->setToolTip(packetSizeHint_);
        }
    }
}

void TForm1::buildControls()
{
    setWindowTitle(QStringLiteral("Control (not connected, waiting)"));
    setFont(QFont(QStringLiteral("Sans Serif"), 8));
    // The four groups stack from top 0, 105, 217 and 281 with heights 105, 112, 64 and 64, within
    // the 347 pixels.
    setFixedSize(311, 347);
    PlaceWindow(this, {213, 102});

    auto label = [](const QString& name, const QString& text, QWidget* parent, int x, int y,
                    int w = -1) {
        auto* l = new QLabel(text, parent);
        l->setObjectName(name);
        l->setAccessibleName(text);
        // The label takes its text's own size; a positive w then overrides only the width, as the
        // 28 pixels given to Label3.
        l->adjustSize();
        l->move(x, y);
        if (w > 0) {
            l->resize(w, l->height());
        }
        return l;
    };
    auto button = [](const QString& name, const QString& caption, QWidget* parent, QRect r) {
        return Place(new TSCButton(caption, parent), name, caption, r);
    };
    auto check = [](const QString& name, const QString& accessible, QWidget* parent, QRect r) {
        return Place(new TSCCheckBox(QString(), parent), name, accessible, r);
    };
    auto frameEdit = [](const QString& name, const QString& accessible, QWidget* parent, QRect r) {
        return Place(new TSCFrameEdit(parent), name, accessible, r);
    };
    auto group = [](const QString& name, const QString& caption, QWidget* parent, QRect r) {
        return Place(new TSCGroupBox(caption, parent), name, caption, r);
    };
    auto radio = [](const QString& name, const QString& caption, const QStringList& items,
                    int selected, QWidget* parent, QRect r) {
        auto* g = Place(new TSCRadioGroup(caption, items, 2, parent), name, caption, r);
        g->setItemIndex(selected);
        return g;
    };

    // "NavData Stream"
    SCGroupBox1 = group(QStringLiteral("SCGroupBox1"), QStringLiteral("NavData Stream"), this,
                        {0, 0, 311, 105});
    SCButton1 = button(QStringLiteral("SCButton1"), QStringLiteral("Start"), SCGroupBox1, {6, 17, 50, 40});
    SCButton1->setToolTip(QStringLiteral("start full NavData streaming"));
    SCButton2 = button(QStringLiteral("SCButton2"), QStringLiteral("Stop"), SCGroupBox1, {6, 60, 50, 40});
    SCButton2->setToolTip(QStringLiteral("stop ful NavData streaming"));
    SCCheckbox4 = check(QStringLiteral("SCCheckbox4"), QStringLiteral("Save To File"), SCGroupBox1,
                        {60, 16, 18, 18});
    SCCheckbox4->setToolTip(QStringLiteral("start/stop record NavData stream to a file"));
    Label4 = label(QStringLiteral("Label4"), QStringLiteral("Save To File"), SCGroupBox1, 80, 18);
    Label4->setToolTip(QStringLiteral("start/stop saving strream to file"));
    Label4->setBuddy(SCCheckbox4);
    SCCheckbox5 = check(QStringLiteral("SCCheckbox5"), QStringLiteral("Rewrite On Start"), SCGroupBox1,
                        {170, 16, 18, 18});
    SCCheckbox5->setChecked(true);
    Label6 = label(QStringLiteral("Label6"), QStringLiteral("Rewrite On Start"), SCGroupBox1, 190, 18);
    Label6->setBuddy(SCCheckbox5);
    SCFrameEdit4 = frameEdit(QStringLiteral("SCFrameEdit4"), QStringLiteral("File name"), SCGroupBox1,
                             {60, 37, 216, 21});
    SCButton4 = button(QStringLiteral("SCButton4"), QStringLiteral("..."), SCGroupBox1, {280, 37, 25, 21});
    SCButton4->setToolTip(QStringLiteral("browse for file to save stream"));
    Label2 = label(QStringLiteral("Label2"), QStringLiteral("Packet Size"), SCGroupBox1, 60, 62);
    Label10 = label(QStringLiteral("Label10"), QStringLiteral("Record freq."), SCGroupBox1, 124, 62);
    Label1 = label(QStringLiteral("Label1"), QStringLiteral("File Size (kB)"), SCGroupBox1, 238, 62);
    SCFrameEdit1 = frameEdit(QStringLiteral("SCFrameEdit1"), QStringLiteral("Packet Size"), SCGroupBox1,
                             {60, 77, 58, 21});
    SCFrameEdit1->setReadOnly(true);
    // Taken before any counts or silence mark have been written, so it is the edit's own first
    // tool-tip, restored when the mark ends with the socket closed.
    packetSizeHint_ = SCFrameEdit1->toolTip();
    SCComboboxEx1 = new TSCComboBoxEx(SCGroupBox1);
    SCComboboxEx1->setObjectName(QStringLiteral("SCComboboxEx1"));
    SCComboboxEx1->setAccessibleName(QStringLiteral("Record freq."));
    SCComboboxEx1->setGeometry(122, 77, 113, 21);
    // SCComboboxEx1Change picks the divisor by position, so these three items must stay in the
    // order of its divisors table.
    SCComboboxEx1->addItemWithValue(QStringLiteral("each (3ms)"), QStringLiteral("1"));
    SCComboboxEx1->addItemWithValue(QStringLiteral("1/10 (30ms)"), QStringLiteral("10"));
    SCComboboxEx1->addItemWithValue(QStringLiteral("1/100 (300ms)"), QStringLiteral("100"));
    SCFrameEdit2 = frameEdit(QStringLiteral("SCFrameEdit2"), QStringLiteral("File Size (kB)"), SCGroupBox1,
                             {238, 77, 67, 21});
    SCFrameEdit2->setReadOnly(true);
    // Stays disabled until CreateRecordingFile enables it for a recording.
    SCFrameEdit2->setEnabled(false);
    Label2->setBuddy(SCFrameEdit1);
    Label10->setBuddy(SCComboboxEx1);
    Label1->setBuddy(SCFrameEdit2);

    // "AT command"
    SCGroupBox2 = group(QStringLiteral("SCGroupBox2"), QStringLiteral("AT command"), this,
                        {0, 105, 311, 112});
    SCFrameEdit3 = frameEdit(QStringLiteral("SCFrameEdit3"), QStringLiteral("AT command"), SCGroupBox2,
                             {6, 18, 234, 22});
    SCButton3 = button(QStringLiteral("SCButton3"), QStringLiteral("Send"), SCGroupBox2, {246, 18, 59, 22});
    SCButton3->setToolTip(QStringLiteral("send AT command to Kestrix"));
    SCGroupBox3 = group(QStringLiteral("SCGroupBox3"), QStringLiteral("Float to String"), SCGroupBox2,
                        {6, 46, 234, 60});
    SCFloatSpinEdit1 = new TSCFloatSpinEdit(SCGroupBox3);
    SCFloatSpinEdit1->setObjectName(QStringLiteral("SCFloatSpinEdit1"));
    SCFloatSpinEdit1->setAccessibleName(QStringLiteral("Float value"));
    SCFloatSpinEdit1->setToolTip(QStringLiteral("converts FLOAT value to INTEGER value required by AT commands"));
    SCFloatSpinEdit1->setGeometry(8, 24, 96, 22);
    Label3 = label(QStringLiteral("Label3"), QStringLiteral("---->"), SCGroupBox3, 108, 28, 28);
    SCIntSpinEdit1 = new TSCIntSpinEdit(SCGroupBox3);
    SCIntSpinEdit1->setObjectName(QStringLiteral("SCIntSpinEdit1"));
    SCIntSpinEdit1->setAccessibleName(QStringLiteral("Integer value"));
    SCIntSpinEdit1->setGeometry(138, 24, 88, 22);
    SCIntSpinEdit1->setValue(0);
    Label5 = label(QStringLiteral("Label5"), QStringLiteral("Samples"), SCGroupBox2, 252, 58);
    SCCheckbox3 = check(QStringLiteral("SCCheckbox3"), QStringLiteral("Samples"), SCGroupBox2,
                        {266, 76, 18, 18});
    SCCheckbox3->setToolTip(QStringLiteral("LED and MOTORs AT commands"));
    Label5->setBuddy(SCCheckbox3);

    // "Flight"
    SCGroupBox4 = group(QStringLiteral("SCGroupBox4"), QStringLiteral("Flight"), this, {0, 217, 311, 64});
    SCCheckbox1 = check(QStringLiteral("SCCheckbox1"), QStringLiteral("Flight"), SCGroupBox4, {});
    SCCheckbox1->setToolTip(QStringLiteral("flight control with keyboard or mouse"));
    SCGroupBox4->setCaptionCheckBox(SCCheckbox1);
    const QStringList indoorOutdoor{QStringLiteral("indoor"), QStringLiteral("outdoor")};
    RadioControlFlight = radio(QStringLiteral("RadioControlFlight"), QStringLiteral("flight"), indoorOutdoor,
                               0, SCGroupBox4, {6, 17, 146, 42});
    RadioHull = radio(QStringLiteral("RadioHull"), QStringLiteral("hull"), indoorOutdoor, 0, SCGroupBox4,
                      {158, 17, 147, 42});

    // "Volmarin"
    SCGroupBox5 = group(QStringLiteral("SCGroupBox5"), QStringLiteral("Volmarin"), this, {0, 281, 311, 64});
    SCCheckbox2 = check(QStringLiteral("SCCheckbox2"), QStringLiteral("Volmarin"), SCGroupBox5, {});
    SCCheckbox2->setToolTip(QStringLiteral("show stream records and graph"));
    SCGroupBox5->setCaptionCheckBox(SCCheckbox2);
    SCRadioGroup3 = radio(QStringLiteral("SCRadioGroup3"), QStringLiteral("stream source"),
                          {QStringLiteral("live"), QStringLiteral("file")}, 1, SCGroupBox5, {6, 17, 146, 42});
    Label7 = label(QStringLiteral("Label7"), QStringLiteral("Kestrix ground station"), SCGroupBox5, 162, 18);
    Label8 = label(QStringLiteral("Label8"), QStringLiteral("diagnostics tool"), SCGroupBox5, 162, 32);
    Label9 = label(QStringLiteral("Label9"), QStringLiteral("v.2.2"), SCGroupBox5, 162, 46);

    connect(SCButton1, &QPushButton::clicked, this, Guarded(this, [this] { SCButton1Click(); }));
    connect(SCButton2, &QPushButton::clicked, this, Guarded(this, [this] { SCButton2Click(); }));
    connect(SCButton3, &QPushButton::clicked, this, Guarded(this, [this] { SCButton3Click(); }));
    connect(SCButton4, &QPushButton::clicked, this, Guarded(this, [this] { SCButton4Click(); }));
    connect(SCCheckbox4, &QCheckBox::toggled, this, Guarded(this, [this] { SCCheckbox4Click(); }));
    connect(SCComboboxEx1, &QComboBox::currentIndexChanged, this,
            Guarded(this, [this] { SCComboboxEx1Change(); }));
    connect(SCFloatSpinEdit1, &TSCFloatSpinEdit::valueChanged, this,
            Guarded(this, [this] { SCFloatSpinEdit1Change(); }));
    // The stream source value follows the group, before the switches run.
    context_.streamSource().setLive(SCRadioGroup3->itemIndex() == 0);
    // Connected before announceSwitches: Qt calls the slots of one signal in connection order, so
    // the source value is already set when streamSourceSwitched is emitted.
    connect(SCRadioGroup3, &TSCRadioGroup::changed, this,
            [this] { context_.streamSource().setLive(SCRadioGroup3->itemIndex() == 0); });
    announceSwitches();
}

void TForm1::announceSwitches()
{
    // Each switch is only re-emitted as a signal of this window; ConnectWindowSwitches attaches
    // the handlers.
    connect(SCCheckbox3, &QCheckBox::toggled, this, &TForm1::samplesSwitched);
    connect(SCCheckbox1, &QCheckBox::toggled, this, &TForm1::flightSwitched);
    connect(RadioControlFlight, &TSCRadioGroup::changed, this, &TForm1::flightSettingChanged);
    connect(RadioHull, &TSCRadioGroup::changed, this, &TForm1::hullSettingChanged);
    connect(SCCheckbox2, &QCheckBox::toggled, this, &TForm1::recordsSwitched);
    connect(SCRadioGroup3, &TSCRadioGroup::changed, this, &TForm1::streamSourceSwitched);
}

void TForm1::FormCreate()
{
    QString error;
    if (!link_->open(&error)) {
        // The link's error text becomes the exception message, which the constructor's catch lets
        // through after closing the link.
        throw std::runtime_error(error.toStdString());
    }
    // Every link-dependent control starts disabled and greyed until the link reports connected.
    SetLinkState(false);
    link_->startProbing();
    // setCurrentIndex emits no change when the index is already 2, so the handler is called
    // directly then; either way RecordDivisor ends at 100.
    if (SCComboboxEx1->currentIndex() == 2) {
        SCComboboxEx1Change();
    } else {
        SCComboboxEx1->setCurrentIndex(2);
    }
}

void TForm1::closeEvent(QCloseEvent* e)
{
    e->accept();
    // The recording is closed before the application quits, so closing the main window ends the
    // whole program.
    RecordingFile.close();
    QCoreApplication::quit();
}

// -------------------------------------------------------- link supervision

void TForm1::SetLinkState(bool connected)
{
    connected_ = connected;
    SCFrameEdit4->setEnabled(connected);

    // Connected labels take the application palette's text colour; otherwise the fixed grey.
    const QColor text = connected ? QApplication::palette().color(QPalette::Active, QPalette::WindowText)
                                  : kGreyText;
    for (QLabel* l : {Label1, Label2, Label3, Label4, Label5, Label6}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, text);
        l->setPalette(p);
    }

    for (QWidget* w : std::initializer_list<QWidget*>{
             SCButton4, SCButton1, SCButton2, SCFrameEdit1, SCFrameEdit3, SCComboboxEx1, SCButton3,
             SCFloatSpinEdit1, SCIntSpinEdit1, SCCheckbox1, SCCheckbox4, SCCheckbox5, SCCheckbox3,
             RadioControlFlight, RadioHull}) {
        w->setEnabled(connected);
    }
    // The file size display stays disabled in both states; only CreateRecordingFile enables it.
    SCFrameEdit2->setEnabled(false);
    // Only "live" depends on the link; "file" stays selectable while disconnected.
    SCRadioGroup3->setItemEnabled(0, connected);
    setWindowTitle(connected ? QStringLiteral("Control (connected)")
                             : QStringLiteral("Control (not connected, waiting)"));
}

void TForm1::Timer1Timer()
{
    link_->probe();
}

void TForm1::Timer2Timer()
{
    link_->watchdog();
}

void TForm1::showLinkCounts()
{
    if (silent_) {
        // Example: while the drone is silent the tool-tip keeps "no navdata for N s" instead of
        // being replaced by the counts.
        return; // the silence mark's own text stays while it lasts
    }
    // Datagrams the navdata socket took in, those it dropped (empty or
    // oversized) and those it never handed over, since the last Start.
    SCFrameEdit1->setToolTip(QStringLiteral("received %1, dropped %2, discarded %3")
                                 .arg(IdUDPServer1->receivedCount())
                                 .arg(IdUDPServer1->droppedCount())
                                 .arg(IdUDPServer1->discardedCount()));
}

// ------------------------------------------------------------ AT command

void TForm1::SCButton3Click()
{
    const QByteArray text = SCFrameEdit3->text().toLatin1();
    // The text goes out as Latin-1 bytes; the array lives until the call returns, as view
    // requires.
    IdUDPServer2->SendWithConfigIds(view(text));
}

void TForm1::SCFloatSpinEdit1Change()
{
    // Each change of the float edit rewrites the integer edit; the integer edit has no handler of
    // its own here.
    SCIntSpinEdit1->setValue(at::FloatToAtInteger(SCFloatSpinEdit1->value()));
}

// ------------------------------------------------------------- streaming

void TForm1::SCButton1Click()
{
    // 1. A fresh recording when both recording boxes are ticked.
    if (SCCheckbox5->isChecked() && SCCheckbox4->isChecked()) {
        // A name that is empty or cannot be created throws out of this handler, so the link is
        // never started below.
        CreateRecordingFile(SCFrameEdit4->text());
    }
    // 2.-4. The navdata socket, full navdata, the wake datagram.
    if (link_->start() == link::DroneLink::StartResult::CannotConnect) {
        ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Cannot connect to Kestrix server"));
        // Returning here skips live().started(), so the pipeline is not told of a start that
        // failed.
        return;
    }
    // 5. A live pass still running keeps the flag cleared; its completion sets it.
    context_.live().started();
    showLinkCounts();
}

void TForm1::SCButton2Click()
{
    link_->stop();
    // The emptied packet size shows that no stream is running.
    SCFrameEdit1->clear();
}

bool TForm1::IdUDPServer1UDPRead(const QByteArray& datagram)
{
    try {
        SCFrameEdit1->setText(QString::number(datagram.size()));
        // The "show stream records and graph" box tells the pipeline whether the record and graph
        // windows take the datagram too.
        context_.live().accept(datagram, SCCheckbox2->isChecked());
        // The counts at the first datagram and every 100th; the watchdog every 100th.
        link_->datagramHandled(PacketCounter);

        if (RecordingFile.isOpen()) {
            const qint64 size = RecordingFile.size();
            if (size >= 0) {
                // Shown in thousands of bytes, truncated: 123456 bytes shows 123. A negative size
                // leaves the previous value.
                SCFrameEdit2->setText(QString::number(size / 1000));
            }
        }
    } catch (...) {
        // Reported after the handler has returned, so reception goes on.
        const std::exception_ptr error = std::current_exception();
        // The exception is captured now and reported later from the event loop, so this handler
        // still returns true.
        QTimer::singleShot(0, this, [this, error] { ReportException(this, error); });
    }
    return true;
}

// ------------------------------------------------------------- recording

void TForm1::CreateRecordingFile(const QString& fileName)
{
    QString reason;
    // Any previous recording is closed before the new file is created, including when creation
    // then fails.
    RecordingFile.close();
    if (fileName.isEmpty() || !RecordingFile.create(fileName, &reason)) {
        // A recording that cannot be created must not look like one: the box
        // is unticked, as for an empty name, so Start never streams while it
        // says it records.
        if (SCCheckbox4->isChecked()) {
            // When called from SCCheckbox4Click while ticking, this unticking re-enters that
            // handler on its closing path before the throw.
            SCCheckbox4->setChecked(false);
        }
        // Thrown past the caller: from Start it stops the stream from starting.
        throw std::runtime_error(QStringLiteral("Cannot create file %1").arg(fileName).toStdString());
    }
    SCFrameEdit2->setEnabled(true);
}

void TForm1::recordingWriteFailed(const QString& text)
{
    // The pipeline has closed the recording. Recording stops: the box is unticked (its handler clears the display;
    // done here too in case it was unticked already).
    SCCheckbox4->setChecked(false);
    // Unticking a box that is already unticked emits nothing, so the display is cleared here
    // directly.
    SCFrameEdit2->clear();
    SCFrameEdit2->setEnabled(false);
    // Deferred so the error box opens after the failing write's signal has returned.
    QTimer::singleShot(0, this, [this, text] { ShowErrorBox(this, text); });
}

void TForm1::SCCheckbox4Click()
{
    if (SCCheckbox4->isChecked()) {
        if (SCFrameEdit4->text().isEmpty()) {
            ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Please select file name"));
            // Unticking re-enters this handler, which takes the closing path below.
            SCCheckbox4->setChecked(false);
            return;
        }
        CreateRecordingFile(SCFrameEdit4->text());
        return;
    }
    RecordingFile.close();
    SCFrameEdit2->clear();
    SCFrameEdit2->setEnabled(false);
}

void TForm1::SCComboboxEx1Change()
{
    static constexpr int32_t divisors[] = {1, 10, 100};
    const int i = SCComboboxEx1->currentIndex();
    // Index -1 (no item chosen) leaves RecordDivisor unchanged. Example: item 1, "1/10 (30ms)",
    // gives 10.
    if (i >= 0 && i < 3) {
        RecordDivisor = divisors[i];
    }
}

void TForm1::SCButton4Click()
{
    std::optional<QString> chosen;
    // When set, SaveFileNameProvider takes the place of the dialog, and an empty optional counts
    // as cancel.
    if (SaveFileNameProvider) {
        chosen = SaveFileNameProvider();
    } else {
        if (!SaveDialog1) {
            // Created on first use and kept as a child of the window, so later browses reuse the
            // same dialog.
            SaveDialog1 = new QFileDialog(this);
            SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
            SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
            SaveDialog1->setFileMode(QFileDialog::AnyFile);
            SaveDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
            SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite, false);
            SaveDialog1->setOption(QFileDialog::ReadOnly, false);
            SaveDialog1->setSizeGripEnabled(true);
            SaveDialog1->setDefaultSuffix(QString());
        }
        if (SaveDialog1->exec() == QDialog::Accepted && !SaveDialog1->selectedFiles().isEmpty()) {
            chosen = SaveDialog1->selectedFiles().constFirst();
        }
    }
    // A cancelled or empty choice leaves the current file name as it is; otherwise the edit takes
    // the absolute path with the platform's separators.
    if (chosen && !chosen->isEmpty()) {
        SCFrameEdit4->setText(QDir::toNativeSeparators(QFileInfo(*chosen).absoluteFilePath()));
    }
}

} // namespace kestrix::gui
