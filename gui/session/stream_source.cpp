/*
 * Stores the stream source mode, emitting changed only when the value differs.
 */
#include "session/stream_source.h"

namespace kestrix::gui {

void StreamSource::setLive(bool live)
{
    if (live_ == live) {
        return;
    }
    live_ = live;
    emit changed(live);
}

} // namespace kestrix::gui
