// sha256: SHA-256 (FIPS 180-4) of a byte string, for the folder shards: a hash that
// every machine, compiler and later version of the tool computes the same, and that
// `sha256sum` reproduces. Not used for anything secret.
#pragma once
#include <array>
#include <cstddef>
#include <string>

std::array<unsigned char, 32> sha256(const void* data, size_t size);
inline std::array<unsigned char, 32> sha256(const std::string& s) { return sha256(s.data(), s.size()); }
