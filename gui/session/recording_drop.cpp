#include "session/recording_drop.h"

#include "session/app_context.h"
#include "session/recording_session.h"
#include "session/stream_source.h"

#include <QApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace kestrix::gui {

namespace {

// Marks the windows that take recordings.
constexpr char kTakesRecordings[] = "kestrix_takes_recordings";

// A drag over a window is taken while the live context's session is not
// loading.
bool CanOpenDropped()
{
    const AppContext* context = AppContext::current();
    return context && !context->recording().isLoading();
}

// A copy, or a link where the source offers no copy; never a move, which
// would have a file manager remove the file it dragged.
Qt::DropAction CopyOrLink(Qt::DropActions possible)
{
    if (possible & Qt::CopyAction) {
        return Qt::CopyAction;
    }
    return possible & Qt::LinkAction ? Qt::LinkAction : Qt::IgnoreAction;
}

// Sees the drag events of every widget before the widget does, so that a
// recording dropped anywhere on a window that takes them (a field edit,
// the field list, the chart) opens, whatever that widget does with other
// drags.
class RecordingDropFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        const QEvent::Type type = e->type();
        if ((type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) ||
            !watched->isWidgetType()) {
            return false;
        }
        const QWidget* window = static_cast<QWidget*>(watched)->window();
        if (!window || !window->property(kTakesRecordings).toBool()) {
            return false;
        }
        // QDragEnterEvent and QDragMoveEvent are drop events too.
        auto* d = static_cast<QDropEvent*>(e);
        const QString path = DroppedRecordingPath(d->mimeData());
        if (path.isEmpty()) {
            return false;
        }
        const Qt::DropAction action = CopyOrLink(d->possibleActions());
        // Over the window, the drag is taken unless a load is running; in
        // "live" mode too, so that the drop arrives and can say why it is
        // refused.
        const bool taken = action != Qt::IgnoreAction &&
                           (type == QEvent::Drop ? OpenDroppedRecording(path, true) : CanOpenDropped());
        d->setDropAction(taken ? action : Qt::IgnoreAction);
        d->setAccepted(taken);
        return true;
    }
};

} // namespace

QString DroppedRecordingPath(const QMimeData* mime)
{
    if (!mime || !mime->hasUrls()) {
        return {};
    }
    const QList<QUrl> urls = mime->urls();
    if (urls.size() != 1 || !urls.constFirst().isLocalFile()) {
        return {};
    }
    const QString path = urls.constFirst().toLocalFile();
    return path.isEmpty() || QFileInfo(path).isDir() ? QString() : path;
}

void TakeRecordingDrops(QWidget* window)
{
    window->setProperty(kTakesRecordings, true);
    window->setAcceptDrops(true);
    static QPointer<RecordingDropFilter> filter;
    if (!filter && qApp) {
        filter = new RecordingDropFilter(qApp);
        qApp->installEventFilter(filter);
    }
}

bool OpenDroppedRecording(const QString& path, bool later)
{
    AppContext* context = AppContext::current();
    if (!context) {
        return false;
    }
    RecordingSession& recording = context->recording();
    if (context->streamSource().live()) {
        recording.refuseLoad(QString::fromLatin1(kSwitchToFileText));
        return false;
    }
    if (recording.isLoading()) {
        return false;
    }
    if (later) {
        // Dropped with the session when its context ends first.
        QTimer::singleShot(0, &recording, [path] { OpenDroppedRecording(path); });
        return true;
    }
    return recording.load(path);
}

} // namespace kestrix::gui
