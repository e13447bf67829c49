// A recording dropped from a file manager (one local file in text/uri-list)
// onto a window that takes recordings: in "file" mode it loads as "Open"
// would, through the recording session of the live application context; in "live" mode the drop is refused
// and the session says why (RecordingSession::loadRefused). A drag that
// carries anything else (a field edit's drag) is left to the widget under it.
// User-interface thread only.
#pragma once

#include <QString>

class QMimeData;
class QWidget;

namespace kestrix::gui {

// What the refusal in "live" mode says.
inline constexpr char kSwitchToFileText[] = "Switch to file to open a recording";

// The path of the one local file `mime` carries, empty when it carries none,
// several, a folder or anything but local file URLs.
QString DroppedRecordingPath(const QMimeData* mime);

// `window` and every widget in it take dropped recordings.
void TakeRecordingDrops(QWidget* window);

// Opens a dropped recording as described above; returns whether its load
// has started (to come, when `later` is set: the load starts on the next
// turn of the event loop, outside the drag's own).
bool OpenDroppedRecording(const QString& path, bool later = false);

} // namespace kestrix::gui
