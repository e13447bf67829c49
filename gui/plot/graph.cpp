/*
 * Builds the Graph window: a strip of controls above a QCustomPlot chart. GraphSeries holds the
 * plotted series, ChartLanes splits the chart into lanes, and ChartTools handles the view, menus
 * and readout. The constructor wires these together through std::function hooks that call back
 * into the window for dialogs, lane removal and layouts. The field combo box mirrors the series
 * list index for index, and every add, remove or layout load updates both, with the combo's
 * signals blocked while it is rebuilt. Points come either from a full pass over the loaded
 * recording (Draw Graph) or from the live plotting callbacks, depending on the stream source.
 */
#include "plot/graph.h"

#include "kit/decode_action.h"
#include "kit/messages.h"
#include "kit/placement.h"
#include "kit/shared_state.h"
#include "kit/widgets.h"
#include "kit/window_events.h"
#include "plot/bottomaxis.h"
#include "plot/chart_axis.h"
#include "plot/chart_lanes.h"
#include "plot/chart_layout.h"
#include "plot/chart_tools.h"
#include "plot/graph_series.h"
#include "plot/leftaxis.h"
#include "session/live_pipeline.h"
#include "session/loaded_stream.h"
#include "session/recording_drop.h"
#include "session/recording_session.h"
#include "session/stream_source.h"
#include "session/thread.h"
#include "session/app_context.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QLineEdit>
#include <QComboBox>
#include <QCompleter>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QVBoxLayout>
#include <qcustomplot.h>

