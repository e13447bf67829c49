/*
 * Parses a condition, runs FindRecords over the loaded recording on a worker, and receives batches
 * of matches, progress shares and the search's end as calls posted back to the user-interface
 * thread. Each posted call carries the generation captured when its search started;
 * recordingChanged raises generation_, so anything still queued from an older search is dropped.
 * FindMatchModel reads matches_ by reference and learns of new rows only through sync(). A button
 * stores a pending Step and the record shown at that moment, and resolvePending retries it after
 * every batch and at the end, relying on matches arriving in file order.
 */
#include "navdata/find_window.h"

#include "kit/window_events.h"

#include "kit/ui_thread.h"
#include "session/loaded_stream.h"
#include "session/recording_session.h"
#include "session/app_context.h"

#include <QAbstractListModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace kestrix::gui {

// The matches as list rows ("record  time"), without a copy per row.
class FindMatchModel : public QAbstractListModel {
public:
    // Holds references, not copies, so the match vector and the WindowEvents must outlive the
    // model.
    FindMatchModel(const std::vector<FindMatch>& matches, const WindowEvents& windows, QObject* parent)
        : QAbstractListModel(parent), matches_(matches), windows_(windows)
    {
    }
    int rowCount(const QModelIndex& parent) const override
    {
        // A flat list: only the invisible root has rows.
        return parent.isValid() ? 0 : rows_;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // rows_, not matches_.size(), bounds the rows, so the view never sees a match before
        // sync() has announced it.
        if (role != Qt::DisplayRole || index.row() < 0 || index.row() >= rows_)
            return {};
        const FindMatch& m = matches_[std::size_t(index.row())];
        // With the chart's flight time on: seconds since the first record,
        // the drone's own time beside it.
        QString row = QStringLiteral("record %1   time %2").arg(m.record).arg(m.time, 0, 'f', 6);
        // With an origin of 100.0 and a match time of 112.5, the row reads "time 12.500000 (drone
        // 112.500000)".
        if (const std::optional<double> origin = windows_.flightOrigin) {
            row = QStringLiteral("record %1   time %2 (drone %3)")
                      .arg(m.record)
                      .arg(m.time - *origin, 0, 'f', 6)
                      .arg(m.time, 0, 'f', 6);
        }
        if (!showGaps_)
            return row;
        // A gap of 3 and gapSeconds of 0.25 append "   gap 3 datagrams, 0.250000 s"; the datagram
        // count is printed without decimals.
        return row + QStringLiteral("   gap %1 datagrams, %2 s").arg(m.gap, 0, 'f', 0).arg(m.gapSeconds, 0, 'f', 6);
    }
    // Rows that also show the datagrams and seconds of the gap in front of
    // each match: for conditions on Link.gap.
    void setShowGaps(bool show)
    {
        if (show == showGaps_)
            return;
        // A reset, not a dataChanged, because every row's text changes length and the view must
        // lay all rows out again.
        beginResetModel();
        showGaps_ = show;
        endResetModel();
    }
    // Every row's text again (the time shown changed).
    void retell()
    {
        // With no rows, index(0) would be invalid, so nothing is announced.
        if (rows_ > 0) {
            emit dataChanged(index(0), index(rows_ - 1));
        }
    }
    // The rows follow the matches (appended or cleared).
    void sync()
    {
        const int n = int(matches_.size());
        // The vector only shrinks when it is cleared, so a shrink resets the whole model; growth
        // announces just the appended rows, e.g. rows_ 4096 and n 8192 insert rows 4096 to 8191.
        if (n < rows_) {
            beginResetModel();
            rows_ = n;
            endResetModel();
        } else if (n > rows_) {
            beginInsertRows({}, rows_, n - 1);
            rows_ = n;
            endInsertRows();
        }
    }

private:
    const std::vector<FindMatch>& matches_;
    const WindowEvents& windows_;
    int rows_ = 0;
    bool showGaps_ = false;
};

namespace {
// True when any clause reads Link.gap; search() uses it to turn the gap text of the rows on or
// off.
bool ReadsLinkGap(const Condition& c)
{
    return std::any_of(c.clauses().begin(), c.clauses().end(),
                       [](const ConditionClause& k) { return k.link == LinkKey::Gap; });
}
} // namespace

namespace {

// Builds a button whose objectName, accessible name and tool tip are set together, so it can be
// found by name.
QPushButton* button(const QString& name, const QString& caption, const QString& hint, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setAccessibleName(caption);
    b->setToolTip(hint);
    return b;
}

constexpr int kProgressDelayMs = 300; // a search shorter than this shows no progress

// "1 match", "2 matches".
QString Matches(std::size_t n)
{
    return n == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(n);
}

} // namespace

