/*
 * Records one guarded pointer per window kind, indexed by the enum's value, and reports whether
 * that window is visible.
 */
#include "kit/window_events.h"

namespace kestrix::gui {

void WindowEvents::registerWindow(WindowKind kind, QWidget* window)
{
    windows_[int(kind)] = window;
}

bool WindowEvents::isShown(WindowKind kind) const
{
    return shownWindow(kind) != nullptr;
}

const QWidget* WindowEvents::shownWindow(WindowKind kind) const
{
    // A window destroyed since it registered reads as null here, so it counts as not shown.
    const QWidget* w = windows_[int(kind)];
    return w && w->isVisible() ? w : nullptr;
}

} // namespace kestrix::gui