namespace kestrix::gui {

// Set by the constructor. The destructor clears it only if it still points at the window being
// destroyed.
TForm5* Form5 = nullptr;

namespace {

// The control strip across the top of the window.
constexpr int kStripHeight = 54;

template <class W>
W* Named(W* w, const QString& name, const QString& accessible, const QString& hint, QRect r)
{
    return Place(w, name, accessible, r, hint);
}

QLabel* StripLabel(QWidget* strip, const QString& name, const QString& text, int x, int y)
{
    // The label is sized to its text first, so its own width and height become the placement
    // rectangle. Its accessible name is its text.
    auto* l = new QLabel(text, strip);
    l->adjustSize();
    return Named(l, name, text, {}, {x, y, l->width(), l->height()});
}

TSCButton* StripButton(QWidget* strip, const QString& name, const QString& caption, const QString& hint, QRect r)
{
    return Named(new TSCButton(caption, strip), name, caption, hint, r);
}

bool IsFieldEditDrag(const QMimeData* mime)
{
    // A null mime counts as no field drag.
    return mime && mime->hasFormat(QString::fromLatin1(kFieldEditMimeType));
}

// Asks for an expression; the dialog refuses a text the parser refuses, with
// its message, and stays open. False when cancelled.
bool AskExpression(QWidget* owner, QString& text)
{
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("ExpressionDialog"));
    dialog.setWindowTitle(QStringLiteral("New expression series"));
    dialog.setAccessibleName(QStringLiteral("New expression series"));
    auto* form = new QFormLayout(&dialog);
    auto* edit = new QLineEdit(text, &dialog);
    edit->setObjectName(QStringLiteral("Expression"));
    edit->setAccessibleName(QStringLiteral("expression"));
    edit->setToolTip(QStringLiteral("arithmetic over the keys of one record, e.g. hypot(Demo.vx, Demo.vy) * 3.6"));
    edit->setMinimumWidth(320);
    form->addRow(QStringLiteral("expression"), edit);
    auto* message = new QLabel(&dialog);
    message->setObjectName(QStringLiteral("ExpressionMessage"));
    message->setStyleSheet(QStringLiteral("color: #a00000"));
    message->setWordWrap(true);
    form->addRow(message);
    // The OK handler parses before it accepts. On failure it shows the parser's message, also as
    // the label's accessible name, and returns with the dialog still open.
    AddOkCancel(&dialog, form, [&] {
        ExpressionError error;
        if (!Expression::Parse(edit->text().toStdString(), error)) {
            message->setText(QString::fromStdString(error.message));
            message->setAccessibleName(message->text());
            return;
        }
        dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // Trimming happens only after acceptance, so the parser checked the text as typed.
    text = edit->text().trimmed();
    return true;
}

// Asks for the two keys of an XY plot; false when cancelled.
bool AskXyKeys(QWidget* owner, QString& xKey, QString& yKey)
{
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("XyPlotDialog"));
    dialog.setWindowTitle(QStringLiteral("New XY plot"));
    dialog.setAccessibleName(QStringLiteral("New XY plot"));
    auto* form = new QFormLayout(&dialog);
    const QStringList keys = AllPlotKeys();
    // Each box is editable, so a key that is not in the list can be typed. Completion matches any
    // part of a key and ignores case.
    const auto keyBox = [&](const char* name, const QString& label, const QString& initial) {
        auto* box = new QComboBox(&dialog);
        box->setObjectName(QString::fromLatin1(name));
        box->setAccessibleName(label);
        box->setToolTip(QStringLiteral("any plot key, Link.* included"));
        box->setEditable(true);
        box->addItems(keys);
        box->setCurrentText(initial);
        box->completer()->setCaseSensitivity(Qt::CaseInsensitive);
        box->completer()->setFilterMode(Qt::MatchContains);
        form->addRow(label, box);
        return box;
    };
    // When the incoming keys are empty, the boxes start on fixed default keys.
    QComboBox* x = keyBox("XKey", QStringLiteral("X key"), xKey.isEmpty() ? QStringLiteral("Magneto.mx") : xKey);
    QComboBox* y = keyBox("YKey", QStringLiteral("Y key"), yKey.isEmpty() ? QStringLiteral("Magneto.my") : yKey);
    AddOkCancel(&dialog, form);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    // The keys are returned trimmed but not checked here; addXyPlot checks them against the
    // catalogue.
    xKey = x->currentText().trimmed();
    yKey = y->currentText().trimmed();
    return true;
}

} // namespace

TForm5::TForm5(AppContext& context, QWidget* parent) : QWidget(parent, Qt::Window), context_(context)
{
    setObjectName(QStringLiteral("Form5"));
    Form5 = this;
    setWindowTitle(QStringLiteral("Graph"));
    setAccessibleName(QStringLiteral("Graph"));
    buildControls();

    // The two ChartAxis objects wrap the chart's built-in y and x axes. The series, tools and
    // lanes are created in this order because each takes the ones made before it.
    leftAxis_ = new ChartAxis(Chart1, Chart1->yAxis);
    bottomAxis_ = new ChartAxis(Chart1, Chart1->xAxis);
    series_ = std::make_unique<GraphSeries>(Chart1, bottomAxis_);
    // The hooks read the state when they are called, so a later change of stream source or scroll
    // time is seen without rewiring.
    series_->liveSource = [this] { return liveSource(); };
    series_->scrollTime = [this] { return XframeTime->value(); };
    tools_ = new ChartTools(context_, Chart1, bottomAxis_, leftAxis_, series_.get(), ChartReadout);
    tools_->liveSource = [this] { return liveSource(); };
    tools_->scrollTime = [this] { return XframeTime->value(); };
    // The latest time is the current record time in the shared Navdata state.
    tools_->latestTime = [] { return Navdata.recordTime; };
    series_->liveLink = [this] { return context_.live().watch().counter().values(); };
    lanes_ = new ChartLanes(Chart1, series_.get(), bottomAxis_, leftAxis_);
    tools_->setLanes(lanes_);
    tools_->newLaneBelow = [this](int lane) { lanes_->addTimeLane(lane); };
    tools_->removeLane = [this](int lane) { removeLane(lane); };
    tools_->newXyPlot = [this](int) { newXyPlotByDialog(); };
    tools_->saveLayout = [this] { saveLayoutByDialog(); };
    tools_->openLayout = [this] { openLayoutByDialog(); };
    tools_->moveSeriesToLane = [this](int i, int lane) { lanes_->moveSeries(i, lane); };
    openFileName = [this](const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileName(this, caption, QString(), filter);
    };
    askXyKeys = [this](QString& x, QString& y) { return AskXyKeys(this, x, y); };
    askNumber = [this](const QString& title, const QString& label, double& value) {
        bool ok = false;
        // The dialog accepts 0.001 to 1e6 with three decimals. On cancel, value keeps what it held
        // and false is returned.
        const double v = QInputDialog::getDouble(this, title, label, value, 0.001, 1e6, 3, &ok);
        if (ok) {
            value = v;
        }
        return ok;
    };
    askExpression = [this](QString& text) { return AskExpression(this, text); };
    tools_->seriesAction = [this](int i, const QString& action) { seriesAnalysis(i, action); };
    tools_->newExpressionSeries = [this](int lane) { newExpressionSeriesByDialog(lane); };
    lanes_->live = [this] { return liveSource(); };
    // A field edit dropped on a lane's plot area goes into that lane.
    Chart1->setAcceptDrops(true);
    // The window filters the chart's events so that chartDrop can accept field drags per lane.
    Chart1->installEventFilter(this);
    // A quiet link: a plotted Link.rate falls with no packet to plot.
    connect(&context_.live().watch(), &link::NavdataWatch::countsAged, this, [this] {
        try {
            const link::NavdataWatch& watch = context_.live().watch();
            // The chart is replotted only when the series report that points were added.
            if (series_->addLinkPoints(watch.packetTimeNow(), watch.counter().values())) {
                Chart1->replot();
            }
        } catch (...) {
            // As a live pass: the next one plots again.
        }
    });

    connect(SCCombobox1, &QComboBox::currentIndexChanged, this, Guarded(this, [this] { SCCombobox1Change(); }));
    connect(SCFloatSpinEdit1, &TSCFloatSpinEdit::valueChanged, this,
            Guarded(this, [this] { SCFloatSpinEdit1Change(); }));
    connect(SCButton1, &QPushButton::clicked, this, Guarded(this, [this] { SCButton1Click(); }));
    connect(SCButton2, &QPushButton::clicked, this, Guarded(this, [this] { SCButton2Click(); }));
    connect(SCButton3, &QPushButton::clicked, this, Guarded(this, [this] { SCButton3Click(); }));
    // The multiplier's OK button is wired to the same handler as Draw Graph.
    connect(SCButton6, &QPushButton::clicked, this, Guarded(this, [this] { SCButton3Click(); }));
    connect(SCButton4, &QPushButton::clicked, this, Guarded(this, [this] { SCButton4Click(); }));
    connect(SCButton5, &QPushButton::clicked, this, Guarded(this, [this] { SCButton5Click(); }));
    connect(Chart1, &QCustomPlot::axisClick, this,
            [this](QCPAxis* axis, QCPAxis::SelectablePart, QMouseEvent*) {
                // The chart signals carry arguments, so the guarded call is built per click with
                // the axis or series captured, then invoked at once.
                Guarded(this, [this, axis] { Chart1ClickAxis(axis); })();
            });
    connect(Chart1, &QCustomPlot::plottableClick, this,
            [this](QCPAbstractPlottable* series, int index, QMouseEvent*) {
                Guarded(this, [this, series, index] { Chart1ClickSeries(series, index); })();
            });
    // A finished load redraws the graph ("Draw Graph"), inside the load's
    // decode action, after the NavData window has shown the first record.
    connect(&context_.recording(), &RecordingSession::loaded, this, Guarded(this, [this] { SCButton3Click(); }));
    // The NavData window's "graph" box.
    connect(&context_.windows(), &WindowEvents::graphShowRequested, this, [this](bool show) { setVisible(show); });
    // The axis dialogs start on the left and bottom axes; Chart1ClickAxis retargets them later.
    SetGraphAxis(GraphAxisRole::Left, leftAxis_);
    SetGraphAxis(GraphAxisRole::Bottom, bottomAxis_);
    // Two callbacks: the first adds the current record's points and notes the live origin; the
    // second recomputes derived series at most once per ChartLanes::kLiveSpectrumMs and replots.
    InstallLivePlotting(
        this,
        [this] {
            series_->addRecordPoints();
            // Live flight time counts from the first record after Start.
            if (!liveOrigin_ && liveSource() && Navdata.recordTime > 0) {
                liveOrigin_ = Navdata.recordTime;
            }
        },
        [this] {
            // Live derived series follow their sources a few times a second.
            if (derivedAt_ < 0 || LiveClockMs() - derivedAt_ >= ChartLanes::kLiveSpectrumMs) {
                derivedAt_ = LiveClockMs();
                series_->recomputeDerived(true);
            }
            Chart1->replot();
        });
    connect(&context_.live(), &LivePipeline::sessionStarted, this, [this] { liveOrigin_.reset(); });
    tools_->flightOrigin = [this]() -> std::optional<double> {
        // Live mode measures flight time from the first live record, and file mode from the first
        // plotted point.
        return liveSource() ? liveOrigin_ : series_->firstTime();
    };
    context_.windows().registerWindow(WindowKind::Graph, this);
    // A recording dropped from a file manager opens as the NavData window's
    // "Open" would.
    TakeRecordingDrops(this);
    // A change of the stream source starts the view over (zoom, pause).
    connect(&context_.streamSource(), &StreamSource::changed, tools_, [this](bool live) { tools_->setLive(live); });
    // The time marker follows the record the NavData window shows.
    connect(&context_.windows(), &WindowEvents::recordShown, tools_, [this](double t) {
        // A time of 0 hides the marker instead of placing it at zero.
        tools_->setMarkerTime(t != 0 ? std::optional<double>(t) : std::nullopt);
    });
}

TForm5::~TForm5()
{
    // RemoveLivePlotting runs before the members its callbacks use are destroyed. The tools and
    // lanes, which were given the series' pointer, are deleted before the series.
    RemoveLivePlotting();
    delete tools_;
    delete lanes_;
    series_.reset();
    if (Form5 == this) {
        Form5 = nullptr;
    }
}

void TForm5::buildControls()
{
    // Each strip control is placed by a fixed pixel rectangle. The controls span y 1 to 53, within
    // the strip's fixed height of 54.
    setFont(QFont(QStringLiteral("Sans Serif"), 8));
    resize(670, 443);
    setMinimumSize(670, 300);

    auto* strip = new QWidget(this);
    strip->setFixedHeight(kStripHeight);

    Label1 = StripLabel(strip, QStringLiteral("Label1"), QStringLiteral("Drag and Drop NavData field"), 4, 1);
    SCCombobox1 = Named(new TSCComboBoxEx(strip), QStringLiteral("SCCombobox1"),
                        QStringLiteral("Drag and Drop NavData field"), QStringLiteral("drop any tag field to here"),
                        {4, 14, 193, 21});
    SCCombobox1->setAcceptDrops(true);
    SCCombobox1->installEventFilter(this);
    SCCombobox1->setDrawItem([this](QPainter* p, const QStyleOptionViewItem& option, int index) {
        SCCombobox1DrawItem(p, option, index);
    });
    SCCheckbox1 = Named(new TSCCheckBox(QStringLiteral("draw on drop"), strip), QStringLiteral("SCCheckbox1"),
                        QStringLiteral("draw on drop"), {}, {4, 36, 193, 17});
    // Draw on drop starts checked, so a dropped field redraws file data by default.
    SCCheckbox1->setChecked(true);

    Label2 = StripLabel(strip, QStringLiteral("Label2"), QStringLiteral("multiplier"), 203, 1);
    SCFloatSpinEdit1 = Named(new TSCFloatSpinEdit(strip), QStringLiteral("SCFloatSpinEdit1"),
                             QStringLiteral("multiplier"), QStringLiteral("selected value multiplier "),
                             {203, 14, 62, 21});
    // The multiplier starts at 1 and the scroll time at 10 s.
    SCFloatSpinEdit1->setValue(1);
    SCButton6 = StripButton(strip, QStringLiteral("SCButton6"), QStringLiteral("OK"), {}, {203, 36, 62, 17});

    Label3 = StripLabel(strip, QStringLiteral("Label3"), QStringLiteral("order"), 271, 1);
    SCButton4 = StripButton(strip, QStringLiteral("SCButton4"), QStringLiteral("front"),
                            QStringLiteral("bring selected value to front plot"), {271, 14, 44, 39});
    SCButton2 = StripButton(strip, QStringLiteral("SCButton2"), QStringLiteral("Del. Selected"), {},
                            {321, 2, 80, 25});
    SCButton1 = StripButton(strip, QStringLiteral("SCButton1"), QStringLiteral("Delete All"), {}, {321, 28, 80, 25});

    Bevel1 = Named(new TSCBevel(strip), QStringLiteral("Bevel1"), QString(), {}, {407, 2, 2, 51});
    Bevel1->setFrameStyle(QFrame::VLine | QFrame::Sunken);

    Label4 = StripLabel(strip, QStringLiteral("Label4"), QStringLiteral("scroll time (s)"), 415, 1);
    XframeTime = Named(new TSCFloatSpinEdit(strip), QStringLiteral("XframeTime"), QStringLiteral("scroll time (s)"),
                       {}, {415, 14, 70, 21});
    XframeTime->setValue(10);
    SCButton5 = StripButton(strip, QStringLiteral("SCButton5"), QStringLiteral("Clear Graph"), {},
                            {491, 2, 84, 51});
    SCButton3 = StripButton(strip, QStringLiteral("SCButton3"), QStringLiteral("Draw Graph"), {},
                            {581, 2, 84, 51});

    Chart1 = new QCustomPlot(this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setAccessibleName(QStringLiteral("Chart1"));
    Chart1->legend->setVisible(false);
    Chart1->setBackground(Qt::white);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(strip);
    // Stretch 1 gives the chart all the spare height; the strip and the readout keep their natural
    // heights.
    layout->addWidget(Chart1, 1);
    ChartReadout = new QLabel(this);
    layout->addWidget(ChartReadout);
}

bool TForm5::liveSource() const
{
    return context_.streamSource().live();
}

void TForm5::requestReplot()
{
    // A queued replot merges the requests made in one event loop pass into a single redraw.
    Chart1->replot(QCustomPlot::rpQueuedReplot);
}

// ------------------------------------------------------------ field list

bool TForm5::chartDrop(QEvent* e)
{
    // Returns true only for a field drag over a time lane. Any other event falls through to the
    // default filter.
    switch (e->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* d = static_cast<QDragMoveEvent*>(e);
        // The check runs on every move, so the drag is refused while it is over a lane that is not
        // a time lane.
        if (IsFieldEditDrag(d->mimeData()) && lanes_->isTime(lanes_->laneAt(d->position().toPoint()))) {
            d->acceptProposedAction();
            return true;
        }
        d->ignore();
        return false;
    }
    case QEvent::Drop: {
        auto* d = static_cast<QDropEvent*>(e);
        const int lane = lanes_->laneAt(d->position().toPoint());
        if (!IsFieldEditDrag(d->mimeData()) || !lanes_->isTime(lane)) {
            d->ignore();
            return false;
        }
        d->acceptProposedAction();
        const QString name = QString::fromUtf8(d->mimeData()->data(QString::fromLatin1(kFieldEditMimeType)));
        // The drop is handled later from the event loop, after the drag has ended, using the lane
        // found at drop time.
        QTimer::singleShot(0, this, [this, name, lane] { dropField(name, lane); });
        return true;
    }
    default:
        return false;
    }
}

bool TForm5::eventFilter(QObject* watched, QEvent* e)
{
    // Chart events go to chartDrop first. The combo box gets its own handling below, and every
    // other object gets the default.
    if (watched == Chart1) {
        return chartDrop(e) || QWidget::eventFilter(watched, e);
    }
    if (watched != SCCombobox1) {
        return QWidget::eventFilter(watched, e);
    }
    switch (e->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* d = static_cast<QDragMoveEvent*>(e);
        if (IsFieldEditDrag(d->mimeData())) {
            d->acceptProposedAction();
        } else {
            d->ignore();
        }
        // Drag events on the combo are consumed whether they are accepted or not, so its own drop
        // handling never sees them.
        return true;
    }
    case QEvent::Drop: {
        auto* d = static_cast<QDropEvent*>(e);
        if (!IsFieldEditDrag(d->mimeData())) {
            d->ignore();
            return true;
        }
        d->acceptProposedAction();
        const QString name =
            QString::fromUtf8(d->mimeData()->data(QString::fromLatin1(kFieldEditMimeType)));
        // Handled once the drag has ended, outside its event loop.
        QTimer::singleShot(0, this, [this, name] { SCCombobox1DragDrop(name); });
        return true;
    }
    default:
        return QWidget::eventFilter(watched, e);
    }
}

