// What windows tell each other without reaching into each other: a window
// announces that the operator closed it, or asks for the Graph window to be
// shown or hidden; the windows concerned listen. Owned by the application
// context (session/app_context.h). User-interface thread only.
//
// The window switches (app/window_switches.h) coordinate windows directly;
// everything else goes through this object, the session objects or a named
// operation of a window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>

#include <optional>

namespace kestrix::gui {

enum class WindowKind { Main, Joystick, NavData, Graph, LeftAxis, BottomAxis, AtSamples };

class WindowEvents : public QObject {
    Q_OBJECT
public:
    // Each window registers itself when it is built (dropped with it), so
    // that others can ask whether it is shown.
    void registerWindow(WindowKind kind, QWidget* window);
    bool isShown(WindowKind kind) const;
    // The window of `kind` when it is shown, else null (to place another
    // window clear of it).
    const QWidget* shownWindow(WindowKind kind) const;

    // The caption of the NavData window's active tab (the record group whose
    // field edits are shown), empty without a NavData window. The Graph
    // window builds the key of a dropped field edit from it.
    QString navdataGroup;

    // The NavData window now shows the record of time `t` (seconds; 0 for a
    // record without a time): emits recordShown.
    void announceRecordShown(double t) { emit recordShown(t); }

    // While the chart shows flight time: the drone time it counts from
    // (the first record of the loaded file, or of the live session); none
    // when the chart shows the drone's own time. Set with setFlightOrigin.
    std::optional<double> flightOrigin;
    void setFlightOrigin(std::optional<double> origin)
    {
        if (origin != flightOrigin) {
            flightOrigin = origin;
            emit flightTimeChanged();
        }
    }

signals:
    // The operator closed `kind` with its own close button.
    void closedByOperator(WindowKind kind);
    // Show (true) or hide the Graph window: the NavData window's "graph" box.
    void graphShowRequested(bool show);
    // The record the NavData window shows changed (a step, a "go", a load,
    // a live refresh); `t` is its time in seconds, 0 when it has none.
    void recordShown(double t);
    // A recording in progress was closed because a stream file is being
    // loaded; `text` names it and says how much it holds.
    void recordingEndedByLoad(const QString& text);
    // The chart switched flight time on or off, or its origin moved.
    void flightTimeChanged();

private:
    QPointer<QWidget> windows_[7];
};

} // namespace kestrix::gui
