// Media: the calls' RTP endpoints, the media thread that receives RTP, and
// the clock thread of the null sound device that runs the conference bridge
// and sends every call's RTP (asleep while no call has media and no port is
// connected).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <re.h>
#include <rem.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "port.h"
#include "srtp_rx.h"
#include "sipua/sipua.h"

namespace sipua {

enum { DTMF_QUEUE_MAX = 32 };

// RFC 4733 sender state of one call: which packet of which event comes next.
// Kept apart from the socket so the timing can be tested with a driven clock.
struct DtmfSender {
    std::deque<int> queue;  // event codes waiting
    int code = -1;          // event being sent, -1 none
    int sent = 0;           // packets of it sent so far
    uint32_t ts = 0;        // its RTP timestamp

    struct Packet {
        bool marker;
        bool end;
        uint16_t duration;
        uint32_t ts;
        uint8_t code;
    };
    // The next telephone-event packet at RTP time now_ts, or false when no
    // event is due (audio may be sent).
    bool next(uint32_t now_ts, Packet* out);
};

// RFC 4733 receiver state: reports each event once. An event is a timestamp
// and an event code: a new timestamp, or another code with the same one,
// starts a new event. Kept per SSRC, so that a peer that restarts its stream
// (new SSRC, or new sequence numbers and timestamps) has its first event
// reported, while a late packet of an earlier event is still known as one.
struct DtmfReceiver {
    struct Stream {
        bool used = false;
        uint32_t ssrc = 0;
        uint32_t ts = 0;    // RTP timestamp of its last event
        uint8_t code = 0;   // and its event code
        uint16_t seq = 0;   // highest sequence number of its events
        uint64_t used_at = 0;
    };
    std::array<Stream, 4> streams{};  // the least recently used one is replaced
    uint64_t turn = 0;
    // The event's character when this packet starts a new event, else 0.
    int on_packet(uint32_t ssrc, uint16_t seq, uint32_t ts, const uint8_t* payload, size_t len);
};

// The fixed part of an RTP packet (RFC 3550 5.1) and where its payload lies.
struct RtpHeader {
    bool marker = false;
    uint8_t pt = 0;
    uint16_t seq = 0;
    uint32_t ts = 0;
    uint32_t ssrc = 0;
    size_t payload = 0;      // offset of the payload
    size_t payload_len = 0;  // its length without padding
};
// Reads the header of an RTP packet of version 2 whose CSRC list, header
// extension and padding lie within its len bytes; false for anything else.
bool rtp_parse(const uint8_t* buf, size_t len, RtpHeader* out);

// Where a call's RTP goes and which source it is taken from. The address
// the offer or answer names is always taken, and once it has sent it is the
// peer. Until then another source (a peer behind a NAT sends from another
// address than its SDP names) becomes the peer only when it sends what looks
// like the call's stream: kProbation packets of one SSRC in sequence, paced
// at the packet time (spanning kMinSpanMs to kMaxSpanMs, no more than a third
// of them bunched, so a burst does not count), while no other unknown source
// is streaming. Two unknown streams at once are a conflict: neither is ever
// taken, and RTP keeps going to the negotiated address only. Candidates are
// counted per source in a small table, so a stray packet resets nobody
// else's count and a flood of sources takes no memory. A learnt peer is
// moved by the negotiated address only. Arrival times are passed in (a
// monotonic clock in ms), so that the rule can be driven by tables of
// arrivals.
struct RtpSource {
    enum {
        kProbation = 10,    // packets of a candidate's run that are judged
        kMinSpanMs = 160,   // of kProbation packets at 20 ms: about 180 ms
        kMaxSpanMs = 450,   // slower is no stream of the call (50 ms apart)
        kShortMs = 5,       // packets closer than this came in a bunch
        kQuietMs = 100,     // a source silent this long is not streaming
        kMaxGap = 10,       // a larger jump in sequence starts the run again
        kCandidates = 4,
    };
    enum Change {
        kUnchanged,
        kSwitched,  // `peer` is now the packet's source
        kConflict,  // two unknown sources stream: neither is taken (see rival())
    };
    sockaddr_in peer{};  // where RTP goes
    // The address of an offer or answer. A new one is sent to and waited for
    // afresh; the same one again keeps what was learnt.
    void negotiated(const sockaddr_in& a);
    // Whether a packet from `from` is worth reading at all.
    bool admits(const sockaddr_in& from) const;
    // Whether `from` is the negotiated address.
    bool is_negotiated(const sockaddr_in& from) const;
    // A valid packet from `from` of the call's payload types, arrived at
    // now_ms: true when it is the peer's. *change tells what it changed.
    bool take(const sockaddr_in& from, uint32_t ssrc, uint16_t seq, uint64_t now_ms,
              Change* change);
    // After kConflict: the other streaming source.
    const sockaddr_in& rival() const { return rival_; }

private:
    // A source other than the negotiated address, and its current run.
    struct Candidate {
        bool used = false;
        sockaddr_in from{};
        uint32_t ssrc = 0;
        uint16_t seq = 0;  // highest of the run
        int n = 0;         // packets of the run, at most kProbation
        std::array<uint64_t, kProbation> at{};  // arrival of the last n, a ring
        int head = 0;                           // where the next arrival goes
        uint64_t last() const { return at[(head + kProbation - 1) % kProbation]; }
        // Whether the run's packets came as a stream at the packet time.
        bool paced() const;
        bool streaming(uint64_t now_ms) const;
        // Counts a packet; false when it is a repeat or a late one.
        bool add(uint32_t ssrc, uint16_t seq, uint64_t now_ms);
    };
    enum State { kWaiting, kLocked, kConflicted };
    Candidate* candidate(const sockaddr_in& from, uint64_t now_ms);