void TForm5::SCCombobox1DragDrop(const QString& fieldEditName)
{
    // A drop on the combo box always targets lane 0.
    dropField(fieldEditName, 0);
}

int TForm5::addField(const QString& key, int lane)
{
    GraphBusyGuard busy;
    // A lane that is not a time lane falls back to lane 0. The new combo entry is selected by the
    // index add returns, which keeps the combo in step with the series list.
    const int i = series_->add(key, lanes_->isTime(lane) ? lane : 0);
    SCCombobox1->addItemWithValue(key, series_->multiplierText(i));
    SCCombobox1->setCurrentIndex(i);
    requestReplot();
    return i;
}

void TForm5::dropField(const QString& fieldEditName, int lane)
{
    try {
        // The key is the NavData window's current group joined to the field name by a dot.
        // Example: group Demo and field vx give Demo.vx.
        addField(context_.windows().navdataGroup + QLatin1Char('.') + fieldEditName, lane);
        // Only file mode redraws on a drop, and only when draw on drop is checked.
        if (!liveSource() && SCCheckbox1->isChecked()) {
            SCButton3Click();
        }
    } catch (...) {
        // A failed drop is absorbed without a message: it runs after the
        // drag has ended, outside any handler of the operator's, and the
        // field list keeps whatever the drop had added before the failure.
    }
}

