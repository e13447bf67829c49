/*
 * Holds the shared AT channel as a QPointer, so it reads null once that channel is destroyed:
 * sends then do nothing, and asking for the sequence throws.
 */
#include "kit/at_command.h"

#include "kestrix/link/at_channel.h"

#include <QPointer>

#include <stdexcept>

namespace kestrix::gui {

namespace {
QPointer<link::AtChannel> channel;
}

void SetAtChannel(link::AtChannel* c)
{
    channel = c;
}

link::AtChannel* CurrentAtChannel()
{
    return channel;
}

void SendAtCommand(std::string_view templ)
{
    if (channel) {
        channel->SendAtCommand(templ);
    }
}

at::AtSequence& AtSequence()
{
    if (!channel) {
        throw std::logic_error("AtSequence used without a main window");
    }
    return channel->sequence();
}

void AtCommandLine::setText(const QString& text)
{
    // Unchanged text emits nothing, which keeps the two-way syncing with the edit from echoing
    // back and forth.
    if (text_ == text) {
        return;
    }
    text_ = text;
    emit changed(text_);
}

} // namespace kestrix::gui
