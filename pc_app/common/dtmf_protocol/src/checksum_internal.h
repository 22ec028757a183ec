// The checksum engines' steps and the operations behind the two instances,
// for the methods' own files and their tests.
#pragma once
#include <cstdint>

#include "dtmf_protocol/checksum.h"

// SHA-256 engine.
// Compresses one 64-byte block into ctx->hash.
void sha256_transform(sha256_ctx* ctx, const uint8_t* block);
// Absorbs bytes: whole blocks straight from data, a partial one into
// ctx->block. Length 0 changes nothing.
void sha256_update(sha256_ctx* ctx, const uint8_t* data, uint32_t length);
// Pads, and writes the 32-byte digest to out; ctx is not cleared.
void sha256_final(sha256_ctx* ctx, uint8_t* out);

// Moves one byte through the register in params->reg.
void crc_update_byte(crc_params* params, uint8_t byte);

void checksum_sha256_init(checksum_context* ctx);
void checksum_sha256_update(checksum_context* ctx, const uint8_t* data, uint32_t length);
void checksum_sha256_final(checksum_context* ctx, uint8_t* out);
// Exactly 30 characters: six 16-bit numbers, stored little-endian into out.
int checksum_sha256_parse_remote(const char* text, uint8_t* out);
// Compares the first 12 bytes.
int checksum_sha256_equal(const uint8_t* computed, const uint8_t* remote);

void checksum_crc32_init(checksum_context* ctx);
void checksum_crc32_update(checksum_context* ctx, const uint8_t* data, uint32_t length);
void checksum_crc32_final(checksum_context* ctx, uint8_t* out);
// 1 to 10 characters: one 32-bit number.
int checksum_crc32_parse_remote(const char* text, uint8_t* out);
int checksum_crc32_equal(const uint8_t* computed, const uint8_t* remote);