FindWindow::FindWindow(QWidget* owner, AppContext& context, Operations operations)
    : QWidget(owner, Qt::Tool), context_(context), ops_(std::move(operations))
{
    // The object names match the public member names, so each control can be looked up by name.
    setObjectName(QStringLiteral("FindWindow"));
    setWindowTitle(QStringLiteral("Find"));
    setAccessibleName(QStringLiteral("Find"));

    auto* label = new QLabel(QStringLiteral("Condition"), this);
    FindCondition = new QLineEdit(this);
    FindCondition->setObjectName(QStringLiteral("FindCondition"));
    FindCondition->setAccessibleName(QStringLiteral("Condition"));
    FindCondition->setToolTip(QStringLiteral(
        "EXPRESSION OP EXPRESSION or EXPRESSION changes, joined by and, or, not and parentheses; OP one of "
        "< <= > >= == !=; an expression of numbers (decimal or 0x hex), keys (Demo.altitude, Link.packet, "
        "Link.missing, Link.gap, Link.rate), + - * / ^ and abs sqrt sin cos hypot atan2 min max, "
        "as in abs(Demo.theta) > 20000"));
    FindCondition->setPlaceholderText(QStringLiteral("Demo.altitude > 1000"));
    label->setBuddy(FindCondition);

    FindFirst = button(QStringLiteral("FindFirst"), QStringLiteral("first"), QStringLiteral("go to the first match"), this);
    FindPrevious = button(QStringLiteral("FindPrevious"), QStringLiteral("previous"),
                          QStringLiteral("go to the match in front of the record shown"), this);
    FindNext = button(QStringLiteral("FindNext"), QStringLiteral("next"),
                      QStringLiteral("go to the match behind the record shown"), this);
    FindLast = button(QStringLiteral("FindLast"), QStringLiteral("last"), QStringLiteral("go to the last match"), this);
    FindCancel = button(QStringLiteral("FindCancel"), QStringLiteral("cancel"), QStringLiteral("stop the search"), this);
    FindCancel->setEnabled(false);

    // The model is created before the list view so it can be handed over at once; it is parented
    // to this window.
    model_ = new FindMatchModel(matches_, context_.windows(), this);
    FindMatches = new QListView(this);
    FindMatches->setObjectName(QStringLiteral("FindMatches"));
    FindMatches->setAccessibleName(QStringLiteral("Matches"));
    FindMatches->setToolTip(QStringLiteral("every record where the condition holds; click one to go there"));
    FindMatches->setModel(model_);
    FindMatches->setUniformItemSizes(true);
    FindMatches->setEditTriggers(QAbstractItemView::NoEditTriggers);

    FindProgress = new QProgressBar(this);
    FindProgress->setObjectName(QStringLiteral("FindProgress"));
    FindProgress->setAccessibleName(QStringLiteral("Search progress"));
    FindProgress->setRange(0, 100);
    FindProgress->setVisible(false);
    FindStatus = new QLabel(this);
    FindStatus->setObjectName(QStringLiteral("FindStatus"));
    FindStatus->setAccessibleName(QStringLiteral("Find status"));
    FindStatus->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(label);
    top->addWidget(FindCondition, 1);
    layout->addLayout(top);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {FindFirst, FindPrevious, FindNext, FindLast, FindCancel})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    layout->addWidget(FindMatches, 1);
    layout->addWidget(FindProgress);
    layout->addWidget(FindStatus);
    resize(380, 320);

    progressDelay_ = new QTimer(this);
    progressDelay_->setSingleShot(true);
    // The bar appears only if the search is still running when the delay expires; finished() stops
    // the timer.
    connect(progressDelay_, &QTimer::timeout, this, [this] { FindProgress->setVisible(searching_); });

    connect(FindCondition, &QLineEdit::returnPressed, this, [this] { search(); });
    connect(FindFirst, &QPushButton::clicked, this, [this] { go(Step::First); });
    connect(FindPrevious, &QPushButton::clicked, this, [this] { go(Step::Previous); });
    connect(FindNext, &QPushButton::clicked, this, [this] { go(Step::Next); });
    connect(FindLast, &QPushButton::clicked, this, [this] { go(Step::Last); });
    connect(FindCancel, &QPushButton::clicked, this, [this] { cancel(); });
    // The model is the connection's context, so the connection ends when the model is destroyed.
    connect(&context_.windows(), &WindowEvents::flightTimeChanged, model_, [this] { model_->retell(); });
    // clicked covers the mouse and activated the keyboard; goToMatch ignores a row past the
    // matches.
    connect(FindMatches, &QListView::clicked, this, [this](const QModelIndex& i) { goToMatch(std::size_t(i.row())); });
    connect(FindMatches, &QListView::activated, this, [this](const QModelIndex& i) { goToMatch(std::size_t(i.row())); });
}

