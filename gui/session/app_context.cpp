#include "session/app_context.h"

#include "kit/at_command.h"
#include "kit/decode_action.h"
#include "kit/shared_state.h"
#include "kit/ui_thread.h"
#include "kit/window_events.h"
#include "session/live_pipeline.h"
#include "session/recording_session.h"
#include "session/stream_source.h"
#include "session/thread.h"

#include "kestrix/decoder.h"
#include "kestrix/link/drone_link.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace kestrix::gui {

namespace {

// Everything a context owns, in the one place the written names are bound to.
struct ContextState {
    kestrix::NavdataDecoder navdata;
    StreamSource streamSource;
    RecordingSession recording;
    LivePipeline live{streamSource};
    WindowEvents windows;
    AtCommandLine atCommandLine;
    // Declared last of the objects, so it goes first: the live pipeline's
    // watch it follows outlives it.
    std::unique_ptr<link::DroneLink> link;
    int graphBusy = 0;
    std::string heldCommand;
    bool recordWindowsPlaced = false;
};

ContextState& State()
{
    // Built on first use (the bindings below, before main) and never
    // released: the names stay bound to it for the whole program. Reachable,
    // so never reported as a leak.
    static auto* state = new ContextState;
    return *state;
}

// Ends the state in place and builds the program-start state in the same
// storage. Every name bound to a part of the old state refers to the same
// part of the new one (same types, same places).
void Renew()
{
    // No worker's completion may reach the new state; queued calls and
    // connections of the old objects end with them.
    StopWorkers();
    ContextState* state = &State();
    std::destroy_at(state); // closes the recording file
    std::construct_at(state);
    ResetDecodeActions();
    ResetLivePlotting();
}

AppContext* liveContext = nullptr;

} // namespace

// ---- The written names, bound to the live context's state.
kestrix::NavdataDecoder& Navdata = State().navdata;
std::shared_ptr<const LoadedRecording>& LoadedStream = State().recording.stream();
QString& LoadedFileName = State().recording.fileName();
int64_t& StreamCursor = State().recording.cursor();
int32_t& PacketCounter = State().live.packetCounter();
bool& LiveDecodeReady = State().live.decodeState().ready;
int32_t& RecordDivisor = State().live.recordDivisor();
link::Recorder& RecordingFile = State().live.recorder();
std::function<void()>& LiveDecodeHook = State().live.passHook();
int& GraphBusy = State().graphBusy;
std::string& HeldCommand = State().heldCommand;
bool& RecordWindowsPlaced = State().recordWindowsPlaced;

void LiveDecodeFinished()
{
    State().live.passFinished();
}

bool LivePassRunning()
{
    return State().live.decodeState().passRunning;
}

void SetLivePassRunning(bool running)
{
    State().live.decodeState().passRunning = running;
}

int32_t SeekRecordByIndex(int32_t n)
{
    return State().recording.seekRecordByIndex(n);
}

int32_t SeekRecordByTime(double t)
{
    return State().recording.seekRecordByTime(t);
}

// ---- The context.

AppContext::AppContext()
{
    if (liveContext) {
        throw std::logic_error("an application context is already live");
    }
    Renew();
    liveContext = this;
}

AppContext::~AppContext()
{
    liveContext = nullptr;
    Renew();
}

AppContext* AppContext::current()
{
    return liveContext;
}

kestrix::NavdataDecoder& AppContext::navdata() const
{
    return State().navdata;
}

RecordingSession& AppContext::recording() const
{
    return State().recording;
}

LivePipeline& AppContext::live() const
{
    return State().live;
}

StreamSource& AppContext::streamSource() const
{
    return State().streamSource;
}

WindowEvents& AppContext::windows() const
{
    return State().windows;
}

AtCommandLine& AppContext::atCommandLine() const
{
    return State().atCommandLine;
}

link::DroneLink& AppContext::openLink(const link::LinkConfig& config, link::LinkTransport& transport, QObject* view)
{
    closeLink();
    auto opened = std::make_unique<link::DroneLink>(config, transport);
    opened->setParent(view);
    State().link = std::move(opened);
    return *State().link;
}

void AppContext::closeLink()
{
    State().link.reset();
}

link::DroneLink* AppContext::droneLink() const
{
    return State().link.get();
}

} // namespace kestrix::gui
