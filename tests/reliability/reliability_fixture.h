// Pieces the reliability tests share on top of the whole-tool fixture: the
// impairment relay in the call's media path, and the secrets check that runs
// after every scenario.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "support/process.h"
#include "support/udp_socket.h"

// What the relay does to each direction.
struct Impairment {
    double loss_pct = 0;
    double burst = 1;         // mean run of lost packets; 1: independent losses
    unsigned delay_ms = 0;
    unsigned jitter_ms = 0;
    double reorder_pct = 0;
};

// vesk_udp_relay in a run's folder.
class MediaRelay {
  public:
    // Starts the relay and waits until its ports are bound. nat: the unit's
    // RTP reaches the tool from another port than the unit's SDP names, and
    // only that port carries the tool's RTP on to the unit.
    MediaRelay(const std::filesystem::path& dir, const Impairment& imp, unsigned seed,
               bool nat = false);
    ~MediaRelay() { stop(); }
    // The simulated unit's flags that put the relay into the call's media path.
    std::vector<std::string> unit_flags() const;
    // What is sent to this port reaches the tool from the unit's RTP source.
    int injection_port() const { return injection_; }
    // The port the unit's SDP names, and with nat the one the unit's RTP
    // reaches the tool from (0 without).
    int tool_side_port() const { return tool_side_; }
    int nat_side_port() const { return nat_side_; }
    // Stops it; its counts per direction ("to_unit in=... dropped=...").
    std::string stop();

  private:
    std::filesystem::path dir_;
    ChildProcess proc_;
    int tool_side_ = 0, unit_side_ = 0, injection_ = 0, nat_side_ = 0;
    std::string stats_;
};

// The SIP password and the service password appear nowhere the tool wrote,
// whole or digit by digit (e2e_expect.h): its log files, its console and its
// error output.
void expect_no_secrets_anywhere(const E2eRun& run, const ToolResult& r,
                                const std::string& sip_password = "toolpass",
                                const std::string& service_password = kServicePassword);

// The server's bindings of user: the Contact headers of its answer to a
// REGISTER without Contact; -1 when the query failed.
int bindings(E2eRun& run, const std::string& user, const std::string& password);

// The process running program `exe` in the run's folder, -1 when none.
pid_t process_in(const E2eRun& run, const std::filesystem::path& exe);

class Capture;

// The end of a session watched by a capture of what reached strangers: waits
// for the tool and the unit, stops the capture once the last packets are in,
// expects exit 0 and the parameters kept, and expects the capture empty
// (`what` names its addresses in the failure). The tool's result.
ToolResult finish_watched_session(E2eRun& run, Capture& cap, const std::string& what);

// The tool's SIP port (its UDP socket on 127.0.0.1) while it runs, 0 when none.
int tool_sip_port(const E2eRun& run);

// The local UDP addresses of a process's sockets ("0100007F:CC2D" as in
// /proc/net/udp), in the order of their descriptors.
std::vector<std::string> udp_addresses(pid_t pid);

// Text of a file, "" when missing.
std::string read_text(const std::filesystem::path& p);

// The port of the tool's call's RTP socket (its UDP socket on any address)
// once it is open; 0 when none came within timeout_ms.
int wait_rtp_port(pid_t pid, int timeout_ms);

// A UDP socket of the test, on 127.0.0.1 unless told.
using Udp = UdpSocket;

// RTP header: version 2, the given payload type, sequence, timestamp, SSRC.
std::string rtp(int pt, bool marker, uint16_t seq, uint32_t ts, uint32_t ssrc,
                const std::string& payload);
// A telephone event: code, end flag, volume 10, duration.
std::string event(int code, bool end, uint16_t duration);

// What the unit sent (its log): 'B' for the wake-up, then each answer frame.
std::string unit_sent_digits(const std::string& unit_log);
// The digits the tool's log received.
std::string tool_received_digits(const std::string& log);
