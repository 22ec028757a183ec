// Protocol messages: the parser for the unit's messages, the formats of the
// tool's own messages and the packing of parameters into 08 messages.
#pragma once
#include <cstdint>

#include "dtmf_protocol/config_param.h"

enum {
    DTMF_MSG_MAX = 37,     // characters of the longest message
    DTMF_MSG_BUF = 38,     // a message buffer with its NUL
};

// Message types.
enum {
    DTMF_MSG_ANSWER = 1,   // 01 and a status digit: '1' accepted, '0' refused
    DTMF_MSG_COMMAND = 6,  // 06, a two-digit command code, an argument
    DTMF_MSG_PARAMS = 8,   // 08 and an item list
    DTMF_MSG_CHECKSUM = 9, // 09 (tool) or 09 and the checksum text (unit)
};

// Command codes of 06 messages.
enum {
    DTMF_CMD_END = 1,      // 0601: end of session
    DTMF_CMD_AUTH = 90,    // 0690 and the service password
    DTMF_CMD_BEGIN = 91,   // 0691: begin the parameter transfer
    DTMF_CMD_CONFIRM = 92, // 0692: write confirmation
    DTMF_CMD_PRESET = 98,  // 0698 and the preset digit
    DTMF_CMD_RESET = 99,   // 0699 and the service password
};

// 1 when text is a message of an accepted form, else 0. type is written when
// the text has at least two characters, code as the message type says;
// payload (optional) points into text, or is nullptr for types without one.
int dtmf_msg_parse(const char* text, uint8_t* type, uint8_t* code, const char** payload);

// The tool's messages, written into a buffer of DTMF_MSG_BUF bytes.
void dtmf_msg_format_command(char* msg, int code);                       // "%02d%02d"
void dtmf_msg_format_command_text(char* msg, int code, const char* arg); // "%02d%02d%s"
void dtmf_msg_format_command_digit(char* msg, int code, int digit);      // "%02d%02d%d"
void dtmf_msg_format_type(char* msg, int type);                          // "%02d"

// Packs parameters into one 08 message by the batch rule: msg becomes 08 and
// takes params[0], params[1], ... while each whole item fits in 37
// characters; it stops at the first item that does not fit. Returns the
// number of items taken (at least 1 when count is at least 1).
int32_t dtmf_msg_build_batch(char* msg, const config_param* params, int32_t count);