    sockaddr_in sdp_{};
    State state_ = kWaiting;
    std::array<Candidate, kCandidates> cand_{};
    sockaddr_in rival_{};
};

// Character of a DTMF digit for its event code, 0 for none.
int dtmf_code_to_char(int code);
// Event code of a digit character (any case), -1 for none.
int dtmf_char_to_code(int ch);

struct CallMedia {
    CallMedia() = default;
    CallMedia(const CallMedia&) = delete;
    CallMedia& operator=(const CallMedia&) = delete;
    ~CallMedia();  // closes the socket
    std::mutex mu;
    int fd = -1;
    sockaddr_in local{};
    int call_id = -1;
    // Negotiated (under mu).
    bool active = false;
    RtpSource src;
    int pt = 0;       // 0 PCMU, 8 PCMA
    int tel_pt = -1;  // peer's telephone-event payload type (we send on it), -1 none
    // Ours: the far end sends its events to us with the number of our own
    // description (RFC 3264), which may differ from its own.
    int tel_pt_local = -1;
    bool send = true;  // the negotiated direction lets us send (not on hold)
    srtp* srtp_tx = nullptr;  // SRTP of our packets (our key), null: plain RTP
    std::unique_ptr<SrtpRx> srtp_rx;  // SRTP of the peer's packets (its key)
    // Sending (the clock thread, under mu; dial_dtmf queues under mu).
    uint32_t ssrc = 0;
    uint16_t seq = 0;
    uint32_t ts = 0;
    DtmfSender dtmf;
    // Receiving (the media thread, under mu).
    DtmfReceiver dtmf_rx;
    bool heard = false;  // (under mu) its audio feeds a call: decoded for the bridge
    std::deque<int16_t> rx_audio;  // 8 kHz samples waiting for the bridge
    // Bridge (clock thread, under the bridge lock).
    struct auresamp up {}, down{};
};

class Media {
public:
    Media(const sipua_media_config& cfg, void (*on_dtmf)(int call_id, int digit));
    ~Media();
    void start();
    void stop();
    // This thread is the clock or the media thread of a Media.
    static bool on_own_thread();

    // Opens the RTP socket of a call on the local address.
    std::shared_ptr<CallMedia> open(int call_id, const sockaddr_in& laddr, sipua_status_t* st);
    // Starts (or updates) a call's media towards the peer; gives its bridge slot.
    int activate(const std::shared_ptr<CallMedia>& m);
    // Stops a call's media and closes its socket.
    void close(const std::shared_ptr<CallMedia>& m);

    sipua_status_t dial_dtmf(const std::shared_ptr<CallMedia>& m, const char* digits, size_t n);

    sipua_status_t connect(int src, int sink);
    sipua_status_t disconnect(int src, int sink);
    sipua_status_t tx_level(int slot, float level);
    sipua_status_t rx_level(int slot, float level);
    unsigned active_ports();

    // Media ports in the bridge (WAV players, tone generators).
    sipua_status_t add_port(sipua_port* port, int* slot);
    sipua_status_t remove_port(int slot);
    void forget_port(sipua_port* port);  // the port is being destroyed

    // One bridge turn: what the clock thread does every 20 ms (public for tests).
    void tick();
    // Turns the clock thread has made (for tests).
    uint64_t clock_ticks() const { return clock_ticks_; }

private:
    struct Slot {
        bool used = false;
        std::shared_ptr<CallMedia> call;  // null: the sound device (slot 0) or a port
        sipua_port* port = nullptr;       // a media port's slot
        PortResampler rs;                 // its frames to the bridge's rate
        float tx = 1.0f, rx = 1.0f;
        std::vector<int> sinks;
        bool feeds_call = false;    // a call is among its sinks
        std::vector<int16_t> raw;   // a port's frame at its own format
        std::vector<int16_t> wide;  // its frame at the bridge's rate
        size_t wide_n = 0;          // samples of wide filled this turn, 0 none
    };
    // Slot bookkeeping, all under mu_.
    int take_slot();            // a free slot set up empty, -1 none
    void free_slot(size_t i);
    void refresh();             // after any change of slots or connections
    void clock_main();
    void rx_main();
    void rx_packet(const std::shared_ptr<CallMedia>& m, uint8_t* buf, size_t len,
                   const sockaddr_in& from);
    // One packet of the call (under mu_): a telephone event when one is due,
    // else the frame (null: silence).
    void send_call(CallMedia& m, const int16_t* frame16k);

    sipua_media_config cfg_;
    unsigned spf_;  // bridge samples per frame (320)
    void (*on_dtmf_)(int, int);

    std::mutex mu_;  // bridge: slots, their connections and the mix buffers
    std::vector<Slot> slots_;
    std::vector<int> in_use_;  // indices of the used slots, ascending
    std::vector<int32_t> acc_;
    std::vector<int16_t> mix_;
    std::vector<int16_t> down_;  // a call's mix at 8 kHz
    std::array<uint8_t, 160> silence_pcmu_{}, silence_pcma_{};  // a frame of silence

    std::mutex rx_mu_;  // the calls the media thread listens to
    std::vector<std::shared_ptr<CallMedia>> rx_calls_;
    int wake_[2] = {-1, -1};

    std::mutex run_mu_;  // running_, clock_wanted_
    std::condition_variable run_cv_;
    bool running_ = false;
    // The clock ticks only while a call has media or a port is connected.
    bool clock_wanted_ = false;
    std::atomic<uint64_t> clock_ticks_{0};
    std::thread clock_, rx_;
};

}  // namespace sipua
