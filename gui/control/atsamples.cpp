/*
 * Builds the AT samples window, whose number edits compose LED-animation and motor-drive AT
 * commands and whose "Stop All" button zeroes the motors and sends the stop commands. Every
 * command is first written into the program's AT command line, which the main window keeps equal
 * to its AT command edit, and each "Send" then sends whatever that line holds, so what goes out is
 * what the operator sees. The four motor edits share one change path, motorChange, which copies a
 * value to the other motors when "all same" is ticked and sends at once when "send on change" is
 * ticked. The window registers itself with the context's window list and reports its own close
 * through the window events.
 */
#include "control/atsamples.h"

#include "kit/at_command.h"
#include "kit/colour.h"
#include "kit/messages.h"
#include "kit/placement.h"
#include "kit/widgets.h"
#include "kit/window_events.h"
#include "session/app_context.h"

#include "kestrix/at_commands.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QWheelEvent>

#include <stdexcept>

namespace kestrix::gui {

// Points at the live window while it exists; the main window's switches reach this window through
// it.
TForm7* Form7 = nullptr;

namespace {

// "Stop All": light red.
constexpr uint32_t kStopAllColor = 9540095;

// The main window's AT command edit (as the program's AT command line), which
// this window writes and reads back.
void SetAtCommandEditText(AtCommandLine& line, const std::string& text)
{
    // The main window's connectSession copies every change of this line into its AT command edit,
    // so the text shows up there at once.
    line.setText(QString::fromStdString(text));
}

void SendAtCommandEditText(const AtCommandLine& line)
{
    // The text goes out as Latin-1 bytes; the byte array stays alive for the whole send call,
    // which the view borrows from.
    const QByteArray text = line.text().toLatin1();
    SendAtCommand(std::string_view(text.constData(), std::size_t(text.size())));
}

// The number edits spin in steps of 1 with the up and down keys and the
// wheel, within their ranges; each step is a value change like typing.
class SpinByOne : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // A step of 0 means the event is not a spin, and it passes on untouched.
        int step = 0;
        if (e->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(e)->key();
            step = key == Qt::Key_Up ? 1 : key == Qt::Key_Down ? -1 : 0;
        } else if (e->type() == QEvent::Wheel) {
            const int dy = static_cast<QWheelEvent*>(e)->angleDelta().y();
            step = dy > 0 ? 1 : dy < 0 ? -1 : 0;
        }
        if (step == 0) {
            // False lets the edit handle every other event, typing included.
            return false;
        }
        if (auto* i = qobject_cast<TSCIntSpinEdit*>(watched)) {
            // Going through setValue emits valueChanged, so a motor edit runs its change handler
            // exactly as it would for typed input.
            i->setValue(i->value() + step);
        } else if (auto* f = qobject_cast<TSCFloatSpinEdit*>(watched)) {
            f->setValue(f->value() + step);
        }
        // The key or wheel event is consumed here, so the edit's own step handling never adds a
        // second step.
        return true;
    }
};

} // namespace

// ---------------------------------------------------------------- creation

