// Whole files as bytes, for the tests that copy, damage and compare database files, and the seed of
// a randomised test.
#pragma once

#include <cstdint>
#include <string>

namespace faults {

void CopyFile(const std::string& from, const std::string& to);
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);

// The seed of a randomised test: FAULTS_SEED when set, else the given default; printed either way.
std::uint64_t Seed(std::uint64_t fallback, const char* what);

}  // namespace faults
