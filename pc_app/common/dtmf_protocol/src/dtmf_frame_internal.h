// Helpers shared by the encoder and the decoder.
#pragma once

inline char dtmf_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool dtmf_is_marker(char c) { return c == 'B' || c == 'b'; }
