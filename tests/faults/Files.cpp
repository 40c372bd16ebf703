// Whole files as bytes and the seeds of randomised tests (see Files.h).
#include "tests/faults/Files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace faults {

void CopyFile(const std::string& from, const std::string& to) {
    WriteBytes(to, ReadBytes(from));
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::uint64_t Seed(std::uint64_t fallback, const char* what) {
    std::uint64_t seed = fallback;
    if (const char* env = std::getenv("FAULTS_SEED"); env && *env)
        seed = std::strtoull(env, nullptr, 0);
    std::printf("[faults] %s: seed %llu (set FAULTS_SEED to repeat)\n", what,
                static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    return seed;
}

}  // namespace faults