TForm7::TForm7(AppContext& context, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      context_(context)
{
    setObjectName(QStringLiteral("Form7"));
    // Set before buildControls and registration, so any code reached from them already finds this
    // window through Form7.
    Form7 = this;
    buildControls();
    context_.windows().registerWindow(WindowKind::AtSamples, this);
}

TForm7::~TForm7()
{
    // Cleared only when Form7 still points here, so a window that has since replaced it keeps its
    // global.
    if (Form7 == this) {
        Form7 = nullptr;
    }
}

void TForm7::buildControls()
{
    setWindowTitle(QStringLiteral("AT samples"));
    setAccessibleName(windowTitle());
    setAttribute(Qt::WA_QuitOnClose, false);
    setFont(QFont(QStringLiteral("Sans Serif"), 8)); // as the main window
    // The three groups stack from top 0, 105 and 289 with heights 105, 184 and 56, filling the 346
    // pixels.
    setFixedSize(167, 346);
    PlaceWindow(this, {355, 56});

    // One filter, owned by the window, serves every number edit that row installs it on.
    auto* spin = new SpinByOne(this);
    auto group = [this](const char* name, const char* caption, int top, int height) {
        return Place(new TSCGroupBox(QString::fromLatin1(caption), this), QString::fromLatin1(name),
                     QString::fromLatin1(caption), {0, top, 167, height});
    };
    // A labelled number edit on one row of a group.
    auto row = [spin](QWidget* g, const char* labelName, const char* text, QWidget* edit, const char* editName,
                      int top) {
        const QString caption = QString::fromLatin1(text);
        auto* l = Place(new QLabel(caption, g), QString::fromLatin1(labelName), caption, {8, top + 2, 92, 16});
        l->setBuddy(edit);
        // Edits sit at x 100 with width 59, ending at 159, level with the right edge of the
        // buttons below them (8 + 151, 87 + 72).
        Place(edit, QString::fromLatin1(editName), caption, {100, top, 59, 20});
        edit->installEventFilter(spin);
        return l;
    };
    auto intEdit = [](QWidget* g, qint64 maxValue, qint64 start) {
        auto* e = new TSCIntSpinEdit(g);
        e->setRange(0, maxValue);
        e->setTypingLimitedToRange(true);
        // Typing cannot leave the range, so the start value must lie within 0..maxValue.
        e->setValue(start);
        return e;
    };
    auto button = [](QWidget* g, const char* name, const char* caption, QRect r) {
        const QString text = QString::fromLatin1(caption);
        return Place(new TSCButton(text, g), QString::fromLatin1(name), text, r);
    };

    // "LED"
    SCGroupBox1 = group("SCGroupBox1", "LED", 0, 105);
    SCIntSpinEdit1 = intEdit(SCGroupBox1, 100, 0);
    Label1 = row(SCGroupBox1, "Label1", "animation type", SCIntSpinEdit1, "SCIntSpinEdit1", 17);
    SCFloatSpinEdit1 = new TSCFloatSpinEdit(SCGroupBox1);
    SCFloatSpinEdit1->setRange(0, 100);
    SCFloatSpinEdit1->setTypingLimitedToRange(true);
    SCFloatSpinEdit1->setValue(5);
    Label2 = row(SCGroupBox1, "Label2", "frequecy, Hz", SCFloatSpinEdit1, "SCFloatSpinEdit1", 39);
    // "total time, sec" starts at 1, the other LED edits at 0 and 5.
    SCIntSpinEdit2 = intEdit(SCGroupBox1, 100, 1);
    Label3 = row(SCGroupBox1, "Label3", "total time, sec", SCIntSpinEdit2, "SCIntSpinEdit2", 61);
    SCButton4 = button(SCGroupBox1, "SCButton4", "Copy", {8, 82, 72, 20});
    SCButton1 = button(SCGroupBox1, "SCButton1", "Send", {87, 82, 72, 20});

    // "Motors"
    SCGroupBox2 = group("SCGroupBox2", "Motors", 105, 184);
    SCIntSpinEdit3 = intEdit(SCGroupBox2, 255, 0);
    Label4 = row(SCGroupBox2, "Label4", "motor 1", SCIntSpinEdit3, "SCIntSpinEdit3", 17);
    SCIntSpinEdit4 = intEdit(SCGroupBox2, 255, 0);
    Label5 = row(SCGroupBox2, "Label5", "motor 2", SCIntSpinEdit4, "SCIntSpinEdit4", 39);
    SCIntSpinEdit5 = intEdit(SCGroupBox2, 255, 0);
    Label6 = row(SCGroupBox2, "Label6", "motor 3", SCIntSpinEdit5, "SCIntSpinEdit5", 61);
    SCIntSpinEdit6 = intEdit(SCGroupBox2, 255, 0);
    Label7 = row(SCGroupBox2, "Label7", "motor 4", SCIntSpinEdit6, "SCIntSpinEdit6", 83);
    SCCheckbox1 = Place(new TSCCheckBox(QStringLiteral("all same"), SCGroupBox2), QStringLiteral("SCCheckbox1"),
                        QStringLiteral("all same"), {8, 107, 151, 20});
    SCCheckbox2 = Place(new TSCCheckBox(QString(), SCGroupBox2), QStringLiteral("SCCheckbox2"),
                        QStringLiteral("send on change"), {8, 130, 18, 20});
    Label8 = Place(new QLabel(QStringLiteral("send on change"), SCGroupBox2), QStringLiteral("Label8"),
                   QStringLiteral("send on change"), {28, 132, 131, 16});
    Label8->setBuddy(SCCheckbox2);
    SCButton5 = button(SCGroupBox2, "SCButton5", "Copy", {8, 156, 72, 22});
    SCButton2 = button(SCGroupBox2, "SCButton2", "Send", {87, 156, 72, 22});

    // "Emergency"
    SCGroupBox3 = group("SCGroupBox3", "Emergency", 289, 56);
    SCButton3 = button(SCGroupBox3, "SCButton3", "Stop All", {8, 18, 151, 32});
    // The value is given in 0x00BBGGRR order, which ColorFromBgr turns into a colour.
    SCButton3->setColor(ColorFromBgr(kStopAllColor));

    connect(SCButton4, &QPushButton::clicked, this, Guarded(this, [this] { SCButton4Click(); }));
    connect(SCButton1, &QPushButton::clicked, this, Guarded(this, [this] { SCButton1Click(); }));
    connect(SCButton5, &QPushButton::clicked, this, Guarded(this, [this] { SCButton5Click(); }));
    connect(SCButton2, &QPushButton::clicked, this, Guarded(this, [this] { SCButton2Click(); }));
    connect(SCButton3, &QPushButton::clicked, this, Guarded(this, [this] { SCButton3Click(); }));
    // Only the four motor edits get change handlers; the LED edits take effect only through "Copy"
    // or "Send".
    connect(SCIntSpinEdit3, &TSCIntSpinEdit::valueChanged, this, Guarded(this, [this] { SCIntSpinEdit3Change(); }));
    connect(SCIntSpinEdit4, &TSCIntSpinEdit::valueChanged, this, Guarded(this, [this] { SCIntSpinEdit4Change(); }));
    connect(SCIntSpinEdit5, &TSCIntSpinEdit::valueChanged, this, Guarded(this, [this] { SCIntSpinEdit5Change(); }));
    connect(SCIntSpinEdit6, &TSCIntSpinEdit::valueChanged, this, Guarded(this, [this] { SCIntSpinEdit6Change(); }));
}

std::array<TSCIntSpinEdit*, 4> TForm7::motors() const
{
    // Index 0..3 is motor 1..4; motorChange and the "all same" table count in this order.
    return {SCIntSpinEdit3, SCIntSpinEdit4, SCIntSpinEdit5, SCIntSpinEdit6};
}

// -------------------------------------------------------------------- LED

void TForm7::SCButton4Click()
{
    // The edits hold integers, so the casts only narrow their values; 100 is the largest any of
    // the three LED edits allows.
    const std::string text = at::LedCommand(int(SCIntSpinEdit1->value()), SCFloatSpinEdit1->value(),
                                            int(SCIntSpinEdit2->value()));
    SetAtCommandEditText(context_.atCommandLine(), text);
}

void TForm7::SCButton1Click()
{
    // "Send" first rewrites the line through "Copy", so the LED values sent are those the edits
    // show now.
    SCButton4Click();
    SendAtCommandEditText(context_.atCommandLine());
}

// ----------------------------------------------------------------- motors

void TForm7::SCButton5Click()
{
    const auto m = motors();
    const std::string text =
        at::PwmCommand(int(m[0]->value()), int(m[1]->value()), int(m[2]->value()), int(m[3]->value()));
    SetAtCommandEditText(context_.atCommandLine(), text);
}

void TForm7::SCButton2Click()
{
    SCButton5Click();
    // Runs after "Copy" has written the PWM text and before the send.
    AtSequence().set(1);
    SendAtCommandEditText(context_.atCommandLine());
}

void TForm7::motorChange(int changed)
{
    // "all same": the other three, in this order for each changed motor. Each
    // edit that takes a new value runs its own change at once.
    static constexpr int kOthers[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {1, 2, 0}};
    const auto m = motors();
    // Example with both boxes ticked: motor 1 set to 50 sets motor 2, whose change sets motor 3,
    // whose change sets motor 4. By the time the outer loop reaches motors 3 and 4 they already
    // hold 50, and each nested change that ran also sends the motor command, so one edit can send
    // several times.
    if (SCCheckbox1->isChecked()) {
        for (int other : kOthers[changed]) {
            m[std::size_t(other)]->setValue(m[std::size_t(changed)]->value());
        }
    }
    if (SCCheckbox2->isChecked()) {
        SCButton2Click();
    }
}

void TForm7::SCIntSpinEdit3Change()
{
    motorChange(0);
}

void TForm7::SCIntSpinEdit4Change()
{
    motorChange(1);
}

void TForm7::SCIntSpinEdit5Change()
{
    motorChange(2);
}

void TForm7::SCIntSpinEdit6Change()
{
    motorChange(3);
}

// -------------------------------------------------------------- emergency

void TForm7::SCButton3Click()
{
    // The motors are zeroed before the stop commands go out; with "send on change" ticked each
    // zeroing sends its own PWM text. That PWM text is then replaced in the edit by the REF stop
    // text written just before the last send.
    AtSequence().set(1);
    for (TSCIntSpinEdit* m : motors()) {
        m->setValue(0);
    }
    SendAtCommand(at::kPwmStopAll);
    SetAtCommandEditText(context_.atCommandLine(), std::string(at::kRefStopAll));
    SendAtCommand(at::kRefStopAll);
}

// ----------------------------------------------------------------- closing

void TForm7::closeEvent(QCloseEvent* e)
{
    // Accepting lets the window close; the main window's "Samples" box is then unticked in
    // response to the event FormClose emits.
    e->accept();
    FormClose();
}

void TForm7::FormClose()
{
    // The main window's switches listen for this event to untick the box that shows this window.
    emit context_.windows().closedByOperator(WindowKind::AtSamples);
}

} // namespace kestrix::gui
