// The log of refused sources (sip_gate.cpp), bounded whatever a flood sends:
// the first kNamed source addresses are named once each; after them, at most
// one line a minute says how many more requests were refused from sources
// not named and names the newest of them, so that spoofed addresses sent
// first cannot hide a later source. A line still pending goes out at the
// engine's end (flush). Under the loop, as the gate.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <re.h>

namespace sipua {

class RefusedLog {
public:
    static constexpr size_t kNamed = 64;
    static constexpr uint64_t kSummaryMs = 60000;

    using Clock = std::function<uint64_t()>;           // milliseconds
    using Sink = std::function<void(const std::string&)>;  // one log line
    RefusedLog(Sink sink, Clock clock);

    // A request (what: its method, "STUN") from src was refused.
    void note(const sa& src, const std::string& what);
    // The summary line of refusals not yet reported, if any.
    void flush();

private:
    void summarise(uint64_t now);

    Sink sink_;
    Clock clock_;
    std::vector<sa> named_;
    uint64_t unnamed_ = 0;  // refusals from sources not named since the last summary
    std::string latest_;    // the newest of them: "METHOD from ADDR"
    bool summarised_ = false;
    uint64_t last_summary_ = 0;
};

}  // namespace sipua