FindWindow::~FindWindow()
{
    // A running worker stops early; its posted calls find the QPointer null and do nothing.
    if (cancel_)
        cancel_->store(true);
}

void FindWindow::setStatus(const QString& text)
{
    FindStatus->setText(text);
}

void FindWindow::recordingChanged()
{
    // The old worker is told to stop before its state is cleared.
    cancel();
    ++generation_; // a completion still queued is dropped
    searching_ = false;
    // With searched_ false, the next go() searches again.
    searched_ = false;
    pending_.reset();
    matches_.clear();
    // With matches_ empty, sync() resets the model to zero rows.
    model_->sync();
    FindCancel->setEnabled(false);
    FindProgress->setVisible(false);
    setStatus({});
}

bool FindWindow::search()
{
    const QString text = FindCondition->text();
    ConditionError error;
    // Parsing comes first: an unreadable condition leaves the previous matches and any running
    // search untouched.
    std::optional<Condition> condition = Condition::Parse(text.toStdString(), error);
    if (!condition) {
        setStatus(QString::fromStdString(error.message));
        return false;
    }
    recordingChanged(); // drops the matches and any search still running
    model_->setShowGaps(ReadsLinkGap(*condition));
    // The worker keeps this shared snapshot, so the data it walks stays alive even if another
    // recording is loaded meanwhile.
    const std::shared_ptr<const LoadedRecording> recording = context_.recording().stream();
    searchedCondition_ = text;
    searching_ = true;
    // Captured after recordingChanged raised the counter, so only this search's posted calls pass
    // the generation checks.
    const uint64_t generation = generation_;
    // A fresh flag per search: cancelling an old search cannot stop this one.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    FindCancel->setEnabled(true);
    FindProgress->setValue(0);
    progressDelay_->start(kProgressDelayMs);
    setStatus(QStringLiteral("searching..."));

    // Shared between the worker and the completion callback, which both outlive this call.
    auto shared = std::make_shared<Condition>(std::move(*condition));
    auto end = std::make_shared<FindEnd>(FindEnd::Searched);
    const std::shared_ptr<std::atomic<bool>> cancelFlag = cancel_;
    // What the worker hands over runs on the user-interface thread, and only
    // while this window still exists.
    const QPointer<FindWindow> self(this);
    // A read failure of the file (changed on disk, or a read refused) ends
    // the search; the operator is told as for the seeks.
    auto failure = std::make_shared<std::optional<StreamReadError>>();
    StartWorker(
        [self, recording, shared, end, failure, cancelFlag, generation](const std::atomic<bool>& stop) {
            // Without a recording, the reader walks an empty span.
            StreamReader reader = recording ? recording->reader() : StreamReader(ByteSpan{});
            reader.setReadAhead(true); // the search walks on to the end
            const int64_t size = reader.size();
            std::vector<FindMatch> batch;
            // Posts the collected matches as one batch; clear() follows because a moved-from
            // vector is only valid, not guaranteed empty.
            auto hand = [&] {
                if (batch.empty())
                    return;
                PostToUi([self, generation, b = std::move(batch)]() mutable {
                    if (self)
                        self->matchesFound(generation, std::move(b));
                });
                batch.clear();
            };
            try {
                *end = FindRecords(
                    reader, *shared, 0,
                    [&](const FindMatch& m) {
                        batch.push_back(m);
                        // Matches are handed over in chunks of 4096 rather than one posted call
                        // each.
                        if (batch.size() >= 4096)
                            hand();
                        // Returning true lets the search go on.
                        return true;
                    },
                    cancelFlag.get(),
                    [&](int64_t done) {
                        // The worker's own stop request is passed into the flag that FindRecords
                        // polls.
                        if (stop.load())
                            cancelFlag->store(true);
                        hand();
                        // Having read 4 MiB of 16 MiB gives 0.25; a size of zero or less reads as
                        // complete.
                        const double share = size <= 0 ? 1.0 : std::min(1.0, double(done) / double(size));
                        PostToUi([self, generation, share] {
                            if (self)
                                self->progressed(generation, share);
                        });
                    },
                    int64_t(8) << 20);
            } catch (const StreamReadError& e) {
                *failure = e;
                *end = FindEnd::Cancelled;
            }
            // Flushes the last matches, fewer than 4096, left after the final progress call.
            hand();
        },
        [self, end, failure, generation] {
            if (!self)
                return;
            self->finished(generation, *end);
            // A read failure is reported only if this search is still the current one; a replaced
            // search stays silent.
            if (*failure && generation == self->generation_)
                self->context_.recording().reportReadFailure(**failure);
        });
    return true;
}

