// The tone generator: a list of tones, each one or two frequencies for on_msec
// followed by off_msec of silence; the list repeats when looping.
#include <cmath>
#include <memory>
#include <numbers>

#include "port.h"

namespace sipua {

void TonePort::generate(int16_t* out, size_t frames) {
    const unsigned ch = info.channel_count;
    const double rate = info.clock_rate;
    for (size_t k = 0; k < frames; ++k) {
        double v = 0;
        size_t skips = 0;
        while (cur < tones.size()) {
            const sipua_tone_desc& t = tones[cur];
            uint64_t on = static_cast<uint64_t>(std::max<short>(t.on_msec, 0)) * info.clock_rate / 1000;
            uint64_t off = static_cast<uint64_t>(std::max<short>(t.off_msec, 0)) * info.clock_rate / 1000;
            if (at < on + off) break;
            ++cur;  // next tone
            at = 0;
            ph1 = ph2 = 0;
            if (cur == tones.size() && loop) cur = 0;
            if (++skips > tones.size()) cur = tones.size();  // only empty tones: stop
        }
        if (cur < tones.size()) {
            const sipua_tone_desc& t = tones[cur];
            uint64_t on = static_cast<uint64_t>(std::max<short>(t.on_msec, 0)) * info.clock_rate / 1000;
            if (at < on) {
                double vol = t.volume > 0 ? t.volume : kToneVolume;
                double s1 = std::sin(ph1), s2 = std::sin(ph2);
                v = t.freq2 && t.freq2 != t.freq1 ? vol * (s1 + s2) / 2 : vol * s1;
                ph1 += 2 * std::numbers::pi * t.freq1 / rate;
                ph2 += 2 * std::numbers::pi * t.freq2 / rate;
                if (ph1 > 2 * std::numbers::pi) ph1 -= 2 * std::numbers::pi;
                if (ph2 > 2 * std::numbers::pi) ph2 -= 2 * std::numbers::pi;
            }
            ++at;
        }
        auto s = static_cast<int16_t>(std::lround(v));
        for (unsigned c = 0; c < ch; ++c) out[k * ch + c] = s;
    }
}

}  // namespace sipua

using namespace sipua;

sipua_status_t sipua_tonegen_create2(sipua_pool_t* pool, const sipua_str_t* name,
                                     unsigned clock_rate, unsigned channel_count,
                                     unsigned samples_per_frame, unsigned bits_per_sample,
                                     unsigned options, sipua_port** p_port) {
    if (!pool || !p_port) return SIPUA_EINVAL;
    *p_port = nullptr;
    if (clock_rate < 8000 || clock_rate > 192000 || (channel_count != 1 && channel_count != 2) ||
        samples_per_frame == 0 || samples_per_frame % channel_count || bits_per_sample != 16)
        return SIPUA_EINVAL;
    auto t = std::make_unique<TonePort>();
    if (name && name->ptr && name->slen > 0)
        t->name.assign(name->ptr, static_cast<size_t>(name->slen));
    t->info.clock_rate = clock_rate;
    t->info.channel_count = channel_count;
    t->info.samples_per_frame = samples_per_frame;
    t->info.bits_per_sample = 16;
    t->info.frame_time_usec = static_cast<unsigned>(
        1000000ull * samples_per_frame / (clock_rate * channel_count));
    t->loop_default = (options & SIPUA_TONEGEN_LOOP) != 0;
    t->loop = t->loop_default;
    *p_port = port_adopt(std::move(t));
    return SIPUA_SUCCESS;
}

sipua_status_t sipua_tonegen_play(sipua_port* tonegen, unsigned count, const sipua_tone_desc tones[],
                                  unsigned options) {
    auto* t = dynamic_cast<TonePort*>(tonegen);
    if (!t || (count && !tones)) return SIPUA_EINVAL;
    std::lock_guard<std::mutex> g(t->mu);
    if (t->tones.size() + count > TonePort::MAX_TONES) return SIPUA_ETOOMANY;
    // Appended to the tones still playing.
    for (unsigned i = 0; i < count; ++i) t->tones.push_back(tones[i]);
    t->loop = t->loop_default || (options & SIPUA_TONEGEN_LOOP) != 0;
    return SIPUA_SUCCESS;
}

sipua_status_t sipua_tonegen_rewind(sipua_port* tonegen) {
    auto* t = dynamic_cast<TonePort*>(tonegen);
    if (!t) return SIPUA_EINVAL;
    std::lock_guard<std::mutex> g(t->mu);
    t->cur = 0;  // back to the first tone of the list
    t->at = 0;
    t->ph1 = t->ph2 = 0;
    return SIPUA_SUCCESS;
}