void TForm5::SCCombobox1DrawItem(QPainter* p, const QStyleOptionViewItem& option, int index)
{
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    // The painter's state is saved here and restored at the end, so the pen change does not leak
    // out of the draw.
    p->save();
    p->fillRect(r, selected ? option.palette.highlight() : option.palette.base());
    // The color swatch is a square as tall as the row, drawn only when the index has a series. The
    // text starts 4 px to the right of it.
    if (index >= 0 && std::size_t(index) < SeriesList.size() && SeriesList[std::size_t(index)]) {
        p->fillRect(QRect(r.left(), r.top(), r.height(), r.height()), SeriesList[std::size_t(index)]->pen().color());
    }
    p->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
    p->drawText(r.adjusted(r.height() + 4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, SCCombobox1->itemText(index));
    p->restore();
}

void TForm5::SCCombobox1Change()
{
    // A selection past the last series gives -1, which leaves the spin box alone.
    const int i = selectedField();
    if (i >= 0) {
        // Showing a multiplier does not store it again.
        loadingMultiplier_ = true;
        SCFloatSpinEdit1->setValue(MultiplierValue(series_->multiplierText(i)));
        loadingMultiplier_ = false;
    }
}

void TForm5::SCFloatSpinEdit1Change()
{
    const int i = selectedField();
    // The flag set while a value is only being shown stops this handler from storing it back into
    // the series.
    if (loadingMultiplier_ || i < 0) {
        return;
    }
    // The value is stored as text in both the series and the combo's value column, so both show
    // the same formatting.
    const QString text = MultiplierText(SCFloatSpinEdit1->value());
    series_->setMultiplierText(i, text);
    SCCombobox1->setValueText(i, text);
}

void TForm5::showSelected()
{
    if (SCCombobox1->currentIndex() < 0) {
        // With no selection, the spin box goes back to 1 without writing to any series.
        SCCombobox1->setCurrentIndex(-1);
        loadingMultiplier_ = true;
        SCFloatSpinEdit1->setValue(1);
        loadingMultiplier_ = false;
    } else {
        SCCombobox1Change();
    }
}

// ------------------------------------------------------------ buttons

void TForm5::SCButton1Click()
{
    GraphBusyGuard busy;
    {
        // The combo is cleared with its signals blocked, so no change handler runs against series
        // that are about to be removed.
        const QSignalBlocker block(SCCombobox1);
        SCCombobox1->clear();
    }
    series_->removeAll();
    requestReplot();
}

int TForm5::selectedField() const
{
    const int k = SCCombobox1->currentIndex();
    // Indices past the last series give -1, and -1 itself passes through.
    return k < series_->count() ? k : -1;
}

void TForm5::SCButton2Click()
{
    const int k = selectedField();
    if (k < 0) {
        return;
    }
    GraphBusyGuard busy;
    series_->remove(k);
    {
        const QSignalBlocker block(SCCombobox1);
        SCCombobox1->removeItem(k);
        const int n = SCCombobox1->count();
        // The selection moves to the entry that took the removed one's place, or to the new last
        // entry. Example: removing index 2 of 3 leaves n = 2, so index 1 is selected. With none
        // left, the index is -1. Signals are blocked, so showSelected refreshes the spin box
        // afterwards.
        SCCombobox1->setCurrentIndex(k < n ? k : n - 1);
    }
    showSelected();
    requestReplot();
}

void TForm5::SCButton3Click()
{
    DecodeAction action;
    // Without a loaded stream the operator is told and nothing is drawn.
    if (!LoadedStream) {
        ShowMessage(nullptr, QStringLiteral("Error"), QStringLiteral("Stream doesnot exists\rPlease open data stream"));
        return;
    }
    // The recording is read once from start to end in 1 MB reads; a file
    // that changed on disk ends the pass (the operator is told, and nothing
    // decoded from it stays in NavdataState).
    context_.recording().walk(StreamReader::kDefaultChunk,
                     [this](StreamReader& reader, const StreamIndex* index) {
                         reader.setReadAhead(true); // the next chunk is read while this one is decoded
                         // The index's record count, or 0 when there is no index, is passed to
                         // drawStream.
                         series_->drawStream(reader, index ? index->recordCount() : 0);
                     });
    SCCombobox1->update();
    requestReplot();
}

void TForm5::SCButton4Click()
{
    const int k = selectedField();
    if (k < 0) {
        return;
    }
    GraphBusyGuard busy;
    series_->bringToFront(k);
    requestReplot();
}

void TForm5::SCButton5Click()
{
    GraphBusyGuard busy;
    // Removes points only; the series and the field list stay, unlike Delete All.
    series_->clearPoints();
    requestReplot();
}

// ------------------------------------------------------------ chart clicks

void TForm5::Chart1ClickAxis(QCPAxis* axis)
{
    // Placed by the outer sizes, which a window knows once it is shown.
    const QRect graph = frameGeometry();
    // Axes that belong to no lane are ignored.
    const int lane = lanes_->laneOfAxis(axis);
    if (lane < 0) {
        return;
    }
    // Which axis the dialogs set: a lane's value axis, the shared time axis,
    // or an XY plot's X axis. A dialog open for another axis shows the new one.
    const auto target = [](GraphAxisRole role, ChartAxis* a, QWidget* dialog) {
        if (GraphAxis(role) != a) {
            SetGraphAxis(role, a);
            dialog->hide();
        }
    };
    // A lane's value axis opens Form3. The X axis of a lane that does not share time, or the
    // shared time axis in file mode, opens Form6. The time axis in live mode opens nothing.
    const bool valueAxis = axis == lanes_->valueAxis(lane);
    const bool xyAxis = !lanes_->sharesTime(lane) && axis == lanes_->keyAxis(lane);
    if (valueAxis && Form3) {
        target(GraphAxisRole::Left, lanes_->valueChartAxis(lane), Form3);
        Form3->show();
        const QRect dialog = Form3->frameGeometry();
        // Form3 is shown before its frame is read, so its size is known. It is placed at a point
        // half its width left of the window's left edge and half its height below the window's
        // top.
        PlaceWindow(Form3, {graph.left() - dialog.width() / 2, graph.top() + dialog.height() / 2}, this);
        Form3->raise();
    } else if (Form6 && (xyAxis || (lanes_->sharesTime(lane) && axis == lanes_->keyAxis(lane) && !liveSource()))) {
        target(GraphAxisRole::Bottom, xyAxis ? lanes_->xChartAxis(lane) : bottomAxis_, Form6);
        Form6->show();
        const QRect dialog = Form6->frameGeometry();
        // Form6 is placed at the window's horizontal middle, half its height above the window's
        // bottom edge.
        PlaceWindow(Form6,
                    {graph.left() + graph.width() / 2 - dialog.width() / 2,
                     graph.top() + graph.height() - dialog.height() / 2},
                    this);
        Form6->raise();
    }
}

void TForm5::Chart1ClickSeries(QCPAbstractPlottable* series, int pointIndex)
{
    auto* g = qobject_cast<QCPGraph*>(series);
    // Only QCPGraph points whose index is in range are used; other plottables are ignored.
    if (!g || pointIndex < 0 || pointIndex >= PointCount(g)) {
        return;
    }
    // The clicked point's x is a time, which the recording is asked to show.
    context_.recording().requestTime(PointX(g, pointIndex));
}

// ------------------------------------------------------------ lanes

bool TForm5::removeLane(int lane)
{
    GraphBusyGuard busy;
    // An empty result means the lane was not removed; otherwise it holds the combo indices of the
    // series that went with it.
    const auto removed = lanes_->removeLane(lane);
    if (!removed) {
        return false;
    }
    {
        const QSignalBlocker block(SCCombobox1);
        for (int k : *removed) {
            SCCombobox1->removeItem(k);
        }
        // If the selected entry was removed, the last remaining entry is selected.
        if (SCCombobox1->currentIndex() < 0 && SCCombobox1->count() > 0) {
            SCCombobox1->setCurrentIndex(SCCombobox1->count() - 1);
        }
    }
    showSelected();
    requestReplot();
    return true;
}

bool TForm5::addXyPlot(const QString& xKey, const QString& yKey)
{
    QStringList unknown;
    // Both keys are checked, so the message lists every unknown one, for example: Unknown key "a",
    // "b".
    for (const QString& k : {xKey, yKey}) {
        if (!CatalogueKey(k)) {
            unknown << QStringLiteral("\"%1\"").arg(k);
        }
    }
    if (!unknown.isEmpty()) {
        ShowMessage(this, QStringLiteral("Error"), QStringLiteral("Unknown key %1").arg(unknown.join(QStringLiteral(", "))));
        return false;
    }
    // A negative result means the lane limit has been reached.
    if (lanes_->addXyLane(xKey, yKey) < 0) {
        ShowMessage(this, QStringLiteral("Error"), QStringLiteral("At most %1 lanes").arg(LaneModel::kMaxLanes));
        return false;
    }
    // Its points come from a pass over the loaded file, as the series' do.
    if (!liveSource() && LoadedStream) {
        SCButton3Click();
    }
    return true;
}

void TForm5::newXyPlotByDialog()
{
    QString x;
    QString y;
    if (askXyKeys && askXyKeys(x, y)) {
        addXyPlot(x, y);
    }
}

QString TForm5::addExpressionSeries(const QString& text, int lane)
{
    ExpressionError error;
    // The text is parsed here as well, so text from any caller is checked before a series is
    // added. Returns the parser's message on failure and an empty string on success.
    if (!Expression::Parse(text.toStdString(), error)) {
        return QString::fromStdString(error.message);
    }
    addField(text.trimmed(), lane);
    if (!liveSource() && LoadedStream) {
        SCButton3Click();
    }
    return {};
}

int TForm5::addDerivedSeries(int i, DerivedRecipe::Kind kind, double parameter)
{
    DerivedRecipe recipe;
    recipe.kind = kind;
    recipe.parameter = parameter;
    recipe.source = series_->key(i);
    // The derived series is named from its recipe and goes into its source's lane. All derived
    // series are then recomputed with the live flag.
    const int k = addField(DerivedName(recipe), series_->lane(i));
    series_->recomputeDerived(liveSource());
    requestReplot();
    return k;
}

void TForm5::seriesAnalysis(int i, const QString& action)
{
    // An out-of-range series index, or an action name not matched below, does nothing.
    if (i < 0 || i >= series_->count()) {
        return;
    }
    const QString key = series_->key(i);
    if (action == QLatin1String("SpectrumOf") || action == QLatin1String("SpectrogramOf")) {
        const bool spectrum = action == QLatin1String("SpectrumOf");
        // A spectrum or spectrogram gets a new lane rather than a series. When the lanes are full
        // an error is shown, and the replot still runs.
        if ((spectrum ? lanes_->addSpectrumLane(key) : lanes_->addSpectrogramLane(key)) < 0) {
            ShowMessage(this, QStringLiteral("Error"), QStringLiteral("At most %1 lanes").arg(LaneModel::kMaxLanes));
        }
        requestReplot();
        return;
    }
    using Kind = DerivedRecipe::Kind;
    if (action == QLatin1String("Derivative")) {
        addDerivedSeries(i, Kind::Derivative);
    } else if (action == QLatin1String("Integral")) {
        addDerivedSeries(i, Kind::Integral);
    } else if (action == QLatin1String("AbsoluteValue")) {
        addDerivedSeries(i, Kind::Absolute);
    } else if (action == QLatin1String("MovingAverage")) {
        // The moving average window starts at 0.5 s and the low-pass cut-off at 5 Hz; cancelling
        // adds nothing.
        double seconds = 0.5;
        if (askNumber && askNumber(QStringLiteral("Moving average"), QStringLiteral("window (s)"), seconds)) {
            addDerivedSeries(i, Kind::MovingAverage, seconds);
        }
    } else if (action == QLatin1String("LowPass")) {
        double hz = 5;
        if (askNumber && askNumber(QStringLiteral("Low-pass"), QStringLiteral("cut-off (Hz)"), hz)) {
            addDerivedSeries(i, Kind::LowPass, hz);
        }
    }
}

void TForm5::newExpressionSeriesByDialog(int lane)
{
    QString text;
    if (askExpression && askExpression(text)) {
        const QString error = addExpressionSeries(text, lane);
        if (!error.isEmpty()) {
            ShowMessage(this, QStringLiteral("Error"), error);
        }
    }
}

void TForm5::syncFieldList()
{
    const QSignalBlocker block(SCCombobox1);
    // The list is rebuilt from the series with signals blocked, selecting the first entry, or none
    // when there are no series.
    SCCombobox1->clear();
    for (int i = 0; i < series_->count(); ++i) {
        SCCombobox1->addItemWithValue(series_->key(i), series_->multiplierText(i));
    }
    SCCombobox1->setCurrentIndex(series_->count() > 0 ? 0 : -1);
}

QString TForm5::saveLayout(const QString& path)
{
    // The layout captures the lanes, the series and the scroll time. Any error is both shown and
    // returned; the result is empty on success.
    const QString error = WriteLayoutFile(path, CaptureLayout(*lanes_, *series_, XframeTime->value()));
    if (!error.isEmpty()) {
        ShowErrorBox(this, error);
    }
    return error;
}

QString TForm5::openLayout(const QString& path)
{
    QString why;
    const std::optional<ChartLayout> layout = ReadLayoutFile(path, why);
    if (!layout) {
        // The message names only the file, not its folder, and is both shown and returned.
        const QString text = QStringLiteral("Cannot open layout \"%1\": %2").arg(QFileInfo(path).fileName(), why);
        ShowMessage(this, QStringLiteral("Error"), text);
        return text;
    }
    QStringList unknown;
    // The view starts over (the layout's value ranges are its own).
    tools_->resetView();
    {
        // The busy guard covers applying the layout and rebuilding the field list. The scroll time
        // comes from the layout.
        GraphBusyGuard busy;
        ApplyLayout(*layout, *lanes_, *series_, unknown);
        syncFieldList();
        showSelected();
        XframeTime->setValue(layout->scrollTime);
    }
    // Unknown keys do not fail the load: they are left out and listed afterwards.
    if (!unknown.isEmpty()) {
        QStringList quoted;
        for (const QString& k : unknown) {
            quoted << QStringLiteral("\"%1\"").arg(k);
        }
        ShowMessage(this, QStringLiteral("Layout"),
                    QStringLiteral("Keys this program does not know were left out: %1").arg(quoted.join(QStringLiteral(", "))));
    }
    // In file mode with a stream loaded, the new series are drawn at once.
    if (!liveSource() && LoadedStream) {
        SCButton3Click();
    }
    requestReplot();
    return {};
}

void TForm5::saveLayoutByDialog()
{
    QString path = tools_->saveFileName(QStringLiteral("Save layout"), QStringLiteral("Layouts (*.json)"));
    if (path.isEmpty()) {
        return;
    }
    // A name without a suffix gets .json, so plots becomes plots.json; any other suffix is kept.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".json");
    }
    saveLayout(path);
}

