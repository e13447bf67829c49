#include "kit/placement.h"

#include <QGuiApplication>
#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>

namespace kestrix::gui {

QRect AvailableArea(QPoint at, const QWidget* near)
{
    QScreen* screen = QGuiApplication::screenAt(at);
    if (!screen && near) {
        screen = near->screen();
    }
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen ? screen->availableGeometry() : QRect();
}

QPoint KeptInside(QRect frame, QRect area)
{
    if (!area.isValid()) {
        return frame.topLeft();
    }
    int x = std::min(frame.left(), area.right() + 1 - frame.width());
    int y = std::min(frame.top(), area.bottom() + 1 - frame.height());
    x = std::max(x, area.left());
    y = std::max(y, area.top());
    return {x, y};
}

namespace {

// Checks the placement again once the window system has given the window
// its frame (on the next turn of the event loop).
void KeepInsideSoon(QWidget* window, const QWidget* near)
{
    QTimer::singleShot(0, window, [window, near = QPointer<const QWidget>(near)] {
        const QRect frame = window->frameGeometry();
        const QPoint inside = KeptInside(frame, AvailableArea(frame.topLeft(), near));
        if (inside != frame.topLeft()) {
            window->move(inside);
        }
    });
}

// Keeps a window placed before it was shown inside the screen once it shows:
// only then is the size of its frame (title bar, borders) known.
class KeepInsideOnShow : public QObject {
public:
    // No meta-object of its own: found among the window's children by name.
    static constexpr const char* kName = "kestrix_keep_inside_on_show";

    KeepInsideOnShow(QWidget* window, const QWidget* near) : QObject(window), near_(near)
    {
        setObjectName(QLatin1String(kName));
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Show) {
            auto* w = static_cast<QWidget*>(watched);
            KeepInsideSoon(w, near_);
            w->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QPointer<const QWidget> near_;
};

// What a frame adds to a window whose frame is not known yet (not shown, or
// shown a moment ago), as on the windows already shown (`near` first).
QSize FrameBorders(const QWidget* window, const QWidget* near)
{
    auto borders = [](const QWidget* w) { return w->frameGeometry().size() - w->geometry().size(); };
    // QSize(0, 0), not QSize(): an empty QSize is -1 x -1, which would make
    // the frame one pixel smaller than it is.
    if (!borders(window).isNull()) {
        return QSize(0, 0); // known already
    }
    if (near && near->isVisible()) {
        return borders(near);
    }
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w != window && w->isVisible() && w->isWindow()) {
            return borders(w);
        }
    }
    return QSize(0, 0);
}

} // namespace

void PlaceWindow(QWidget* window, QPoint frameTopLeft, const QWidget* near)
{
    // The frame's size is known once the window has been shown; before, the
    // window's own size with the borders of a window already shown stands in
    // for it, and the placement is checked again when it shows.
    const QRect frame(frameTopLeft, window->frameGeometry().size() + FrameBorders(window, near));
    window->move(KeptInside(frame, AvailableArea(frameTopLeft, near)));
    if (window->isVisible()) {
        KeepInsideSoon(window, near);
    } else if (!window->findChild<QObject*>(QLatin1String(KeepInsideOnShow::kName), Qt::FindDirectChildrenOnly)) {
        new KeepInsideOnShow(window, near);
    }
}

void PlaceBeside(QWidget* window, const QWidget* anchor)
{
    const QRect a = anchor->frameGeometry();
    PlaceWindow(window, QPoint(a.left() + a.width(), a.top()), anchor);
}

namespace {

qint64 CoveredArea(QRect frame, const QList<QRect>& others)
{
    qint64 covered = 0;
    for (const QRect& o : others) {
        const QRect common = frame.intersected(o);
        covered += qint64(common.width()) * common.height();
    }
    return covered;
}

// `wanted` cut to `room`, never below `minimum`.
int Fitted(int wanted, int minimum, int room)
{
    return std::max(minimum, std::min(wanted, room));
}

} // namespace

