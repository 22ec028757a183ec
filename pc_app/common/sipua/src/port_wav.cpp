// The WAV file player: a PCM 16-bit file (8, 16, 44.1 or 48 kHz, mono or
// stereo) read whole through librem's aufile, played in frames of ptime.
#include <cstring>
#include <filesystem>

#include <re.h>
#include <rem.h>

#include "engine.h"
#include "port.h"

namespace sipua {

// Fills frames times channel_count interleaved samples, starting at pos. At the end of samples it
// wraps to 0 when loop is set, and otherwise stops and zero-fills the rest. Example: stereo with
// 160 frames gives want 320; with 100 samples left and no loop, it copies 100 and zeros 220. The
// create path never leaves samples empty, so a wrap always copies something.
void WavPort::generate(int16_t* out, size_t frames) {
    const size_t ch = info.channel_count;
    size_t want = frames * ch;
    size_t done = 0;
    while (done < want) {
        if (pos >= samples.size()) {
            if (!loop) break;
            pos = 0;
        }
        size_t n = std::min(want - done, samples.size() - pos);
        std::memcpy(out + done, samples.data() + pos, n * sizeof(int16_t));
        pos += n;
        done += n;
    }
    std::memset(out + done, 0, (want - done) * sizeof(int16_t));  // after the end: silence
}

namespace {
bool rate_ok(uint32_t r) { return r == 8000 || r == 16000 || r == 44100 || r == 48000; }
}  // namespace

}  // namespace sipua

using namespace sipua;

sipua_status_t sipua_wav_player_port_create(sipua_pool_t* pool, const char* filename,
                                            unsigned ptime, unsigned flags, ptrdiff_t buff_size,
                                            sipua_port** p_port) {
    (void)buff_size;
    if (!pool || !filename || !p_port) return SIPUA_EINVAL;
    *p_port = nullptr;
    // A ptime of 0 means 20 ms; above 100 ms is refused.
    if (ptime == 0) ptime = 20;
    if (ptime > 100) return SIPUA_EINVAL;
    std::error_code ec;
    // A missing path or a directory reports SIPUA_EFILE here rather than as a decode failure.
    if (!std::filesystem::is_regular_file(filename, ec)) return SIPUA_EFILE;
    aufile* af = nullptr;
    aufile_prm prm{};
    int err = aufile_open(&af, &prm, filename, AUFILE_READ);
    // Only access-type errors count as file errors; any other open error means aufile could not
    // take the header.
    if (err == ENOENT || err == EACCES || err == EISDIR) return SIPUA_EFILE;
    if (err) return SIPUA_ENOTVALIDWAVE;
    // Anything but 16-bit little-endian PCM at a listed rate, mono or stereo, is refused, and the
    // open file is released.
    if (prm.fmt != AUFMT_S16LE || !rate_ok(prm.srate) ||
        (prm.channels != 1 && prm.channels != 2)) {
        mem_deref(af);
        return SIPUA_ENOTVALIDWAVE;
    }
    auto port = std::make_unique<WavPort>();
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    // Reads in 4096-byte chunks until a read fails or returns nothing; a failed read just ends the
    // data.
    for (;;) {
        size_t sz = sizeof buf;
        if (aufile_read(af, buf, &sz) || sz == 0) break;
        bytes.insert(bytes.end(), buf, buf + sz);
    }
    mem_deref(af);
    size_t frame_bytes = 2u * prm.channels;
    // Drops a trailing partial frame: stereo frames are 4 bytes, so 4099 bytes become 4096.
    bytes.resize(bytes.size() - bytes.size() % frame_bytes);
    if (bytes.empty()) return SIPUA_ENOTVALIDWAVE;  // no audio at all
    port->samples.resize(bytes.size() / 2);
    // Each sample is assembled little-endian, low byte first.
    for (size_t i = 0; i < port->samples.size(); ++i)
        port->samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    port->loop = (flags & SIPUA_FILE_NO_LOOP) == 0;
    port->name = filename;
    port->info.clock_rate = prm.srate;
    port->info.channel_count = prm.channels;
    port->info.bits_per_sample = 16;
    port->info.samples_per_frame = port_samples_per_frame(prm.srate, prm.channels, ptime);
    port->info.frame_time_usec = ptime * 1000;
    elog(4, "WAV player \"%s\": %u Hz, %u channel(s), %zu samples", filename, prm.srate,
         prm.channels, port->samples.size());
    *p_port = port_adopt(std::move(port));
    return SIPUA_SUCCESS;
}