void TForm5::openLayoutByDialog()
{
    const QString path = openFileName(QStringLiteral("Open layout"), QStringLiteral("Layouts (*.json);;All files (*)"));
    if (!path.isEmpty()) {
        openLayout(path);
    }
}

void TForm5::closeEvent(QCloseEvent* e)
{
    // Closing only hides the window, so its series and lanes survive. The window events are told
    // that the operator closed it.
    e->accept();
    hide();
    emit context_.windows().closedByOperator(WindowKind::Graph);
}

// ------------------------------------------------------------ switches

void TForm5::setDrawGraphEnabled(bool enabled)
{
    // Only "Draw Graph" follows the stream source: the multiplier's "OK"
    // applies to the selected field in both modes.
    SCButton3->setEnabled(enabled);
}

void TForm5::setDrawOnDropEnabled(bool enabled)
{
    SCCheckbox1->setEnabled(enabled);
}

void TForm5::setScrollTimeEnabled(bool enabled)
{
    XframeTime->setEnabled(enabled);
}

void TForm5::setBottomAxisAutomatic()
{
    bottomAxis_->setAutomatic(true);
    requestReplot();
}

void TForm5::setStreamSource(bool live)
{
    // Live mode disables Draw Graph and draw on drop and enables the scroll time. File mode does
    // the opposite and also sets the bottom axis back to automatic.
    setDrawGraphEnabled(!live);
    setDrawOnDropEnabled(!live);
    setScrollTimeEnabled(live);
    if (!live) {
        setBottomAxisAutomatic();
    }
}

void TForm5::clearAllPoints()
{
    // Same effect as Clear Graph, but without a GraphBusyGuard.
    series_->clearPoints();
    requestReplot();
}

} // namespace kestrix::gui
