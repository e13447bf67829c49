// The one way windows place their controls and themselves.
//
// A control gets its component name, its accessible name (its caption or the
// text of the label beside it), its hint and its rectangle in one call. A
// window is moved by the top-left corner of its frame and always kept inside
// the available area of the screen it lands on (taskbars and panels left
// out): a window opened beside another slides back onto the screen rather
// than leaving part of itself, or its buttons, off it. Overlapping another
// window is allowed; leaving the screen is not.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <initializer_list>

namespace kestrix::gui {

template <class W>
W* Place(W* w, const QString& name, const QString& accessible, QRect r, const QString& hint = {})
{
    w->setObjectName(name);
    w->setAccessibleName(accessible);
    if (!hint.isEmpty()) {
        w->setToolTip(hint);
    }
    w->setGeometry(r);
    return w;
}

// The available area of the screen that holds `at`; when no screen does, of
// the screen of `near` (if given), else of the primary screen.
QRect AvailableArea(QPoint at, const QWidget* near = nullptr);

// `frame` moved as little as possible to lie inside `area`; when it is larger
// than the area its top-left corner stays inside.
QPoint KeptInside(QRect frame, QRect area);

// Moves `window` so that its frame's top-left corner is at `frameTopLeft`,
// kept inside the available area of the screen there (of `near`'s screen
// when the point is on none).
void PlaceWindow(QWidget* window, QPoint frameTopLeft, const QWidget* near = nullptr);

// Places `window` against the right edge of `anchor`'s frame, level with its
// top, kept inside the screen.
void PlaceBeside(QWidget* window, const QWidget* anchor);

// What a window to be placed among others asks for: its frame's size and the
// smallest size it may take, the frames it must leave uncovered (it is
// placed beside them) and those it should spare where it can.
struct RoomRequest {
    QSize size;
    QSize minimum;
    QList<QRect> keepClear;
    QList<QRect> spare;
};

// The frame for `r` inside `area`: against one of the keepClear frames, in
// their order, on its right (level with its top), below it, on its left or
// above it, in that order; narrowed beside and lowered below or above down
// to the minimum when the room there is smaller. The first place that covers
// none of the keepClear and none of the spare frames wins; when there is
// none, the one covering the least of the keepClear frames, then of the
// spare ones.
QRect FindRoom(const RoomRequest& r, QRect area);

// Places (and where needed shrinks, never below its minimum size) `window`
// beside the windows of `keepClear` without covering any of them, nor the
// windows of `spare` where the screen allows (FindRoom), inside the screen
// of the first of `keepClear`. Null entries are skipped; the frame of a
// window not shown yet is estimated as PlaceWindow does.
void PlaceClearOf(QWidget* window, std::initializer_list<const QWidget*> keepClear,
                  std::initializer_list<const QWidget*> spare = {});

// Places `first` beside `anchor` as PlaceBeside does and `second` clear of
// `first`, sparing `anchor` where it can (PlaceClearOf). Where the screen has
// no such room for `second`, `first` goes beside `anchor` higher up the
// screen, else below, on the left of or above `anchor`: the first of these
// that leaves `second` room.
void PlaceBesideWithRoom(QWidget* first, QWidget* second, const QWidget* anchor);

} // namespace kestrix::gui
