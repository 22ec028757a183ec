// The bounded log of refused sources.
#include "refused_log.h"

#include <algorithm>
#include <utility>

namespace sipua {

RefusedLog::RefusedLog(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {}

void RefusedLog::note(const sa& src, const std::string& what) {
    // Sources compare by address alone, so one host on different ports counts once.
    auto same = [&src](const sa& s) { return sa_cmp(&s, &src, SA_ADDR); };
    if (std::any_of(named_.begin(), named_.end(), same)) return;
    char a[64];
    re_snprintf(a, sizeof a, "%J", &src);
    // Only the first kNamed distinct addresses get a line; named_ never shrinks, so their later
    // refusals stay silent.
    if (named_.size() < kNamed) {
        named_.push_back(src);
        sink_("SIP: " + what + " from " + a +
              " refused, not the account's server: no answer given "
              "(further requests from this address are not logged)");
        return;
    }
    ++unnamed_;
    latest_ = what + " from " + a;
    uint64_t now = clock_();
    // The first summary goes out at once; later ones wait kSummaryMs, so with one at 10000 ms the
    // next comes no sooner than 70000 ms.
    if (!summarised_ || now - last_summary_ >= kSummaryMs) summarise(now);
}

void RefusedLog::flush() {
    // Nothing is written when no refusal is pending.
    if (unnamed_) summarise(clock_());
}

void RefusedLog::summarise(uint64_t now) {
    sink_("SIP: " + std::to_string(unnamed_) +
          " more requests refused from sources not named, the latest " + latest_ +
          " (at most one such line a minute)");
    unnamed_ = 0;
    summarised_ = true;
    last_summary_ = now;
}

}  // namespace sipua