QRect FindRoom(const RoomRequest& r, QRect area)
{
    const QSize minimum = r.minimum.boundedTo(r.size);
    if (!area.isValid() || r.keepClear.isEmpty()) {
        const QRect a = r.keepClear.isEmpty() ? QRect() : r.keepClear.first();
        return {QPoint(a.left() + a.width(), a.top()), r.size};
    }
    const int areaRight = area.left() + area.width();
    const int areaBottom = area.top() + area.height();
    QRect best;
    qint64 bestClear = -1;
    qint64 bestSpare = -1;
    for (const QRect& a : r.keepClear) {
        const int right = a.left() + a.width();
        const int bottom = a.top() + a.height();
        const int beside = Fitted(r.size.width(), minimum.width(), areaRight - right);
        const int before = Fitted(r.size.width(), minimum.width(), a.left() - area.left());
        const int below = Fitted(r.size.height(), minimum.height(), areaBottom - bottom);
        const int above = Fitted(r.size.height(), minimum.height(), a.top() - area.top());
        const QRect places[] = {
            {QPoint(right, a.top()), QSize(beside, r.size.height())},
            {QPoint(a.left(), bottom), QSize(r.size.width(), below)},
            {QPoint(a.left() - before, a.top()), QSize(before, r.size.height())},
            {QPoint(a.left(), a.top() - above), QSize(r.size.width(), above)},
        };
        for (QRect place : places) {
            place.moveTopLeft(KeptInside(place, area));
            const qint64 clear = CoveredArea(place, r.keepClear);
            const qint64 spare = CoveredArea(place, r.spare);
            if (bestClear < 0 || clear < bestClear || (clear == bestClear && spare < bestSpare)) {
                best = place;
                bestClear = clear;
                bestSpare = spare;
            }
            if (clear == 0 && spare == 0) {
                return best;
            }
        }
    }
    return best;
}

namespace {

// `w`'s frame where it is placed, its size estimated as PlaceWindow does
// while the window has not been shown.
QRect Frame(const QWidget* w)
{
    return {w->frameGeometry().topLeft(), w->frameGeometry().size() + FrameBorders(w, nullptr)};
}

// What `window` asks for: its frame's size (at least the smallest its
// controls allow, which it takes on showing) and its smallest frame size.
RoomRequest RequestFor(const QWidget* window)
{
    const QSize frame = window->frameGeometry().size() - window->size() + FrameBorders(window, nullptr);
    RoomRequest r;
    r.minimum = window->minimumSize().expandedTo(window->minimumSizeHint()) + frame;
    r.size = Frame(window).size().expandedTo(r.minimum);
    return r;
}

// Gives `window` the frame `place` (its size and where it is).
void PlaceAt(QWidget* window, QRect place, const QWidget* near)
{
    const QSize frame = Frame(window).size();
    if (place.size() != frame) {
        window->resize(window->size() + place.size() - frame);
    }
    PlaceWindow(window, place.topLeft(), near);
}

} // namespace

void PlaceClearOf(QWidget* window, std::initializer_list<const QWidget*> keepClear,
                  std::initializer_list<const QWidget*> spare)
{
    const QWidget* first = nullptr;
    RoomRequest r = RequestFor(window);
    for (const QWidget* w : keepClear) {
        if (w) {
            first = first ? first : w;
            r.keepClear.append(Frame(w));
        }
    }
    for (const QWidget* w : spare) {
        if (w) {
            r.spare.append(Frame(w));
        }
    }
    if (first) {
        PlaceAt(window, FindRoom(r, AvailableArea(r.keepClear.first().topLeft(), first)), first);
    }
}

void PlaceBesideWithRoom(QWidget* first, QWidget* second, const QWidget* anchor)
{
    const QRect a = Frame(anchor);
    const QRect area = AvailableArea(QPoint(a.left() + a.width(), a.top()), anchor);
    const QSize size = Frame(first).size();
    const int top = area.isValid() ? area.top() : a.top();
    // Beside the anchor (the usual place), then beside it higher up the
    // screen, below, on its left, above.
    const QRect places[] = {
        {QPoint(a.left() + a.width(), a.top()), size},
        {QPoint(a.left() + a.width(), top), size},
        {QPoint(a.left(), a.top() + a.height()), size},
        {QPoint(a.left() - size.width(), a.top()), size},
        {QPoint(a.left(), a.top() - size.height()), size},
    };
    RoomRequest r = RequestFor(second);
    r.spare = {a};
    QRect bestFirst;
    QRect bestSecond;
    qint64 bestCovered = -1;
    for (QRect place : places) {
        if (area.isValid()) {
            place.moveTopLeft(KeptInside(place, area));
        }
        r.keepClear = {place};
        const QRect room = FindRoom(r, area);
        const qint64 covered = CoveredArea(room, r.keepClear);
        if (bestCovered < 0 || covered < bestCovered) {
            bestFirst = place;
            bestSecond = room;
            bestCovered = covered;
        }
        if (covered == 0) {
            break;
        }
    }
    PlaceWindow(first, bestFirst.topLeft(), anchor);
    PlaceAt(second, bestSecond, first);
}

} // namespace kestrix::gui