void FindWindow::cancel()
{
    // This only raises the flag; the state is settled when finished() arrives.
    if (cancel_)
        cancel_->store(true);
}

void FindWindow::matchesFound(uint64_t generation, std::vector<FindMatch> batch)
{
    // A batch from a replaced search is dropped.
    if (generation != generation_)
        return;
    // Batches arrive in file order, so matches_ stays sorted by record, which resolvePending's
    // binary searches rely on.
    matches_.insert(matches_.end(), batch.begin(), batch.end());
    model_->sync();
    setStatus(QStringLiteral("searching... ") + Matches(matches_.size()));
    // The new matches may answer a pending step.
    resolvePending();
}

void FindWindow::progressed(uint64_t generation, double share)
{
    if (generation != generation_)
        return;
    // A share of 0.25 shows 25.
    FindProgress->setValue(int(share * 100.0));
}

void FindWindow::finished(uint64_t generation, FindEnd end)
{
    if (generation != generation_)
        return;
    searching_ = false;
    // Any end but Searched leaves searched_ false, so the next go() searches again.
    searched_ = end == FindEnd::Searched;
    FindCancel->setEnabled(false);
    progressDelay_->stop();
    FindProgress->setVisible(false);
    if (end == FindEnd::Cancelled) {
        setStatus(QStringLiteral("cancelled: %1 so far").arg(Matches(matches_.size())));
        // A cancelled search drops the pending step without "Record not found".
        pending_.reset();
    } else {
        setStatus(matches_.empty() ? QStringLiteral("Record not found")
                                   : Matches(matches_.size()));
        // With searching_ now false, resolvePending settles the pending step either way.
        resolvePending();
    }
    emit searchFinished();
}

void FindWindow::go(Step step)
{
    // Searches again when the text differs from the last condition searched, or when that search
    // neither ended completely nor still runs; a running search of the same text is reused.
    if (FindCondition->text() != searchedCondition_ || (!searched_ && !searching_)) {
        if (!search())
            return;
    }
    pending_ = step;
    // Without currentRecord the point is -1: next then finds the first match, and previous finds
    // none.
    pendingFrom_ = ops_.currentRecord ? ops_.currentRecord() : -1;
    resolvePending();
}

// The pending step, once the matches it needs are known: first and next as
// soon as a match at or behind the point has been found, previous at once
// (the matches come in file order), last when the search has ended.
void FindWindow::resolvePending()
{
    if (!pending_)
        return;
    const Step step = *pending_;
    std::optional<std::size_t> target;
    bool settled = !searching_; // no further match can come
    // The first match with a record above the point: with records 3, 7, 7, 12 and the point 7,
    // index 3 (record 12).
    const auto behind = std::upper_bound(matches_.begin(), matches_.end(), pendingFrom_,
                                         [](int32_t r, const FindMatch& m) { return r < m.record; });
    switch (step) {
    case Step::First:
        if (!matches_.empty())
            target = 0;
        break;
    case Step::Next:
        if (behind != matches_.end())
            target = std::size_t(behind - matches_.begin());
        break;
    case Step::Previous: {
        // The first match at or above the point; the one before it is the last match in front:
        // with records 3, 7, 12 and the point 7, index 1 gives target 0 (record 3).
        const auto atOrBehind = std::lower_bound(matches_.begin(), matches_.end(), pendingFrom_,
                                                 [](const FindMatch& m, int32_t r) { return m.record < r; });
        if (atOrBehind != matches_.begin())
            target = std::size_t(atOrBehind - matches_.begin()) - 1;
        else if (!matches_.empty())
            settled = true; // the matches come in file order: none in front can come
        break;
    }
    case Step::Last:
        // Last waits for the end, since more matches may still come.
        if (!searching_ && !matches_.empty())
            target = matches_.size() - 1;
        break;
    }
    if (!target) {
        // An unsettled step stays pending; the next batch or finished() tries it again.
        if (settled) {
            pending_.reset();
            setStatus(QStringLiteral("Record not found"));
        }
        return;
    }
    pending_.reset();
    goToMatch(*target);
}

void FindWindow::goToMatch(std::size_t i)
{
    // Guards against a row index past the matches.
    if (i >= matches_.size())
        return;
    FindMatches->setCurrentIndex(model_->index(int(i)));
    // E.g. "match 2 of 10 so far" while the search still runs.
    setStatus(QStringLiteral("match %1 of %2%3").arg(i + 1).arg(matches_.size()).arg(searching_ ? QStringLiteral(" so far") : QString()));
    if (ops_.goToRecord)
        ops_.goToRecord(matches_[i].record);
}

} // namespace kestrix::gui
