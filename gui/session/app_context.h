// The application context: the one object that owns the program's state,
// created by the start-up and handed to each window.
//
// It owns the decoder state (Navdata), the recording session, the live
// pipeline, the stream source, the window events, the AT command line and the
// rest of the state a fresh program starts from (the Graph edit count, the
// held movement command, the first placement of the record windows, the depth
// of decode actions, the live frame pacing and its counts), and the drone link
// while a main window has it open.
//
// The written names of kit/shared_state.h (Navdata, LoadedStream,
// PacketCounter, RecordingFile, LiveDecodeHook, ...) are references into the
// live context, so the code reads as before. They are bound once, to storage
// that lasts as long as the program: creating a context builds its state
// there afresh, and ending it builds the program-start state in its place.
// No name ever refers to a state that has gone, and nothing of one context
// (a connection, a queued call, a worker's completion) reaches the next.
//
// At most one context is live at a time: the program makes one in main, a
// test makes one per test function. User-interface thread only.
#pragma once

class QObject;

namespace kestrix {
struct NavdataDecoder;
}

namespace kestrix::link {
class DroneLink;
class LinkTransport;
struct LinkConfig;
} // namespace kestrix::link

namespace kestrix::gui {

class AtCommandLine;
class LivePipeline;
class RecordingSession;
class StreamSource;
class WindowEvents;

class AppContext {
public:
    // Builds the program-start state and makes this the live context. Throws
    // std::logic_error while another context is live.
    AppContext();
    // Stops the workers, closes any recording file and leaves the
    // program-start state in place.
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    kestrix::NavdataDecoder& navdata() const;
    RecordingSession& recording() const;
    LivePipeline& live() const;
    StreamSource& streamSource() const;
    WindowEvents& windows() const;
    AtCommandLine& atCommandLine() const;

    // The drone link. The main window opens it on the transport of its
    // sockets (the real UDP ones, or a test's stand-in) and closes it when it
    // goes; ending the context closes it too. Opening closes a link opened
    // before. In Qt's object tree the link sits under `view` (the window that
    // opened it), so its timers and sockets are found among that window's
    // children; it is deleted here, never by `view`.
    link::DroneLink& openLink(const link::LinkConfig& config, link::LinkTransport& transport, QObject* view);
    void closeLink();
    // The open link, null while none is.
    link::DroneLink* droneLink() const;

    // The live context, null while there is none. For the code no window
    // hands a context to (the drop filter of the whole application); windows
    // use the one they got.
    static AppContext* current();
};

} // namespace kestrix::gui
